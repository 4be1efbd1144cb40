// Waiting until the client is ready (wait mode 1) on a real X display: the client's viewable
// window ends the wait, and so does its end; nothing else does before the bound.

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "launcher.h"
#include "launchsupport.h"
#include "pub.h"

// Each test starts the fake client through the fixture's Start, which times RunProcess, then
// judges from the elapsed time and the client's state what ended the wait. Settings reach the
// client through environment variables, so they must be in place before the start. Started pids
// are kept so that TearDown can stop clients that outlive their test.
static ::testing::Environment* const Home =
    ::testing::AddGlobalTestEnvironment(new launchtest::IsolatedHome);

namespace {

using namespace launchtest;
using namespace std::chrono_literals;

class ReadyWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.Display().empty()) << "Xvfb did not start";
        display_ = std::make_unique<ScopedEnvironment>("DISPLAY", xvfb_.Display().c_str());
        // The link's folder goes first, so the bare name finds the fake client before an installed
        // one.
        path_ = std::make_unique<ScopedEnvironment>(
            "PATH", (bin_.Path().string() + ":" + std::getenv("PATH")).c_str());
        fs::create_symlink(FAKECLIENT_PATH, bin_ / "xfreerdp");
    }
    // Starts the fake client recording into `record` in `mode` and returns its pid.
    pid_t Start(const Folder& record, const char* mode, int waitMode,
                std::chrono::steady_clock::duration* elapsed = nullptr)
    {
        ::setenv("FAKECLIENT_RECORD", record.Path().c_str(), 1);
        ::setenv("FAKECLIENT_MODE", mode, 1);
        std::uint32_t pid = 0;
        const auto start = Clock::now();
        EXPECT_TRUE(RunProcess(u"xfreerdp", u"", u"", 1, waitMode, &pid));
        if (elapsed)
            *elapsed = Clock::now() - start;
        // Kept before any check in the test, so a failed ASSERT there still leaves the client to
        // TearDown.
        started_.push_back(static_cast<pid_t>(pid));
        return static_cast<pid_t>(pid);
    }
    void TearDown() override
    {
        for (const pid_t pid : started_)
            EXPECT_TRUE(StopForeignProcess(pid));
    }

    Folder logs_{"rdpbatch-xlog"};
    // Must stay declared after logs_, whose path its initializer uses.
    Xvfb xvfb_{logs_.Path(), "1024x768x24"};
    Folder bin_{"rdpbatch-bin"};

private:
    std::unique_ptr<ScopedEnvironment> display_;
    std::unique_ptr<ScopedEnvironment> path_;
    std::vector<pid_t> started_;
};

TEST_F(ReadyWaitTest, TheClientsWindowEndsTheWait)
{
    Folder record;
    std::chrono::steady_clock::duration elapsed{};
    const pid_t client = Start(record, "window", 1, &elapsed);
    // Checked once without polling: the file must already exist when the call returns.
    ASSERT_TRUE(fs::exists(record / "mapped")) << "returned before the window was shown";
    EXPECT_NE(ReadFile(record / "mapped"), "no display");
    EXPECT_LT(elapsed, 5s);
    EXPECT_TRUE(ProcessRunning(client)) << "the client goes on after the wait";
}

TEST_F(ReadyWaitTest, TheClientsEndEndsTheWait)
{
    Folder record;
    std::chrono::steady_clock::duration elapsed{};
    Start(record, "sleep:300", 1, &elapsed);
    EXPECT_GE(elapsed, 300ms);
    // Far below the bound of about ten seconds, so running into it would fail here.
    EXPECT_LT(elapsed, 3s);
}

TEST_F(ReadyWaitTest, AnotherProcesssWindowDoesNotCountAndTheWaitIsBounded)
{
    Folder other;
    Start(other, "window", 0);
    // Mode 0 returns without waiting, so the other window must be confirmed before the timed
    // start.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(other / "mapped"); }, 10s));

    Folder record;
    std::chrono::steady_clock::duration elapsed{};
    const pid_t client = Start(record, "stay", 1, &elapsed);
    EXPECT_GE(elapsed, 9900ms);
    EXPECT_LT(elapsed, 12s);
    // Still running, so the bound ended the wait and not the client's end.
    EXPECT_TRUE(ProcessRunning(client));
}

}  // namespace
