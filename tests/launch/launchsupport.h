#pragma once
// Helpers for the launcher's tests: a recording stand-in for the windows, bounded waits,
// processes started and stopped by pid, an Xvfb of the test's own, and the folder with the
// fake client under the real client's name.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recordingui.h"

namespace launchtest {

namespace fs = std::filesystem;
using testsupport::InstalledUserInterface;
using testsupport::RecordingUserInterface;
using Clock = std::chrono::steady_clock;

// Sets (or removes, for nullptr) an environment variable for the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (hadOld_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> SplitAtNul(const std::string& bytes)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : bytes) {
        if (c == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

// A process that is running and not a zombie. Processes the tests start outlive the launcher
// and are reaped by init, so a zombie counts as gone.
inline bool ProcessRunning(pid_t pid)
{
    if (pid <= 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Stops a process that is not our child (the launcher hands its clients to init).
inline bool StopForeignProcess(pid_t pid)
{
    if (!ProcessRunning(pid))
        return true;
    ::kill(pid, SIGTERM);
    if (WaitUntil([pid] { return !ProcessRunning(pid); }, std::chrono::seconds(5)))
        return true;
    ::kill(pid, SIGKILL);
    return WaitUntil([pid] { return !ProcessRunning(pid); }, std::chrono::seconds(5));
}

// A child of the test, started with execvp and an environment of the test's own; stopped by
// pid (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                 const fs::path& output, int extraFd = -1)
    {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (environment.count(text.substr(0, text.find('='))) == 0)
                entries.push_back(text);
        }
        for (const auto& [name, value] : environment)
            entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> arguments = argv;
        std::vector<char*> args;
        for (auto& argument : arguments)
            args.push_back(argument.data());
        args.push_back(nullptr);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(null, 0);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            if (extraFd == 3)  // handed over as fd 3 (Xvfb's -displayfd)
                ::fcntl(3, F_SETFD, 0);
            else if (extraFd >= 0)
                ::dup2(extraFd, 3);
            ::execvpe(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (out >= 0)
            ::close(out);
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!WaitUntil([this] { return !Running(); }, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// An Xvfb with a display number it chose itself (-displayfd), stopped by pid.
class Xvfb {
public:
    Xvfb(const fs::path& logFolder, const std::string& screen)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp",
                                     "-screen", "0", screen},
            std::map<std::string, std::string>{}, logFolder / ("xvfb-" + screen + ".log"), ends[1]);
        ::close(ends[1]);
        std::string number;
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
            char buffer[32];
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got > 0)
                number.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(ends[0]);
        if (!number.empty() && number.find('\n') != std::string::npos)
            display_ = ":" + number.substr(0, number.find('\n'));
    }
    const std::string& Display() const { return display_; }  // empty when it did not start
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string display_;
};

// A fresh folder, removed with everything in it when the object goes.
class Folder {
public:
    explicit Folder(const std::string& stem = "rdpbatch-launch")
    {
        std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(path_, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored))
            if (!it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& Path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

}  // namespace launchtest

namespace launchtest {

// HOME and the XDG folders of a fresh temporary folder for the whole test program, so that
// the password key, FreeRDP's known_hosts2 and the like never leak between runs or into the
// user's own folders.
class IsolatedHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<Folder>("rdpbatch-home");
        for (const char* sub : {"config", "data", "cache", "runtime"})
            fs::create_directories(folder_->Path() / sub);
        fs::permissions(folder_->Path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("HOME", folder_->Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_->Path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_->Path() / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder_->Path() / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_->Path() / "runtime").c_str(), 1);
        // No session bus: the password key stays in the test's own home, never in the keyring
        // of whoever runs the tests.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override { folder_.reset(); }
    static fs::path Home() { return std::getenv("HOME"); }

private:
    std::unique_ptr<Folder> folder_;
};

}  // namespace launchtest
