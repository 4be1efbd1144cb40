#pragma once
// The platform's Remote Desktop client and the waits around starting it.
#include <cstdint>
#include <string>
#include <vector>

// One connect as the platform's client sees it. The profile is built from the host's stored
// password; `Password` is what the client is given: the stored one, or one the user typed for
// this connect only (Linux). Both are wiped when the connect is dropped.
struct ClientConnect {
    std::u16string Address;
    std::u16string Port;
    std::u16string Account;
    std::u16string StoredPassword;
    std::u16string ResolutionIndex;
    std::u16string Password;
    bool PasswordTyped = false;

    ClientConnect() = default;
    ClientConnect(const ClientConnect& other) = default;
    ClientConnect& operator=(const ClientConnect& other) = default;
    ~ClientConnect();
};

// Overwrites a text that held a secret, then empties it.
void WipeText(std::u16string& secret);
void WipeText(std::string& secret);

// The connect road for a prepared connect: the profile written, the client started on it and
// awaited until ready, three seconds of responsive waiting, and the profile removed on every
// way out. ConnectHost calls it, and so does the Linux client's retry with a typed password.
void ConnectClient(ClientConnect& connect);

// The platform's client around the shared steps.
// Before anything is written. Windows: nothing to do (mstsc asks for what it lacks itself).
// Linux: asks for the password when the host has none that opens here; false when the user
// cancels, and then nothing is started.
bool PrepareClientConnect(ClientConnect& connect);
// The client's parameters after the size switches beyond the Windows client's contract (empty
// on Windows).
std::u16string ClientExtraParameters(const ClientConnect& connect, int resolutionRow);
// Starts the client on the written profile and waits until it is ready for input. Windows:
// RunProcess("mstsc.exe", parameters, "", 1, 1). Linux: the password goes on the client's
// standard input, and the client is followed until it ends, so its questions and failures
// reach the user.
void StartClient(const ClientConnect& connect, const std::u16string& parameters);

// "mstsc.exe" on Windows, xfreerdp on Linux; found through the usual program search.
const char16_t* ClientProgram();
// Milliseconds since some fixed moment, wrapping at 2^32.
std::uint32_t SystemTickCount();

// A command line cut into arguments by the Windows rules (those of the Microsoft C run-time):
// spaces and tabs separate; double quotes group and are dropped; inside the program name (the
// first argument) nothing else is special; elsewhere 2n backslashes before a quote give n and
// the quote groups, 2n+1 give n and a literal quote, other backslashes stand as they are, and
// "" inside quotes gives one literal quote. Linux starts programs with these arguments.
std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine);

// What RunProcess does alike on every platform: `program`, `parameters` and `workingDir`
// trimmed of spaces and control characters; the command line, with the program in double
// quotes when parameters follow; and, when no folder is given, the program's own folder
// (empty for a bare name, which leaves the caller's current folder). False for an empty
// program.
struct ProcessStart {
    std::u16string Program;
    std::u16string CommandLine;
    std::u16string Directory;
};
bool PrepareProcessStart(const std::u16string& program, const std::u16string& parameters,
                         const std::u16string& workingDir, ProcessStart& start);
