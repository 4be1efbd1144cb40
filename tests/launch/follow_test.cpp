// The Linux client followed after its start, with the fake client: how it ends reaches the user
// as mstsc's dialogs would (a failure naming the host, the password prompt again, the
// certificate question or warning), retries connect again, and a missing password is asked for
// before anything starts. The windows are a stand-in whose message loop polls the descriptors.

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "client_freerdp.h"
#include "hostentry.h"
#include "connect.h"
#include "environment.h"
#include "files.h"
#include "launcher.h"
#include "pollingui.h"
#include "process_posix.h"
#include "processes.h"
#include "pub.h"
#include "recordingui.h"
#include "text.h"
#include "unicode.h"
#include "waits.h"

static ::testing::Environment* const Home =
    ::testing::AddGlobalTestEnvironment(new testsupport::IsolatedHome);

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The process's address space in bytes, as the kernel counts it against RLIMIT_AS.
std::size_t AddressSpaceSize()
{
    std::istringstream status(ReadBytes("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(7))) * 1024;
    }
    return 0;
}

class FollowTest : public ::testing::Test {
protected:
    FollowTest()
        : path_("PATH", bin_.Path().c_str()), display_("DISPLAY", nullptr)
    {
        // As the program's main does, for the clients followed in its stead.
        IgnoreBrokenPipes();
        SetUserInterface(&ui_);
        fs::create_directory(app_ / "My Tools");
        AppPath = ::ProfileFolder = Utf8ToUtf16((app_ / "My Tools" / "").string());
        ::setenv("FAKECLIENT_RECORD", record_.Path().c_str(), 1);
        ::unsetenv("FAKECLIENT_AGAIN_MODE");
    }
    ~FollowTest() override
    {
        StopFollowingClients();
        SetUserInterface(nullptr);
        AppPath.clear();
        ::ProfileFolder.clear();
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    // The fake client as `name` only (so that it is the client found), printing `fixture`
    // from tests/launch/clientoutput and ending with `code`.
    void Client(const char* name, const std::string& fixture = "", int code = 0)
    {
        fs::remove(bin_ / "xfreerdp");
        fs::remove(bin_ / "xfreerdp3");
        fs::create_symlink(FAKECLIENT_PATH, bin_ / name);
        if (fixture.empty()) {
            ::setenv("FAKECLIENT_MODE", ("say:" + std::to_string(code)).c_str(), 1);
            ::unsetenv("FAKECLIENT_SAY");
        } else {
            ::setenv("FAKECLIENT_MODE", ("say:" + std::to_string(code)).c_str(), 1);
            ::setenv("FAKECLIENT_SAY", (fs::path(CLIENT_OUTPUT_FOLDER) / (fixture + ".txt")).c_str(), 1);
        }
    }
    bool Started() const { return fs::exists(record_ / "done"); }
    bool StartedAgain() const { return fs::exists(record_ / "again" / "done"); }
    std::string Input(bool again = false) const
    {
        return ReadBytes((again ? record_ / "again" : record_.Path()) / "stdin");
    }
    // Connects and runs the loop until the client has been handled.
    void Connect(const std::u16string& password)
    {
        ConnectHost(u"10.0.0.5", u"3390", u"admin", password, u"1");
        EXPECT_TRUE(ui_.RunUntilNoClients(10s));
    }

    TempFolder bin_{"rdpbatch-bin"};
    TempFolder app_{"rdpbatch-app"};
    TempFolder record_{"rdpbatch-record"};
    PollingUserInterface ui_;

private:
    ScopedEnvironment path_;
    ScopedEnvironment display_;
};

TEST_F(FollowTest, FailureNamesTheHost)
{
    Client("xfreerdp", "freerdp2-dns", 140);
    Connect(u"pw");
    ASSERT_TRUE(Started());
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0].find(u"无法连接到远程计算机 10.0.0.5:3390。"), 0u);
    EXPECT_NE(ui_.Messages[0].find(u"找不到该主机名"), std::u16string::npos);
    EXPECT_TRUE(ProfilesIn(app_ / "My Tools").empty());
}

