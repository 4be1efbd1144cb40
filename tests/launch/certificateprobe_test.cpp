// Reading a server's certificate for the client's store: from the loopback RDP server, the
// certificate whose fingerprint the client printed, by address or by name; from a server that
// never answers or answers a byte at a time, nothing, within the read's one bound, with the
// reading thread ended; from a name the resolver does not answer in time, nothing at the bound,
// and no connection once the resolver answers after all.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <netdb.h>

#include <gtest/gtest.h>

#include "certificateprobe.h"
#include "environment.h"
#include "loopbackserver.h"
#include "pollingui.h"
#include "recordingui.h"
#include "waits.h"

static ::testing::Environment* const Home =
    ::testing::AddGlobalTestEnvironment(new testsupport::IsolatedHome);

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The threads the process runs at the moment.
std::size_t ThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The read's bound and name lookup for the scope; the usual ones come back after.
class ReadSettings {
public:
    ReadSettings(std::chrono::milliseconds bound, NameLookup lookup = ::getaddrinfo)
    {
        SetCertificateReadBound(bound);
        SetCertificateNameLookup(std::move(lookup));
    }
    ~ReadSettings()
    {
        SetCertificateReadBound(8s);
        SetCertificateNameLookup(::getaddrinfo);
    }
    ReadSettings(const ReadSettings&) = delete;
    ReadSettings& operator=(const ReadSettings&) = delete;
};

// A name lookup that stands for a resolver which does not answer until the test lets it (or 60 s
// have passed), and then answers with 127.0.0.1. Shared with the reading thread, which can
// outlive the test.
struct HeldLookup {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false;
    bool Released = false;
    bool Returned = false;

    static NameLookup For(const std::shared_ptr<HeldLookup>& held)
    {
        return [held](const char*, const char* port, const addrinfo* hints, addrinfo** found) {
            std::unique_lock<std::mutex> lock(held->Lock);
            held->Entered = true;
            held->Changed.notify_all();
            held->Changed.wait_for(lock, 60s, [&] { return held->Released; });
            const int result = ::getaddrinfo("127.0.0.1", port, hints, found);
            held->Returned = true;
            held->Changed.notify_all();
            return result;
        };
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(Lock);
        Released = true;
        Changed.notify_all();
    }
    bool Is(const bool HeldLookup::*flag)
    {
        std::lock_guard<std::mutex> hold(Lock);
        return this->*flag;
    }
};

TEST(CertificateRead, LoopbackServerGivesTheCertificateWithThePrintedFingerprint)
{
    LoopbackServer server("operator", u"read password");
    ASSERT_NE(server.Port(), 0) << "the loopback server did not start";
    const std::string fingerprint = server.Fingerprint();
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;
    const std::string port = std::to_string(server.Port());
    std::string other = fingerprint;
    other[0] = other[0] == 'a' ? 'b' : 'a';

    // Waited for on the eventfd alone, and from the windows' message loop, which the thread
    // wakes through it.
    RecordingUserInterface recording;
    PollingUserInterface windows;
    windows.FullWaits = true;  // woken by the eventfd alone
    for (UserInterface* ui : {static_cast<UserInterface*>(&recording), static_cast<UserInterface*>(&windows)}) {
        SCOPED_TRACE(ui == &windows ? "windows" : "no windows");
        InstalledUserInterface installed(*ui);
        const std::string pem = FetchServerCertificate("127.0.0.1", port, fingerprint);
        EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << pem;
        EXPECT_EQ(FetchServerCertificate("127.0.0.1", port, other), "") << "another certificate is not taken";
    }
    EXPECT_EQ(windows.WatchCalls, 2) << "the windows' loop is woken once by each read's end";
}

// A box opened while the read is watched (the user answers another client's question meanwhile)
// runs a loop of its own; the read's end wakes it once, instead of at every turn for as long as
// the box stays open.
TEST(CertificateRead, ReadsEndWakesABoxOpenedMeanwhileOnce)
{
    PollingUserInterface windows;
    InstalledUserInterface installed(windows);
    // The name is answered once the box is open, with an address where nothing listens: the
    // read ends at once then, while the box stays open.
    auto held = std::make_shared<HeldLookup>();
    ReadSettings settings(8s, HeldLookup::For(held));
    windows.Schedule(Clock::now(), [&windows, held] {
        held->Release();
        windows.OpenBoxFor(1s);
    });
    EXPECT_EQ(FetchServerCertificate("rdp.example", std::to_string(FreePort()), std::string(95, 'a')), "");
    EXPECT_TRUE(held->Is(&HeldLookup::Returned));
    EXPECT_EQ(windows.WatchCalls, 1);
}

TEST(CertificateRead, NameReachesTheLoopbackServer)
{
    RecordingUserInterface ui;
    InstalledUserInterface installed(ui);
    LoopbackServer server("operator", u"read password");
    ASSERT_NE(server.Port(), 0) << "the loopback server did not start";
    const std::string fingerprint = server.Fingerprint();
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;

    const std::string pem = FetchServerCertificate("localhost", std::to_string(server.Port()), fingerprint);
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << pem;
}

