// A stand-in for the Remote Desktop client that records how it was started, the one every
// suite uses. The tests put it first on PATH under the client's name.
//
// FAKECLIENT_RECORD names a folder; the program writes there, each as its own file:
//   started  its start as CLOCK_MONOTONIC nanoseconds (taken first thing)
//   pid      its process id
//   argv     the arguments, each followed by a NUL
//   environ  the environment, each entry followed by a NUL
//   profile  the bytes of the file named by the first argument, when there is one
//   profile-mode  that file's permission bits in octal ("600"), with a line break
//   stdin    everything read from standard input up to its end (at most 2 s of waiting)
//   info     "pid ppid sid cwd" and the open descriptors, one line each
//   done     written last
// With FAKECLIENT_EACH set, every start records into a new folder of its own below
// FAKECLIENT_RECORD, "client.XXXXXX", however many there are (and takes FAKECLIENT_MODE).
// FAKECLIENT_MODE: "exit" (the default) ends at once; "sleep:N" ends after N ms; "stay" stays
// 60 s; "window" maps an X window carrying _NET_WM_PID, writes "mapped" and stays 60 s;
// "deaf:N" never reads its standard input and ends after N ms; "say:N" prints the text of the
// file FAKECLIENT_SAY on its standard output and ends with exit code N; "lateprofile:N" takes
// its input at once and reads its profile only N ms later (a slow client), then ends;
// "endwith:N:M" ends with exit code N M ms after it has read its input.
// A second start with the same record folder (once the first has written "started") records into
// its subfolder "again" and takes
// FAKECLIENT_AGAIN_MODE (default "exit") as its mode: a retry after a failure.
// Whatever the mode, the program ends by itself within 60 s. Built with FAKECLIENT_NO_X11 it
// starts faster (no X libraries to load) and has no "window" mode.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef FAKECLIENT_NO_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

extern char** environ;

namespace {

std::string RecordFolder;

void Put(const std::string& name, const std::string& bytes)
{
    const std::string path = RecordFolder + "/" + name;
    std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    std::rename((path + ".part").c_str(), path.c_str());
}

std::string StandardInput()
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{0, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return bytes;
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string FileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Info()
{
    std::string text = std::to_string(::getpid()) + " " + std::to_string(::getppid()) + " " +
                       std::to_string(::getsid(0)) + " " +
                       std::filesystem::current_path().string() + "\n";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // The listing's own descriptor points at this very folder.
        if (!error && target.string().rfind("/proc/", 0) != 0)
            text += entry.path().filename().string() + " " + target.string() + "\n";
    }
    return text;
}

void Stay()
{
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

void ShowWindow()
{
#ifdef FAKECLIENT_NO_X11
    Put("mapped", "no display");
#else
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        Put("mapped", "no display");
        return;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320,
                                              200, 0, 0, 0);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    XSync(display, False);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    Put("mapped", std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec));
    Stay();
    XCloseDisplay(display);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const char* folder = std::getenv("FAKECLIENT_RECORD");
    if (!folder)
        return 3;
    RecordFolder = folder;
    const char* modeText = std::getenv("FAKECLIENT_MODE");
    std::string mode = modeText ? modeText : "exit";
    // A start of its own first thing, so that a second client started while the first one is
    // still reading its input (a slow client) records apart too.
    if (std::getenv("FAKECLIENT_EACH")) {
        std::string own = RecordFolder + "/client.XXXXXX";
        if (!::mkdtemp(own.data()))
            return 3;
        RecordFolder = own;
    } else if (std::filesystem::exists(RecordFolder + "/started")) {
        RecordFolder += "/again";
        std::filesystem::create_directory(RecordFolder);
        const char* again = std::getenv("FAKECLIENT_AGAIN_MODE");
        mode = again ? again : "exit";
    }
    Put("started", std::to_string(static_cast<long long>(start.tv_sec) * 1000000000LL + start.tv_nsec));
    Put("pid", std::to_string(::getpid()));

    std::string arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(argv[i]).push_back('\0');
    Put("argv", arguments);
    std::string environment;
    for (char** entry = environ; *entry; ++entry)
        environment.append(*entry).push_back('\0');
    Put("environ", environment);
    Put("info", Info());
    if (mode.rfind("deaf:", 0) == 0) {
        Put("done", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 5)));
        return 0;
    }
    if (mode.rfind("lateprofile:", 0) == 0) {
        Put("stdin", StandardInput());
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 12)));
        if (argc > 1)
            Put("profile", FileBytes(argv[1]));
        Put("done", "");
        return 0;
    }
    // The profile first, then the input, as xfreerdp reads them: once the input is taken, the
    // profile has been read.
    if (argc > 1) {
        Put("profile", FileBytes(argv[1]));
        struct stat info {};
        if (::stat(argv[1], &info) == 0) {
            char bits[16];
            std::snprintf(bits, sizeof bits, "%o\n", static_cast<unsigned>(info.st_mode & 07777));
            Put("profile-mode", bits);
        }
    }
    Put("stdin", StandardInput());
    Put("done", "");

    if (mode.rfind("say:", 0) == 0) {
        const char* say = std::getenv("FAKECLIENT_SAY");
        const std::string text = say ? FileBytes(say) : std::string();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return std::atoi(mode.c_str() + 4);
    }
    if (mode.rfind("endwith:", 0) == 0) {
        const std::size_t colon = mode.find(':', 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + colon + 1)));
        return std::atoi(mode.c_str() + 8);
    }
    if (mode.rfind("sleep:", 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 6)));
    else if (mode == "stay")
        Stay();
    else if (mode == "window")
        ShowWindow();
    return 0;
}
