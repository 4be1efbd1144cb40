// Starting a program on Linux the way the Windows edition's CreateProcessW call does: one
// command line, split by the Windows rules, no shell; and FreeRDP's xfreerdp standing in for
// the Windows Remote Desktop client.

#include "launcher.h"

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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostentry.h"
#include "pub.h"
#include "unicode.h"

// Last: Xlib defines None, Success, True and False as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

const char16_t ClientProgram[] = u"xfreerdp";

std::u16string ClientExtraParameters(int resolutionRow)
{
    // The password arrives on standard input; a server's certificate is trusted and
    // remembered on first use, since the client has no terminal to ask on.
    std::u16string extra = u" /from-stdin:force /cert:tofu";
    if (resolutionRow >= 1 && resolutionRow <= 4) {
        // The profile's "screen mode id:i:2" makes FreeRDP go full screen and ignore /w /h;
        // switching its full-screen setting off keeps a window, and smart sizing holds that
        // window at the requested size even when the server keeps a desktop size of its own.
        const ResolutionChoice& choice = ResolutionTable[resolutionRow];
        const std::string size = std::to_string(choice.Width) + "x" + std::to_string(choice.Height);
        extra += u" /tune:FreeRDP_Fullscreen:FALSE /smart-sizing:";
        extra += std::u16string(size.begin(), size.end());
    }
    return extra;
}

bool ClientReadsPasswordFromInput()
{
    return true;
}

std::uint32_t SystemTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

namespace {

// How long waitMode 1 waits at most for the client's window, and how often it looks. FreeRDP
// shows its window only once connected, and an unreachable host must not hold the windows for
// the minutes a connection attempt can take.
constexpr std::chrono::milliseconds ReadyBound{10000};
constexpr std::chrono::milliseconds ReadyPoll{25};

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

// The program's file as an absolute path: a name with a "/" is taken as it stands (relative to
// the current folder), a bare name is looked up in PATH the way execvp does. Empty when there is
// no such executable file.
std::string ResolveProgram(const std::string& program)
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
        plan->ClientFd = static_cast<int>(::syscall(SYS_pidfd_open, client, 0));
    }
    ::_exit(0);
}

// Starts the client through the middle process; false when it could not be started (no such
// program, a working folder that cannot be entered, no memory, no process slot).
bool Spawn(SpawnPlan& plan)
{
    // The middle process gets a stack of its own in our memory. All signals stay blocked
    // while it runs, so no handler of ours runs on that stack.
    std::vector<char> stack(256 * 1024);
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t middle = ::clone(RunMiddle, stack.data() + stack.size(),
                                 CLONE_VM | CLONE_VFORK | CLONE_FILES | SIGCHLD, &plan);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(writeEnd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                written = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(writeEnd);
    if (!written)
        CloseIfOpen(readEnd);
    return readEnd;
}

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;  // windows come and go while the tree is read
}

// True when a viewable window below `parent` carries _NET_WM_PID == pid.
bool HasViewableWindowOf(Display* display, Window parent, Atom pidAtom, pid_t pid)
{
    Window root = 0;
    Window parentOfParent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;  // nothing below an unmapped window is viewable
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &value) == Success &&
            value) {
            if (type == XA_CARDINAL && format == 32 && items == 1)
                found = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
            XFree(value);
        }
        if (!found)  // a window manager's frame holds the client's window one level down
            found = HasViewableWindowOf(display, children[i], pidAtom, pid);
    }
    if (children)
        XFree(children);
    return found;
}

// True when the client has ended: its pidfd is readable, or - on a kernel without pidfds -
// its pid is gone.
bool ClientEnded(int clientFd, pid_t client, int timeoutMilliseconds)
{
    if (clientFd < 0) {
        if (timeoutMilliseconds > 0) {
            const timespec pause{0, static_cast<long>(timeoutMilliseconds) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        return ::kill(client, 0) != 0 && errno == ESRCH;
    }
    pollfd ended{clientFd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&ended, 1, timeoutMilliseconds);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Waits until the client shows a viewable window, has ended, or the bound has passed. Without
// an X display only the last two apply.
void WaitUntilReady(int clientFd, pid_t client)
{
    Display* display = XOpenDisplay(nullptr);
    const Atom pidAtom = display ? XInternAtom(display, "_NET_WM_PID", False) : 0;
    const auto previousHandler = XSetErrorHandler(IgnoreXError);
    const auto deadline = std::chrono::steady_clock::now() + ReadyBound;
    for (;;) {
        if (display && HasViewableWindowOf(display, DefaultRootWindow(display), pidAtom, client))
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (ClientEnded(clientFd, client, static_cast<int>(std::min(left, ReadyPoll).count())))
            break;
    }
    XSetErrorHandler(previousHandler);
    if (display)
        XCloseDisplay(display);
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

    const std::string resolved = ResolveProgram(Utf16ToUtf8(start.Program));
    if (resolved.empty())
        return false;
    std::vector<std::string> argumentTexts;
    for (const std::u16string& argument : SplitCommandLine(start.CommandLine))
        argumentTexts.push_back(Utf16ToUtf8(argument));
    std::vector<char*> argumentPointers;
    for (std::string& argument : argumentTexts)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);
    const std::string directoryText = Utf16ToUtf8(start.Directory);

    int inputFd = -1;
    if (standardInput) {
        inputFd = InputPipe(*standardInput);
        if (inputFd < 0)
            return false;
    } else {
        // In place of the new console a Windows program gets: no input from our terminal.
        inputFd = AboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    // The client: a session of its own, default signal handling with nothing blocked, the
    // input on fd 0, our output and error streams, and no other descriptor of ours.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t allSignals;
    sigset_t noSignals;
    sigfillset(&allSignals);
    sigemptyset(&noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    if (!directoryText.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directoryText.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    SpawnPlan plan{resolved.c_str(), argumentPointers.data(), &actions, &attributes};
    const bool started = Spawn(plan);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseIfOpen(inputFd);
    if (!started) {
        CloseIfOpen(plan.ClientFd);
        return false;
    }
    if (processId)
        *processId = static_cast<std::uint32_t>(plan.Client);

    // From here on the client is not followed, except by the wait asked for.
    if (waitMode == 1) {
        WaitUntilReady(plan.ClientFd, plan.Client);
    } else if (waitMode == 2) {
        while (!ClientEnded(plan.ClientFd, plan.Client, plan.ClientFd < 0 ? 25 : -1)) {
        }
    }
    CloseIfOpen(plan.ClientFd);
    return true;
}
