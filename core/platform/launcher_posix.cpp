// Starting a program on Linux the way the Windows edition's CreateProcessW call does: one
// command line, split by the Windows rules, no shell; and FreeRDP's xfreerdp standing in for
// the Windows Remote Desktop client.

#include "launcher.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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

std::u16string Trimmed(const std::u16string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && text[first] <= u' ')
        ++first;
    while (last > first && text[last - 1] <= u' ')
        --last;
    return text.substr(first, last - first);
}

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

bool ReadAll(int fd, void* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void WriteAllInChild(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

pid_t WaitForChild(pid_t pid, int options)
{
    pid_t result;
    do
        result = ::waitpid(pid, nullptr, options);
    while (result < 0 && errno == EINTR);
    return result;
}

// What the middle process and the client report through the status pipe: first the client's
// pid (or 0 and the error when the second fork failed), then, only when exec failed, the error.
struct StartReport {
    pid_t Pid;
    int Error;
};

// Everything the child processes need, prepared before fork: after fork in a program with
// threads only async-signal-safe calls are allowed.
struct ChildPlan {
    const char* File;
    char* const* Arguments;
    const char* Directory;  // nullptr: stay in the caller's folder
    int InputFd;            // becomes the client's standard input; -1 keeps the caller's
    int StatusFd;           // write end of the status pipe
    bool MiddleWaits;       // the middle process stays until the client ends
};

[[noreturn]] void RunClient(const ChildPlan& plan)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        sigaction(number, &standard, nullptr);  // fails harmlessly for KILL, STOP and the gaps

    StartReport failure{::getpid(), 0};
    if (plan.InputFd >= 0 && ::dup2(plan.InputFd, 0) < 0)
        failure.Error = errno;
    else if (plan.Directory && ::chdir(plan.Directory) != 0)
        failure.Error = errno;
    if (failure.Error == 0) {
        // Nothing of ours reaches the client but its standard streams; the status pipe closes
        // itself with the exec.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            const long limit = ::sysconf(_SC_OPEN_MAX);
            for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::execve(plan.File, plan.Arguments, environ);
        failure.Error = errno;
    }
    WriteAllInChild(plan.StatusFd, &failure, sizeof failure);
    ::_exit(127);
}

// The middle process: a session of its own, the client forked from it, its pid reported. When
// it leaves (at once, or when killed by the caller) the client is handed to init, which reaps
// it, so the client never stays behind as a zombie of ours.
[[noreturn]] void RunMiddle(const ChildPlan& plan)
{
    ::setsid();
    // _Fork runs no atfork handlers: a lock that another thread of the caller held at the
    // first fork stays untouched.
    const pid_t client = ::_Fork();
    if (client == 0)
        RunClient(plan);
    const StartReport report{client > 0 ? client : 0, client > 0 ? 0 : errno};
    WriteAllInChild(plan.StatusFd, &report, sizeof report);
    if (client <= 0)
        ::_exit(1);
    if (!plan.MiddleWaits)
        ::_exit(0);
    // Holding nothing of the caller's while it waits.
    if (::close_range(0, ~0U, 0) != 0) {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 0; fd < (limit > 0 ? limit : 1024); ++fd)
            ::close(fd);
    }
    while (::waitpid(client, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::_exit(0);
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

// Waits until the client shows a viewable window, the middle process (which waits for the
// client) has ended, or the bound has passed. Without an X display only the last two apply.
// True when the middle process has ended and been reaped here.
bool WaitUntilReady(pid_t middle, pid_t client)
{
    bool reaped = false;
    Display* display = XOpenDisplay(nullptr);
    Atom pidAtom = display ? XInternAtom(display, "_NET_WM_PID", False) : 0;
    const auto previousHandler = XSetErrorHandler(IgnoreXError);
    const auto deadline = std::chrono::steady_clock::now() + ReadyBound;
    for (;;) {
        if (WaitForChild(middle, WNOHANG) != 0) {
            reaped = true;  // the client has ended
            break;
        }
        if (display && HasViewableWindowOf(display, DefaultRootWindow(display), pidAtom, client))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        const timespec pause{0, static_cast<long>(ReadyPoll.count()) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
    XSetErrorHandler(previousHandler);
    if (display)
        XCloseDisplay(display);
    return reaped;
}

}  // namespace

bool RunProcess(const std::u16string& program, const std::u16string& parameters,
                const std::u16string& workingDir, int /*showCmd*/, int waitMode,
                std::uint32_t* processId, const std::string* standardInput)
{
    if (processId)
        *processId = 0;
    const std::u16string file = Trimmed(program);
    const std::u16string arguments = Trimmed(parameters);
    std::u16string directory = Trimmed(workingDir);
    if (file.empty())
        return false;

    const std::u16string commandLine = arguments.empty() ? file : u"\"" + file + u"\" " + arguments;
    if (directory.empty()) {
        const std::size_t cut = file.find_last_of(u'/');
        if (cut != std::u16string::npos)
            directory = file.substr(0, cut + 1);
    }

    const std::string resolved = ResolveProgram(Utf16ToUtf8(file));
    if (resolved.empty())
        return false;
    std::vector<std::string> argumentTexts;
    for (const std::u16string& argument : SplitCommandLine(commandLine))
        argumentTexts.push_back(Utf16ToUtf8(argument));
    std::vector<char*> argumentPointers;
    for (std::string& argument : argumentTexts)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);
    const std::string directoryText = Utf16ToUtf8(directory);

    int inputFd = -1;
    if (standardInput) {
        inputFd = InputPipe(*standardInput);
        if (inputFd < 0)
            return false;
    } else {
        // In place of the new console a Windows program gets: no input from our terminal.
        inputFd = AboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        CloseIfOpen(inputFd);
        return false;
    }
    int statusRead = status[0];
    int statusWrite = status[1];

    const ChildPlan plan{resolved.c_str(), argumentPointers.data(),
                         directoryText.empty() ? nullptr : directoryText.c_str(), inputFd,
                         statusWrite, waitMode == 1 || waitMode == 2};
    const pid_t middle = ::fork();
    if (middle == 0)
        RunMiddle(plan);
    CloseIfOpen(statusWrite);
    CloseIfOpen(inputFd);
    if (middle < 0) {
        CloseIfOpen(statusRead);
        return false;
    }

    // The middle process's report, then - only if exec failed - the client's; the pipe ends
    // when the client has exec'd (close-on-exec) or died, and the middle process has written.
    StartReport reports[2]{};
    std::size_t got = 0;
    ReadAll(statusRead, reports, sizeof reports, got);
    CloseIfOpen(statusRead);
    const bool started = got == sizeof(StartReport) && reports[0].Pid > 0;
    if (!started) {
        WaitForChild(middle, 0);  // it has ended, or ends now that the client has
        return false;
    }
    const pid_t client = reports[0].Pid;
    if (processId)
        *processId = static_cast<std::uint32_t>(client);

    if (waitMode == 1) {
        if (WaitUntilReady(middle, client))
            return true;
        // From here on the client is not followed: the middle process goes (it is still our
        // unreaped child, so the pid is still its own), and the client passes to init.
        ::kill(middle, SIGKILL);
    }
    WaitForChild(middle, 0);
    return true;
}
