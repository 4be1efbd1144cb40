// Starting a program on Linux the way the Windows edition's CreateProcessW call does: one
// command line, split by the Windows rules, no shell, with posix_spawn - on its own (RunProcess)
// or followed by its starter (the Remote Desktop client, see rdpclient/freerdp/client_freerdp.cpp);
// and the millisecond tick count.

#include "process_posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
// glibc 2.36 (Debian 12) declares pidfd_open without C linkage for C++; later ones have it.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "filesystem.h"

extern char** environ;

std::uint32_t SystemTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

namespace {

// How long waitMode 1 waits at most for the process to take its input, and how often it looks.
// The client reads its profile and then its password while it reads its arguments, before it
// connects (within about 0.1 s here), so the wait never depends on the server.
constexpr std::chrono::milliseconds ReadyBound{2000};
constexpr std::chrono::milliseconds ReadyPoll{5};

bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(PATH_MAX);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

}  // namespace

std::string FindProgram(const std::string& program)
{
    const auto absolute = [](const std::string& path) {
        if (!path.empty() && path[0] == '/')
            return path;
        return CurrentDirectory() + "/" + path;
    };
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program) ? absolute(program) : std::string();

    const char* pathVariable = ::getenv("PATH");
    const std::string searchPath = pathVariable ? pathVariable : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = searchPath.find(':', start);
        std::string folder = searchPath.substr(start, end == std::string::npos ? std::string::npos
                                                                                : end - start);
        if (folder.empty())
            folder = ".";  // an empty entry is the current folder, as for execvp
        const std::string candidate = folder + "/" + program;
        if (IsExecutableFile(candidate))
            return absolute(candidate);
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

namespace {

// A descriptor of ours at 3 or above, close-on-exec, so that the child's dup2 onto 0 can never
// clash with it.
int AboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Waits for the end of a child of ours (EINTR does not end the wait).
void WaitForChild(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A child of ours that shares our memory and runs `run(argument)` while we are suspended
// (CLONE_VFORK) until it calls execve or _exit. It gets a stack of its own in our memory; all
// signals stay blocked meanwhile, so no handler of ours runs on that stack. -1 on failure.
pid_t CloneSuspendingUs(int (*run)(void*), void* argument, int extraFlags)
{
    std::vector<char> stack(256 * 1024);
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::clone(run, stack.data() + stack.size(),
                                CLONE_VM | CLONE_VFORK | SIGCHLD | extraFlags, argument);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return child;
}

// Everything the middle process needs, prepared before it starts, and what it reports back
// (it shares our memory and our descriptor table).
struct SpawnPlan {
    const char* File;
    char* const* Arguments;
    const posix_spawn_file_actions_t* Actions;
    const posix_spawnattr_t* Attributes;
    pid_t Client = 0;
    int Error = 0;
    int ClientFd = -1;  // a pidfd of the client, -1 when the kernel has none
};

// The middle process: it runs while we are suspended (CLONE_VFORK), spawns the client - which
// starts its own session - takes a pidfd of it while it is still its own child, and leaves at
// once. The client then belongs to init, which reaps it: it never becomes a zombie of ours,
// and it outlives the program. Only system calls happen here, and posix_spawn, which is built
// for this kind of caller.
__attribute__((no_sanitize("address", "undefined"))) int RunMiddle(void* argument)
{
    auto* plan = static_cast<SpawnPlan*>(argument);
    pid_t client = 0;
    plan->Error = ::posix_spawn(&client, plan->File, plan->Actions, plan->Attributes,
                                plan->Arguments, environ);
    if (plan->Error == 0) {
        plan->Client = client;
        plan->ClientFd = ::pidfd_open(client, 0);
    }
    ::_exit(0);
}

// Starts the client through the middle process; false when it could not be started (no such
// program, a working folder that cannot be entered, no memory, no process slot).
bool Spawn(SpawnPlan& plan)
{
    const pid_t middle = CloneSuspendingUs(RunMiddle, &plan, CLONE_FILES);
    if (middle < 0)
        return false;
    WaitForChild(middle);
    return plan.Error == 0 && plan.Client > 0;
}

// Pipe with the password (or whatever the caller passes), written whole and closed before the
// client exists: the client reads it and then sees the end, and a client that ends without
// reading can never make the write raise SIGPIPE here. Returns the read end, or -1.
int InputPipe(const std::string& input)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    int readEnd = AboveStandard(ends[0]);
    int writeEnd = ends[1];
    bool written = readEnd >= 0;
    if (written && input.size() > 65536)
        written = ::fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(input.size())) >= 0;
    if (written) {
        ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
        written = WriteAll(writeEnd, input.data(), input.size());
    }
    ::close(writeEnd);
    if (!written)
        CloseIfOpen(readEnd);
    return readEnd;
}