TEST_F(FollowTest, NormalEndSaysNothing)
{
    Client("xfreerdp3", "", 0);
    Connect(u"pw");
    ASSERT_TRUE(Started());
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_TRUE(ui_.PasswordsAsked.empty());
}

TEST_F(FollowTest, RefusedCredentialsAskAgainAndTheTypedPasswordConnects)
{
    Client("xfreerdp", "", 132);
    ui_.PasswordAnswers = {u"typed 密码"};
    Connect(u"stored");
    ASSERT_EQ(ui_.PasswordsAsked.size(), 1u);
    EXPECT_EQ(ui_.PasswordsAsked[0].Host, u"10.0.0.5:3390");
    EXPECT_EQ(ui_.PasswordsAsked[0].Account, u"admin");
    EXPECT_NE(ui_.PasswordsAsked[0].Reason.find(u"用户名或密码不正确"), std::u16string::npos);
    ASSERT_TRUE(StartedAgain()) << "确定 connects again";
    EXPECT_EQ(Input(), "stored\n");
    EXPECT_EQ(Input(true), "typed \xE5\xAF\x86\xE7\xA0\x81\n");
    // The profile is built from the stored password: the typed one is never written anywhere.
    const std::string profile = ReadBytes(record_ / "again" / "profile");
    EXPECT_EQ(profile.find(std::string("t\0y\0p\0e\0d\0", 10)), std::string::npos);
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(FollowTest, LogonDropAgainstTheLoopbackServerAsksAgainAndCancelStops)
{
    Client("xfreerdp3", "freerdp3-wrong", 147);
    Connect(u"stored");
    ASSERT_EQ(ui_.PasswordsAsked.size(), 1u);
    EXPECT_NE(ui_.PasswordsAsked[0].Reason.find(u"密码可能不正确"), std::u16string::npos);
    EXPECT_FALSE(StartedAgain()) << "取消 starts nothing";
}

TEST_F(FollowTest, MissingPasswordIsAskedBeforeTheStart)
{
    Client("xfreerdp", "", 0);
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"", u"0");
    ASSERT_EQ(ui_.PasswordsAsked.size(), 1u);
    EXPECT_EQ(ui_.PasswordsAsked[0].Reason, u"");
    EXPECT_FALSE(Started()) << "取消 starts nothing";
    EXPECT_TRUE(ui_.Waits.empty()) << "and waits for nothing";
    EXPECT_TRUE(ProfilesIn(app_ / "My Tools").empty());

    ui_.PasswordAnswers = {u"typed"};
    Connect(u"");
    ASSERT_TRUE(Started());
    EXPECT_EQ(Input(), "typed\n");

    // A protected form made elsewhere (for another user of Windows) reads as no password: the
    // same prompt.
    const HostEntry foreign = EntryFromPieces(
        SplitHostLine(u"A001|10.0.0.5|3390|admin|01000000D08C9DDF0115D1118C7A00C04FC297EB0100000012345678|1"));
    ConnectHost(foreign.Address, foreign.Port, foreign.Account, foreign.Password, foreign.ResolutionIndex);
    ASSERT_EQ(ui_.PasswordsAsked.size(), 3u);
    EXPECT_EQ(ui_.PasswordsAsked[2].Reason, u"");
}

TEST_F(FollowTest, UnknownCertificateIsTrustedOnlyWhenTheUserSaysSo)
{
    const fs::path knownHosts = IsolatedHome::Home() / "config" / "freerdp" / "known_hosts2";
    fs::remove(knownHosts);
    Client("xfreerdp", "freerdp2-unknown", 143);
    ui_.TrustAnswer = false;
    Connect(u"pw");
    ASSERT_EQ(ui_.CertificatesAsked.size(), 1u);
    EXPECT_EQ(ui_.CertificatesAsked[0].Subject, u"CN = vm");
    EXPECT_FALSE(StartedAgain()) << "否 connects nothing";
    EXPECT_FALSE(fs::exists(knownHosts));

    fs::remove_all(record_.Path());
    fs::create_directory(record_.Path());
    ui_.TrustAnswer = true;
    Connect(u"pw");
    ASSERT_EQ(ui_.CertificatesAsked.size(), 2u);
    ASSERT_TRUE(StartedAgain()) << "是 connects again";
    EXPECT_EQ(Input(true), "pw\n");
    EXPECT_EQ(ReadBytes(knownHosts),
              "127.0.0.1 45123 3d:87:70:4d:ed:bf:8d:4e:ac:20:b6:97:9a:d7:86:ab:b4:15:e1:dc:25:24:07:97:"
              "73:57:a3:f5:e5:e3:3a:68 Q04gPSB2bQ== Q04gPSB2bQ==\n");
    EXPECT_TRUE(ui_.Messages.empty());
}

