#pragma once
// Small helpers for the core tests: temporary folders, whole-file bytes, environment values
// and, on POSIX, running a piece of code in a child process (unprivileged when the tests run
// as root, so that permission failures are real failures).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "unicode.h"

#ifndef _WIN32
#include <csignal>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        const fs::path base = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = base / ("rdpbatch-test-" + std::to_string(random()) + std::to_string(attempt));
            if (fs::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no temporary folder");
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // A test may have left a folder read-only; make everything removable first.
        for (auto it = fs::recursive_directory_iterator(path_, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored))
            if (!it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& Path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }
    // The folder as the store takes it: UTF-16, with its trailing separator.
    std::u16string WithSeparator() const
    {
        return Utf8ToUtf16((path_ / "").u8string());
    }

private:
    fs::path path_;
};

inline std::u16string U16(const fs::path& path)
{
    return Utf8ToUtf16(path.u8string());
}

inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void SetEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnvironment(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Points the per-user key of the Linux protection at a folder of the test's own.
class KeyHome {
public:
    KeyHome() { SetEnvironment("XDG_DATA_HOME", folder_.Path().string()); }
    ~KeyHome() { UnsetEnvironment("XDG_DATA_HOME"); }
    const TempFolder& Folder() const { return folder_; }
    fs::path KeyFile() const { return folder_.Path() / "rdpbatch" / "key"; }

private:
    TempFolder folder_;
};

#ifndef _WIN32
constexpr uid_t Nobody = 65534;

struct Child {
    pid_t Pid = -1;
    int Output = -1;  // read end of the pipe the child writes its result to
};

// Forks a child that runs `work` and writes the text it returns. With `unprivileged` the
// child drops to the user "nobody" first when the tests run as root: root ignores file
// permissions, and a read-only folder must really refuse the write.
inline Child StartChild(const std::function<std::string()>& work, bool unprivileged)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return Child{};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return Child{};
    }
    if (pid == 0) {
        ::close(pipeEnds[0]);
        std::string result;
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            result = "could not drop privileges";
        else
            result = work();
        const ssize_t ignored = ::write(pipeEnds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    return Child{pid, pipeEnds[0]};
}

// The child's text. Every wait is bounded: a child that hangs is killed by its pid.
inline std::string FinishChild(const Child& child)
{
    if (child.Pid < 0)
        return "could not start the child";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string result;
    bool finished = false;
    while (!finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{child.Output, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(child.Output, buffer, sizeof buffer);
        if (got > 0)
            result.append(buffer, static_cast<std::size_t>(got));
        else
            finished = true;
    }
    ::close(child.Output);
    int status = 0;
    while (finished && ::waitpid(child.Pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            finished = false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!finished) {
        ::kill(child.Pid, SIGKILL);
        ::waitpid(child.Pid, &status, 0);
        return "child did not finish";
    }
    return result;
}

inline std::string RunInChild(const std::function<std::string()>& work, bool unprivileged)
{
    return FinishChild(StartChild(work, unprivileged));
}
#endif

}  // namespace testsupport
