#pragma once
// Connecting to a host: the profile written beside the program, the platform's Remote Desktop
// client started on it and awaited, three seconds more while the windows keep working, and the
// profile removed. The client's part is behind rdpclient/launcher.h.

#include <cstdint>
#include <functional>
#include <string>

#include "clientconnect.h"

// Writes the profile, starts the Remote Desktop client on it, waits until the client is
// ready and three seconds more while the windows keep working, and removes the profile.
void ConnectHost(const std::u16string& address, const std::u16string& port,
                 const std::u16string& account, const std::u16string& password,
                 const std::u16string& resolutionIndex);


// The connect road for a prepared connect: the profile written, the client started on it and
// awaited until ready, three seconds of responsive waiting, and the profile removed on every
// way out. ConnectHost calls it, and so does the Linux client's retry with a typed password.
void ConnectClient(ClientConnect& connect);

// The client's parameters: the quoted profile path, " /admin" and the row's size switches.
std::u16string ClientParameters(const std::u16string& profilePath, int resolutionRow);

// Returns after `milliseconds`, handling the windows' messages meanwhile.
void WaitPumping(int milliseconds);
// The millisecond tick source WaitPumping reads (replaceable for tests).
using TickSource = std::function<std::uint32_t()>;
void SetTickSource(TickSource ticks);
