// The Remote Desktop client missing, hanging after it has read its input, or exiting at once:
// connecting returns within its bounds, says only that a missing client is missing, removes
// the profile, leaves no zombie behind, and the program can connect and save again afterwards.
// And the client's store of accepted certificates, which the program adds to, survives a
// write that fails half way and a kill at any moment.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "connect.h"
#include "freerdp.h"
#include "hardeningtest.h"
#include "pub.h"

using namespace hardening;
using namespace testsupport;
using namespace std::chrono;

namespace {

enum class Client { Missing, Hanging, ExitsAtOnce };

struct ClientCase {
    const char* name;
    Client client;
};

const ClientCase ClientCases[] = {
    {"Missing", Client::Missing},
    {"HangingAfterItsInput", Client::Hanging},
    {"ExitsAtOnce", Client::ExitsAtOnce},
};

// Far beyond the three-second wait and the two seconds a client may take to read its input, far
// below the hanging client's minute: a connect that waited for its client's end.
constexpr milliseconds WaitedForTheClient{30000};

void PrintTo(const ClientCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<ClientCase>& info)
{
    return info.param.name;
}

}  // namespace

class ClientFaultTest : public HardeningTest, public ::testing::WithParamInterface<ClientCase> {
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        SetUserInterface(&ui_);
        WriteBytes(HostFile(), "");
        StartStore();
    }

    void TearDown() override
    {
        // A fake client still running after a failed check is stopped - only when its
        // environment shows it is this test's, since its pid may have been reused.
        for (const auto& record : ClientRecords(Record())) {
            try {
                const pid_t pid = std::stoi(ReadBytes(record + "/pid"));
                if (ReadBytes("/proc/" + std::to_string(pid) + "/environ").find("HOME=" + Home() + '\0') !=
                    std::string::npos)
                    StopProcess(pid);
            } catch (const std::exception&) {
            }
        }
        HardeningTest::TearDown();
    }

    milliseconds TimedConnect()
    {
        const auto start = steady_clock::now();
        ConnectHost(u"127.0.0.1", u"3389", u"Administrator", u"pw", u"1");
        return duration_cast<milliseconds>(steady_clock::now() - start);
    }

    SleepingUserInterface ui_;
};

