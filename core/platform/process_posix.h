#pragma once
// Starting processes on Linux beyond RunProcess: the program search, and a process that its
// starter goes on following (the Linux edition's Remote Desktop client).

#include <string>

#include <sys/types.h>

#include "processstart.h"

// The program's file as an absolute path: a name with a "/" as it stands (relative to the current
// folder), a bare name looked up in PATH the way execvp does. Empty when there is no such
// executable file; `error` then says why, as execvp would: EACCES when a file of that name is
// there but may not be run, else ENOENT.
std::string FindProgram(const std::string& program, int* error = nullptr);

// A process that its starter follows until it ends, and then reaps.
struct FollowedProcess {
    pid_t Pid = 0;
    int EndFd = -1;     // readable once the process has ended (a pidfd); -1 without pidfds
    int OutputFd = -1;  // the non-blocking read end of its standard output and error
};

// SIGPIPE ignored for the rest of the run: called once at the program's start, before any
// thread. A write to a pipe or a connection whose reader has gone then fails with EPIPE, which
// every write of ours handles, instead of ending the program.
void IgnoreBrokenPipes();

// Starts `start` as RunProcess does (posix_spawn: its own session, default signals, the input on
// a pipe that is closed after it, no descriptor of ours), but followed: the caller gets its pid
// and pidfd and reaps it at its end, and its standard output and error come on a non-blocking
// pipe to us; SIGPIPE stays as the program has it (ignored, IgnoreBrokenPipes), so a write to
// that pipe after we are gone fails instead of ending the process. Returns once the process has
// taken its whole input, has ended, or two seconds have passed. False when it could not be
// started, with the system's reason in `error` (ENOENT: there is no such program).
bool StartFollowedProcess(const ProcessStart& start, const std::string& input,
                          FollowedProcess& process, int& error);
// Closes what StartFollowedProcess handed over; the process itself is left alone.
void CloseFollowedProcess(FollowedProcess& process);
