// Starting processes and connecting, against the recording fake client (fakeclient.cpp)
// put first on PATH under the real client's name.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RdpCrypt.h"
#include "environment.h"
#include "files.h"
#include "filesystem.h"
#include "freerdp.h"
#include "connect.h"
#include "launcher.h"
#include "processes.h"
#include "profilefile.h"
#include "pub.h"
#include "rdpprofile.h"
#include "recordingui.h"
#include "text.h"
#include "unicode.h"
#include "waits.h"

#ifndef FAKECLIENT_PATH
#error FAKECLIENT_PATH names the fake client program
#endif

static ::testing::Environment* const Home =
    ::testing::AddGlobalTestEnvironment(new testsupport::IsolatedHome);

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

std::string Utf8(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

// One fake client start: the folder it records into and what it recorded.
class Record {
public:
    Record() { fs::permissions(folder_.Path(), fs::perms::all, fs::perm_options::replace); }
    const fs::path& Path() const { return folder_.Path(); }
    bool Done() const { return fs::exists(folder_ / "done"); }
    bool Started() const { return fs::exists(folder_ / "started"); }
    // Its main()'s first moment, as CLOCK_MONOTONIC nanoseconds.
    long long StartedAt() const { return std::stoll(Bytes("started")); }
    bool WaitDone() const { return WaitUntil([this] { return Done(); }, 10s); }
    std::string Bytes(const std::string& name) const { return ReadBytes(folder_ / name); }
    std::vector<std::string> Arguments() const { return SplitAt(Bytes("argv"), '\0'); }
    std::vector<std::string> Environment() const { return SplitAt(Bytes("environ"), '\0'); }
    // "pid ppid sid cwd" on the first line, then "fd target" lines.
    std::vector<std::string> InfoLines() const { return SplitAt(Bytes("info"), '\n'); }
    pid_t Pid() const { return std::stoi(InfoLines().at(0)); }
    pid_t ParentPid() const
    {
        const std::string first = InfoLines().at(0);
        return std::stoi(first.substr(first.find(' ') + 1));
    }
    pid_t SessionId() const
    {
        const std::string first = InfoLines().at(0);
        const std::size_t a = first.find(' ');
        return std::stoi(first.substr(first.find(' ', a + 1) + 1));
    }
    std::string WorkingDirectory() const
    {
        const std::string first = InfoLines().at(0);
        std::size_t at = first.find(' ');
        at = first.find(' ', at + 1);
        at = first.find(' ', at + 1);
        return first.substr(at + 1);
    }
    std::vector<int> Descriptors() const
    {
        std::vector<int> fds;
        const std::vector<std::string> lines = InfoLines();
        for (std::size_t i = 1; i < lines.size(); ++i)
            fds.push_back(std::stoi(lines[i]));
        return fds;
    }

private:
    TempFolder folder_{"rdpbatch-record"};
};

// A folder holding the fake client as FreeRDP 3's and 2's client (and as "fake client" with a
// space), first on PATH; DISPLAY is removed so that no test depends on a display it did not
// start.
class FakeClientTest : public ::testing::Test {
protected:
    FakeClientTest()
        : path_("PATH", (bin_.Path().string() + ":" + OldPath()).c_str()),
          display_("DISPLAY", nullptr),
          installed_(ui)
    {
        fs::create_symlink(FAKECLIENT_PATH, bin_ / "xfreerdp3");
        fs::create_symlink(FAKECLIENT_PATH, bin_ / "xfreerdp");
        fs::create_symlink(FAKECLIENT_PATH, bin_ / "fake client");
    }

    static std::string OldPath()
    {
        const char* path = std::getenv("PATH");
        return path ? path : "/usr/bin:/bin";
    }
    // Points the next fake client at `record`, in `mode`.
    void Use(const Record& record, const char* mode = "exit")
    {
        ::setenv("FAKECLIENT_RECORD", record.Path().c_str(), 1);
        ::setenv("FAKECLIENT_MODE", mode, 1);
    }
    std::u16string BinFile(const std::string& name) const
    {
        return Utf8ToUtf16((bin_ / name).string());
    }

    TempFolder bin_{"rdpbatch-bin"};
    RecordingUserInterface ui;

private:
    ScopedEnvironment path_;
    ScopedEnvironment display_;
    InstalledUserInterface installed_;
};

TEST_F(FakeClientTest, RunProcessTrimsAndSplitsTheCommandLine)
{
    struct Case {
        const char* Label;
        std::u16string Program, Parameters;
        std::vector<std::string> Arguments;
    };
    const Case cases[] = {
        {"bare name", u"xfreerdp", u"a b", {"xfreerdp", "a", "b"}},
        {"spaces and controls trimmed", u" \t\r\nxfreerdp\x01 ", u"\n  \"a b\"  c\t\x1f",
         {"xfreerdp", "a b", "c"}},
        {"parameters of only spaces", u"xfreerdp", u"     ", {"xfreerdp"}},
        {"no parameters", u"xfreerdp", u"", {"xfreerdp"}},
        {"quotes and backslashes", u"xfreerdp", u"\"x\"\"y\" a\\\"b \"c d\\\\\"",
         {"xfreerdp", "x\"y", "a\"b", "c d\\"}},
        {"program path with a space", BinFile("fake client"), u"/admin",
         {(bin_ / "fake client").string(), "/admin"}},
        {"UTF-8 arguments", u"xfreerdp", u"\"/home/用户/远程 桌面/temprdp.rdp\"",
         {"xfreerdp", "/home/用户/远程 桌面/temprdp.rdp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Record record;
        Use(record);
        std::uint32_t pid = 99;
        ASSERT_TRUE(RunProcess(c.Program, c.Parameters, u"", 1, 2, &pid));
        ASSERT_TRUE(record.WaitDone());
        EXPECT_EQ(record.Arguments(), c.Arguments);
        EXPECT_EQ(static_cast<pid_t>(pid), record.Pid());
    }
}

TEST_F(FakeClientTest, RunProcessRefusesWhatItCannotStart)
{
    struct Case {
        const char* Label;
        std::u16string Program, WorkingDir;
    };
    const Case cases[] = {
        {"empty program", u"", u""},
        {"program of only spaces", u" \t ", u""},
        {"not on PATH", u"rdpbatch-no-such-client", u""},
        {"missing path", u"/nonexistent/xfreerdp", u""},
        {"a folder", Utf8ToUtf16(bin_.Path().string()), u""},
        {"working folder missing", u"xfreerdp", u"/nonexistent/folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Record record;
        Use(record);
        std::uint32_t pid = 99;
        EXPECT_FALSE(RunProcess(c.Program, u"x", c.WorkingDir, 1, 1, &pid));
        EXPECT_EQ(pid, 0u);
        EXPECT_FALSE(record.Started());
    }
    // A file that is not executable.
    std::ofstream(bin_ / "plain").put('x');
    EXPECT_FALSE(RunProcess(BinFile("plain"), u"", u"", 1, 2, nullptr));
}

TEST_F(FakeClientTest, RunProcessWorkingFolder)
{
    TempFolder elsewhere{"rdpbatch-cwd"};
    const std::string ownFolder = fs::current_path().string();
    struct Case {
        const char* Label;
        std::u16string Program, WorkingDir;
        std::string Expected;
    };
    const Case cases[] = {
        {"bare name: the caller's folder", u"xfreerdp", u"", ownFolder},
        {"path: the program's folder", BinFile("xfreerdp"), u"", bin_.Path().string()},
        {"given folder", u"xfreerdp", Utf8ToUtf16(elsewhere.Path().string()),
         elsewhere.Path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Record record;
        Use(record);
        ASSERT_TRUE(RunProcess(c.Program, u"", c.WorkingDir, 1, 2, nullptr));
        ASSERT_TRUE(record.WaitDone());
        EXPECT_EQ(fs::canonical(record.WorkingDirectory()), fs::canonical(c.Expected));
    }
}

// Nothing of ours has ended without being reaped: waitid only looks (WNOWAIT), since a test
// that reaped would take the end from the reaper and hide a missing one.
bool NothingLeftToReap()
{
    siginfo_t ended{};
    if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return ended.si_pid == 0;
}

// Ignores SIGPIPE and blocks SIGUSR1 for the scope, as a caller may have them.
class CallerSignals {
public:
    CallerSignals()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &pipe_);
        sigset_t user;
        sigemptyset(&user);
        sigaddset(&user, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &user, &mask_);
    }
    ~CallerSignals()
    {
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        ::sigaction(SIGPIPE, &pipe_, nullptr);
    }
    CallerSignals(const CallerSignals&) = delete;
    CallerSignals& operator=(const CallerSignals&) = delete;

private:
    struct sigaction pipe_ {};
    sigset_t mask_{};
};

// The client runs alone: a session of its own, exactly descriptors 0-2 (even with one of ours
// left inheritable by mistake), its whole input, and every signal handled the default way and
// unblocked, whatever its caller ignores or blocks. It is our child, reaped once it ends: after
// its end, whatever the wait was, nothing is left for us to reap.
TEST_F(FakeClientTest, RunProcessDetachesTheClient)
{
    struct Case {
        int WaitMode;
        const char* Mode;
    };
    const Case cases[] = {{0, "stay"}, {1, "stay"}, {2, "exit"}};
    const std::string input = "line one\nzwei \xE4\xB8\x89\n";
    // The standard signals, 1 to 31 (glibc keeps two real-time ones of its own above them).
    constexpr unsigned long long Standard = 0x7FFFFFFF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.WaitMode);
        const int leaky = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(leaky, 0);
        Record record;
        Use(record, c.Mode);
        std::uint32_t pid = 0;
        {
            const CallerSignals signals;
            ASSERT_TRUE(RunProcess(u"xfreerdp", u"a", u"", 1, c.WaitMode, &pid, &input));
        }
        ::close(leaky);
        ASSERT_TRUE(record.WaitDone());
        const pid_t client = static_cast<pid_t>(pid);
        EXPECT_EQ(record.Pid(), client);
        EXPECT_EQ(record.ParentPid(), ::getpid()) << "started as our own child";
        EXPECT_EQ(record.SessionId(), client) << "the leader of a session of its own";
        EXPECT_EQ(record.Bytes("stdin"), input) << "written whole, then the end of input";
        EXPECT_EQ(record.Descriptors(), (std::vector<int>{0, 1, 2}));

        // Ended by a signal, not by StopProcess, which reaps a child of ours itself. Gone from
        // /proc means reaped; the client has no other way out.
        if (c.WaitMode != 2) {
            EXPECT_EQ(SignalSet(client, "SigBlk") & Standard, 0u);
            EXPECT_EQ(SignalSet(client, "SigIgn") & Standard, 0u);
            ASSERT_EQ(::kill(client, SIGTERM), 0);
        }
        EXPECT_TRUE(WaitUntil([client] { return ProcessState(client) == '\0' && NothingLeftToReap(); },
                              10s))
            << "state " << ProcessState(client);
    }
}

TEST_F(FakeClientTest, RunProcessWithoutInputGivesTheClientAnEmptyOne)
{
    Record record;
    Use(record);
    ASSERT_TRUE(RunProcess(u"xfreerdp", u"", u"", 1, 2, nullptr));
    ASSERT_TRUE(record.WaitDone());
    EXPECT_EQ(record.Bytes("stdin"), "");
    const std::vector<std::string> lines = record.InfoLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "0 /dev/null");
}

