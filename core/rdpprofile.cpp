/*
 * Builds the text of an .rdp profile in memory as name:type:value lines and returns it; writing it
 * anywhere is left to the caller. A fixed block of settings comes first, then the lines that
 * depend on the host: desktop size, address, account and password. The size comes from the
 * resolution table, or from the user interface for row 0.
 */
#include "rdpprofile.h"

#include <string>

#include "RdpCrypt.h"
#include "hostentry.h"
#include "userinterface.h"

namespace {

// Lines 1 to 39: the settings that are the same for every host.
const char16_t* const FixedLines[] = {
    u"screen mode id:i:2",
    u"session bpp:i:32",
    u"winposstr:s:0,3,0,0,800,600",
    u"compression:i:1",
    u"keyboardhook:i:2",
    u"audiocapturemode:i:0",
    u"videoplaybackmode:i:1",
    u"connection type:i:2",
    u"displayconnectionbar:i:1",
    u"disable wallpaper:i:1",
    u"allow font smoothing:i:0",
    u"allow desktop composition:i:0",
    u"disable full window drag:i:1",
    u"disable menu anims:i:1",
    u"disable themes:i:0",
    u"disable cursor setting:i:0",
    u"bitmapcachepersistenable:i:1",
    u"audiomode:i:0",
    u"redirectprinters:i:0",
    u"redirectcomports:i:0",
    u"redirectsmartcards:i:0",
    u"redirectclipboard:i:1",
    u"redirectposdevices:i:0",
    u"redirectdirectx:i:1",
    u"drivestoredirect:s:",
    u"autoreconnection enabled:i:1",
    u"authentication level:i:2",
    u"prompt for credentials:i:0",
    u"negotiate security layer:i:1",
    u"remoteapplicationmode:i:0",
    u"alternate shell:s:",
    u"shell working directory:s:",
    u"gatewayhostname:s:",
    u"gatewayusagemethod:i:4",
    u"gatewaycredentialssource:i:4",
    u"gatewayprofileusagemethod:i:0",
    u"promptcredentialonce:i:1",
    u"use redirection server name:i:0",
    u"use multimon:i:0",
};

std::u16string Decimal(int value)
{
    // to_string yields only ASCII digits and perhaps a minus sign, so copying each char into a
    // char16_t is a correct conversion.
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string BuildRdpProfile(const std::u16string& address, const std::u16string& port,
                               const std::u16string& account, const std::u16string& password,
                               const std::u16string& resolutionIndex)
{
    const int row = ResolutionRow(resolutionIndex);
    // The row is not range-checked here: ResolutionRow must return a valid index for whatever text
    // it is given.
    int width = ResolutionTable[row].Width;
    int height = ResolutionTable[row].Height;
    // Row 0 stands for the primary screen's size, which is asked for at each call.
    if (row == 0)
        CurrentUserInterface().PrimaryScreenSize(width, height);

    std::u16string text;
    text.reserve(2048);
    for (const char16_t* line : FixedLines) {
        text += line;
        text += u'\n';
    }
    text += u"desktopwidth:i:" + Decimal(width) + u'\n';
    text += u"desktopheight:i:" + Decimal(height) + u'\n';
    text += u"full address:s:" + address + u':' + port + u'\n';
    text += u"username:s:" + account + u'\n';
    text += u"password 51:b:" + ProtectPassword(password);
    return text;
}
