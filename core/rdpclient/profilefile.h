#pragma once
// How a connect's profile is written, one implementation per platform: Windows keeps the one
// fixed name in the folder (profilefile_win.cpp), Linux gives every connect a file of its own
// there (profilefile_posix.cpp).
#include <functional>
#include <string>

// Creates the connection profile in `folder` (with its trailing separator; the caller's choice,
// beside the program as things are) holding `bytes`, readable by its owner only and never
// written through a link planted at its name; `path` is its full path. False on any failure,
// and then nothing is left behind. On Windows a folder so deep that the client could be given
// no path to the profile shorter than MAX_PATH (no 8.3 names there) has it in the user's local
// application-data folder instead.
bool CreateProfileFile(const std::u16string& folder, const std::string& bytes, std::u16string& path);

#ifndef _WIN32
// The six characters that make a Linux profile's name, temprdp-XXXXXX.rdp, its own: random ones
// from the system, or, for tests, the ones `source` gives (an empty function: the system's again).
using ProfileNameSource = std::function<std::string()>;
void SetProfileNameSource(ProfileNameSource source);
#else
// Tests: as on a volume without 8.3 names (Wine always makes them).
void SetShortNamesOffForTesting(bool off);
#endif