// True when the process has ended: its pidfd is readable, or - on a kernel without pidfds -
// its pid is gone.
bool ProcessEnded(int endFd, pid_t pid, int timeoutMilliseconds)
{
    if (endFd < 0) {
        if (timeoutMilliseconds > 0) {
            const timespec pause{0, static_cast<long>(timeoutMilliseconds) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    }
    pollfd ended{endFd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&ended, 1, timeoutMilliseconds);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Waits until the pipe behind `inputFd` (our copy of its read end) has been read empty - the
// process has taken its whole input -, the process has ended, or the bound has passed.
void WaitUntilInputTaken(int inputFd, int endFd, pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + ReadyBound;
    for (;;) {
        int unread = 0;
        if (::ioctl(inputFd, FIONREAD, &unread) != 0 || unread == 0)
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        if (ProcessEnded(endFd, pid, static_cast<int>(std::min(left, ReadyPoll).count())))
            return;
    }
}

// A start prepared up to the process's creation: the program's file, its arguments as the
// Windows splitting rules give them, its folder and its standard input.
class PreparedProcess {
public:
    ~PreparedProcess() { CloseIfOpen(InputFd); }

    bool Prepare(const ProcessStart& start, const std::string* standardInput)
    {
        // The program, its folder and its arguments (the profile's path among them) in the
        // file system's own encoding, the locale's.
        std::string program;
        if (!PathToNative(start.Program, program))
            return false;
        File = FindProgram(program);
        if (File.empty())
            return false;
        for (const std::u16string& argument : SplitCommandLine(start.CommandLine)) {
            argumentTexts_.emplace_back();
            if (!PathToNative(argument, argumentTexts_.back()))
                return false;
        }
        for (std::string& argument : argumentTexts_)
            argumentPointers_.push_back(argument.data());
        argumentPointers_.push_back(nullptr);
        if (!PathToNative(start.Directory, Directory))
            return false;
        if (standardInput) {
            InputFd = InputPipe(*standardInput);
        } else {
            // In place of the new console a Windows program gets: no input from our terminal.
            InputFd = AboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        return InputFd >= 0;
    }
    char* const* Arguments() { return argumentPointers_.data(); }

    std::string File;
    std::string Directory;
    int InputFd = -1;

private:
    std::vector<std::string> argumentTexts_;
    std::vector<char*> argumentPointers_;
};

// How a prepared process is started, for posix_spawn: a session of its own, default signal
// handling with nothing blocked, the input on fd 0, the output and errors on `outputFd` (ours
// when -1), its folder, and no other descriptor of ours (closefrom, glibc 2.34).
class SpawnRules {
public:
    SpawnRules(const PreparedProcess& prepared, int outputFd, bool keepSigpipeIgnored)
    {
        posix_spawnattr_init(&Attributes);
        sigset_t defaults;
        sigset_t noSignals;
        sigfillset(&defaults);
        if (keepSigpipeIgnored)
            sigdelset(&defaults, SIGPIPE);
        sigemptyset(&noSignals);
        posix_spawnattr_setsigdefault(&Attributes, &defaults);
        posix_spawnattr_setsigmask(&Attributes, &noSignals);
        posix_spawnattr_setflags(&Attributes,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, prepared.InputFd, 0);
        if (outputFd >= 0) {
            posix_spawn_file_actions_adddup2(&Actions, outputFd, 1);
            posix_spawn_file_actions_adddup2(&Actions, outputFd, 2);
        }
        if (!prepared.Directory.empty())
            posix_spawn_file_actions_addchdir_np(&Actions, prepared.Directory.c_str());
        posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
    }
    ~SpawnRules()
    {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    SpawnRules(const SpawnRules&) = delete;
    SpawnRules& operator=(const SpawnRules&) = delete;

    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
};

// Starts a prepared process on its own through the middle process (see RunMiddle). Fills
// `plan`'s process id and end descriptor; false when it could not start.
bool SpawnOnItsOwn(PreparedProcess& prepared, SpawnPlan& plan)
{
    const SpawnRules rules(prepared, -1, false);
    plan = SpawnPlan{prepared.File.c_str(), prepared.Arguments(), &rules.Actions, &rules.Attributes};
    return Spawn(plan);
}

// SIGPIPE ignored for the scope. posix_spawn hands an ignored signal on as ignored (unless
// told to reset it), and there is no other way to start a program with one ignored. Meanwhile
// a write of ours to a pipe nobody reads fails with EPIPE instead of ending the program, which
// every write of ours handles anyway.
class SigpipeIgnored {
public:
    SigpipeIgnored()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~SigpipeIgnored() { ::sigaction(SIGPIPE, &previous_, nullptr); }
    SigpipeIgnored(const SigpipeIgnored&) = delete;
    SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

private:
    struct sigaction previous_ {};
};

// The wait RunProcess's caller asked for. From here on the process is not followed otherwise.
// "Ready for input" is, for a process given its input on a pipe, the moment it has read that
// input; without one, the moment it runs.
void WaitAsAsked(int waitMode, bool withInput, int inputFd, const SpawnPlan& plan)
{
    if (waitMode == 1) {
        if (withInput)
            WaitUntilInputTaken(inputFd, plan.ClientFd, plan.Client);
    } else if (waitMode == 2) {
        while (!ProcessEnded(plan.ClientFd, plan.Client, plan.ClientFd < 0 ? 25 : -1)) {
        }
    }
}

}  // namespace

bool RunProcess(const std::u16string& program, const std::u16string& parameters,
                const std::u16string& workingDir, int /*showCmd*/, int waitMode,
                std::uint32_t* processId, const std::string* standardInput)
{
    if (processId)
        *processId = 0;
    ProcessStart start;
    if (!PrepareProcessStart(program, parameters, workingDir, start))
        return false;
    PreparedProcess prepared;
    if (!prepared.Prepare(start, standardInput))
        return false;
    SpawnPlan plan{};
    if (!SpawnOnItsOwn(prepared, plan)) {
        CloseIfOpen(plan.ClientFd);
        return false;
    }
    if (processId)
        *processId = static_cast<std::uint32_t>(plan.Client);
    WaitAsAsked(waitMode, standardInput != nullptr, prepared.InputFd, plan);
    CloseIfOpen(plan.ClientFd);
    return true;
}

bool StartFollowedProcess(const ProcessStart& start, const std::string& input,
                          FollowedProcess& process)
{
    process = FollowedProcess{};
    PreparedProcess prepared;
    if (!prepared.Prepare(start, &input))
        return false;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return false;
    int readEnd = AboveStandard(output[0]);
    int writeEnd = AboveStandard(output[1]);
    // The windows read the output from their message loop: a blocking read would freeze them.
    if (readEnd < 0 || writeEnd < 0 || ::fcntl(readEnd, F_SETFL, O_NONBLOCK) != 0) {
        CloseIfOpen(readEnd);
        CloseIfOpen(writeEnd);
        return false;
    }

    pid_t child = 0;
    int error = 0;
    {
        // The client's output pipe loses its reader when the program ends before the client:
        // its writes must then fail instead of ending the session.
        const SigpipeIgnored ignored;
        const SpawnRules rules(prepared, writeEnd, true);
        error = ::posix_spawn(&child, prepared.File.c_str(), &rules.Actions, &rules.Attributes,
                              prepared.Arguments(), environ);
    }
    CloseIfOpen(writeEnd);
    if (error != 0) {
        CloseIfOpen(readEnd);
        return false;
    }
    process.Pid = child;
    process.EndFd = ::pidfd_open(child, 0);  // close-on-exec; -1 on a kernel without pidfds
    process.OutputFd = readEnd;
    WaitUntilInputTaken(prepared.InputFd, process.EndFd, child);
    return true;
}

void CloseFollowedProcess(FollowedProcess& process)
{
    CloseIfOpen(process.EndFd);
    CloseIfOpen(process.OutputFd);
}
