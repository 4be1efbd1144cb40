// The primary display's size that row 0 (自适应) writes into the profile: the display's
// physical pixels, also when Qt scales its windows. Each case starts Qt in a child of its own
// (a scale factor is read once, when the application starts) on an Xvfb of the test's own.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "processes.h"
#include "qtuserinterface.h"
#include "screen.h"

namespace {

using namespace testsupport;

TEST(PrimaryScreenSize, PhysicalPixelsAtEveryScale)
{
    Xvfb screen({}, "1366x768x24");
    if (screen.Display().empty())
        GTEST_SKIP() << "needs Xvfb";
    // 1366 is not a whole number of units at 1.5 or 2.5: Qt's device-independent width
    // (911 or 546 units) times the scale is 1367 or 1365.
    for (const char* factor : {"1", "1.5", "2", "2.5"}) {
        SCOPED_TRACE(factor);
        const std::string size = RunInChild([&] {
            ::setenv("DISPLAY", screen.Display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("QT_SCALE_FACTOR", factor, 1);
            int argc = 1;
            char name[] = "screensize_test";
            char* argv[] = {name, nullptr};
            QGuiApplication app(argc, argv);
            int width = 0, height = 0;
            QtUserInterface().PrimaryScreenSize(width, height);
            return std::to_string(width) + "x" + std::to_string(height);
        });
        EXPECT_EQ(size, "1366x768");
    }
}

}  // namespace
