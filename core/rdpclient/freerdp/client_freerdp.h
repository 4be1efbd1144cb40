#pragma once
// The Linux edition's Remote Desktop client (FreeRDP's xfreerdp) followed after its start: the
// program learns how each client ends and tells the user what the Windows client would have
// shown in its own dialogs (freerdp.h reads the client's words).

#include <chrono>
#include <cstddef>

#include "launcher.h"

// How long a client may be connecting - running without a window - before it is taken for stuck
// (a server that takes the connection and never answers; the client itself would wait for
// ever), ended, and reported. 30 s unless set otherwise (tests).
void SetClientConnectBound(std::chrono::milliseconds bound);

// The clients followed at the moment, those whose end is still to be acted on included.
std::size_t FollowedClientCount();
// Stopping to follow them all is StopFollowingClients (launcher.h).
