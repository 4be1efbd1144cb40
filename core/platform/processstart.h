#pragma once
// Starting a program: RunProcess (one implementation per platform, platform/process_*.cpp) and
// the portable steps every platform shares (processstart.cpp).
#include <cstdint>
#include <string>
#include <vector>

// Milliseconds since some fixed moment, wrapping at 2^32.
std::uint32_t SystemTickCount();

// Starts `program`. waitMode: 0 no wait, 1 until the process is ready for input, 2 until it
// ends. `standardInput`, when given, is written to the new process's standard input through
// a pipe that is then closed (the Linux client takes its password that way); it is written
// whole before the process starts, so it must fit the pipe (1 MiB). True when the process
// was created. On Linux the process is a child of the caller's that is reaped at its end (by
// the wait of mode 2, else in the background): the caller never waits for it, and it outlives
// the program in a session of its own.
bool RunProcess(const std::u16string& program, const std::u16string& parameters,
                const std::u16string& workingDir, int showCmd, int waitMode,
                std::uint32_t* processId, const std::string* standardInput = nullptr);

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