TEST_P(ClientFaultTest, ConnectReturnsCleansUpAndProgramStaysUsable)
{
    const ClientCase& c = GetParam();
    if (c.client == Client::Hanging)
        WriteRecordingClient(Bin(), Record(), true);
    else if (c.client == Client::ExitsAtOnce)
        WriteRecordingClient(Bin(), Record(), false);

    const milliseconds spent = TimedConnect();
    // Without a client nothing is started, so there is nothing to wait for; with one, the
    // three-second wait runs once and the connect returns while the client may still run.
    if (c.client == Client::Missing) {
        EXPECT_TRUE(ui_.Waits.empty());
    } else {
        EXPECT_EQ(ui_.Waits, std::vector<std::uint32_t>{3000});
        EXPECT_GE(spent, milliseconds(2900)) << "the three-second wait was skipped";
    }
    EXPECT_LT(spent, WaitedForTheClient);
    if (c.client == Client::Missing) {
        ASSERT_EQ(ui_.Messages.size(), 1u);
        EXPECT_NE(ui_.Messages[0].find(u"找不到远程桌面客户端"), std::u16string::npos);
        EXPECT_NE(ui_.Messages[0].find(u"freerdp"), std::u16string::npos) << "names the package";
        ui_.Messages.clear();
    } else {
        EXPECT_TRUE(ui_.Messages.empty()) << "no message while nobody follows the client";
    }
    EXPECT_TRUE(ui_.Errors.empty());
    EXPECT_TRUE(Profiles().empty()) << "the profile must be gone after the wait";

    const auto records = ClientRecords(Record());
    if (c.client == Client::Missing) {
        EXPECT_TRUE(records.empty());
    } else {
        ASSERT_EQ(records.size(), 1u);
        const pid_t client = std::stoi(ReadBytes(records[0] + "/pid"));
        // The client got its input and the pipe was closed, so it did not block on it.
        EXPECT_TRUE(WaitUntil([&] { return Exists(records[0] + "/done"); }, seconds(10)));
        if (c.client == Client::Hanging) {
            pid_t parent = 0;
            EXPECT_NE(ProcessState(client, &parent), '\0') << "the client must outlive the wait";
            ::kill(client, SIGKILL);
        }
        // However it ended, the program did not leave it as its zombie.
        EXPECT_TRUE(WaitUntil([&] {
            pid_t parent = 0;
            const char state = ProcessState(client, &parent);
            return state == '\0' || (state == 'Z' && parent != ::getpid());
        }, seconds(10))) << "client " << client << " is left as a zombie of the program";
    }
    EXPECT_TRUE(WaitUntil([] { return ZombieChildren().empty(); }, seconds(10)));

    // Still usable: a well-behaved client is started on a fresh profile, and saving works.
    WriteRecordingClient(Bin(), Record(), false);
    ui_.Waits.clear();
    const milliseconds again = TimedConnect();
    EXPECT_EQ(ui_.Waits, std::vector<std::uint32_t>{3000});
    EXPECT_LT(again, WaitedForTheClient);
    const auto after = ClientRecords(Record());
    ASSERT_EQ(after.size(), records.size() + 1);
    EXPECT_TRUE(Exists(after.back() + "/profile"));
    EXPECT_TRUE(Profiles().empty());
    HostLines->Lines.push_back(u"host|127.0.0.1|3389|admin||0");
    EXPECT_NO_THROW(SaveHostLines());
    EXPECT_TRUE(WaitUntil([] { return ZombieChildren().empty(); }, seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientFaultTest, ::testing::ValuesIn(ClientCases), CaseName);

namespace {

ServerCertificate Certificate(const std::string& host)
{
    ServerCertificate certificate;
    certificate.Host = U16(host);
    certificate.Port = u"3389";
    certificate.Subject = u"CN = vm";
    certificate.Issuer = u"CN = vm";
    certificate.Fingerprint = std::u16string(95, u'b');
    return certificate;
}

}  // namespace

// FreeRDP's store under XDG_CONFIG_HOME, holding many certificates the user accepted before.
class CertificateStoreTest : public HardeningTest {
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        config_ = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", (Home() + "/.config").c_str());
        ::mkdir((Home() + "/.config").c_str(), 0700);
        ::mkdir(Folder().c_str(), 0700);
        for (int i = 0; i < 3000; ++i)
            before_ += KnownHostsLine(Certificate("accepted-" + std::to_string(i) + ".example")) + "\n";
        WriteBytes(KnownHosts(), before_, 0600);
    }
    void TearDown() override
    {
        config_.reset();
        HardeningTest::TearDown();
    }
    std::string Folder() const { return Home() + "/.config/freerdp"; }
    std::string KnownHosts() const { return Folder() + "/known_hosts2"; }

    std::unique_ptr<ScopedEnvironment> config_;
    std::string before_;
};

// The disk full or the file-size limit reached: nothing is remembered, and everything that was
// stays, for FreeRDP 2's one file and FreeRDP 3's file per host.
TEST_F(CertificateStoreTest, FailedWriteLeavesTheStoreAsItWas)
{
    const std::string pemFile = Folder() + "/server/new.example_3389.pem";
    ::mkdir((Folder() + "/server").c_str(), 0700);
    WriteBytes(pemFile, "the certificate accepted before\n", 0600);
    const std::string pem = "-----BEGIN CERTIFICATE-----\n" + std::string(8000, 'A') + "\n-----END CERTIFICATE-----\n";
    const std::string result = RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit tight{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &tight);
        std::string said;
        for (const int major : {2, 3})
            said += RememberCertificate(FreeRdpClient{major == 2 ? "xfreerdp" : "xfreerdp3", major},
                                        Certificate("new.example"), pem)
                        ? "remembered "
                        : "refused ";
        return said;
    });
    EXPECT_EQ(result, "refused refused ");
    EXPECT_EQ(ReadBytes(KnownHosts()), before_) << "accepted certificates were lost";
    EXPECT_EQ(ReadBytes(pemFile), "the certificate accepted before\n");
    EXPECT_EQ(NamesIn(Folder()), (std::vector<std::string>{"known_hosts2", "server"})) << "temporaries left";
    EXPECT_EQ(NamesIn(Folder() + "/server"), std::vector<std::string>{"new.example_3389.pem"});

    // With room again, the line is added after what was there, through a link to the store.
    const std::string elsewhere = Root() + "/known_hosts2.real";
    ASSERT_EQ(::rename(KnownHosts().c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), KnownHosts().c_str()), 0);
    EXPECT_TRUE(RememberCertificate(FreeRdpClient{"xfreerdp", 2}, Certificate("new.example"), ""));
    EXPECT_EQ(ReadBytes(elsewhere), before_ + KnownHostsLine(Certificate("new.example")) + "\n");
    struct stat link {};
    EXPECT_TRUE(::lstat(KnownHosts().c_str(), &link) == 0 && S_ISLNK(link.st_mode)) << "the link was replaced";
    EXPECT_EQ(ModeOf(elsewhere), 0600u);
}

