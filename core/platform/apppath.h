#pragma once
#include <string>

// The running executable's full path as the system reports it ("/proc/self/exe" on Linux,
// GetModuleFileNameW with a buffer of 261 characters on Windows); empty when unknown.
std::u16string ExecutablePath();
// The path's folder with its trailing separator: cut after the last "\", "/" or ":" on
// Windows, after the last "/" elsewhere; empty when the path has no separator.
std::u16string FolderOfPath(const std::u16string& path);
