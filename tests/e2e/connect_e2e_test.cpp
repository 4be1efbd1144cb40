// End to end: ConnectHost starts the real xfreerdp on an Xvfb of its own against the real
// freerdp-shadow-cli, which listens on 127.0.0.1 with NLA and checks the password against a
// SAM file, shadowing a second Xvfb. Every process started here is stopped by its pid.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "launchsupport.h"
#include "pub.h"
#include "unicode.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

static ::testing::Environment* const Home =
    ::testing::AddGlobalTestEnvironment(new launchtest::IsolatedHome);

namespace {

using namespace launchtest;
using namespace std::chrono_literals;

const std::string User = "operator";
const std::u16string Password = u"Pa55 wörd \"密码\"";
// ConnectHost returns after the client is ready (at most 10 s) and three seconds more.
constexpr auto LaunchBound = 13s + 1500ms;

// MD4 (RFC 1320), for the NT hash in the server's SAM file.
std::array<std::uint8_t, 16> Md4(const std::string& message)
{
    auto rotate = [](std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); };
    std::string data = message;
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    data += '\x80';
    while (data.size() % 64 != 56)
        data += '\0';
    for (int i = 0; i < 8; ++i)
        data += static_cast<char>((bits >> (8 * i)) & 0xFF);
    std::uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    for (std::size_t block = 0; block < data.size(); block += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            x[i] = 0;
            for (int j = 0; j < 4; ++j)
                x[i] |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[block + 4 * i + j])) << (8 * j);
        }
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;
        auto f = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); };
        auto g = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); };
        auto h = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
        const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* v[4] = {&a, &d, &c, &b};
            std::uint32_t& t = *v[i % 4];
            const std::uint32_t p = *v[(i + 3) % 4], q = *v[(i + 2) % 4], r = *v[(i + 1) % 4];
            t = rotate(t + f(p, q, r) + x[i], s1[i % 4]);
        }
        const int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* v[4] = {&a, &d, &c, &b};
            std::uint32_t& t = *v[i % 4];
            const std::uint32_t p = *v[(i + 3) % 4], q = *v[(i + 2) % 4], r = *v[(i + 1) % 4];
            t = rotate(t + g(p, q, r) + x[order2[i]] + 0x5a827999, s2[i % 4]);
        }
        const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t* v[4] = {&a, &d, &c, &b};
            std::uint32_t& t = *v[i % 4];
            const std::uint32_t p = *v[(i + 3) % 4], q = *v[(i + 2) % 4], r = *v[(i + 1) % 4];
            t = rotate(t + h(p, q, r) + x[order3[i]] + 0x6ed9eba1, s3[i % 4]);
        }
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    std::array<std::uint8_t, 16> digest{};
    const std::uint32_t words[4] = {a, b, c, d};
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::string NtHash(const std::u16string& password)
{
    std::string utf16le;
    for (const char16_t unit : password) {
        utf16le += static_cast<char>(unit & 0xFF);
        utf16le += static_cast<char>(unit >> 8);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : Md4(utf16le)) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// A port on 127.0.0.1 that nobody listens on at the moment.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Processes whose command line holds `needle` (the test's own profile path).
std::vector<pid_t> ProcessesWith(const std::string& needle)
{
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (pid != ::getpid() && ProcessRunning(pid) &&
            ReadFile(entry.path() / "cmdline").find(needle) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

struct ClientWindow {
    pid_t Pid = 0;
    int Width = 0;
    int Height = 0;
};

// The viewable top-level windows with _NET_WM_PID on `display` (no window manager runs there).
std::vector<ClientWindow> ViewableWindows(const std::string& display)
{
    std::vector<ClientWindow> windows;
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return windows;
    const Atom pidAtom = XInternAtom(connection, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(connection, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(connection, children[i], pidAtom, 0, 1, False, XA_CARDINAL,
                                   &type, &format, &items, &after, &value) == Success &&
                value) {
                if (items == 1)
                    windows.push_back({static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)),
                                       attributes.width, attributes.height});
                XFree(value);
            }
        }
        XFree(children);
    }
    XCloseDisplay(connection);
    return windows;
}

class ConnectEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shared_ = std::make_unique<Shared>();
    }
    static void TearDownTestSuite() { shared_.reset(); }

    // The server side: its display, its SAM file, its log, the server itself.
    struct Shared {
        Folder Work{"rdpbatch-e2e"};
        Xvfb ServerScreen{Work.Path(), "1280x1024x24"};
        Xvfb ClientScreen{Work.Path(), "1920x1080x24"};
        std::unique_ptr<ChildProcess> Server;
        int Port = 0;
        fs::path Log = Work / "server-log" / "shadow.log";

        Shared()
        {
            if (ServerScreen.Display().empty() || ClientScreen.Display().empty())
                return;
            fs::create_directories(Work / "server-home");
            fs::create_directories(Work / "server-log");
            std::ofstream(Work / "sam") << User << ":::" << NtHash(Password) << ":::\n";
            // A port can be taken between choosing and binding it: try a few.
            for (int attempt = 0; attempt < 3 && Port == 0; ++attempt) {
                const int port = FreePort();
                fs::remove(Log);
                Server = std::make_unique<ChildProcess>(
                    std::vector<std::string>{"freerdp-shadow-cli", "/bind-address:127.0.0.1",
                                             "/port:" + std::to_string(port), "/sec:nla",
                                             "/sam-file:" + (Work / "sam").string()},
                    std::map<std::string, std::string>{
                        {"DISPLAY", ServerScreen.Display()},
                        {"HOME", (Work / "server-home").string()},
                        {"XDG_CONFIG_HOME", (Work / "server-home" / ".config").string()},
                        {"WLOG_LEVEL", "DEBUG"},
                        {"WLOG_APPENDER", "FILE"},
                        {"WLOG_FILEAPPENDER_OUTPUT_FILE_PATH", (Work / "server-log").string()},
                        {"WLOG_FILEAPPENDER_OUTPUT_FILE_NAME", "shadow.log"}},
                    Work / "server-output.txt");
                const std::string listening = "Listening on [127.0.0.1]:" + std::to_string(port);
                if (WaitUntil([&] { return ReadFile(Log).find(listening) != std::string::npos || !Server->Running(); },
                              20s) &&
                    Server->Running())
                    Port = port;
            }
        }
    };

    void SetUp() override
    {
        ASSERT_FALSE(shared_->ServerScreen.Display().empty()) << "the server's Xvfb did not start";
        ASSERT_FALSE(shared_->ClientScreen.Display().empty()) << "the client's Xvfb did not start";
        ASSERT_NE(shared_->Port, 0) << "freerdp-shadow-cli did not listen; see " << shared_->Log;
        display_ = std::make_unique<ScopedEnvironment>("DISPLAY", shared_->ClientScreen.Display().c_str());
        fs::create_directories(app_ / "My Tools");
        AppPath = Utf8ToUtf16((app_ / "My Tools" / "").string());
    }
    void TearDown() override
    {
        for (const pid_t pid : ProcessesWith(ProfilePath().string()))
            EXPECT_TRUE(StopForeignProcess(pid));
        AppPath.clear();
    }

    fs::path ProfilePath() const { return app_ / "My Tools" / "temprdp.rdp"; }
    std::string ServerLog() const { return ReadFile(shared_->Log); }
    std::u16string Port() const
    {
        const std::string port = std::to_string(shared_->Port);
        return std::u16string(port.begin(), port.end());
    }
    // ConnectHost, timed.
    std::chrono::steady_clock::duration Connect(const std::u16string& port, const std::u16string& password,
                                                const std::u16string& resolution)
    {
        const auto start = Clock::now();
        ConnectHost(u"127.0.0.1", port, Utf8ToUtf16(User), password, resolution);
        return Clock::now() - start;
    }

    static std::unique_ptr<Shared> shared_;
    Folder app_{"rdpbatch-e2e-app"};

private:
    std::unique_ptr<ScopedEnvironment> display_;
};

std::unique_ptr<ConnectEndToEnd::Shared> ConnectEndToEnd::shared_;