// A configuration folder named in XDG_CONFIG_HOME that is not there yet is made, as the client
// makes it, for both clients' stores.
TEST_F(CertificateStoreTest, MissingConfigurationFolderIsMade)
{
    const std::string config = Root() + "/not/yet/config";
    ScopedEnvironment missing("XDG_CONFIG_HOME", config.c_str());
    const std::string pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    EXPECT_TRUE(RememberCertificate(FreeRdpClient{"xfreerdp", 2}, Certificate("new.example"), ""));
    EXPECT_TRUE(RememberCertificate(FreeRdpClient{"xfreerdp3", 3}, Certificate("new.example"), pem));
    EXPECT_EQ(ReadBytes(config + "/freerdp/known_hosts2"), KnownHostsLine(Certificate("new.example")) + "\n");
    EXPECT_EQ(ReadBytes(config + "/freerdp/server/new.example_3389.pem"), pem);
    for (const std::string& folder : {Root() + "/not", config, config + "/freerdp"})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
}

// Killed at random moments while it adds one certificate after another: the store always holds
// every certificate it held before and whole lines only.
TEST_F(CertificateStoreTest, KilledWhileRememberingLosesNothing)
{
    const char* given = std::getenv("RDPBATCH_CRASH_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::printf("random seed %u (set RDPBATCH_CRASH_SEED to repeat)\n", seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + " (seed " + std::to_string(seed) + ")");
        Saver saver;
        saver.Start({"--known-hosts"}, Root() + "/tmp/saver-errors");
        ASSERT_EQ(saver.Next(seconds(60)), 'R') << ReadBytes(saver.ErrorsFile);
        const int saves = std::uniform_int_distribution<int>(1, 3)(random);
        for (int i = 0; i < saves; ++i)
            ASSERT_EQ(saver.Next(seconds(30)), 'S') << ReadBytes(saver.ErrorsFile);
        // Somewhere inside one of the next saves (each reads and writes the whole store).
        std::this_thread::sleep_for(microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        ASSERT_TRUE(saver.Kill()) << ReadBytes(saver.ErrorsFile);

        const std::string now = ReadBytes(KnownHosts());
        ASSERT_EQ(now.compare(0, before_.size(), before_), 0)
            << "the store lost what it held (" << now.size() << " bytes)";
        ASSERT_TRUE(!now.empty() && now.back() == '\n') << "a torn last line";
        EXPECT_EQ(ModeOf(KnownHosts()), 0600u);
    }
}
