// Whether the client shows its window, asked of X (app/qt/clientwindow.cpp): if this is wrong,
// every real session is ended when the connect bound passes. Asked on an Xvfb of the test's
// own, of the fake client in its window mode and of one without a window.

#include <sys/types.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "clientwindow.h"
#include "environment.h"
#include "files.h"
#include "processes.h"
#include "screen.h"
#include "waits.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The fake client started on its own with `mode`, recording into its own folder.
class FakeClient {
public:
    explicit FakeClient(const std::string& mode)
    {
        ProgramLaunch start;
        start.Arguments = {FAKECLIENT_PATH};
        const std::string folder = record_.Path().string();
        start.Environment = EnvironmentWith({{"FAKECLIENT_RECORD", folder.c_str()}, {"FAKECLIENT_MODE", mode.c_str()}});
        pid_ = StartProcess(start);
    }
    ~FakeClient() { StopProcess(pid_); }
    pid_t Pid() const { return pid_; }
    bool Recorded(const std::string& name) const
    {
        return WaitUntil([&] { return fs::exists(record_ / name); }, 10s);
    }
    std::string Bytes(const std::string& name) const { return ReadBytes(record_ / name); }

private:
    TempFolder record_{"rdpbatch-record"};
    pid_t pid_ = -1;
};

TEST(ClientWindow, ShowsWindowOnlyForTheProcessWithAViewableWindow)
{
    TempFolder logs("rdpbatch-xvfb-logs");
    Xvfb screen(logs.Path());
    ASSERT_FALSE(screen.Display().empty()) << "Xvfb did not start";
    ScopedEnvironment display("DISPLAY", screen.Display().c_str());

    FakeClient windowed("window");
    FakeClient windowless("stay");
    ASSERT_TRUE(windowed.Recorded("mapped"));
    ASSERT_NE(windowed.Bytes("mapped"), "no display");
    ASSERT_TRUE(windowless.Recorded("done"));
    EXPECT_TRUE(ProcessShowsWindow(static_cast<std::uint32_t>(windowed.Pid())));
    EXPECT_FALSE(ProcessShowsWindow(static_cast<std::uint32_t>(windowless.Pid())));
    EXPECT_FALSE(ProcessShowsWindow(static_cast<std::uint32_t>(::getpid())));
}

// Without a display to ask nothing is taken for stuck.
TEST(ClientWindow, NoDisplayCountsAsShown)
{
    for (const char* value : {static_cast<const char*>(nullptr), ":4999"}) {
        ScopedEnvironment display("DISPLAY", value);
        EXPECT_TRUE(ProcessShowsWindow(static_cast<std::uint32_t>(::getpid()))) << (value ? value : "unset");
    }
}

}  // namespace
