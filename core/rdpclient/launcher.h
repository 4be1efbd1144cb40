#pragma once
// The Remote Desktop client's side of a connect, one implementation per platform:
// launcher_win.cpp (mstsc) and freerdp/client_freerdp.cpp (FreeRDP's xfreerdp). The shared
// steps around it are in connect.cpp, which hands the client what it needs and is handed back
// a connect to make again; starting a process in processstart.h.
#include <functional>
#include <string>

#include "clientconnect.h"
#include "processstart.h"

// The platform's client around the shared steps.
// Before anything is written. Windows: nothing to do (mstsc asks for what it lacks itself).
// Linux: asks for the password when the host has none that opens here; false when the user
// cancels, and then nothing is started.
bool PrepareClientConnect(ClientConnect& connect);
// The profile text as the platform's client needs it. Windows: signed when the user has a
// certificate the policy trusts as a publisher of profiles (profilesignature.h), else unchanged.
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
// `again` is called, after the client has ended, with a connect to make once more (the password
// the user then typed, or a certificate now remembered); the connect road decides how it is made.
// Windows: mstsc asks and retries itself, and `again` is never called.
using ClientRetry = std::function<void(ClientConnect& connect)>;
void StartClient(const ClientConnect& connect, const std::u16string& parameters, ClientRetry again);
// Linux: stops following the clients started so far (client_freerdp.h), before the windows go:
// their descriptors are closed, their connects' passwords wiped, and ends not yet acted on are
// dropped. The clients themselves go on; nothing waits for them. The Windows client is never
// followed.
void StopFollowingClients();
