#pragma once
// A desktop keyring of the test's own: a private session bus (dbus-run-session, with a bus
// configuration that starts nothing on demand, so neither a second keyring daemon nor a
// prompt window can appear) and gnome-keyring-daemon on it, keeping its keyrings in a given
// home folder. It is unlocked with a password given on its standard input, or left locked.
// Started and stopped by process id; every wait is bounded.
//
// Used from a process that has not itself talked to D-Bus: the tests fork the code under
// test into children, and GLib's threads do not survive a fork.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace keyringtest {

// The full path of a program, looked up in the usual places and then PATH (tests may point
// PATH at a folder of fakes).
inline std::string FindProgram(const std::string& name)
{
    std::string folders = "/usr/bin:/bin:/usr/local/bin";
    if (const char* path = std::getenv("PATH"))
        folders += std::string(":") + path;
    std::istringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// This process's environment with some names set (a value) or removed (no value).
inline std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, const char*>>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& change : changes)
            changed = changed || change.first == name;
        if (!changed)
            result.push_back(text);
    }
    for (const auto& change : changes)
        if (change.second)
            result.push_back(change.first + "=" + change.second);
    return result;
}

struct CommandResult {
    bool Finished = false;  // false: still running at the limit, and killed
    int ExitCode = -1;
    std::string Output;  // standard output; standard error is dropped
};

