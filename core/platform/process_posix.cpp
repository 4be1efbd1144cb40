// Starting a program on Linux the way the Windows edition's CreateProcessW call does: one
// command line, split by the Windows rules, no shell; and the millisecond tick count.
//
// Every process starts the same way (Spawn): posix_spawn gives it a session of its own, default
// signal handling with nothing blocked, its input, its output, its folder and no other descriptor
// of ours, and a pidfd of it is taken at once. It is our child, and so ours to reap: either its
// starter follows it and reaps it at its end (StartFollowedProcess, the Remote Desktop client of
// rdpclient/freerdp/client_freerdp.cpp), or RunProcess waits for its end, or RunProcess hands it to
// a Reaper, a thread that waits for nothing else.

#include "process_posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <ctime>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

// True for a file we may run; `failure` becomes EACCES for a file that is there but may not be.
bool IsExecutableFile(const std::string& path, int& failure)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (::access(path.c_str(), X_OK) == 0)
        return true;
    failure = EACCES;
    return false;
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

std::string FindProgram(const std::string& program, int* error)
{
    const auto absolute = [](const std::string& path) {
        if (!path.empty() && path[0] == '/')
            return path;
        return CurrentDirectory() + "/" + path;
    };
    int failure = ENOENT;
    const auto notFound = [&] {
        if (error)
            *error = failure;
        return std::string();
    };
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program, failure) ? absolute(program) : notFound();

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
        if (IsExecutableFile(candidate, failure))
            return absolute(candidate);
        if (end == std::string::npos)
            return notFound();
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

// Pipe with the password (or whatever the caller passes), written whole and closed before the
// client exists: the client reads it and then sees the end, and a client that ends without
// reading can never make the write raise SIGPIPE here. Returns the read end, or -1 with the
// system's reason in `error`.
int InputPipe(const std::string& input, int& error)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    int readEnd = AboveStandard(ends[0]);
    int writeEnd = ends[1];
    bool written = readEnd >= 0;
    if (written && input.size() > 65536)
        written = ::fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(input.size())) >= 0;
    if (written) {
        ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
        written = WriteAll(writeEnd, input.data(), input.size());
    }
    if (!written)
        error = errno;
    ::close(writeEnd);
    if (!written)
        CloseIfOpen(readEnd);
    return readEnd;
}

