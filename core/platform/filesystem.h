#pragma once
// File access the catalogue and the profile need. Paths are UTF-16 as held in memory.
#include <string>

enum class FileKind { Missing, Regular, Other };  // Other: a directory and the like
// Follows links; a link whose target is missing is Missing.
FileKind KindOfFile(const std::u16string& path);
// Reads the whole file while others may read but not write it. Throws HostFileError
// ("EFOpenError" and the like) naming the path and the system's reason.
std::string ReadWholeFile(const std::u16string& path);
// Writes a temporary file beside `path`, flushes it and renames it over `path`, so the old
// content stays whole on any failure. A new file is readable by its owner only; an existing
// one keeps its permissions. Throws HostFileError naming `path` and the reason.
void ReplaceFile(const std::u16string& path, const std::string& bytes);
// Creates or truncates `path` readable by its owner only, never through a link planted at
// its name, and writes `bytes`; false on any failure.
bool WritePrivateFile(const std::u16string& path, const std::string& bytes);
bool RemoveFile(const std::u16string& path);  // false when it could not be deleted
