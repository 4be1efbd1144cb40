#pragma once
// The program's folder, the host catalogue for the whole run, and connecting to a host.

#include <cstdint>
#include <functional>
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

// Writes the profile, starts the Remote Desktop client on it, waits until the client is
// ready and three seconds more while the windows keep working, and removes the profile.
void ConnectHost(const std::u16string& address, const std::u16string& port,
                 const std::u16string& account, const std::u16string& password,
                 const std::u16string& resolutionIndex);

// The client's parameters: the quoted profile path, " /admin" and the row's size switches.
std::u16string ClientParameters(const std::u16string& profilePath, int resolutionRow);

// Starts `program`. waitMode: 0 no wait, 1 until the process is ready for input, 2 until it
// ends. `standardInput`, when given, is written to the new process's standard input through
// a pipe that is then closed (the Linux client takes its password that way); it is written
// whole before the process starts, so it must fit the pipe (1 MiB). True when the process
// was created.
bool RunProcess(const std::u16string& program, const std::u16string& parameters,
                const std::u16string& workingDir, int showCmd, int waitMode,
                std::uint32_t* processId, const std::string* standardInput = nullptr);

// Returns after `milliseconds`, handling the windows' messages meanwhile.
void WaitPumping(int milliseconds);
// The millisecond tick source WaitPumping reads (replaceable for tests).
using TickSource = std::function<std::uint32_t()>;
void SetTickSource(TickSource ticks);