// True when the process, a child of ours that nobody has reaped yet, has ended: its pidfd is
// readable, or - on a kernel without pidfds - waitid sees its end (and leaves it to be reaped).
bool ProcessEnded(int endFd, pid_t pid, int timeoutMilliseconds)
{
    if (endFd < 0) {
        if (timeoutMilliseconds > 0) {
            const timespec pause{0, static_cast<long>(timeoutMilliseconds) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        siginfo_t ended{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               ended.si_pid == pid;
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
        // Rounded up, so that the wait is never cut short of its bound by a part of a millisecond.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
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

    // False with the system's reason in Error: ENOENT when there is no such program (a name
    // the locale cannot write included), EACCES when it is there but may not be run.
    bool Prepare(const ProcessStart& start, const std::string* standardInput)
    {
        // The program, its folder and its arguments (the profile's path among them) in the
        // file system's own encoding, the locale's.
        std::string program;
        Error = ENOENT;
        if (!PathToNative(start.Program, program))
            return false;
        File = FindProgram(program, &Error);
        if (File.empty())
            return false;
        // An argument or folder that no name on the file system can hold.
        Error = EILSEQ;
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
        Error = 0;
        if (standardInput) {
            InputFd = InputPipe(*standardInput, Error);
        } else {
            // In place of the new console a Windows program gets: no input from our terminal.
            InputFd = AboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (InputFd < 0)
                Error = errno;
        }
        return InputFd >= 0;
    }
    char* const* Arguments() const { return argumentPointers_.data(); }

    std::string File;
    std::string Directory;
    int InputFd = -1;
    int Error = 0;

private:
    std::vector<std::string> argumentTexts_;
    std::vector<char*> argumentPointers_;
};

// How a prepared process is started, for posix_spawn: a session of its own, default signal
// handling with nothing blocked, the input on fd 0, the output and errors on `outputFd` (ours
// when -1), its folder, and no other descriptor of ours (closefrom, glibc 2.34).
class SpawnRules {
public:
    SpawnRules(const PreparedProcess& prepared, int outputFd, bool keepSigpipe)
    {
        posix_spawnattr_init(&Attributes);
        sigset_t defaults;
        sigset_t noSignals;
        sigfillset(&defaults);
        // posix_spawn hands an ignored signal on as ignored unless told to reset it: SIGPIPE,
        // which the program ignores from its start, stays ignored in a process that keeps it.
        if (keepSigpipe)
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

// A child just started: its pid, and a pidfd of it (-1 on a kernel without pidfds).
struct Spawned {
    pid_t Pid = 0;
    int EndFd = -1;
};

// Starts a prepared process as SpawnRules say, as a child of ours, and takes a pidfd of it
// (close-on-exec). Nobody can have reaped the child before pidfd_open - it is ours, and
// whoever reaps it gets it only after this - so the pidfd names this very process. False when it
// could not start (no such program, a folder that cannot be entered, no memory, no process slot),
// with the system's reason in `error`.
bool Spawn(const PreparedProcess& prepared, int outputFd, bool keepSigpipe, Spawned& child, int& error)
{
    const SpawnRules rules(prepared, outputFd, keepSigpipe);
    pid_t pid = 0;
    error = ::posix_spawn(&pid, prepared.File.c_str(), &rules.Actions, &rules.Attributes,
                          prepared.Arguments(), environ);
    if (error != 0)
        return false;
    child.Pid = pid;
    child.EndFd = ::pidfd_open(pid, 0);
    return true;
}

// Reaps one child of ours that nobody follows, so that it never lingers as our zombie: a
// detached thread waits for its end. A thread per child, because all it owns is the pid - no
// descriptor, no memory of its starter's - so it can outlive every caller and needs no stopping
// at exit; a SIGCHLD handler or SA_NOCLDWAIT instead would take their children's ends from
// everyone else in the process (Qt's process handling among them). The thread is made before the
// child, so that no child starts without its reaper; it learns the pid only when the starter has
// done looking at the child (which reaping would spoil).
class Reaper {
public:
    Reaper() = default;
    ~Reaper()
    {
        if (waiting_)
            HandOver(0);
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // False when no thread could be made.
    bool Start()
    {
        // Made with every signal blocked, which the thread keeps: a signal sent to the program
        // is handled on one of its own threads, never on this one.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread([child = child_.get_future()]() mutable {
                const pid_t pid = child.get();
                if (pid > 0)
                    WaitForChild(pid);
            }).detach();
            waiting_ = true;
        } catch (const std::system_error&) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return waiting_;
    }
    // The child to reap; 0 lets the thread end without one.
    void HandOver(pid_t pid)
    {
        child_.set_value(pid);
        waiting_ = false;
    }

private:
    std::promise<pid_t> child_;
    bool waiting_ = false;
};

}  // namespace

void IgnoreBrokenPipes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

namespace {

// RunProcess, with the system's reason in `error` when it returns false.
bool RunProcess(const std::u16string& program, const std::u16string& parameters,
                const std::u16string& workingDir, int waitMode, std::uint32_t* processId,
                const std::string* standardInput, int& error)
{
    if (processId)
        *processId = 0;
    error = ENOENT;
    ProcessStart start;
    if (!PrepareProcessStart(program, parameters, workingDir, start))
        return false;
    PreparedProcess prepared;
    if (!prepared.Prepare(start, standardInput)) {
        error = prepared.Error;
        return false;
    }
    // Nobody follows the process after this call: unless this call waits for its end, a reaper
    // does.
    const bool waitForEnd = waitMode == 2;
    Reaper reaper;
    if (!waitForEnd && !reaper.Start()) {
        error = EAGAIN;  // no thread could be made
        return false;
    }
    Spawned child;
    if (!Spawn(prepared, -1, false, child, error))
        return false;
    if (processId)
        *processId = static_cast<std::uint32_t>(child.Pid);
    // "Ready for input" is, for a process given its input on a pipe, the moment it has read that
    // input; without one, the moment it runs.
    if (waitForEnd)
        WaitForChild(child.Pid);
    else if (waitMode == 1 && standardInput)
        WaitUntilInputTaken(prepared.InputFd, child.EndFd, child.Pid);
    CloseIfOpen(child.EndFd);
    if (!waitForEnd)
        reaper.HandOver(child.Pid);
    return true;
}

}  // namespace

bool RunProcess(const std::u16string& program, const std::u16string& parameters,
                const std::u16string& workingDir, int /*showCmd*/, int waitMode,
                std::uint32_t* processId, const std::string* standardInput)
{
    int error = 0;
    if (RunProcess(program, parameters, workingDir, waitMode, processId, standardInput, error))
        return true;
    errno = error;
    return false;
}

bool StartFollowedProcess(const ProcessStart& start, const std::string& input,
                          FollowedProcess& process, int& error)
{
    process = FollowedProcess{};
    PreparedProcess prepared;
    if (!prepared.Prepare(start, &input)) {
        error = prepared.Error;
        return false;
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        error = errno;
        return false;
    }
    int readEnd = AboveStandard(output[0]);
    int writeEnd = AboveStandard(output[1]);
    // The windows read the output from their message loop: a blocking read would freeze them.
    if (readEnd < 0 || writeEnd < 0 || ::fcntl(readEnd, F_SETFL, O_NONBLOCK) != 0) {
        error = errno;
        CloseIfOpen(readEnd);
        CloseIfOpen(writeEnd);
        return false;
    }
    // The client's output pipe loses its reader when the program ends before the client: its
    // writes must then fail instead of ending the session. It keeps SIGPIPE ignored, as the
    // program has it.
    Spawned child;
    const bool started = Spawn(prepared, writeEnd, true, child, error);
    CloseIfOpen(writeEnd);
    if (!started) {
        CloseIfOpen(readEnd);
        return false;
    }
    process.Pid = child.Pid;
    process.EndFd = child.EndFd;
    process.OutputFd = readEnd;
    WaitUntilInputTaken(prepared.InputFd, process.EndFd, process.Pid);
    return true;
}

void CloseFollowedProcess(FollowedProcess& process)
{
    CloseIfOpen(process.EndFd);
    CloseIfOpen(process.OutputFd);
}
