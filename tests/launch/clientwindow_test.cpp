// Whether the client shows its window, asked of X (app/qt/clientwindow.cpp): if this is wrong,
// every real session is ended when the connect bound passes. Asked on an Xvfb of the test's
// own, of the fake client in its window mode and of one without a window. And how large a
// session window may be there.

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

// Last: Xlib defines None, Success, True and False as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

// The room a session window has: the work area the desktop announces, less the frame its window
// manager draws; the whole screen on a bare X server.
TEST(SessionWindowRoom, WorkAreaLessTheWindowManagersFrame)
{
    Xvfb screen({}, "1280x800x24");
    if (screen.Display().empty())
        GTEST_SKIP() << "needs Xvfb";
    ::setenv("DISPLAY", screen.Display().c_str(), 1);
    const auto room = [] {
        int width = 0, height = 0;
        return SessionWindowRoom(width, height) ? std::to_string(width) + "x" + std::to_string(height)
                                                : std::string("none");
    };
    EXPECT_EQ(room(), "1280x800") << "no window manager: the whole screen";

    // A desktop whose top bar takes 32 pixels, on its second workspace.
    ::Display* x = XOpenDisplay(screen.Display().c_str());
    ASSERT_NE(x, nullptr);
    const long areas[] = {0, 0, 1280, 800, 0, 32, 1280, 768};
    const long current = 1;
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(areas), 8);
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&current), 1);
    XSync(x, False);
    EXPECT_EQ(room(), "1280x768");

    // A window manager that answers no request for a frame (KWin as XWayland's): the frame it
    // drew around the normal windows it manages, each side the largest.
    const Window framed[] = {XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0),
                             XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0)};
    const long frames[][4] = {{2, 3, 30, 4}, {5, 1, 20, 6}};
    for (int i = 0; i < 2; ++i)
        XChangeProperty(x, framed[i], XInternAtom(x, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(frames[i]), 4);
    XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(framed), 2);
    XSync(x, False);
    EXPECT_EQ(room(), std::to_string(1280 - 5 - 3) + "x" + std::to_string(768 - 30 - 6));
    XDeleteProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST", False));
    XSync(x, False);
    XCloseDisplay(x);

    // openbox announces its own work area (the whole screen here) and the frame of a normal
    // window: a title bar and whatever borders its theme draws.
    WindowManager manager(screen.Display());
    if (!manager.Running())
        GTEST_SKIP() << "needs openbox";
    // Once openbox says what it supports, it tells the frame of a window.
    int width = 0, height = 0;
    EXPECT_TRUE(WaitUntil([&] { return SessionWindowRoom(width, height) && height < 800; }, 10s));
    EXPECT_LE(width, 1280);
    EXPECT_GE(width, 1280 - 20);
    EXPECT_LT(height, 800 - 10) << "the title bar";
    EXPECT_GE(height, 800 - 60);
}

}  // namespace
