#pragma once
// Where a connect's profile is written, one implementation per platform: Windows keeps the one
// fixed name beside the program (profilefile_win.cpp), Linux gives every connect a file of its
// own there (profilefile_posix.cpp).
#include <string>

// Creates the connection profile beside the program (in AppPath) holding `bytes`, readable by
// its owner only and never written through a link planted at its name; `path` is its full path.
// False on any failure, and then nothing is left behind.
bool CreateProfileFile(const std::string& bytes, std::u16string& path);
