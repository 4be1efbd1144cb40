#pragma once
// The store: the program's folder and the host catalogue for the whole run, loaded at start-up
// and saved after every change. Connecting to a host is in connect.h.

#include <memory>
#include <string>

#include "textfile.h"

// The running executable's folder with its trailing separator.
extern std::u16string AppPath;
// The catalogue's lines in file order, with the encoding they were read in. Created by
// StoreStartup, released by StoreShutdown.
extern std::unique_ptr<TextLines> HostLines;

// Start-up of the store: AppPath, an empty HostLines, "rdp.dat" loaded when it is a file,
// plain passwords protected in memory. Throws HostFileError when the file cannot be loaded.
void StoreStartup();
// The same with a given folder (with its trailing separator) in place of the executable's.
void StoreStartupIn(const std::u16string& folder);
void StoreShutdown();

// Writes HostLines to AppPath + "rdp.dat". Throws HostFileError; the old file stays whole.
void SaveHostLines();

// Rewrites, in memory, every usable line whose password is still plain.
void ProtectLoadedPasswords(TextLines& lines);
