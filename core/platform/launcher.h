#pragma once
// The platform's side of a connect, one implementation per platform: launcher_win.cpp (mstsc)
// and launcher_posix.cpp with client_freerdp.cpp (FreeRDP's xfreerdp). The shared steps around
// it are in connect.cpp; starting a process in processstart.h.
#include <cstdint>
#include <string>

#include "clientconnect.h"
#include "processstart.h"

// The platform's client around the shared steps.
// Before anything is written. Windows: nothing to do (mstsc asks for what it lacks itself).
// Linux: asks for the password when the host has none that opens here; false when the user
// cancels, and then nothing is started.
bool PrepareClientConnect(ClientConnect& connect);
// The profile text as the platform's client needs it (unchanged on Windows).
std::u16string ClientProfileText(std::u16string profile, int resolutionRow);
// The client's parameters after the size switches beyond the Windows client's contract (empty
// on Windows).
std::u16string ClientExtraParameters(const ClientConnect& connect, int resolutionRow);
// The written profile's path as the client is given it on its command line: the path itself,
// except on Windows where it is longer than MAX_PATH (a form mstsc opens however it reads it).
std::u16string ClientProfilePath(const std::u16string& profilePath);
// Starts the client on the written profile and waits until it is ready for input. Windows:
// like RunProcess("mstsc.exe", parameters, "", 1, 1), with the system folder's mstsc.exe as
// the program's file and no handles passed on. Linux: the password goes on the client's
// standard input, and the client is followed until it ends, so its questions and failures
// reach the user.
void StartClient(const ClientConnect& connect, const std::u16string& parameters);
// Milliseconds since some fixed moment, wrapping at 2^32.
std::uint32_t SystemTickCount();