// Runs a program with its standard input from `input`, killed by its pid at `limit`.
inline CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const std::string& input = std::string(),
                                std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    CommandResult result;
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    std::vector<char*> args, env;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const auto& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid > 0 && !input.empty()) {
        const ssize_t ignored = ::write(in[1], input.data(), input.size());
        (void)ignored;
    }
    ::close(in[1]);
    if (pid < 0) {
        ::close(out[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool open = true;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{out[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got > 0)
            result.Output.append(buffer, static_cast<std::size_t>(got));
        else
            open = false;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.Finished = true;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An Xvfb with a display number of its own choosing (-displayfd), stopped by pid.
class VirtualScreen {
public:
    VirtualScreen()
    {
        const std::string program = FindProgram("Xvfb");
        int ends[2];
        if (program.empty() || ::pipe(ends) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], 3);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program.c_str(), program.c_str(), "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                    "1024x768x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (pid_ > 0 && number.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{ends[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[32];
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(ends[0]);
        if (number.find('\n') != std::string::npos)
            display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~VirtualScreen()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    const std::string& Display() const { return display_; }  // empty when it did not start

private:
    pid_t pid_ = -1;
    std::string display_;
};

class KeyringSession {
public:
    KeyringSession() = default;
    ~KeyringSession() { Stop(); }
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    // Starts the bus and the keyring daemon for `home` (keyrings in home/.local/share/keyrings).
    // With a password the login keyring is unlocked with it (made with it when there is none);
    // without, it stays locked. With a display, the keyring's own prompt window (gcr's system
    // prompter) can be started on the bus and appears there. False, with the reason, when the
    // keyring cannot run here.
    bool Start(const std::string& home, const std::string* password, std::string& why,
               const std::string& display = std::string())
    {
        Stop();
        const std::string runSession = FindProgram("dbus-run-session");
        const std::string bus = FindProgram("dbus-daemon");
        const std::string daemon = FindProgram("gnome-keyring-daemon");
        busCall_ = FindProgram("dbus-send");
        if (runSession.empty() || bus.empty() || daemon.empty() || busCall_.empty()) {
            why = "dbus-run-session, dbus-daemon, gnome-keyring-daemon or dbus-send is not installed";
            return false;
        }
        char pattern[] = "/tmp/rdpbatch-keyring-XXXXXX";
        if (!::mkdtemp(pattern)) {
            why = "no temporary folder";
            return false;
        }
        folder_ = pattern;
        std::string services;
        if (!display.empty()) {
            const std::string prompter =
                FileText("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service");
            if (prompter.empty()) {
                why = "the keyring's prompter (gcr) is not installed";
                Stop();
                return false;
            }
            ::mkdir((folder_ + "/services").c_str(), 0700);
            std::ofstream(folder_ + "/services/org.gnome.keyring.SystemPrompter.service") << prompter;
            services = "  <servicedir>" + folder_ + "/services</servicedir>\n";
        }
        {
            std::ofstream config(folder_ + "/session.conf");
            config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n  <type>session</type>\n"
                   << "  <listen>unix:dir=" << folder_ << "</listen>\n"
                   << "  <auth>EXTERNAL</auth>\n"
                   << services
                   << "  <policy context=\"default\">\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "  </policy>\n</busconfig>\n";
        }
        // The shell notes its pid, the daemon's and the bus address, then outlives the
        // daemon so that StopService() can take the keyring away and leave the bus.
        const std::string script =
            std::string("exec 4<&0\n") + "'" + daemon + "' --foreground --components=secrets" +
            (password ? " --unlock" : "") + " <&4 4<&- >'" + folder_ + "/daemon.log' 2>&1 &\n" +
            "exec 4<&-\n"
            "printf '%s %s %s\\n' \"$$\" \"$!\" \"$DBUS_SESSION_BUS_ADDRESS\" > '" + folder_ + "/info.new'\n"
            "mv '" + folder_ + "/info.new' '" + folder_ + "/info'\n"
            "wait \"$!\"\n"
            "exec sleep 3600\n";
        // The system's programs only: a test may have pointed PATH at its fakes.
        const std::vector<std::string> environment = EnvironmentWith({{"HOME", home.c_str()},
                                                                      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                                                      {"XDG_DATA_HOME", nullptr},
                                                                      {"XDG_CONFIG_HOME", nullptr},
                                                                      {"XDG_CACHE_HOME", nullptr},
                                                                      {"XDG_RUNTIME_DIR", nullptr},
                                                                      {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                                                                      {"DISPLAY", display.empty() ? nullptr : display.c_str()},
                                                                      {"WAYLAND_DISPLAY", nullptr}});
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            why = "no pipe";
            return false;
        }
        const std::string log = folder_ + "/bus.log";
        const std::string config = "--config-file=" + folder_ + "/session.conf";
        const std::string busProgram = "--dbus-daemon=" + bus;
        const char* argv[] = {runSession.c_str(), config.c_str(), busProgram.c_str(), "--", "/bin/sh", "-c",
                              script.c_str(), nullptr};
        std::vector<char*> env;
        for (const auto& entry : environment)
            env.push_back(const_cast<char*>(entry.c_str()));
        env.push_back(nullptr);
        session_ = ::fork();
        if (session_ == 0) {
            ::dup2(in[0], 0);
            const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(output, 1);
            ::dup2(output, 2);
            ::execve(argv[0], const_cast<char* const*>(argv), env.data());
            ::_exit(127);
        }
        ::close(in[0]);
        if (session_ > 0 && password) {
            const ssize_t ignored = ::write(in[1], password->data(), password->size());
            (void)ignored;
        }
        ::close(in[1]);
        if (session_ < 0) {
            why = "could not fork";
            return false;
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline && !Running()) {
            if (address_.empty()) {
                std::istringstream info(FileText(folder_ + "/info"));
                info >> shell_ >> daemon_ >> address_;
            } else if (Answering()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why = "the keyring did not come up: " + FileText(folder_ + "/bus.log") + FileText(folder_ + "/daemon.log");
        Stop();
        return false;
    }

    // The keyring daemon goes; the bus stays, with nothing on it for the Secret Service.
    void StopService()
    {
        if (daemon_ > 0) {
            ::kill(daemon_, SIGCONT);
            ::kill(daemon_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < deadline && Answering())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            daemon_ = -1;
        }
    }

    // The daemon stays but stops answering, as a hung keyring does.
    void Pause() { ::kill(daemon_, SIGSTOP); }
    void Resume() { ::kill(daemon_, SIGCONT); }

    void Stop()
    {
        if (session_ > 0) {
            StopService();
            if (shell_ > 0)
                ::kill(shell_, SIGTERM);
            // dbus-run-session ends its bus when its command ends.
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            bool ended = false;
            while (!ended && std::chrono::steady_clock::now() < deadline) {
                ended = ::waitpid(session_, &status, WNOHANG) == session_;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                for (pid_t child : ChildrenOf(session_))
                    ::kill(child, SIGKILL);
                ::kill(session_, SIGKILL);
                ::waitpid(session_, &status, 0);
            }
        }
        session_ = shell_ = daemon_ = -1;
        address_.clear();
        if (!folder_.empty()) {
            RunCommand({"/bin/rm", "-rf", folder_}, {});
            folder_.clear();
        }
    }

    const std::string& Address() const { return address_; }

    // Whether the Secret Service's name has an owner on the bus.
    bool Answering() const
    {
        if (address_.empty())
            return false;
        const CommandResult reply = RunCommand(
            {busCall_, "--bus=" + address_, "--print-reply", "--reply-timeout=2000", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
            {}, std::string(), std::chrono::seconds(5));
        return reply.Finished && reply.Output.find("boolean true") != std::string::npos;
    }

private:
    // Whether dbus-run-session has ended (then the keyring never came up).
    bool Running()
    {
        int status = 0;
        if (session_ > 0 && ::waitpid(session_, &status, WNOHANG) == session_) {
            session_ = -1;
            return true;
        }
        return false;
    }

    static std::vector<pid_t> ChildrenOf(pid_t parent)
    {
        std::vector<pid_t> children;
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return children;
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            const std::string stat = FileText("/proc/" + std::string(entry->d_name) + "/stat");
            const std::size_t close = stat.rfind(')');
            int parentOfEntry = 0;
            char state = 0;
            if (close != std::string::npos &&
                std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parentOfEntry) == 2 &&
                parentOfEntry == parent)
                children.push_back(pid);
        }
        ::closedir(proc);
        return children;
    }

    pid_t session_ = -1;  // dbus-run-session, our child
    pid_t shell_ = -1;    // the shell it runs
    pid_t daemon_ = -1;   // gnome-keyring-daemon, the shell's child
    std::string address_;
    std::string folder_;
    std::string busCall_;
};

}  // namespace keyringtest