TEST_F(FollowTest, ChangedCertificateIsRefusedWithBothFingerprints)
{
    Client("xfreerdp3", "freerdp3-changed", 143);
    ui_.TrustAnswer = true;  // never asked
    Connect(u"pw");
    EXPECT_TRUE(ui_.CertificatesAsked.empty());
    ASSERT_EQ(ui_.ChangesShown.size(), 1u);
    EXPECT_NE(ui_.ChangesShown[0].first.Fingerprint, ui_.ChangesShown[0].second.Fingerprint);
    EXPECT_EQ(ui_.ChangesShown[0].first.Subject, u"CN = other");
    EXPECT_FALSE(StartedAgain());
}

// A server that takes the connection and never answers leaves the client connecting for ever:
// without a window by the bound, it is ended and the host named. A client with a window stays.
TEST_F(FollowTest, ClientWithoutAWindowByTheBoundIsEndedAndReported)
{
    SetClientConnectBound(300ms);
    Client("xfreerdp", "", 0);
    ::setenv("FAKECLIENT_MODE", "stay", 1);
    ui_.ShowsWindow = true;
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record_ / "info"); }, 5s));
    const pid_t shown = std::stoi(ReadBytes(record_ / "info"));
    // Once the bound has passed and the windows were asked about the client's window, the
    // client with a window is left alone.
    EXPECT_TRUE(WaitUntil([&] {
        if (ui_.WaitForMessages(20))
            ui_.ProcessPendingMessages();
        return std::count(ui_.WindowsAsked.begin(), ui_.WindowsAsked.end(), static_cast<std::uint32_t>(shown)) > 0;
    }, 5s)) << "the connect bound never passed";
    ui_.RunUntilNoClients(100ms);  // whatever the answer set off is handled
    EXPECT_EQ(FollowedClientCount(), 1u);
    EXPECT_TRUE(ProcessRunning(shown));
    EXPECT_TRUE(ui_.Messages.empty());
    StopFollowingClients();
    EXPECT_TRUE(StopProcess(shown));

    fs::remove_all(record_.Path());
    fs::create_directory(record_.Path());
    ui_.ShowsWindow = false;
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
    EXPECT_TRUE(ui_.RunUntilNoClients(5s));
    SetClientConnectBound(30s);
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0].find(u"无法连接到远程计算机 10.0.0.5:3390。"), 0u);
    EXPECT_NE(ui_.Messages[0].find(u"没有响应"), std::u16string::npos);
    EXPECT_FALSE(ProcessRunning(std::stoi(ReadBytes(record_ / "info"))));
}

// A second 连接 while the first connect waits: a slow client that reads its profile only after
// both connects have written theirs still reads its own host's, the one its password is for.
TEST_F(FollowTest, EveryClientReadsTheProfileOfItsOwnConnect)
{
    Client("xfreerdp", "", 0);
    ::setenv("FAKECLIENT_MODE", "lateprofile:2500", 1);
    ::setenv("FAKECLIENT_AGAIN_MODE", "lateprofile:2500", 1);
    ui_.FullWaits = true;  // each connect's three seconds, as the windows wait them
    ui_.Schedule(Clock::now() + 50ms, [] { ConnectHost(u"10.0.0.6", u"3391", u"other", u"second", u"1"); });
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"first", u"1");
    EXPECT_TRUE(ui_.RunUntilNoClients(10s));
    ASSERT_TRUE(Started());
    ASSERT_TRUE(StartedAgain()) << "the second connect started its client";
    EXPECT_EQ(Input(), "first\n");
    EXPECT_EQ(Input(true), "second\n");
    const auto address = [](const std::string& bytes) {
        bool wellFormed = false;
        for (const std::u16string& line : ProfileLines(bytes, wellFormed))
            if (line.rfind(u"full address:s:", 0) == 0)
                return line.substr(15);
        return std::u16string(u"(none: the profile was gone)");
    };
    EXPECT_EQ(address(ReadBytes(record_ / "profile")), u"10.0.0.5:3390");
    EXPECT_EQ(address(ReadBytes(record_ / "again" / "profile")), u"10.0.0.6:3391");
    EXPECT_TRUE(ProfilesIn(app_ / "My Tools").empty()) << "both profiles are removed";
}

