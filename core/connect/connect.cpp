// Connecting to a host: the profile file, the client's parameters and the responsive wait.
// The Remote Desktop client's parts (its preparation and start, the tick count) are in
// rdpclient/launcher_*.cpp.

#include "connect.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "filesystem.h"
#include "hostentry.h"
#include "launcher.h"
#include "profilefile.h"
#include "pub.h"
#include "rdpprofile.h"
#include "unicode.h"
#include "userinterface.h"

namespace {

TickSource Ticks = SystemTickCount;

// The profile text's lines (cut at LF) as UTF-16LE with a byte-order mark, each line
// followed by CR LF, the last one included.
std::string ProfileFileBytes(const std::u16string& text)
{
    std::string bytes;
    bytes.reserve(2 + 2 * (text.size() + 64));
    const auto put = [&bytes](char16_t unit) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    };
    put(0xFEFF);
    for (const char16_t unit : text) {
        if (unit == u'\n')
            put(u'\r');
        put(unit);
    }
    put(u'\r');
    put(u'\n');
    return bytes;
}

// Removes the profile file on every way out of a connect, an exception included.
class ProfileRemoval {
public:
    explicit ProfileRemoval(std::u16string path) : path_(std::move(path)) {}
    ~ProfileRemoval() { RemoveFile(path_); }
    ProfileRemoval(const ProfileRemoval&) = delete;
    ProfileRemoval& operator=(const ProfileRemoval&) = delete;

private:
    std::u16string path_;
};

// The text between the double quotes of a quoted argument, such that the command-line splitting
// rules read it back unchanged: a double quote is escaped with a backslash, and backslashes are
// doubled where they come before a quote (an escaped one, or the closing one). A text without
// double quotes and without a trailing backslash - every Windows path to a file - stays as it is.
std::u16string QuotedArgumentText(const std::u16string& text)
{
    std::u16string quoted;
    std::size_t backslashes = 0;
    for (const char16_t unit : text) {
        if (unit == u'\\') {
            ++backslashes;
            quoted += unit;
            continue;
        }
        if (unit == u'"') {
            quoted.append(backslashes + 1, u'\\');
        }
        backslashes = 0;
        quoted += unit;
    }
    quoted.append(backslashes, u'\\');
    return quoted;
}

}  // namespace

std::u16string ClientParameters(const std::u16string& profilePath, int resolutionRow)
{
    std::u16string parameters = u"\"" + QuotedArgumentText(profilePath) + u"\" /admin";
    if (resolutionRow >= 1 && resolutionRow <= 4) {
        parameters += u' ';
        parameters += ResolutionTable[resolutionRow].Switches;
    }
    return parameters;
}

void ConnectHost(const std::u16string& address, const std::u16string& port,
                 const std::u16string& account, const std::u16string& password,
                 const std::u16string& resolutionIndex)
{
    ClientConnect connect;
    connect.Host.Address = address;
    connect.Host.Port = port;
    connect.Host.Account = account;
    connect.Host.Password = password;
    connect.Host.ResolutionIndex = resolutionIndex;
    connect.ClientPassword = password;
    ConnectClient(connect);
}

void ConnectClient(ClientConnect& connect)
{
    if (!PrepareClientConnect(connect))
        return;
    const int row = ResolutionRow(connect.Host.ResolutionIndex);
    std::u16string profilePath;
    bool written = false;
    try {
        // Beside the program, where the catalogue is.
        written = CreateProfileFile(
            AppPath,
            ProfileFileBytes(ClientProfileText(BuildRdpProfile(connect.Host.Address, connect.Host.Port,
                                                               connect.Host.Account, connect.Host.Password,
                                                               connect.Host.ResolutionIndex),
                                               row)),
            profilePath);
    } catch (...) {
        written = false;  // building or encoding failed (out of memory): reported below
    }

    if (!written) {
        CurrentUserInterface().ShowMessage(u"保存临时RDP配置失败");
        return;
    }
    const ProfileRemoval removal(profilePath);
    // A client that ends asking for another try (a typed password, a certificate now remembered)
    // hands its connect back here, and it is made as a new one.
    StartClient(connect,
                ClientParameters(ClientProfilePath(profilePath), row) + ClientExtraParameters(connect, row),
                [](ClientConnect& again) { ConnectClient(again); });
    WaitPumping(3000);
}

void WaitPumping(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    UserInterface& ui = CurrentUserInterface();
    // Differences of the 32-bit tick count are taken modulo 2^32, so the deadline holds
    // across the counter's wrap-around.
    const std::uint32_t deadline = Ticks() + static_cast<std::uint32_t>(milliseconds);
    std::int32_t left = milliseconds;
    while (left > 0) {
        if (!ui.WaitForMessages(static_cast<std::uint32_t>(left)))
            break;
        ui.ProcessPendingMessages();
        left = static_cast<std::int32_t>(deadline - Ticks());
    }
}

void SetTickSource(TickSource ticks)
{
    Ticks = ticks ? std::move(ticks) : TickSource(SystemTickCount);
}
