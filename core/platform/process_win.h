#pragma once
// Starting processes on Windows beyond RunProcess: a program started from its own file (the
// Remote Desktop client, from the system folder).

#include <cstdint>
#include <string>

// Starts the process as RunProcess does; `application` is the program's file, or empty for the
// system's search for the first word of the command line. No handle of this process is passed
// on.
bool StartProcess(const std::u16string& application, const std::u16string& program,
                  const std::u16string& parameters, const std::u16string& workingDir, int showCmd,
                  int waitMode, std::uint32_t* processId);
