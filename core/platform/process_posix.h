#pragma once
// Starting processes on Linux beyond RunProcess: the program search, and a process that its
// starter goes on following (the Linux edition's Remote Desktop client).

#include <string>

#include <sys/types.h>

#include "processstart.h"

// The program's file as an absolute path: a name with a "/" as it stands (relative to the current
// folder), a bare name looked up in PATH the way execvp does. Empty when there is no such
// executable file.
std::string FindProgram(const std::string& program);

// A process that its starter follows until it ends, and then reaps.
struct FollowedProcess {
    pid_t Pid = 0;
    int EndFd = -1;     // readable once the process has ended (a pidfd); -1 without pidfds
    int OutputFd = -1;  // the non-blocking read end of its standard output and error
};

// Starts `start` as RunProcess does (posix_spawn: its own session, default signals, the input on
// a pipe that is closed after it, no descriptor of ours), but followed: the caller gets its pid
// and pidfd and reaps it at its end, and its standard output and error come on a non-blocking
// pipe to us; SIGPIPE stays ignored in it, so a write to that pipe after we are gone fails
// instead of ending the process. Returns once the process has taken its whole input, has
// ended, or two seconds have passed. False when it could not be started.
bool StartFollowedProcess(const ProcessStart& start, const std::string& input,
                          FollowedProcess& process);
// Closes what StartFollowedProcess handed over; the process itself is left alone.
void CloseFollowedProcess(FollowedProcess& process);
