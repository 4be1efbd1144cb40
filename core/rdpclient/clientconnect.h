#pragma once
// One connect as the Remote Desktop client takes it, apart from the connect road (connect.h), so
// that the client's side (launcher.h) needs nothing of that road.

#include <string>

#include "hostentry.h"
#include "securewipe.h"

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
    ~ClientConnect()
    {
        WipeText(ClientPassword);
        WipeText(Host.Password);
    }
};
