// The connection profile, the client's parameters, command-line splitting and the responsive
// wait: no process is started here.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "connect.h"
#include "launcher.h"
#include "pub.h"
#include "rdpprofile.h"
#include "recordingui.h"
#include "unicode.h"

#ifndef _WIN32
#include "environment.h"
// The initialiser is what matters: it runs before main, so the environment is registered before
// any test starts. GoogleTest takes ownership of the object, so nothing here may delete it.
static ::testing::Environment* const Home =
    ::testing::AddGlobalTestEnvironment(new testsupport::IsolatedHome);
#endif

namespace {

using testsupport::InstalledUserInterface;
using testsupport::RecordingUserInterface;

// Cuts at each newline and keeps whatever follows the last one, even when it is empty. A text with
// n newlines therefore gives n + 1 entries, and an empty text gives one empty entry.
std::vector<std::u16string> Lines(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(u'\n', start);
        lines.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos)
            return lines;
        start = end + 1;
    }
}

// Lines 1 to 39 as the client expects them.
const char16_t* const ExpectedFixedLines[] = {
    u"screen mode id:i:2", u"session bpp:i:32", u"winposstr:s:0,3,0,0,800,600",
    u"compression:i:1", u"keyboardhook:i:2", u"audiocapturemode:i:0", u"videoplaybackmode:i:1",
    u"connection type:i:2", u"displayconnectionbar:i:1", u"disable wallpaper:i:1",
    u"allow font smoothing:i:0", u"allow desktop composition:i:0",
    u"disable full window drag:i:1", u"disable menu anims:i:1", u"disable themes:i:0",
    u"disable cursor setting:i:0", u"bitmapcachepersistenable:i:1", u"audiomode:i:0",
    u"redirectprinters:i:0", u"redirectcomports:i:0", u"redirectsmartcards:i:0",
    u"redirectclipboard:i:1", u"redirectposdevices:i:0", u"redirectdirectx:i:1",
    u"drivestoredirect:s:", u"autoreconnection enabled:i:1", u"authentication level:i:2",
    u"prompt for credentials:i:0", u"negotiate security layer:i:1",
    u"remoteapplicationmode:i:0", u"alternate shell:s:", u"shell working directory:s:",
    u"gatewayhostname:s:", u"gatewayusagemethod:i:4", u"gatewaycredentialssource:i:4",
    u"gatewayprofileusagemethod:i:0", u"promptcredentialonce:i:1",
    u"use redirection server name:i:0", u"use multimon:i:0",
};

struct ProfileCase {
    const char* Label;
    std::u16string Address, Port, Account, Password, Resolution;
    std::u16string Width, Height, FullAddress, UserName;
};

