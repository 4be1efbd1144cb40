#pragma once
#include <string>

// The running executable's full path as the system reports it ("/proc/self/exe" on Linux,
// GetModuleFileNameW on Windows, at any length); empty when unknown.
std::u16string ExecutablePath();
// Where the path's last separator stands: the last "\", "/" or ":" on Windows (a
// drive-relative path such as "C:rdpbatch.exe" has its folder before the colon), the last "/"
// elsewhere, where "\" and ":" are ordinary characters in a name; npos when there is none.
std::size_t LastPathSeparator(const std::u16string& path);
// The path's folder with its trailing separator; empty when the path has no separator.
std::u16string FolderOfPath(const std::u16string& path);
// What follows the path's last separator; the whole path when it has none.
std::u16string NameOfPath(const std::u16string& path);
