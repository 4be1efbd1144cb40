#pragma once
// The platform's Remote Desktop client and the waits around starting it.
#include <cstdint>
#include <string>
#include <vector>

// "mstsc.exe" on Windows, "xfreerdp" on Linux; found through the usual program search.
extern const char16_t ClientProgram[];
// What the client needs after the size switches beyond the Windows client's contract
// (empty on Windows): text appended to the parameters.
std::u16string ClientExtraParameters(int resolutionRow);
// Whether the password goes to the client on its standard input (Linux) or only in the
// profile (Windows).
bool ClientReadsPasswordFromInput();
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