TEST(CertificateRead, NumericAddressesNeverReachTheResolver)
{
    RecordingUserInterface ui;
    InstalledUserInterface installed(ui);
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    auto asked = std::make_shared<std::vector<std::string>>();
    auto lookupMutex = std::make_shared<std::mutex>();
    ReadSettings settings(1s, [asked, lookupMutex](const char* name, const char* port, const addrinfo* hints,
                                                      addrinfo** found) {
        {
            std::lock_guard<std::mutex> hold(*lookupMutex);
            asked->push_back(name);
        }
        return ::getaddrinfo(name, port, hints, found);
    });
    const struct {
        const char* Host;
        bool Resolved;
    } cases[] = {
        {"127.0.0.1", false},
        {"::1", false},
        {"[::1]", false},
        {"localhost", true},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> hold(*lookupMutex);
            asked->clear();
        }
        EXPECT_EQ(FetchServerCertificate(c.Host, std::to_string(silent.Port()), std::string(95, 'a')), "");
        std::lock_guard<std::mutex> hold(*lookupMutex);
        EXPECT_EQ(!asked->empty(), c.Resolved) << c.Host;
        if (c.Resolved) {
            EXPECT_EQ(*asked, std::vector<std::string>{c.Host});
        }
    }
    EXPECT_EQ(silent.Connections(), 2) << "127.0.0.1 and localhost reach the server on 127.0.0.1";
}

// A server that never answers, or never finishes its answer: the read gives up at its one bound
// (for the whole read: connect, request, handshake), and its thread ends then (it is joined),
// dropping the connection, instead of reading on in the background. Waited for on the eventfd
// alone, and from the windows' message loop.
TEST(CertificateRead, UnfinishedAnswerEndsTheReadAndItsThreadAtTheBound)
{
    RecordingUserInterface recording;
    PollingUserInterface windows;
    SilentServer silent;
    TricklingServer trickling;
    ASSERT_NE(silent.Port(), 0);
    ASSERT_NE(trickling.Port(), 0);
    const struct {
        const char* Server;
        int Port;
        UserInterface* Ui;
    } cases[] = {
        {"silent", silent.Port(), &recording},
        {"trickling", trickling.Port(), &recording},
        {"silent, the windows waiting", silent.Port(), &windows},
    };
    ReadSettings settings(1500ms);
    for (const auto& c : cases) {
        InstalledUserInterface installed(*c.Ui);
        const std::size_t threads = ThreadCount();
        const auto start = Clock::now();
        const std::string pem = FetchServerCertificate("127.0.0.1", std::to_string(c.Port), std::string(95, 'a'));
        const auto spent = Clock::now() - start;
        EXPECT_EQ(pem, "") << c.Server;
        EXPECT_GE(spent, 1500ms) << c.Server << ": gave up before the bound";
        EXPECT_LT(spent, 1500ms + 2s) << c.Server;
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }, 5s))
            << c.Server << ": the reading thread goes on after the read has returned";
    }
    EXPECT_EQ(trickling.Connections(), 1);
    EXPECT_TRUE(WaitUntil([&] { return trickling.Closed() == 1; }, 5s)) << "the trickled connection is not dropped";
}

// A resolver that does not answer within the bound: the read returns at the bound, and its
// thread, handed off inside the lookup, ends without connecting anywhere once the lookup
// answers. A second read is left inside the lookup when the program ends, which the sanitizer
// build checks for leaks and races.
TEST(CertificateRead, ResolverPastTheBoundIsLeftBehindWithoutConnecting)
{
    RecordingUserInterface ui;
    InstalledUserInterface installed(ui);
    SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    const std::string port = std::to_string(silent.Port());
    const std::size_t threads = ThreadCount();

    auto held = std::make_shared<HeldLookup>();
    {
        // Long enough for the thread to reach the lookup on a loaded machine.
        ReadSettings settings(1500ms, HeldLookup::For(held));
        const auto start = Clock::now();
        EXPECT_EQ(FetchServerCertificate("rdp.example", port, std::string(95, 'a')), "");
        const auto spent = Clock::now() - start;
        EXPECT_GE(spent, 1500ms);
        EXPECT_LT(spent, 1500ms + 2s) << "the read waited for the resolver";
    }
    EXPECT_TRUE(held->Is(&HeldLookup::Entered));
    held->Release();
    EXPECT_TRUE(WaitUntil([&] { return held->Is(&HeldLookup::Returned) && ThreadCount() <= threads; }, 10s))
        << "the handed-off thread does not end once the lookup has answered";
    EXPECT_EQ(silent.Connections(), 0) << "the handed-off thread connected after the read had given up";

    auto neverAnswered = std::make_shared<HeldLookup>();
    ReadSettings settings(1s, HeldLookup::For(neverAnswered));
    EXPECT_EQ(FetchServerCertificate("rdp.example", port, std::string(95, 'a')), "");
    EXPECT_TRUE(neverAnswered->Is(&HeldLookup::Entered));
}

}  // namespace