TEST(BuildRdpProfile, LinesForEveryRowAndOddValues)
{
    RecordingUserInterface ui;  // primary screen 1366 x 705
    InstalledUserInterface installed(ui);
    const ProfileCase cases[] = {
        {"row 0", u"10.0.0.5", u"3389", u"Administrator", u"pw", u"0", u"1366", u"705",
         u"10.0.0.5:3389", u"Administrator"},
        {"row 1", u"host", u"3389", u"admin", u"pw", u"1", u"1024", u"768", u"host:3389", u"admin"},
        {"row 2", u"host", u"3389", u"admin", u"pw", u"2", u"1280", u"1024", u"host:3389", u"admin"},
        {"row 3", u"host", u"3389", u"admin", u"pw", u"3", u"1400", u"900", u"host:3389", u"admin"},
        {"row 4", u"host", u"3389", u"admin", u"pw", u"4", u"800", u"600", u"host:3389", u"admin"},
        {"empty resolution", u"h", u"1", u"a", u"", u"", u"1366", u"705", u"h:1", u"a"},
        {"above the table", u"h", u"1", u"a", u"", u"5", u"1366", u"705", u"h:1", u"a"},
        {"leading space", u"h", u"1", u"a", u"", u" 1", u"1366", u"705", u"h:1", u"a"},
        {"address with a port", u"10.0.0.5:3390", u"3389", u"a", u"", u"1", u"1024", u"768",
         u"10.0.0.5:3390:3389", u"a"},
        {"empty account and address", u"", u"3389", u"", u"", u"1", u"1024", u"768", u":3389", u""},
        {"values as they are", u" 主机 ", u" 3390", u"域\\用户 ", u"密码 \"x\"", u"4", u"800",
         u"600", u" 主机 : 3390", u"域\\用户 "},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::u16string text =
            BuildRdpProfile(c.Address, c.Port, c.Account, c.Password, c.Resolution);
        // The 43 newlines separate 44 lines. The last line, the password, has none after it.
        EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 43);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), u'\n');
        const std::vector<std::u16string> lines = Lines(text);
        // Must be an ASSERT, because the checks below index up to lines[43] and would read past
        // the end of a shorter result.
        ASSERT_EQ(lines.size(), 44u);
        for (std::size_t i = 0; i < 39; ++i)
            EXPECT_EQ(lines[i], ExpectedFixedLines[i]) << "line " << i + 1;
        EXPECT_EQ(lines[39], u"desktopwidth:i:" + c.Width);
        EXPECT_EQ(lines[40], u"desktopheight:i:" + c.Height);
        EXPECT_EQ(lines[41], u"full address:s:" + c.FullAddress);
        EXPECT_EQ(lines[42], u"username:s:" + c.UserName);
        const std::u16string prefix = u"password 51:b:";
        ASSERT_EQ(lines[43].substr(0, prefix.size()), prefix);
        std::u16string opened;
        // The protected text differs from build to build, so it cannot be compared with a
        // constant. It is opened again and the plain password compared, including the empty one.
        ASSERT_TRUE(UnprotectPassword(lines[43].substr(prefix.size()), opened));
        EXPECT_EQ(opened, c.Password);
    }
}

TEST(BuildRdpProfile, RowZeroTakesTheScreenAtTheMomentOfBuilding)
{
    RecordingUserInterface ui;
    InstalledUserInterface installed(ui);
    // Changed after the interface was installed, and again between the two builds, so a size
    // remembered from installation or from the first build would fail here.
    ui.Width = 3840;
    ui.Height = 2160;
    std::vector<std::u16string> lines = Lines(BuildRdpProfile(u"h", u"1", u"a", u"", u"0"));
    EXPECT_EQ(lines[39], u"desktopwidth:i:3840");
    EXPECT_EQ(lines[40], u"desktopheight:i:2160");
    ui.Width = 800;
    ui.Height = 600;
    lines = Lines(BuildRdpProfile(u"h", u"1", u"a", u"", u"0"));
    EXPECT_EQ(lines[39], u"desktopwidth:i:800");
    EXPECT_EQ(lines[40], u"desktopheight:i:600");
}

TEST(BuildRdpProfile, EveryBuildProtectsAfresh)
{
    const std::u16string first = BuildRdpProfile(u"h", u"1", u"a", u"secret", u"1");
    const std::u16string second = BuildRdpProfile(u"h", u"1", u"a", u"secret", u"1");
    // Index 43 is the password line. Equal passwords must not give equal lines, so two profiles
    // cannot be compared as text to see whether they match.
    EXPECT_NE(Lines(first)[43], Lines(second)[43]);
    EXPECT_EQ(first.find(u"secret"), std::u16string::npos);
}

TEST(ClientParameters, PerRowAndFolderWithSpaces)
{
    const std::u16string path = u"C:\\Tools\\temprdp.rdp";
    // Row 0 carries no /w or /h; rows 1 to 4 repeat their fixed size on the command line.
    EXPECT_EQ(ClientParameters(path, 0), u"\"C:\\Tools\\temprdp.rdp\" /admin");
    EXPECT_EQ(ClientParameters(path, 1), u"\"C:\\Tools\\temprdp.rdp\" /admin /w:1024 /h:768");
    EXPECT_EQ(ClientParameters(path, 2), u"\"C:\\Tools\\temprdp.rdp\" /admin /w:1280 /h:1024");
    EXPECT_EQ(ClientParameters(path, 3), u"\"C:\\Tools\\temprdp.rdp\" /admin /w:1400 /h:900");
    EXPECT_EQ(ClientParameters(path, 4), u"\"C:\\Tools\\temprdp.rdp\" /admin /w:800 /h:600");

    const std::u16string spaced = u"/home/user/My Tools/远程 桌面/temprdp.rdp";
    // The parameters are split again with a program name in front, because the first word follows
    // quoting rules of its own. The quotes around the path must keep its spaces inside one
    // argument and then disappear.
    const std::vector<std::u16string> arguments =
        SplitCommandLine(u"\"xfreerdp\" " + ClientParameters(spaced, 1));
    const std::vector<std::u16string> expected = {u"xfreerdp", spaced, u"/admin", u"/w:1024",
                                                  u"/h:768"};
    EXPECT_EQ(arguments, expected);
}