TEST(NtHash, KnownValues)
{
    // RFC 1320's test suite, and the NT hash of "password".
    auto hex = [](const std::array<std::uint8_t, 16>& digest) {
        std::ostringstream out;
        for (const std::uint8_t byte : digest)
            out << std::hex << (byte >> 4) << (byte & 15);
        return out.str();
    };
    EXPECT_EQ(hex(Md4("")), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(hex(Md4("abc")), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(hex(Md4("12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
              "e33b4ddc9c38f2199c3e7b164fcc0536");
    EXPECT_EQ(NtHash(u"password"), "8846f7eaee8fb117ad06bdd830b7586c");
}

TEST_F(ConnectEndToEnd, RightPasswordLogsInWithTheRequestedWindow)
{
    const std::size_t activationsBefore = Occurrences(ServerLog(), "Client from 127.0.0.1 is activated");
    const auto elapsed = Connect(Port(), Password, u"1");

    EXPECT_LT(elapsed, LaunchBound);
    EXPECT_GE(elapsed, 3s) << "the three-second wait";
    EXPECT_FALSE(fs::exists(fs::symlink_status(ProfilePath()))) << "the profile is removed";

    // Returning before its bound, the launcher saw the window: it is there now. (On a machine
    // so loaded that connecting took longer than the bound, the window comes later.)
    std::vector<ClientWindow> windows = ViewableWindows(shared_->ClientScreen.Display());
    if (elapsed >= 13s - 200ms)
        WaitUntil([&] { return !(windows = ViewableWindows(shared_->ClientScreen.Display())).empty(); }, 20s);
    ASSERT_EQ(windows.size(), 1u) << "one client window on the client's display";
    // Of the row's size, though the server's screen is 1280x1024 and the client's 1920x1080.
    const ClientWindow window = windows[0];
    EXPECT_EQ(window.Width, 1024);
    EXPECT_EQ(window.Height, 768);

    // Logged in as the profile's user: the server saw the user and activated the session.
    EXPECT_TRUE(WaitUntil([&] {
        return Occurrences(ServerLog(), "Client from 127.0.0.1 is activated") > activationsBefore;
    }, 10s)) << ServerLog();
    EXPECT_NE(ServerLog().find("mstshash=" + User), std::string::npos);

    // The client's own command line: the switches, never the password.
    const std::string proc = "/proc/" + std::to_string(window.Pid);
    const std::vector<std::string> arguments = SplitAtNul(ReadFile(proc + "/cmdline"));
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "/admin"), arguments.end());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), ProfilePath().string()), arguments.end());
    const std::string plain = Utf16ToUtf8(Password);
    EXPECT_EQ(ReadFile(proc + "/cmdline").find(plain), std::string::npos);
    EXPECT_EQ(ReadFile(proc + "/cmdline").find("wörd"), std::string::npos);
    EXPECT_EQ(ReadFile(proc + "/environ").find("wörd"), std::string::npos);

    EXPECT_TRUE(StopForeignProcess(window.Pid));
}

TEST_F(ConnectEndToEnd, WrongPasswordIsRefused)
{
    const std::string before = ServerLog();
    const auto elapsed = Connect(Port(), u"not the password", u"1");

    EXPECT_LT(elapsed, LaunchBound);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ProfilePath())));
    EXPECT_TRUE(WaitUntil([&] {
        return Occurrences(ServerLog(), "client authentication failure") >
               Occurrences(before, "client authentication failure");
    }, 10s)) << ServerLog();
    EXPECT_EQ(Occurrences(ServerLog(), "is activated"), Occurrences(before, "is activated"));
    // The refused client gives up by itself and never shows a window.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(ProfilePath().string()).empty(); }, 10s));
    EXPECT_TRUE(ViewableWindows(shared_->ClientScreen.Display()).empty());
}

TEST_F(ConnectEndToEnd, ClosedPortReturnsWithinTheBound)
{
    const int closed = FreePort();
    const std::string port = std::to_string(closed);
    const auto elapsed = Connect(std::u16string(port.begin(), port.end()), Password, u"2");

    EXPECT_LT(elapsed, LaunchBound);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ProfilePath())));
    EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(ProfilePath().string()).empty(); }, 10s));
    EXPECT_TRUE(ViewableWindows(shared_->ClientScreen.Display()).empty());
}

}  // namespace