// The client gets its input, its output pipe and nothing else of ours, starts a session of its
// own, blocks no signal, and ignores only SIGPIPE (so that it survives the program).
TEST_F(FollowTest, ClientHoldsOnlyItsStandardDescriptorsInASessionOfItsOwn)
{
    const int leaky = ::open("/dev/null", O_RDONLY);  // inheritable by mistake
    ASSERT_GE(leaky, 0);
    Client("xfreerdp", "", 0);
    ::setenv("FAKECLIENT_MODE", "stay", 1);
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
    ::close(leaky);
    ASSERT_TRUE(WaitUntil([&] { return Started() && fs::exists(record_ / "info"); }, 10s));
    const std::vector<std::string> lines = SplitAt(ReadBytes(record_ / "info"), '\n');
    std::istringstream first(lines.at(0));
    pid_t pid = 0, parent = 0, session = 0;
    first >> pid >> parent >> session;
    EXPECT_EQ(parent, ::getpid()) << "followed as our own child";
    EXPECT_EQ(session, pid) << "a session of its own";
    std::vector<std::string> descriptors;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (!lines[i].empty())
            descriptors.push_back(lines[i].substr(0, lines[i].find(' ')));
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2].rfind("1 pipe:", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].substr(2), lines[2].substr(2)) << "errors go to the same pipe";
    // The standard signals, 1 to 31 (glibc keeps two real-time ones of its own above them).
    constexpr unsigned long long Standard = 0x7FFFFFFF;
    EXPECT_EQ(SignalSet(pid, "SigBlk") & Standard, 0u);
    EXPECT_EQ(SignalSet(pid, "SigIgn") & Standard, 1ull << (SIGPIPE - 1));
    StopFollowingClients();
    EXPECT_TRUE(StopProcess(pid));
}

// A client that is there but cannot be started is the connect's failure, with the system's
// reason, not the advice to install a client; only one that is not there at all gets that.
// With the windows following the client and without.
TEST_F(FollowTest, ClientThatCannotStartIsAFailureWithTheSystemsReason)
{
    const std::string fakeClient = ReadBytes(FAKECLIENT_PATH);
    struct Case {
        const char* What;
        std::function<void()> Prepare;  // puts xfreerdp3 into bin_
        int Error;                      // 0: no client at all
    };
    int busy = -1;
    const Case cases[] = {
        {"no client", [] {}, 0},
        {"no right to run it", [&] { WriteBytes(bin_ / "xfreerdp3", fakeClient, 0644); }, EACCES},
        {"no program", [&] { WriteBytes(bin_ / "xfreerdp3", "neither a program nor a script\n", 0755); }, ENOEXEC},
        {"a script whose interpreter is missing",
         [&] { WriteBytes(bin_ / "xfreerdp3", "#!/nonexistent/interpreter\n", 0755); }, ENOENT},
        {"being written",
         [&] {
             WriteBytes(bin_ / "xfreerdp3", fakeClient, 0755);
             busy = ::open((bin_ / "xfreerdp3").c_str(), O_WRONLY | O_CLOEXEC);
         },
         ETXTBSY},
    };
    RecordingUserInterface noWindows;
    for (const Case& c : cases) {
        for (UserInterface* ui : {static_cast<UserInterface*>(&ui_), static_cast<UserInterface*>(&noWindows)}) {
            SCOPED_TRACE(std::string(c.What) + (ui == &ui_ ? ", followed" : ", not followed"));
            fs::remove(bin_ / "xfreerdp");
            fs::remove(bin_ / "xfreerdp3");
            c.Prepare();
            ui_.Messages.clear();
            noWindows.Messages.clear();
            SetUserInterface(ui);
            ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
            SetUserInterface(&ui_);
            if (busy >= 0)
                ::close(busy);
            busy = -1;
            const std::vector<std::u16string>& messages = ui == &ui_ ? ui_.Messages : noWindows.Messages;
            ASSERT_EQ(messages.size(), 1u);
            if (c.Error == 0) {
                EXPECT_EQ(messages[0].find(u"找不到远程桌面客户端"), 0u) << Utf16ToUtf8(messages[0]);
            } else {
                EXPECT_EQ(messages[0], u"无法连接到远程计算机 10.0.0.5:3390。\n远程桌面客户端 xfreerdp3 无法启动：" +
                                           Utf8ToUtf16(std::strerror(c.Error)));
            }
            EXPECT_FALSE(Started());
            EXPECT_EQ(FollowedClientCount(), 0u);
            EXPECT_TRUE(ProfilesIn(app_ / "My Tools").empty());
        }
    }
}

