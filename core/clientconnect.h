#pragma once
// One connect as the platform's client takes it, apart from the connect road (connect.h), so
// that the platform's side (platform/launcher.h) needs nothing of that road.

#include <string>

#include "hostentry.h"

// One connect as the platform's client sees it: the host (its Password the stored one, from
// which the profile is built) and `ClientPassword`, what the client is given: the stored one, or
// one the user typed for this connect only (Linux). Both are wiped when the connect is dropped.
struct ClientConnect {
    HostEntry Host;
    std::u16string ClientPassword;
    bool PasswordTyped = false;

    ClientConnect() = default;
    ClientConnect(const ClientConnect& other) = default;
    ClientConnect& operator=(const ClientConnect& other) = default;
    ~ClientConnect();
};