struct SplitCase {
    std::u16string Line;
    std::vector<std::u16string> Arguments;
};

TEST(SplitCommandLine, WindowsRules)
{
    // Before a quote, each pair of backslashes gives one backslash, and an odd one left over makes
    // the quote literal. So a\\\"b, with three backslashes, becomes a\"b, while a\\"b c" becomes
    // a\b c because its quote opens a group. In """" the first quote opens, the middle two give
    // one literal quote and the last closes.
    const SplitCase cases[] = {
        {u"", {}},
        {u"prog", {u"prog"}},
        {u"\"prog\"", {u"prog"}},
        {u"\"my prog\" a", {u"my prog", u"a"}},
        {u"\"prog\" a b", {u"prog", u"a", u"b"}},
        {u"prog \t a\t\tb  ", {u"prog", u"a", u"b"}},
        // The program name: quotes group, backslashes are plain.
        {u"C:\\a\\\"b c\"\\d e", {u"C:\\a\\b c\\d", u"e"}},
        {u"\"pro\"g\" x\" y", {u"prog x", u"y"}},
        // Quotes group and vanish; an empty pair is an empty argument.
        {u"p \"a b\" c", {u"p", u"a b", u"c"}},
        {u"p a\"b c\"d", {u"p", u"ab cd"}},
        {u"p \"\" x", {u"p", u"", u"x"}},
        {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
        // Backslashes: literal unless before a quote.
        {u"p a\\b c:\\dir\\ d", {u"p", u"a\\b", u"c:\\dir\\", u"d"}},
        {u"p a\\\"b", {u"p", u"a\"b"}},
        {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
        {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},
        // "" inside quotes is one literal quote.
        {u"p \"a\"\"b\" c", {u"p", u"a\"b", u"c"}},
        {u"p \"\"\"\" x", {u"p", u"\"", u"x"}},
        // Only spaces and tabs separate.
        {u"p a\nb", {u"p", u"a\nb"}},
        {u"p 中文 \"带 空格\"", {u"p", u"中文", u"带 空格"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(SplitCommandLine(c.Line), c.Arguments) << Utf16ToUtf8(c.Line);
}

// A clock the test moves: every wait for messages lets `step` milliseconds pass and reports a
// message (or the time-out when `timeOutAfter` waits have been made).
class SteppingUserInterface : public RecordingUserInterface {
public:
    std::uint32_t Now = 0;
    std::uint32_t Step = 0;
    // Counted in waits, including the current one: 1 makes the very first wait time out. The
    // default is too large for a test to reach.
    int TimeOutAfter = 1 << 30;
    int Processed = 0;

    bool WaitForMessages(std::uint32_t milliseconds) override
    {
        // Recorded before the comparison below, which uses the number of entries as the count of
        // waits made so far.
        Waits.push_back(milliseconds);
        Now += Step;
        return static_cast<int>(Waits.size()) < TimeOutAfter;
    }
    void ProcessPendingMessages() override { ++Processed; }
};

class WaitPumpingTest : public ::testing::Test {
protected:
    // The tick source reads ui.Now on each call, so advancing the fake clock inside a wait is
    // visible to WaitPumping at once.
    WaitPumpingTest() : installed_(ui) { SetTickSource([this] { return ui.Now; }); }
    // The installed lambda holds this fixture's address, so it must be removed before the members
    // go. The destructor body runs while ui is still alive.
    ~WaitPumpingTest() override { SetTickSource(nullptr); }
    SteppingUserInterface ui;

private:
    // Declared after ui, so it is constructed after it and destroyed before it; the installation
    // never outlives the object it refers to.
    InstalledUserInterface installed_;
};

TEST_F(WaitPumpingTest, ZeroAndNegativeReturnAtOnce)
{
    // Taken as unsigned, -1 would be a wait of 4294967295 ms, so negative values have to be caught
    // before any conversion.
    for (const int milliseconds : {0, -1, -3000, INT32_MIN}) {
        WaitPumping(milliseconds);
        EXPECT_TRUE(ui.Waits.empty()) << milliseconds;
    }
}

TEST_F(WaitPumpingTest, HandlesMessagesUntilTheDeadline)
{
    struct Case {
        std::uint32_t Start;
        int Milliseconds;
        std::uint32_t Step;
        std::vector<std::uint32_t> Waits;
    };
    // Each expected wait is the time still left, not a fixed slice. From 0xFFFFFF00 a step of 300
    // wraps the clock to 44; the unsigned difference is still 300, so 700 remain. The last wait
    // asks for 100, the clock moves 300, and the loop ends past its deadline. The start at
    // 0x7FFFFF00 crosses the sign bit instead, which a signed comparison would get wrong.
    const Case cases[] = {
        {1000, 1000, 300, {1000, 700, 400, 100}},
        // The 32-bit tick count wraps during the wait.
        {0xFFFFFF00u, 1000, 300, {1000, 700, 400, 100}},
        {0xFFFFFFFFu, 3000, 1000, {3000, 2000, 1000}},
        {0x7FFFFF00u, 1000, 600, {1000, 400}},
        // Messages without time passing keep the wait going with the full time left.
        {0xFFFFFFF0u, 50, 0, {50, 50, 50, 50, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Start);
        // The interface is shared by all cases. Waits must be emptied for the time-out count as
        // well as for the comparison, since its size is what TimeOutAfter is measured against.
        ui.Waits.clear();
        ui.Processed = 0;
        ui.Now = c.Start;
        ui.Step = c.Step;
        // With a step of 0 the deadline is never reached, so the fifth wait reports a time-out to
        // end the loop.
        ui.TimeOutAfter = c.Step == 0 ? 5 : 1 << 30;
        WaitPumping(c.Milliseconds);
        EXPECT_EQ(ui.Waits, c.Waits);
        // Messages are handled after each wait that reports one, the last included. In the step 0
        // case the fifth wait times out, so five waits give four rounds of processing.
        const int expectedProcessed = static_cast<int>(c.Waits.size()) - (c.Step == 0 ? 1 : 0);
        EXPECT_EQ(ui.Processed, expectedProcessed);
    }
}

TEST_F(WaitPumpingTest, TimeOutEndsTheWaitWithoutProcessing)
{
    ui.Now = 5;
    ui.Step = 3000;
    // The first wait uses up the full 3000 ms and reports no message, so WaitPumping must return
    // without a round of processing.
    ui.TimeOutAfter = 1;
    WaitPumping(3000);
    EXPECT_EQ(ui.Waits, std::vector<std::uint32_t>{3000});
    EXPECT_EQ(ui.Processed, 0);
}

TEST(WaitPumping, SleepsOutItsTimeWithTheSystemTicks)
{
    RecordingUserInterface ui;
    ui.SleepThroughWaits = true;
    InstalledUserInterface installed(ui);
    // No fixture here, so no fake tick source is set and real time is measured. The unsigned
    // subtraction below stays right even if the tick count wraps in between.
    const std::uint32_t before = SystemTickCount();
    WaitPumping(120);
    const std::uint32_t elapsed = SystemTickCount() - before;
    EXPECT_GE(elapsed, 100u);  // a coarse tick (about 16 ms on Windows)
    // A loose upper bound, so that a busy machine does not fail the test, while a wait that hardly
    // ends still does.
    EXPECT_LT(elapsed, 2000u);
}

}  // namespace