TEST_F(FakeClientTest, RunProcessInputBeyondThePipesDefaultSize)
{
    Record record;
    Use(record);
    std::string input(300 * 1024, 'x');
    input.back() = '\n';
    ASSERT_TRUE(RunProcess(u"xfreerdp", u"", u"", 1, 2, nullptr, &input));
    ASSERT_TRUE(record.WaitDone());
    EXPECT_EQ(record.Bytes("stdin"), input);
}

long long MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Mode 1 ("ready for input") returns once the process has read the input it was given, at once
// without input, after two seconds for a process that never reads, and at its end if that comes
// first; mode 2 waits for the end; any other mode does not wait. Each case looks at the process
// when the call returns, and measures only from moments that a slow start cannot move: the
// call's own start for the two-second bound, the client's own start for its end.
TEST_F(FakeClientTest, RunProcessWaitModes)
{
    enum class AtReturn {
        Running,       // not waited for
        InputTaken,    // still running, and it had started reading (it notes its start first)
        AtTheBound,    // two seconds after the call, the client still running
        AtItsEnd,      // it had ended, well before two seconds after its own start
        Reaped,        // it had ended and was reaped
    };
    struct Case {
        int WaitMode;
        const char* Mode;
        bool WithInput;
        AtReturn Expected;
    };
    const std::string input = "secret\n";
    const Case cases[] = {
        {0, "sleep:10000", true, AtReturn::Running},
        {1, "sleep:10000", true, AtReturn::InputTaken},
        {1, "sleep:10000", false, AtReturn::Running},
        {1, "deaf:10000", true, AtReturn::AtTheBound},
        {1, "deaf:300", true, AtReturn::AtItsEnd},
        {2, "sleep:400", true, AtReturn::Reaped},
        {7, "sleep:10000", true, AtReturn::Running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.WaitMode) + " " + c.Mode);
        Record record;
        Use(record, c.Mode);
        std::uint32_t pid = 0;
        const auto start = Clock::now();
        ASSERT_TRUE(RunProcess(u"xfreerdp", u"", u"", 1, c.WaitMode, &pid,
                               c.WithInput ? &input : nullptr));
        const auto elapsed = Clock::now() - start;
        const long long returned = MonotonicNanoseconds();
        const pid_t client = static_cast<pid_t>(pid);
        const char state = ProcessState(client);
        const bool running = ProcessRunning(client);
        switch (c.Expected) {
        case AtReturn::Running:
            EXPECT_TRUE(running) << "state " << state;
            break;
        case AtReturn::InputTaken:
            EXPECT_TRUE(running) << "state " << state;
            EXPECT_TRUE(record.Started());
            break;
        case AtReturn::AtTheBound:
            EXPECT_TRUE(running) << "state " << state;
            EXPECT_GE(elapsed, 2000ms);
            break;
        case AtReturn::AtItsEnd:
            EXPECT_FALSE(running) << "state " << state;
            ASSERT_TRUE(record.Started());
            EXPECT_LT(returned - record.StartedAt(), 1200LL * 1000000)
                << "returned at the bound, not at the end";
            break;
        case AtReturn::Reaped:
            EXPECT_EQ(state, '\0');
            break;
        }
        EXPECT_TRUE(StopProcess(client));
    }
}

