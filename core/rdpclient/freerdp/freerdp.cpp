#include "freerdp.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>

#include <sys/stat.h>
#include <sys/wait.h>

#include <sodium.h>

#include "filesystem.h"
#include "hostentry.h"
#include "process_posix.h"
#include "unicode.h"

namespace {

std::u16string Text(std::string_view utf8)
{
    return Utf8ToUtf16(utf8);
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> Lines(std::string_view output)
{
    std::vector<std::string_view> lines;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        lines.push_back(output.substr(0, end));
        if (end == std::string_view::npos)
            break;
        output.remove_prefix(end + 1);
    }
    return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// "host:port" as the client prints it before " (" or " has changed"; the port follows the last
// colon, so an IPv6 address keeps its own.
void ReadHostAndPort(std::string_view hostAndPort, ServerCertificate& certificate)
{
    const std::size_t colon = hostAndPort.rfind(':');
    if (colon == std::string_view::npos) {
        certificate.Host = Text(hostAndPort);
        return;
    }
    certificate.Host = Text(hostAndPort.substr(0, colon));
    certificate.Port = Text(hostAndPort.substr(colon + 1));
}

// The certificate details the client prints on its standard output when it refuses a server's
// certificate. An unknown one:
//   Certificate details for 127.0.0.1:3389 (RDP-Server):
//   <tab>Subject:     CN = vm
//   <tab>Issuer:      CN = vm
//   <tab>Thumbprint:  3d:87:...
// A changed one: "!!!Certificate for 127.0.0.1:3389 (RDP-Server) has changed!!!", then
// "New Certificate details:" and "Old Certificate details:", each with the same three lines.
struct PrintedCertificates {
    bool Unknown = false;
    bool Changed = false;
    ServerCertificate Presented;
    ServerCertificate Remembered;
};

PrintedCertificates ReadPrintedCertificates(std::string_view output)
{
    PrintedCertificates printed;
    ServerCertificate* current = nullptr;
    for (const std::string_view rawLine : Lines(output)) {
        std::string_view line = Trim(rawLine);
        // The client's "Password: " prompt can share a line with what follows it.
        if (StartsWith(line, "Password: "))
            line = Trim(line.substr(10));
        if (StartsWith(line, "Certificate details for ")) {
            std::string_view rest = line.substr(24);
            rest = rest.substr(0, rest.find(" ("));
            printed = PrintedCertificates{};
            printed.Unknown = true;
            ReadHostAndPort(rest, printed.Presented);
            current = &printed.Presented;
        } else if (StartsWith(line, "!!!Certificate for ") && Contains(line, " has changed")) {
            std::string_view rest = line.substr(19);
            rest = rest.substr(0, rest.find(" ("));
            printed = PrintedCertificates{};
            printed.Changed = true;
            ReadHostAndPort(rest, printed.Presented);
            printed.Remembered.Host = printed.Presented.Host;
            printed.Remembered.Port = printed.Presented.Port;
            current = nullptr;
        } else if (printed.Changed && line == "New Certificate details:") {
            current = &printed.Presented;
        } else if (printed.Changed && line == "Old Certificate details:") {
            current = &printed.Remembered;
        } else if (current && StartsWith(line, "Subject:")) {
            current->Subject = Text(Trim(line.substr(8)));
        } else if (current && StartsWith(line, "Issuer:")) {
            current->Issuer = Text(Trim(line.substr(7)));
        } else if (current && StartsWith(line, "Thumbprint:")) {
            current->Fingerprint = Text(Trim(line.substr(11)));
        } else if (!StartsWith(line, "Common Name:") && !StartsWith(line, "Valid ")) {
            current = nullptr;  // the end of a block of details
        }
    }
    return printed;
}

bool IsFingerprint(const std::u16string& text)
{
    // 32 pairs of hex digits joined by ":".
    if (text.size() != 32 * 3 - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                         (c >= u'A' && c <= u'F');
        if (i % 3 == 2 ? c != u':' : !hex)
            return false;
    }
    return true;
}

// The connection got as far as the server's TLS layer or its logon: the client logged the
// certificate check or the start of network level authentication.
bool ReachedLogon(std::string_view output)
{
    return Contains(output, "[com.freerdp.crypto]") || Contains(output, "[com.winpr.sspi") ||
           Contains(output, "[com.freerdp.core.nla]");
}

struct ExitReason {
    int Code;
    bool SessionEnded;  // the session existed and the server ended it
    bool SaysLittle;    // add the client's own last error
    const char16_t* Text;
};

// What the client's exit codes mean for the user (the X11 client's exit status, the same in
// FreeRDP 2 and 3).
const ExitReason ExitReasons[] = {
    {3, true, false, u"服务器因会话空闲时间已到而结束了会话。"},
    {4, true, false, u"服务器因登录时间已到而结束了会话。"},
    {5, true, false, u"另一个连接接管了该会话。"},
    {6, true, false, u"服务器内存不足。"},
    {7, false, false, u"服务器拒绝了连接。"},
    {8, false, false, u"服务器拒绝了连接（FIPS 安全策略）。"},
    {9, false, false, u"该帐号没有远程登录的权限。"},
    {128, false, true, u"远程桌面客户端无法读取连接配置。"},
    {129, false, false, u"远程桌面客户端内存不足。"},
    {130, false, true, u"远程桌面协议出错。"},
    {131, false, true, u"连接失败。"},
    {133, false, true, u"安全协商失败，服务器可能要求或不支持网络级别身份验证。"},
    {135, false, false, u"该帐号已被锁定。"},
    {136, false, true, u"远程桌面客户端无法开始连接。"},
    {137, false, true, u"远程桌面客户端无法完成连接。"},
    {138, false, true, u"连接失败。"},
    {139, false, false, u"无法解析主机名。"},
    {140, false, false, u"找不到该主机名。"},
    {141, false, true, u"无法访问该主机，请检查地址和端口。"},
    {142, false, true, u"远程桌面协议无法启动。"},
    {143, false, true, u"无法建立安全连接（TLS）。"},
    {144, false, false, u"权限不足。"},
    {147, false, true, u"无法访问该主机，或连接在建立过程中中断。"},
    {148, false, false, u"该帐号的密码已过期，请先在该计算机上更改密码。"},
    {149, false, false, u"该帐号必须先更改密码，请先在该计算机上更改密码。"},
    {150, false, false, u"无法访问 Kerberos 服务器。"},
    {151, false, false, u"该帐号已被禁用。"},
    {152, false, false, u"该帐号的密码已过期，请先在该计算机上更改密码。"},
    {153, false, false, u"此客户端的凭据已被吊销。"},
    {155, false, false, u"访问被拒绝。"},
    {156, false, false, u"该帐号受到限制，无法登录。"},
    {157, false, false, u"该帐号已过期。"},
    {158, false, false, u"该帐号未被授予此类登录的权限。"},
    {160, false, false, u"远程计算机仍在启动，请稍后再试。"},
};

// Exit codes that say the credentials did not work, and the reason the prompt gives.
const char16_t* CredentialsReason(int code)
{
    switch (code) {
    case 10:
        return u"远程计算机要求重新输入密码。";
    case 132:
    case 134:
    case 154:
        return u"用户名或密码不正确。";
    case 159:
        return u"远程计算机需要密码。";
    default:
        return nullptr;
    }
}

}  // namespace

std::string LastClientError(const std::string& output)
{
    std::string_view chosen;
    std::string_view lastError;
    for (const std::string_view line : Lines(output)) {
        if (!Contains(line, "[ERROR]"))
            continue;
        const std::size_t dash = line.find("] - ");
        std::string_view message = dash == std::string_view::npos ? line : line.substr(dash + 4);
        // FreeRDP 3 puts the function's name in brackets before the message.
        if (StartsWith(message, "[")) {
            const std::size_t close = message.find("]: ");
            if (close != std::string_view::npos)
                message = message.substr(close + 3);
        }
        message = Trim(message);
        if (message.empty())
            continue;
        lastError = message;
        const std::size_t code = message.find("ERRCONNECT_");
        if (code != std::string_view::npos)
            chosen = message.substr(code);
    }
    return std::string(chosen.empty() ? lastError : chosen);
}

namespace {

// The end of a client that a signal stopped.
ClientEnd SignalledEnd(int signal, const std::u16string& host)
{
    ClientEnd end;
    // Ended from outside (the session's log-out, a kill): nothing went wrong here.
    if (signal == SIGTERM || signal == SIGKILL || signal == SIGHUP || signal == SIGINT)
        return end;
    end.What = ClientEnd::Kind::Failure;
    end.Message = u"与远程计算机 " + host + u" 的连接意外结束：远程桌面客户端异常终止（信号 " +
                  Text(std::to_string(signal)) + u"）。";
    return end;
}

// True when the client refused a certificate it printed; `end` then says which.
bool ReadCertificateEnd(const std::string& output, ClientEnd& end)
{
    const PrintedCertificates printed = ReadPrintedCertificates(output);
    if (!IsFingerprint(printed.Presented.Fingerprint) || !(printed.Changed || printed.Unknown))
        return false;
    end.What = printed.Changed ? ClientEnd::Kind::ChangedCertificate : ClientEnd::Kind::UnknownCertificate;
    end.Presented = printed.Presented;
    if (printed.Changed)
        end.Remembered = printed.Remembered;
    return true;
}

// Whether the client ended without anything to tell: closed, disconnected or logged off by
// the user or the server, cancelled, or ended from outside.
bool EndedQuietly(int code, const std::string& output)
{
    // FreeRDP 2 catches the signals that end it from outside and exits with its last error
    // (143 for SIGTERM), after a backtrace.
    for (const char* ended : {"Caught signal 'Terminated'", "Caught signal 'Hangup'", "Caught signal 'Interrupt'"})
        if (output.find(ended) != std::string::npos)
            return true;
    return code == 0 || code == 1 || code == 2 || code == 11 || code == 12 || code == 145;
}

// The message for a connection that failed with `code`, with the client's own last error
// where the code alone says little.
std::u16string FailureMessage(int code, const std::string& output, const std::u16string& host)
{
    const std::u16string cannotConnect = u"无法连接到远程计算机 " + host + u"。\n";
    const ExitReason* known = nullptr;
    for (const ExitReason& reason : ExitReasons)
        if (reason.Code == code)
            known = &reason;
    std::u16string message;
    std::u16string detail;
    if (known) {
        message = known->SessionEnded ? u"与远程计算机 " + host + u" 的会话已结束：\n" + known->Text
                                      : cannotConnect + known->Text;
        if (known->SaysLittle)
            detail = Text(LastClientError(output));
    } else if (code >= 16 && code <= 26) {
        message = cannotConnect + u"远程桌面授权出现问题（代码 " + Text(std::to_string(code)) + u"）。";
    } else if (code >= 32 && code <= 127) {
        message = cannotConnect + u"远程计算机报告了协议错误（代码 " + Text(std::to_string(code)) + u"）。";
        detail = Text(LastClientError(output));
    } else {
        message = cannotConnect + u"远程桌面客户端以代码 " + Text(std::to_string(code)) + u" 结束。";
        detail = Text(LastClientError(output));
    }
    if (!detail.empty())
        message += u"\n\n客户端信息：" + detail;
    return message;
}

}  // namespace

ClientEnd ReadClientEnd(int waitStatus, const std::string& output, const std::u16string& host)
{
    if (WIFSIGNALED(waitStatus))
        return SignalledEnd(WTERMSIG(waitStatus), host);
    const int code = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 255;

    ClientEnd end;
    if (ReadCertificateEnd(output, end) || EndedQuietly(code, output))
        return end;
    if (const char16_t* reason = CredentialsReason(code)) {
        end.What = ClientEnd::Kind::CredentialsRefused;
        end.Message = reason;
        return end;
    }
    // A server that checks the password during network level authentication and drops the
    // connection when it is wrong (FreeRDP's own server, xrdp) gives only "the connection
    // broke"; a Windows server says which credentials failed (the codes above).
    if (code == 147 && ReachedLogon(output)) {
        end.What = ClientEnd::Kind::CredentialsRefused;
        end.Message = u"远程计算机在登录时断开了连接，密码可能不正确。";
        return end;
    }
    end.What = ClientEnd::Kind::Failure;
    end.Message = FailureMessage(code, output, host);
    return end;
}

bool FindFreeRdpClient(FreeRdpClient& client, int* error)
{
    static const FreeRdpClient Clients[] = {{"xfreerdp3", 3}, {"xfreerdp", 2}};
    int failure = ENOENT;
    for (const FreeRdpClient& candidate : Clients) {
        int why = ENOENT;
        if (!FindProgram(candidate.Program, &why).empty()) {
            client = candidate;
            return true;
        }
        if (why != ENOENT && failure == ENOENT) {
            failure = why;
            client = candidate;
        }
    }
    if (error)
        *error = failure;
    return false;
}

std::u16string FreeRdpPackage()
{
    // Debian 12 and older carry FreeRDP 2 in their main archive; Debian 13 and later, and
    // every other distribution with FreeRDP 3, the freerdp3 packages.
    std::ifstream release("/etc/os-release");
    std::string line;
    std::string id;
    int version = 0;
    while (std::getline(release, line)) {
        std::string_view value = line;
        const std::size_t equals = value.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = value.substr(0, equals);
        value = value.substr(equals + 1);
        if (!value.empty() && value.front() == '"')
            value = value.substr(1, value.size() >= 2 ? value.size() - 2 : 0);
        if (key == "ID")
            id = value;
        else if (key == "VERSION_ID")
            version = std::atoi(std::string(value).c_str());
    }
    if (id == "debian" && version > 0 && version <= 12)
        return u"freerdp2-x11";
    return u"freerdp3-x11";
}

std::u16string FreeRdpSwitches(int resolutionRow, int roomWidth, int roomHeight)
{
    // The password comes on standard input. No certificate switch: the client checks the
    // server's certificate against its own store and refuses (printing the details) what it
    // does not know, so that the user is asked.
    std::u16string switches = u" /from-stdin:force";
    // A server that resizes its desktop to its own screen after the connect (FreeRDP's shadow
    // servers do) would resize the row's window with it, unless the client announces that it
    // cannot follow a desktop resize; the server then keeps the size asked for. FreeRDP 2 and 3
    // take the same spelling.
    if (resolutionRow >= 1 && resolutionRow <= 4) {
        switches += u" /tune:FreeRDP_DesktopResize:FALSE";
        // A window larger than the room the desktop leaves would hang below the screen's edge
        // (a 1024x768 row on a 1280x800 screen under GNOME: the remote taskbar out of reach),
        // and neither client can scroll its window. Both scale the desktop to a window of the
        // size given with /smart-sizing, while the server still gets /w and /h; the window stays
        // resizable and the picture follows it.
        const ResolutionChoice& row = ResolutionTable[static_cast<std::size_t>(resolutionRow)];
        if (roomWidth > 0 && roomHeight > 0 && (row.Width > roomWidth || row.Height > roomHeight)) {
            // The largest window of the row's shape that fits, in whole pixels.
            int width = roomWidth;
            int height = static_cast<int>(static_cast<long long>(row.Height) * roomWidth / row.Width);
            if (height > roomHeight) {
                height = roomHeight;
                width = static_cast<int>(static_cast<long long>(row.Width) * roomHeight / row.Height);
            }
            switches += u" /smart-sizing:" + Text(std::to_string(width)) + u"x" +
                        Text(std::to_string(height));
        }
    }
    return switches;
}

std::u16string FreeRdpProfile(std::u16string profile, int resolutionRow)
{
    // The client asks the window manager for the full-screen state whenever the profile says
    // "screen mode id:i:2", whatever /w, /h or its own settings say, and every window manager
    // grants it. Rows 1-4 are a window of the row's size, as mstsc gives for its /w and /h.
    static const std::u16string FullScreen = u"screen mode id:i:2";
    if (resolutionRow >= 1 && resolutionRow <= 4 && profile.compare(0, FullScreen.size(), FullScreen) == 0)
        profile[FullScreen.size() - 1] = u'1';
    return profile;
}

std::string KnownHostsLine(const ServerCertificate& certificate)
{
    const auto base64 = [](const std::string& bytes) {
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1);  // the terminating zero
        return out;
    };
    return Utf16ToUtf8(certificate.Host) + " " + Utf16ToUtf8(certificate.Port) + " " +
           Utf16ToUtf8(certificate.Fingerprint) + " " + base64(Utf16ToUtf8(certificate.Subject)) +
           " " + base64(Utf16ToUtf8(certificate.Issuer));
}

