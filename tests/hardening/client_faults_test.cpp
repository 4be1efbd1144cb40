// The Remote Desktop client missing, hanging after it has read its input, or exiting at once:
// connecting returns within its bounds, says only that a missing client is missing, removes
// the profile, leaves no zombie behind, and the program can connect and save again afterwards.

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "connect.h"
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
    // How long ConnectHost may take: the three-second wait, plus the time the client takes to
    // read its input (at most 2 s).
    milliseconds longest;
};

const ClientCase ClientCases[] = {
    {"Missing", Client::Missing, milliseconds(3000 + 1500)},
    {"HangingAfterItsInput", Client::Hanging, milliseconds(3000 + 2000 + 1500)},
    {"ExitsAtOnce", Client::ExitsAtOnce, milliseconds(3000 + 1500)},
};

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
        WriteRecordingClient(Bin(), Record(), "exec /usr/bin/sleep 60");
    else if (c.client == Client::ExitsAtOnce)
        WriteRecordingClient(Bin(), Record(), "exit 0");

    const milliseconds spent = TimedConnect();
    EXPECT_GE(spent, milliseconds(2900)) << "the three-second wait was skipped";
    EXPECT_LE(spent, c.longest);
    if (c.client == Client::Missing) {
        ASSERT_EQ(ui_.Messages.size(), 1u);
        EXPECT_NE(ui_.Messages[0].find(u"找不到远程桌面客户端"), std::u16string::npos);
        EXPECT_NE(ui_.Messages[0].find(u"freerdp"), std::u16string::npos) << "names the package";
        ui_.Messages.clear();
    } else {
        EXPECT_TRUE(ui_.Messages.empty()) << "no message while nobody follows the client";
    }
    EXPECT_TRUE(ui_.Errors.empty());
    EXPECT_FALSE(Exists(Profile())) << "the profile must be gone after the wait";

    const auto records = ClientRecords(Record());
    if (c.client == Client::Missing) {
        EXPECT_TRUE(records.empty());
    } else {
        ASSERT_EQ(records.size(), 1u);
        const pid_t client = std::stoi(ReadBytes(records[0] + "/pid"));
        // The client got its input and the pipe was closed, so it did not block on it.
        EXPECT_TRUE(WaitUntil([&] { return Exists(records[0] + "/finished"); }, seconds(2)));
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
        }, seconds(3))) << "client " << client << " is left as a zombie of the program";
    }
    EXPECT_TRUE(WaitUntil([] { return ZombieChildren().empty(); }, seconds(3)));

    // Still usable: a well-behaved client is started on a fresh profile, and saving works.
    WriteRecordingClient(Bin(), Record(), "exit 0");
    const milliseconds again = TimedConnect();
    EXPECT_LE(again, milliseconds(3000 + 1500));
    const auto after = ClientRecords(Record());
    ASSERT_EQ(after.size(), records.size() + 1);
    EXPECT_TRUE(Exists(after.back() + "/profile"));
    EXPECT_FALSE(Exists(Profile()));
    HostLines->Lines.push_back(u"host|127.0.0.1|3389|admin||0");
    EXPECT_NO_THROW(SaveHostLines());
    EXPECT_TRUE(WaitUntil([] { return ZombieChildren().empty(); }, seconds(3)));
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientFaultTest, ::testing::ValuesIn(ClientCases), CaseName);