// ConnectHost with the program folder in a temporary folder whose name has spaces.
class ConnectTest : public FakeClientTest {
protected:
    ConnectTest()
    {
        fs::create_directory(app_ / "My Tools");
        AppPath = ::ProfileFolder = Utf8ToUtf16((app_ / "My Tools" / "").string());
    }
    ~ConnectTest() override
    {
        AppPath.clear();
        ::ProfileFolder.clear();
    }
    fs::path ProfileFolder() const { return app_ / "My Tools"; }
    // A connect's own profile, as the client was given it: beside the program, under a name
    // of its own.
    static bool IsProfileIn(const fs::path& folder, const std::string& argument)
    {
        const std::string stem = (folder / "temprdp-").string();
        return argument.size() == stem.size() + 10 && argument.rfind(stem, 0) == 0 &&
               argument.compare(argument.size() - 4, 4, ".rdp") == 0;
    }

    TempFolder app_{"rdpbatch-app"};
};

// The profile's bytes as the client found them, decoded into lines; checks the byte form.
std::vector<std::u16string> ProfileLines(const std::string& bytes)
{
    bool wellFormed = false;
    std::vector<std::u16string> lines = testsupport::ProfileLines(bytes, wellFormed);
    EXPECT_TRUE(wellFormed) << "UTF-16LE with its byte-order mark, every line ended by CR LF";
    return lines;
}

