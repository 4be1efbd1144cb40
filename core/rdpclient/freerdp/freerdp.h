#pragma once
// FreeRDP's X11 client standing in for the Windows Remote Desktop client on Linux: which client
// the machine has, the switches it needs beyond the profile, what its exit status and its output
// say when it ends, and its store of remembered server certificates. Plain text handling; the
// process itself is started and followed in client_freerdp.cpp.

#include <string>
#include <vector>

#include "userinterface.h"

// One generation of the client. FreeRDP 3 and 2 take the same switches and print the same
// certificate details; they differ in their program name and in how a remembered certificate
// is stored.
struct FreeRdpClient {
    const char* Program;  // "xfreerdp3" or "xfreerdp"
    int Major;            // 3 or 2
};

// The newest client found on PATH, FreeRDP 3 first; false when there is none that may be run.
// `error` then says why: ENOENT when there is none at all, EACCES when one is there (the newest
// such, in `client`) but may not be run.
bool FindFreeRdpClient(FreeRdpClient& client, int* error = nullptr);
// The Debian package that brings the client on this machine (the one its release offers).
std::u16string FreeRdpPackage();

// The switches after the Windows client's parameters, the same for FreeRDP 2 and 3: the password
// on standard input, and for rows 1-4 a desktop that keeps the row's size. A row larger than
// the room the screen has for a session window (UserInterface::SessionWindowRoom, 0 x 0 when
// unknown) is shown scaled down in a window that fits it, the whole remote desktop in view.
std::u16string FreeRdpSwitches(int resolutionRow, int roomWidth = 0, int roomHeight = 0);
// The connection profile as FreeRDP needs it: for rows 1-4 the first line becomes
// "screen mode id:i:1" (a window); every other line, and row 0's full screen, stay.
std::u16string FreeRdpProfile(std::u16string profile, int resolutionRow);

// How a followed client ended, as the user hears of it.
struct ClientEnd {
    enum class Kind {
        Quiet,               // the user or the server ended the session normally: say nothing
        Failure,             // Message says what went wrong, naming the host
        CredentialsRefused,  // ask for the password again, with Message as the reason
        UnknownCertificate,  // ask whether to trust Presented
        ChangedCertificate,  // refuse: Presented differs from Remembered
    };
    Kind What = Kind::Quiet;
    std::u16string Message;
    ServerCertificate Presented;
    ServerCertificate Remembered;
};

// `waitStatus` as waitpid gives it, `output` the client's standard output and error (its tail),
// `host` the address and port as the list shows them ("10.0.0.5:3389").
ClientEnd ReadClientEnd(int waitStatus, const std::string& output, const std::u16string& host);

// The last line the client logged at ERROR level that names a failure, without the log prefix;
// empty when there is none.
std::string LastClientError(const std::string& output);

// Adds `certificate` to the client's store of remembered certificates (FreeRDP 2: a line of
// known_hosts2; FreeRDP 3: the certificate itself, `pem`, in server/<host>_<port>.pem), under
// $XDG_CONFIG_HOME/freerdp or ~/.config/freerdp. False when it cannot be written.
bool RememberCertificate(const FreeRdpClient& client, const ServerCertificate& certificate,
                         const std::string& pem);
// FreeRDP 2's known_hosts2 line for a certificate: host, port, fingerprint, base64 of the
// subject and of the issuer, separated by spaces.
std::string KnownHostsLine(const ServerCertificate& certificate);