// A followed client that cannot be given its pipes (the program has no descriptors left) is
// the connect's failure with that reason too.
TEST_F(FollowTest, ClientWithoutDescriptorsLeftIsAFailureWithTheSystemsReason)
{
    Client("xfreerdp3", "", 0);
    // Room for one more descriptor (the profile's, closed again), not for a pipe's two.
    int lowest = 3;
    while (::fcntl(lowest, F_GETFD) != -1)
        ++lowest;
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit few = before;
    few.rlim_cur = static_cast<rlim_t>(lowest + 1);
    // The connect asks the user interface for the session window's room. UBSan checks such a
    // call's object type the first time through a pipe of its own, which the limit leaves no
    // room for: the check is made once before.
    int roomWidth = 0, roomHeight = 0;
    (void)CurrentUserInterface().SessionWindowRoom(roomWidth, roomHeight);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0], u"无法连接到远程计算机 10.0.0.5:3390。\n远程桌面客户端 xfreerdp3 无法启动：" +
                                   Utf8ToUtf16(std::strerror(EMFILE)));
    EXPECT_FALSE(Started());
    EXPECT_TRUE(ProfilesIn(app_ / "My Tools").empty());
}

// The thread that reads an accepted certificate cannot be made (no room for its stack): the
// connect ends with its failure, and nothing leaves the message loop's callback.
TEST_F(FollowTest, CertificateReadWithoutAThreadEndsTheConnectWithABox)
{
    const fs::path serverFolder = IsolatedHome::Home() / "config" / "freerdp" / "server";
    fs::remove_all(serverFolder);
    Client("xfreerdp3", "freerdp3-unknown", 143);
    ui_.TrustAnswer = true;
    // From the question on, new threads want a stack of 1 GiB (more than any stack the C
    // library keeps for reuse), and the address space has room for 64 MiB more.
    pthread_attr_t defaults;
    ASSERT_EQ(::pthread_getattr_default_np(&defaults), 0);
    std::size_t usualStack = 0;
    ::pthread_attr_getstacksize(&defaults, &usualStack);
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
    struct Restore {
        std::function<void()> Undo;
        ~Restore() { Undo(); }
    } const restore{[&] {
        ::setrlimit(RLIMIT_AS, &before);
        ::pthread_attr_setstacksize(&defaults, usualStack);
        ::pthread_setattr_default_np(&defaults);
        ::pthread_attr_destroy(&defaults);
    }};
    ui_.WhileTrusting = [&] {
        ::pthread_attr_setstacksize(&defaults, std::size_t(1) << 30);
        ::pthread_setattr_default_np(&defaults);
        rlimit tight = before;
        tight.rlim_cur = static_cast<rlim_t>(AddressSpaceSize() + (std::size_t(64) << 20));
        ::setrlimit(RLIMIT_AS, &tight);
    };
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
    EXPECT_TRUE(ui_.RunUntilNoClients(10s));
    ASSERT_EQ(ui_.CertificatesAsked.size(), 1u);
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0], u"无法连接到远程计算机 10.0.0.5:3390。\n" + Utf8ToUtf16(std::strerror(EAGAIN)));
    EXPECT_FALSE(StartedAgain());
    EXPECT_FALSE(fs::exists(serverFolder) && !fs::is_empty(serverFolder)) << "nothing is remembered";
}

