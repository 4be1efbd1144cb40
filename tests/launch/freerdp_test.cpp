// What the Linux client's end tells the user, read from what FreeRDP 2 and 3 really printed
// against the loopback server (tests/launch/clientoutput), and its certificate store's form.

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "freerdp.h"
#include "unicode.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;

int Exited(int code)
{
    return (code & 0xFF) << 8;
}

std::string Output(const std::string& name)
{
    const std::string text = ReadBytes(fs::path(CLIENT_OUTPUT_FOLDER) / (name + ".txt"));
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

const std::u16string Host = u"127.0.0.1:45123";
const std::u16string Fingerprint =
    u"3d:87:70:4d:ed:bf:8d:4e:ac:20:b6:97:9a:d7:86:ab:b4:15:e1:dc:25:24:07:97:73:57:a3:f5:e5:e3:3a:68";

TEST(ClientEnd, RealOutputsOfBothClients)
{
    using Kind = ClientEnd::Kind;
    struct Case {
        const char* Fixture;
        int Code;
        Kind Expected;
        const char16_t* InMessage;  // a part of the message, nullptr for none
    };
    const Case cases[] = {
        // A closed port and a server that accepts and hangs up: both "transport failed"
        // before any TLS, so the host could not be reached.
        {"freerdp2-closed", 147, Kind::Failure, u"ERRCONNECT_CONNECT_TRANSPORT_FAILED"},
        {"freerdp3-closed", 147, Kind::Failure, u"ERRCONNECT_CONNECT_TRANSPORT_FAILED"},
        {"freerdp2-closer", 147, Kind::Failure, u"无法访问该主机"},
        {"freerdp3-closer", 147, Kind::Failure, u"无法访问该主机"},
        // The loopback server drops the connection during logon for a wrong password.
        {"freerdp2-wrong", 147, Kind::CredentialsRefused, u"密码可能不正确"},
        {"freerdp3-wrong", 147, Kind::CredentialsRefused, u"密码可能不正确"},
        {"freerdp2-dns", 140, Kind::Failure, u"找不到该主机名"},
        {"freerdp3-dns", 140, Kind::Failure, u"找不到该主机名"},
        {"freerdp2-unknown", 143, Kind::UnknownCertificate, nullptr},
        {"freerdp3-unknown", 143, Kind::UnknownCertificate, nullptr},
        {"freerdp2-changed", 143, Kind::ChangedCertificate, nullptr},
        {"freerdp3-changed", 143, Kind::ChangedCertificate, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fixture);
        const ClientEnd end = ReadClientEnd(Exited(c.Code), Output(c.Fixture), Host);
        EXPECT_EQ(static_cast<int>(end.What), static_cast<int>(c.Expected));
        if (c.Expected == Kind::Failure) {
            EXPECT_EQ(end.Message.find(u"无法连接到远程计算机 127.0.0.1:45123。"), 0u)
                << Utf16ToUtf8(end.Message);
        }
        if (c.InMessage) {
            EXPECT_NE(end.Message.find(c.InMessage), std::u16string::npos) << Utf16ToUtf8(end.Message);
        }
        if (c.Expected == Kind::UnknownCertificate || c.Expected == Kind::ChangedCertificate) {
            EXPECT_EQ(end.Presented.Host, u"127.0.0.1");
            EXPECT_EQ(end.Presented.Port, u"45123");
            EXPECT_EQ(end.Presented.Subject, u"CN = vm");
            EXPECT_EQ(end.Presented.Issuer, u"CN = vm");
            EXPECT_EQ(end.Presented.Fingerprint, Fingerprint);
        }
        if (c.Expected == Kind::ChangedCertificate) {
            EXPECT_EQ(end.Remembered.Port, u"45123");
            EXPECT_NE(end.Remembered.Fingerprint, Fingerprint);
            EXPECT_EQ(end.Remembered.Fingerprint.size(), Fingerprint.size());
        }
    }
}

TEST(ClientEnd, ExitStatusWithoutWords)
{
    using Kind = ClientEnd::Kind;
    struct Case {
        int Status;
        Kind Expected;
        const char16_t* InMessage;
    };
    const Case cases[] = {
        // Ended by the user or the server: nothing to say.
        {Exited(0), Kind::Quiet, nullptr},
        {Exited(1), Kind::Quiet, nullptr},
        {Exited(2), Kind::Quiet, nullptr},
        {Exited(11), Kind::Quiet, nullptr},
        {Exited(145), Kind::Quiet, nullptr},
        {SIGTERM, Kind::Quiet, nullptr},
        {SIGKILL, Kind::Quiet, nullptr},
        // What a Windows server says of credentials.
        {Exited(132), Kind::CredentialsRefused, u"用户名或密码不正确"},
        {Exited(134), Kind::CredentialsRefused, u"用户名或密码不正确"},
        {Exited(154), Kind::CredentialsRefused, u"用户名或密码不正确"},
        {Exited(10), Kind::CredentialsRefused, u"重新输入密码"},
        {Exited(159), Kind::CredentialsRefused, u"需要密码"},
        // Failures, each naming the host.
        {Exited(141), Kind::Failure, u"无法访问该主机"},
        {Exited(135), Kind::Failure, u"已被锁定"},
        {Exited(148), Kind::Failure, u"密码已过期"},
        {Exited(3), Kind::Failure, u"会话已结束"},
        {Exited(20), Kind::Failure, u"授权"},
        {Exited(40), Kind::Failure, u"协议错误（代码 40）"},
        {Exited(200), Kind::Failure, u"以代码 200 结束"},
        {SIGSEGV, Kind::Failure, u"异常终止"},
        // A client that printed nothing about a certificate and failed TLS.
        {Exited(143), Kind::Failure, u"TLS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Status);
        const ClientEnd end = ReadClientEnd(c.Status, "", u"10.0.0.5:3390");
        EXPECT_EQ(static_cast<int>(end.What), static_cast<int>(c.Expected));
        if (c.InMessage) {
            EXPECT_NE(end.Message.find(c.InMessage), std::u16string::npos) << Utf16ToUtf8(end.Message);
        }
        if (c.Expected == Kind::Failure) {
            EXPECT_NE(end.Message.find(u"10.0.0.5:3390"), std::u16string::npos);
        }
    }
}

TEST(ClientEnd, FreeRdp2EndedFromOutsideIsQuiet)
{
    // FreeRDP 2 turns SIGTERM into its last error code (143 while connecting) after a backtrace.
    const std::string output =
        "[05:34:25:667] [10503:10503] [ERROR][com.freerdp.utils] - Caught signal 'Terminated' [15]\n"
        "[05:34:25:668] [10503:10503] [ERROR][com.freerdp.utils] - 0: /lib/x86_64-linux-gnu/libwinpr2.so.2(+0x5637e)\n";
    EXPECT_EQ(static_cast<int>(ReadClientEnd(Exited(143), output, Host).What),
              static_cast<int>(ClientEnd::Kind::Quiet));
}

TEST(ClientEnd, LastErrorLine)
{
    EXPECT_EQ(LastClientError(Output("freerdp3-dns")), "ERRCONNECT_DNS_NAME_NOT_FOUND [0x00020005]");
    EXPECT_EQ(LastClientError(Output("freerdp2-closer")),
              "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]");
    EXPECT_EQ(LastClientError("[t] [1:2] [ERROR][com.freerdp.core] - [f]: something broke\n"
                              "[t] [1:2] [WARN][com.freerdp.core] - later warning\n"),
              "something broke");
    EXPECT_EQ(LastClientError("no log lines at all\n"), "");
    // Text the client printed in a certificate block, or half a block, is no certificate.
    const ClientEnd half = ReadClientEnd(Exited(143), "Certificate details for h:1 (x):\n\tSubject: a\n", u"h:1");
    EXPECT_EQ(static_cast<int>(half.What), static_cast<int>(ClientEnd::Kind::Failure));
}

TEST(ClientEnd, KnownHostsLineIsFreeRdp2sOwn)
{
    // The line FreeRDP 2 itself wrote for the loopback server with /cert:tofu.
    ServerCertificate certificate{u"127.0.0.1", u"45123", u"CN = vm", u"CN = vm", Fingerprint};
    EXPECT_EQ(KnownHostsLine(certificate),
              "127.0.0.1 45123 " + Utf16ToUtf8(Fingerprint) + " Q04gPSB2bQ== Q04gPSB2bQ==");
    certificate.Subject = u"CN = 服务器, O = a";
    certificate.Issuer = u"ab";
    EXPECT_EQ(KnownHostsLine(certificate).substr(16 + Fingerprint.size() + 1),
              "Q04gPSDmnI3liqHlmagsIE8gPSBh YWI=");
}

TEST(ClientEnd, SwitchesPerRow)
{
    // The same for FreeRDP 2 and 3.
    EXPECT_EQ(FreeRdpSwitches(0), u" /from-stdin:force");
    EXPECT_EQ(FreeRdpSwitches(4), u" /from-stdin:force /tune:FreeRDP_DesktopResize:FALSE");
    EXPECT_EQ(FreeRdpSwitches(4).find(u"/cert"), std::u16string::npos)
        << "no certificate is trusted without the user";
}

// A row larger than the room the screen has for a session window is scaled down into the
// largest window of its shape that fits; the server still gets the row's size (/w, /h).
TEST(ClientEnd, RowLargerThanTheRoomIsScaledIntoAWindowThatFits)
{
    struct Case {
        int Row, RoomWidth, RoomHeight;
        const char16_t* Added;  // after the desktop-resize switch
    } const cases[] = {
        {1, 0, 0, u""},                               // room unknown: as before
        {1, 1024, 768, u""},                          // exactly fits
        {1, 1280, 731, u" /smart-sizing:974x731"},    // GNOME, 1280x800: top bar and title bar
        {1, 1280, 769, u""},                          // KDE, 1280x800 with its panel at the side
        {2, 1280, 731, u" /smart-sizing:913x731"},    // 1280x1024 is 5:4
        {4, 1280, 731, u""},                          // 800x600 fits
        {1, 900, 2000, u" /smart-sizing:900x675"},    // too narrow: the width decides
        {3, 1280, 800, u" /smart-sizing:1244x800"},   // 1400x900 on a whole 1280x800 screen
        {0, 640, 480, u""},                           // full screen: the client takes the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Row);
        SCOPED_TRACE(c.RoomHeight);
        EXPECT_EQ(FreeRdpSwitches(c.Row, c.RoomWidth, c.RoomHeight),
                  FreeRdpSwitches(c.Row) + c.Added);
    }
}

TEST(ClientEnd, ProfileIsAWindowForRowsOneToFour)
{
    const std::u16string profile = u"screen mode id:i:2\nsession bpp:i:32\ndesktopwidth:i:1024\n"
                                   u"full address:s:10.0.0.5:3389\npassword 51:b:0A1B";
    for (int row = 0; row <= 4; ++row) {
        SCOPED_TRACE(row);
        const std::u16string written = FreeRdpProfile(profile, row);
        EXPECT_EQ(written.substr(0, 19), row == 0 ? u"screen mode id:i:2\n" : u"screen mode id:i:1\n");
        EXPECT_EQ(written.substr(19), profile.substr(19)) << "every other line stays";
    }
    EXPECT_EQ(FreeRdpProfile(u"", 1), u"");
}

}  // namespace