std::vector<std::u16string> TextLines(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(u'\n', start)) != std::u16string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST_F(ConnectTest, WritesTheProfileStartsTheClientAndRemovesIt)
{
    const std::u16string password = u"p@ss \"wört\" 密码 \\ end";
    const std::string plain = Utf8(password);
    struct Case {
        std::u16string Resolution;
        std::vector<std::string> AfterAdmin;
        std::u16string Width, Height;
        std::u16string ScreenMode;  // the first line: full screen for row 0, else a window
    };
    const Case cases[] = {
        {u"0", {"/from-stdin:force"}, u"1366", u"705", u"screen mode id:i:2"},
        {u"1", {"/w:1024", "/h:768", "/from-stdin:force", "/tune:FreeRDP_DesktopResize:FALSE"}, u"1024", u"768",
         u"screen mode id:i:1"},
        {u"3", {"/w:1400", "/h:900", "/from-stdin:force", "/tune:FreeRDP_DesktopResize:FALSE"}, u"1400", u"900",
         u"screen mode id:i:1"},
        {u"9", {"/from-stdin:force"}, u"1366", u"705", u"screen mode id:i:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.Resolution));
        ui.Waits.clear();
        Record record;
        Use(record);
        ConnectHost(u"10.0.0.5", u"3390", u"管理员", password, c.Resolution);

        ASSERT_TRUE(record.WaitDone());
        EXPECT_TRUE(ui.Messages.empty());
        EXPECT_TRUE(ProfilesIn(ProfileFolder()).empty()) << "removed after the wait";
        EXPECT_EQ(ui.Waits, std::vector<std::uint32_t>{3000}) << "the three-second wait ran";

        // The newer client first: FreeRDP 3's is on PATH beside FreeRDP 2's.
        const std::vector<std::string> arguments = record.Arguments();
        ASSERT_GE(arguments.size(), 2u);
        EXPECT_TRUE(IsProfileIn(ProfileFolder(), arguments[1])) << arguments[1];
        std::vector<std::string> expected = {"xfreerdp3", arguments[1], "/admin"};
        expected.insert(expected.end(), c.AfterAdmin.begin(), c.AfterAdmin.end());
        EXPECT_EQ(arguments, expected);

        // The password: on standard input only, with one LF.
        EXPECT_EQ(record.Bytes("stdin"), plain + "\n");
        for (const std::string& argument : record.Arguments())
            EXPECT_EQ(argument.find("wört"), std::string::npos);
        for (const std::string& entry : record.Environment())
            EXPECT_EQ(entry.find("wört"), std::string::npos);
        EXPECT_EQ(record.Bytes("profile").find(std::string("w\0\xF6\0r\0t\0", 8)), std::string::npos);

        const std::vector<std::u16string> lines = ProfileLines(record.Bytes("profile"));
        ASSERT_EQ(lines.size(), 44u);
        const std::vector<std::u16string> built = TextLines(
            BuildRdpProfile(u"10.0.0.5", u"3390", u"管理员", password, c.Resolution));
        EXPECT_EQ(lines[0], c.ScreenMode);
        for (std::size_t i = 1; i < 43; ++i)
            EXPECT_EQ(lines[i], built[i]) << "line " << i + 1;
        EXPECT_EQ(lines[39], u"desktopwidth:i:" + c.Width);
        EXPECT_EQ(lines[40], u"desktopheight:i:" + c.Height);
        EXPECT_EQ(lines[41], u"full address:s:10.0.0.5:3390");
        EXPECT_EQ(lines[42], u"username:s:管理员");
        ASSERT_EQ(lines[43].rfind(u"password 51:b:", 0), 0u);
        std::u16string opened;
        EXPECT_TRUE(UnprotectPassword(lines[43].substr(14), opened));
        EXPECT_EQ(opened, password);
    }
}

// Links planted at names a connect's profile could take: each name is passed over and its link
// left as it is, whether it points to a file, to a file not there yet or to a folder, and the
// profile gets a name of its own.
TEST_F(ConnectTest, ProfileIsNeverWrittenThroughALinkAtANameItCouldTake)
{
    const fs::path victim = app_ / "victim";
    std::ofstream(victim) << "untouched";
    const fs::path missing = app_ / "would-be-created";
    const fs::path folder = app_ / "folder";
    fs::create_directory(folder);
    const std::vector<std::pair<std::string, fs::path>> planted = {
        {"LinkA1", victim}, {"LinkB2", missing}, {"LinkC3", folder}};
    std::vector<std::string> names;
    for (const auto& [name, target] : planted) {
        fs::create_symlink(target, ProfileFolder() / ("temprdp-" + name + ".rdp"));
        names.push_back(name);
    }
    names.push_back("Own0D4");
    std::size_t next = 0;
    SetProfileNameSource([&] { return next < names.size() ? names[next++] : std::string(); });
    struct RandomNamesAgain {
        ~RandomNamesAgain() { SetProfileNameSource(nullptr); }
    } again;

    Record record;
    Use(record);
    ConnectHost(u"h", u"1", u"a", u"pw", u"1");
    ASSERT_TRUE(record.WaitDone());
    EXPECT_EQ(ProfileLines(record.Bytes("profile")).size(), 44u);
    const std::vector<std::string> arguments = record.Arguments();
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_EQ(arguments[1], (ProfileFolder() / "temprdp-Own0D4.rdp").string());
    EXPECT_EQ(ReadBytes(victim), "untouched");
    EXPECT_FALSE(fs::exists(missing)) << "a link's missing target was created";
    EXPECT_TRUE(fs::is_empty(folder));
    for (const auto& [name, target] : planted) {
        const fs::path link = ProfileFolder() / ("temprdp-" + name + ".rdp");
        EXPECT_TRUE(fs::is_symlink(link)) << name << ": what others put there is theirs";
        EXPECT_EQ(fs::read_symlink(link), target);
        fs::remove(link);
    }
    EXPECT_TRUE(ProfilesIn(ProfileFolder()).empty());
}

// A program installed where it cannot write: the store puts the profiles into the user's
// runtime folder, and a connect leaves nothing there or beside the program.
TEST_F(ConnectTest, AnInstalledProgramsProfileGoesToTheRuntimeFolderAndNothingStays)
{
    const fs::path runtime = app_ / "runtime" / "rdpbatch";
    const fs::path data = app_ / "data" / "rdpbatch";
    StoreStartupInstalled(AppPath, Utf8ToUtf16((data / "").string()), Utf8ToUtf16((runtime / "").string()));
    Record record;
    Use(record);
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw 密码", u"1");
    ASSERT_TRUE(record.WaitDone());
    const std::vector<std::string> arguments = record.Arguments();
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_TRUE(IsProfileIn(runtime, arguments[1])) << arguments[1];
    EXPECT_EQ(ProfileLines(record.Bytes("profile")).size(), 44u);
    EXPECT_EQ(record.Bytes("stdin"), "pw 密码\n") << "the password on the client's input";
    EXPECT_EQ(testsupport::ModeOf(runtime), 0700u);
    EXPECT_TRUE(NamesIn(runtime).empty()) << "the profile is removed after the wait";
    EXPECT_TRUE(NamesIn(ProfileFolder()).empty()) << "nothing beside the program";
    StoreShutdown();
}

// Whoever may write the folder a profile lies in may swap it for one that names another host,
// and the client would send the password there. So a profile goes only to a folder of this
// user that nobody else may write, and the runtime folder is used only when nobody else may
// even look into it; else the user's runtime folder, or a private folder made for the run.
TEST_F(ConnectTest, AProfileGoesOnlyWhereNobodyElseMayWrite)
{
    const fs::path runtime = app_ / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    testsupport::ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", runtime.c_str());
    const fs::path own = runtime / "rdpbatch";
    struct Case {
        const char* What;
        std::function<void()> Prepare;
        std::function<bool(const fs::path&)> Expected;  // the profile's folder
    };
    const auto inOwnRuntimeFolder = [&](const fs::path& folder) { return folder == own; };
    const auto inAFolderMadeForTheRun = [&](const fs::path& folder) {
        return folder.parent_path() == runtime && folder.filename().string().rfind("rdpbatch-", 0) == 0 &&
               testsupport::ModeOf(folder) == 0700u;
    };
    const Case cases[] = {
        {"a portable folder open to all", [&] { fs::permissions(ProfileFolder(), fs::perms::all, fs::perm_options::replace); },
         inOwnRuntimeFolder},
        {"a portable folder its group may write",
         [&] {
             fs::permissions(ProfileFolder(), fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
         },
         inOwnRuntimeFolder},
        {"a portable folder only its owner may write, others may read",
         [&] { fs::permissions(ProfileFolder(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write), fs::perm_options::replace); },
         [&](const fs::path& folder) { return folder == ProfileFolder(); }},
        {"the runtime folder, open to others to look into",
         [&] {
             ::ProfileFolder = Utf8ToUtf16((own / "").string());
             fs::permissions(own, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                             fs::perm_options::replace);
         },
         inAFolderMadeForTheRun},
        {"a link planted at the runtime folder's name",
         [&] {
             fs::remove(own);
             fs::create_directory(app_ / "elsewhere");
             fs::permissions(app_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(app_ / "elsewhere", own);
         },
         inAFolderMadeForTheRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        c.Prepare();
        Record record;
        Use(record);
        ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
        ASSERT_TRUE(ui.Messages.empty()) << Utf8(ui.Messages.front());
        ASSERT_TRUE(record.WaitDone());
        const std::vector<std::string> arguments = record.Arguments();
        ASSERT_GE(arguments.size(), 2u);
        const fs::path profile = arguments[1];
        EXPECT_TRUE(c.Expected(profile.parent_path())) << profile;
        EXPECT_EQ(ProfileLines(record.Bytes("profile")).size(), 44u);
        EXPECT_FALSE(fs::exists(profile)) << "removed after the wait";
        if (profile.parent_path() != ProfileFolder()) {
            EXPECT_TRUE(ProfilesIn(ProfileFolder()).empty());
        }
        fs::permissions(ProfileFolder(), fs::perms::owner_all, fs::perm_options::replace);
    }
    EXPECT_TRUE(NamesIn(app_ / "elsewhere").empty()) << "nothing through the planted link";
    fs::remove(own);
}

// The windows' wait looks at the profile while it exists.
class ProfilePeek : public RecordingUserInterface {
public:
    fs::path Folder;
    struct stat Seen {};
    bool Found = false;
    bool WaitForMessages(std::uint32_t milliseconds) override
    {
        const std::vector<std::string> profiles = ProfilesIn(Folder);
        Found = profiles.size() == 1 && ::lstat((Folder / profiles[0]).c_str(), &Seen) == 0;
        return RecordingUserInterface::WaitForMessages(milliseconds);
    }
};

TEST_F(ConnectTest, ProfileIsReadableByItsOwnerOnly)
{
    ProfilePeek peek;
    peek.Folder = ProfileFolder();
    InstalledUserInterface installed(peek);
    Record record;
    Use(record);
    ConnectHost(u"h", u"1", u"a", u"pw", u"0");
    ASSERT_TRUE(record.WaitDone());
    ASSERT_TRUE(peek.Found);
    EXPECT_TRUE(S_ISREG(peek.Seen.st_mode));
    EXPECT_EQ(peek.Seen.st_mode & 0777, 0600u);
    EXPECT_TRUE(ProfilesIn(ProfileFolder()).empty());
}

// Nothing to start: the box says which package brings the client, and no profile (which holds
// the password in protected form) lies beside the program while the box waits for its OK - nor
// is a missing password asked for first.
TEST_F(ConnectTest, MissingClientIsNamedWithItsPackageAndNoProfileIsWritten)
{
    struct ProfilesAtTheBox : RecordingUserInterface {
        fs::path Folder;
        std::vector<std::string> Seen;
        int PasswordsAsked = 0;
        void ShowMessage(const std::u16string& text) override
        {
            Seen = ProfilesIn(Folder);
            RecordingUserInterface::ShowMessage(text);
        }
        bool AskPassword(const std::u16string&, const std::u16string&, const std::u16string&,
                         std::u16string&) override
        {
            ++PasswordsAsked;
            return false;
        }
    } boxes;
    boxes.Folder = ProfileFolder();
    InstalledUserInterface installed(boxes);
    ScopedEnvironment emptyPath("PATH", bin_.Path().string().c_str());
    fs::remove(bin_ / "xfreerdp");
    fs::remove(bin_ / "xfreerdp3");
    for (const std::u16string password : {u"pw", u""}) {
        boxes.Messages.clear();
        ConnectHost(u"h", u"1", u"a", password, u"1");
        ASSERT_EQ(boxes.Messages.size(), 1u);
        EXPECT_NE(boxes.Messages[0].find(u"找不到远程桌面客户端"), std::u16string::npos);
        EXPECT_NE(boxes.Messages[0].find(FreeRdpPackage()), std::u16string::npos);
        EXPECT_TRUE(boxes.Seen.empty()) << "a profile lay beside the program while the box was up";
        EXPECT_TRUE(ProfilesIn(ProfileFolder()).empty());
    }
    EXPECT_EQ(boxes.PasswordsAsked, 0) << "a password for a client that is not there";
    EXPECT_TRUE(boxes.Waits.empty()) << "nothing started, nothing to wait for";
}

// A Linux folder name may hold double quotes and backslashes: the profile's path still reaches
// the client as one argument, and the switches after it stay switches.
TEST_F(ConnectTest, ProfilePathIsOneArgumentWhateverTheFolderHolds)
{
    const char* const folders[] = {"a \"quoted\" name", "ends with a backslash\\", "back\\\"slash quote",
                                   "two\\\\\" b", "\"", "plain"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        fs::create_directory(app_ / folder);
        const fs::path profile = app_ / folder / "temprdp-a1b2c3.rdp";
        AppPath = ::ProfileFolder = Utf8ToUtf16((app_ / folder / "").string());
        const std::vector<std::u16string> split =
            SplitCommandLine(u"\"xfreerdp\" " + ClientParameters(Utf8ToUtf16(profile.string()), 1));
        ASSERT_EQ(split.size(), 5u);
        EXPECT_EQ(split[1], Utf8ToUtf16(profile.string()));

        Record record;
        Use(record);
        ConnectHost(u"h", u"1", u"a", u"pw", u"1");
        ASSERT_TRUE(record.WaitDone());
        const std::vector<std::string> arguments = record.Arguments();
        ASSERT_GE(arguments.size(), 5u);
        EXPECT_TRUE(IsProfileIn(app_ / folder, arguments[1])) << arguments[1];
        EXPECT_EQ(arguments[2], "/admin");
        EXPECT_EQ(arguments[3], "/w:1024");
        EXPECT_EQ(ProfileLines(record.Bytes("profile")).size(), 44u);
        EXPECT_TRUE(ProfilesIn(app_ / folder).empty());
    }
    // Windows paths hold no double quote: their parameters are exactly as before.
    EXPECT_EQ(ClientParameters(u"C:\\Tools\\temprdp.rdp", 1),
              u"\"C:\\Tools\\temprdp.rdp\" /admin /w:1024 /h:768");
}

// Under a legacy locale a folder's name is bytes in that locale's encoding ("程序" is B3 CC D0 F2
// in GBK): the profile is written there and its path reaches the client as the same bytes.
// Registered a second time under zh_CN.GBK; skipped in other runs.
TEST_F(ConnectTest, GbkNamedFolderUnderTheGbkLocale)
{
    const char* locale = std::getenv("LC_ALL");
    if (!locale || std::string(locale) != "zh_CN.GBK")
        GTEST_SKIP() << "runs under LC_ALL=zh_CN.GBK";
    const std::string folder = (app_.Path() / "\xB3\xCC\xD0\xF2").string();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    AppPath = ::ProfileFolder = PathFromNative(folder + "/");
    EXPECT_NE(AppPath.find(u"程序"), std::u16string::npos);
    Record record;
    Use(record);
    ConnectHost(u"h", u"1", u"a", u"pw", u"1");
    ASSERT_TRUE(record.WaitDone());
    const std::vector<std::string> arguments = record.Arguments();
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_TRUE(IsProfileIn(folder, arguments[1])) << arguments[1];
    EXPECT_EQ(ProfileLines(record.Bytes("profile")).size(), 44u);
    EXPECT_TRUE(ProfilesIn(folder).empty());
}

// Whatever ends a connect early - here a handler that throws during the three-second wait - the
// profile is removed on the way out.
TEST_F(ConnectTest, ProfileIsRemovedWhenTheWaitThrows)
{
    struct ThrowingWait : RecordingUserInterface {
        bool WaitForMessages(std::uint32_t) override { throw std::runtime_error("handler failed"); }
    } throwing;
    SetUserInterface(&throwing);
    Record record;
    Use(record);
    EXPECT_THROW(ConnectHost(u"h", u"1", u"a", u"pw", u"1"), std::runtime_error);
    SetUserInterface(&ui);
    ASSERT_TRUE(record.WaitDone()) << "the client was started";
    EXPECT_EQ(ProfileLines(record.Bytes("profile")).size(), 44u);
    EXPECT_TRUE(ProfilesIn(ProfileFolder()).empty());
}

TEST_F(ConnectTest, WriteFailureShowsTheMessageAndStartsNothing)
{
    const std::u16string message = u"保存临时RDP配置失败";
    // A program folder that does not exist.
    {
        Record record;
        Use(record);
        AppPath = ::ProfileFolder = Utf8ToUtf16((app_ / "gone" / "").string());
        ConnectHost(u"h", u"1", u"a", u"pw", u"1");
        EXPECT_EQ(ui.Messages, std::vector<std::u16string>{message});
        EXPECT_TRUE(ui.Waits.empty()) << "no wait without a client";
        EXPECT_FALSE(record.Started());
    }
    // A file where the program's folder should be.
    {
        ui.Messages.clear();
        Record record;
        Use(record);
        WriteBytes(app_ / "a file", "");
        AppPath = ::ProfileFolder = Utf8ToUtf16((app_ / "a file" / "").string());
        ConnectHost(u"h", u"1", u"a", u"pw", u"1");
        EXPECT_EQ(ui.Messages, std::vector<std::u16string>{message});
        EXPECT_FALSE(record.Started());
    }
}

// Real write failures, in a child process: a read-only folder (as the unprivileged user
// "nobody", since root writes anyway) and a file-size limit that cuts the write short, after
// which nothing of the profile is left.
TEST_F(ConnectTest, WriteFailureFromTheSystem)
{
    const fs::path folder = app_ / "My Tools";
    fs::permissions(app_.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    for (const bool readOnlyFolder : {true, false}) {
        SCOPED_TRACE(readOnlyFolder ? "read-only folder" : "file-size limit");
        Record record;
        Use(record);
        fs::permissions(folder, readOnlyFolder ? fs::perms::all & ~(fs::perms::owner_write |
                                                                      fs::perms::group_write |
                                                                      fs::perms::others_write)
                                               : fs::perms::owner_all,
                        fs::perm_options::replace);
        const std::string result = RunInChild(
            [&] {
                RecordingUserInterface childUi;
                SetUserInterface(&childUi);
                if (!readOnlyFolder) {
                    ::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{100, 100};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                ConnectHost(u"h", u"1", u"a", u"pw", u"1");
                std::string seen;
                for (const std::u16string& m : childUi.Messages)
                    seen += Utf8(m) + "\n";
                if (!childUi.Waits.empty())
                    seen += "waited\n";
                if (!ProfilesIn(ProfileFolder()).empty())
                    seen += "profile left\n";
                return seen;
            },
            readOnlyFolder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_EQ(result, Utf8(u"保存临时RDP配置失败") + "\n");
        EXPECT_FALSE(record.Started());
    }
}

}  // namespace