namespace {

// $XDG_CONFIG_HOME/freerdp, or ~/.config/freerdp, created (owner only, every missing folder, as
// the client makes it) when missing.
std::string FreeRdpConfigFolder()
{
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return {};
    const std::string folder = base + "/freerdp";
    MakeFolders(folder);
    return folder;
}

}  // namespace

bool RememberCertificate(const FreeRdpClient& client, const ServerCertificate& certificate,
                         const std::string& pem)
{
    const std::string folder = FreeRdpConfigFolder();
    if (folder.empty() || certificate.Host.empty() || certificate.Port.empty())
        return false;
    // The store holds every certificate the user accepted, here and in the client itself: it is
    // written as the catalogue is (a temporary file beside it, flushed, renamed over it, through
    // a link to where the link points), so a crash or a full disk leaves it as it was.
    try {
        if (client.Major >= 3) {
            if (pem.empty())
                return false;
            const std::string servers = folder + "/server";
            ::mkdir(servers.c_str(), 0700);
            std::string name = Utf16ToUtf8(certificate.Host) + "_" + Utf16ToUtf8(certificate.Port) + ".pem";
            // The host comes from the server's own text: it must stay one file name in that folder.
            for (char& c : name)
                if (c == '/')
                    c = '_';
            if (name[0] == '.')
                return false;
            ReplaceFile(PathFromNative(servers + "/" + name), pem);
            return true;
        }
        // One more line in known_hosts2, after what the file holds at this moment: a client
        // running meanwhile may have added lines of its own.
        const std::u16string knownHosts = PathFromNative(folder + "/known_hosts2");
        std::string lines;
        if (KindOfFile(knownHosts) == FileKind::Regular)
            lines = ReadWholeFile(knownHosts);
        if (!lines.empty() && lines.back() != '\n')
            lines += '\n';
        ReplaceFile(knownHosts, lines + KnownHostsLine(certificate) + "\n");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