// A client the windows cannot watch would never be reaped or reported: it is ended at once,
// and the connect with it, with a box.
TEST_F(FollowTest, ClientThatCannotBeWatchedIsEndedWithABox)
{
    Client("xfreerdp", "", 0);
    ::setenv("FAKECLIENT_MODE", "stay", 1);
    ui_.WatchRefused = true;
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
    EXPECT_EQ(FollowedClientCount(), 0u);
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_NE(ui_.Messages[0].find(u"无法跟踪远程桌面客户端"), std::u16string::npos);
    EXPECT_NE(ui_.Messages[0].find(u"10.0.0.5:3390"), std::u16string::npos);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record_ / "info"); }, 10s));
    const pid_t pid = std::stoi(ReadBytes(record_ / "info"));
    EXPECT_EQ(ProcessState(pid), '\0') << "the client is ended and reaped";
    EXPECT_TRUE(ProfilesIn(app_ / "My Tools").empty());
}

// Both clients' passwords are refused, and the second ends while the first one's prompt is
// open: each host is asked about once, the second prompt from the message loop the first one
// runs, and nothing is handled twice or lost.
TEST_F(FollowTest, TwoClientsEndingWhileAPromptIsOpenAreEachHandledOnce)
{
    Client("xfreerdp", "", 132);
    ::setenv("FAKECLIENT_MODE", "endwith:132:300", 1);
    ::setenv("FAKECLIENT_AGAIN_MODE", "endwith:132:900", 1);
    int depth = 0;
    std::vector<int> depths;
    ui_.WhileAsking = [&] {
        depths.push_back(++depth);
        if (depth == 1) {
            // The first prompt stays open until the second client has ended and been asked for.
            EXPECT_TRUE(WaitUntil([&] {
                if (ui_.WaitForMessages(20))
                    ui_.ProcessPendingMessages();
                return ui_.PasswordsAsked.size() >= 2;
            }, 10s));
        }
        --depth;
    };
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"one", u"1");
    ConnectHost(u"10.0.0.6", u"3391", u"admin", u"two", u"1");
    EXPECT_TRUE(ui_.RunUntilNoClients(10s));
    ASSERT_EQ(ui_.PasswordsAsked.size(), 2u);
    EXPECT_NE(ui_.PasswordsAsked[0].Host, ui_.PasswordsAsked[1].Host);
    EXPECT_EQ(depths, (std::vector<int>{1, 2})) << "the second prompt opened while the first was up";
    EXPECT_TRUE(ui_.Messages.empty());
    EXPECT_EQ(FollowedClientCount(), 0u);
}

TEST_F(FollowTest, SeveralClientsAreFollowedAndNoneIsWaitedForAtTheEnd)
{
    Client("xfreerdp", "", 0);
    ::setenv("FAKECLIENT_MODE", "stay", 1);
    ::setenv("FAKECLIENT_AGAIN_MODE", "stay", 1);
    ConnectHost(u"10.0.0.5", u"3390", u"admin", u"pw", u"1");
    ConnectHost(u"10.0.0.6", u"3390", u"admin", u"pw", u"1");
    EXPECT_EQ(FollowedClientCount(), 2u) << "neither connect waited for its client's end";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record_ / "again" / "info"); }, 5s));
    ::kill(std::stoi(ReadBytes(record_ / "info")), SIGTERM);
    EXPECT_TRUE(WaitUntil([&] {
        if (ui_.WaitForMessages(20))
            ui_.ProcessPendingMessages();
        return FollowedClientCount() == 1;
    }, 5s)) << "the first one's end is seen while the second runs";
    const pid_t second = std::stoi(ReadBytes(record_ / "again" / "info"));
    StopFollowingClients();
    EXPECT_EQ(FollowedClientCount(), 0u);
    EXPECT_TRUE(ProcessRunning(second)) << "the client goes on when the program stops following";
    EXPECT_TRUE(StopProcess(second));
}

}  // namespace
