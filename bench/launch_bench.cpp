// How long ConnectHost takes from being called until the client process runs: the profile
// built (with its password protected), written, and the client spawned. The client is the
// tests' recording fake client under the names "xfreerdp3" and "xfreerdp" first on PATH; it
// notes the moment its main() starts, which also counts its exec and dynamic linking. The
// three-second wait is skipped by a user interface whose waits end at once.
//
// Usage: bench_launch [runs]   (default 200)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "connect.h"
#include "processstart.h"
#include "pub.h"
#include "rdpprofile.h"
#include "unicode.h"
#include "userinterface.h"

#ifndef FAKECLIENT_PATH
#error FAKECLIENT_PATH names the fake client program
#endif

namespace fs = std::filesystem;

namespace {

class NoWaitUserInterface final : public UserInterface {
public:
    void ShowMessage(const std::u16string& text) override
    {
        std::fprintf(stderr, "message: %s\n", Utf16ToUtf8(text).c_str());
    }
    void ShowError(const std::u16string& text) override { ShowMessage(text); }
    bool WaitForMessages(std::uint32_t) override { return false; }
    void ProcessPendingMessages() override {}
    void PrimaryScreenSize(int& width, int& height) override
    {
        width = 1920;
        height = 1080;
    }
};

long long NowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Figures {
    double Median, P10, P90, Min, Max;
};

Figures Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double share) {
        return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.1), at(0.9), values.front(), values.back()};
}

void Print(const char* label, const std::vector<double>& milliseconds)
{
    const Figures f = Summarise(milliseconds);
    std::printf("%-44s median %8.3f ms  p10 %8.3f  p90 %8.3f  min %8.3f  max %8.3f  (n=%zu)\n",
                label, f.Median, f.P10, f.P90, f.Min, f.Max, milliseconds.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    std::string pattern = (fs::temp_directory_path() / "rdpbatch-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path work = pattern;
    for (const char* sub : {"bin", "app", "record", "data", "config"})
        fs::create_directories(work / sub);
    // Under both clients' names: the launcher takes FreeRDP 3's first, and a real one may be
    // installed further down PATH.
    fs::create_symlink(FAKECLIENT_PATH, work / "bin" / "xfreerdp3");
    fs::create_symlink(FAKECLIENT_PATH, work / "bin" / "xfreerdp");
    const char* oldPath = std::getenv("PATH");
    ::setenv("PATH", ((work / "bin").string() + ":" + (oldPath ? oldPath : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    ::setenv("FAKECLIENT_RECORD", (work / "record").c_str(), 1);
    ::setenv("FAKECLIENT_MODE", "exit", 1);
    ::unsetenv("DISPLAY");  // the launcher then waits only for the fake client's end

    NoWaitUserInterface ui;
    SetUserInterface(&ui);
    AppPath = ::ProfileFolder = Utf8ToUtf16((work / "app" / "").string());

    // One call first: the per-user key is made on first use.
    ConnectHost(u"10.0.0.5", u"3389", u"Administrator", u"secret", u"1");

    std::vector<double> toClient, whole, build, floor, spawn;
    for (int run = 0; run < runs; ++run) {
        fs::remove(work / "record" / "started");
        const long long start = NowNanoseconds();
        ConnectHost(u"10.0.0.5", u"3389", u"Administrator", u"secret", run % 2 ? u"1" : u"0");
        const long long end = NowNanoseconds();
        std::ifstream stamp(work / "record" / "started");
        long long started = 0;
        if (!(stamp >> started)) {
            std::fprintf(stderr, "run %d: the fake client did not start\n", run);
            return 1;
        }
        toClient.push_back(static_cast<double>(started - start) / 1e6);
        whole.push_back(static_cast<double>(end - start) / 1e6);

        const long long buildStart = NowNanoseconds();
        const std::u16string profile =
            BuildRdpProfile(u"10.0.0.5", u"3389", u"Administrator", u"secret", u"1");
        build.push_back(static_cast<double>(NowNanoseconds() - buildStart) / 1e6);
        if (profile.empty())
            return 1;

        // RunProcess alone. It waits for the client's end (through its pidfd), which leaves
        // the figure alone: the client notes its own start.
        fs::remove(work / "record" / "started");
        const std::string input = "secret\n";
        const long long runStart = NowNanoseconds();
        if (!RunProcess(u"xfreerdp", u"a b", u"", 1, 2, nullptr, &input))
            return 1;
        std::ifstream runStamp(work / "record" / "started");
        long long ran = 0;
        if (!(runStamp >> ran))
            return 1;
        spawn.push_back(static_cast<double>(ran - runStart) / 1e6);

        // The floor: posix_spawn of the same program, straight from here.
        fs::remove(work / "record" / "started");
        const std::string program = FAKECLIENT_PATH;
        char* const spawnArguments[] = {const_cast<char*>(program.c_str()), nullptr};
        const long long spawnStart = NowNanoseconds();
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, spawnArguments, environ) != 0)
            return 1;
        ::waitpid(child, nullptr, 0);
        std::ifstream spawnStamp(work / "record" / "started");
        long long spawned = 0;
        if (!(spawnStamp >> spawned))
            return 1;
        floor.push_back(static_cast<double>(spawned - spawnStart) / 1e6);
    }

    std::printf("ConnectHost with a fake client, %d runs\n", runs);
    Print("call -> client's main() running", toClient);
    Print("RunProcess -> client's main() running", spawn);
    Print("floor: posix_spawn -> client's main() running", floor);
    Print("BuildRdpProfile (protection included)", build);
    Print("whole call (client ends, wait skipped)", whole);

    SetUserInterface(nullptr);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
