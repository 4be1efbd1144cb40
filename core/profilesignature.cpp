/*
 * Adds a signature to a connection profile, and reads the certificate thumbprints out of a policy
 * value. SignRdpProfile drives the signing: ProfileSigningContentOf picks the settings to cover
 * and builds the exact bytes to sign, the caller's signer signs them, and SignedProfileText
 * appends the scope and the signature to the text. The scope in the message and the one in the
 * file must be the same text, so both are taken from the content's Scope. PolicyThumbprints stands
 * apart from this path.
 */
#include "profilesignature.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Key must be lower case, because StartsWithKey lowers only the line's letters. It includes the
// type, so a line with the same name but another type is not taken for the setting.
struct CoveredSetting {
    const char16_t* DisplayName;  // as the scope names it
    const char16_t* Key;          // the line's start: name and type, lower case
};

// Every setting a signature may cover, in the order the scope lists them (the order of the
// system's own signing tool, which the client expects).
const CoveredSetting CoveredSettings[] = {
    {u"Full Address", u"full address:s:"},
    {u"Alternate Full Address", u"alternate full address:s:"},
    {u"PCB", u"pcb:s:"},
    {u"Use Redirection Server Name", u"use redirection server name:i:"},
    {u"Server Port", u"server port:i:"},
    {u"Negotiate Security Layer", u"negotiate security layer:i:"},
    {u"EnableCredSspSupport", u"enablecredsspsupport:i:"},
    {u"DisableConnectionSharing", u"disableconnectionsharing:i:"},
    {u"AutoReconnection Enabled", u"autoreconnection enabled:i:"},
    {u"GatewayHostname", u"gatewayhostname:s:"},
    {u"GatewayUsageMethod", u"gatewayusagemethod:i:"},
    {u"GatewayProfileUsageMethod", u"gatewayprofileusagemethod:i:"},
    {u"GatewayCredentialsSource", u"gatewaycredentialssource:i:"},
    {u"Support URL", u"support url:s:"},
    {u"PromptCredentialOnce", u"promptcredentialonce:i:"},
    {u"Require pre-authentication", u"require pre-authentication:i:"},
    {u"Pre-authentication server address", u"pre-authentication server address:s:"},
    {u"Alternate Shell", u"alternate shell:s:"},
    {u"Shell Working Directory", u"shell working directory:s:"},
    {u"RemoteApplicationProgram", u"remoteapplicationprogram:s:"},
    {u"RemoteApplicationExpandWorkingdir", u"remoteapplicationexpandworkingdir:s:"},
    {u"RemoteApplicationMode", u"remoteapplicationmode:i:"},
    {u"RemoteApplicationGuid", u"remoteapplicationguid:s:"},
    {u"RemoteApplicationName", u"remoteapplicationname:s:"},
    {u"RemoteApplicationIcon", u"remoteapplicationicon:s:"},
    {u"RemoteApplicationFile", u"remoteapplicationfile:s:"},
    {u"RemoteApplicationFileExtensions", u"remoteapplicationfileextensions:s:"},
    {u"RemoteApplicationCmdLine", u"remoteapplicationcmdline:s:"},
    {u"RemoteApplicationExpandCmdLine", u"remoteapplicationexpandcmdline:s:"},
    {u"Prompt For Credentials", u"prompt for credentials:i:"},
    {u"Authentication Level", u"authentication level:i:"},
    {u"AudioMode", u"audiomode:i:"},
    {u"RedirectDrives", u"redirectdrives:i:"},
    {u"RedirectPrinters", u"redirectprinters:i:"},
    {u"RedirectCOMPorts", u"redirectcomports:i:"},
    {u"RedirectSmartCards", u"redirectsmartcards:i:"},
    {u"RedirectPOSDevices", u"redirectposdevices:i:"},
    {u"RedirectClipboard", u"redirectclipboard:i:"},
    {u"DevicesToRedirect", u"devicestoredirect:s:"},
    {u"DrivesToRedirect", u"drivestoredirect:s:"},
    {u"LoadBalanceInfo", u"loadbalanceinfo:s:"},
    {u"RedirectDirectX", u"redirectdirectx:i:"},
    {u"RDGIsKDCProxy", u"rdgiskdcproxy:i:"},
    {u"KDCProxyName", u"kdcproxyname:s:"},
    {u"EventLogUploadAddress", u"eventloguploadaddress:s:"},
};

// These are arrays, not pointers, because the length of this one is taken with sizeof below.
constexpr char16_t FullAddressKey[] = u"full address:s:";
constexpr char16_t AlternateFullAddressKey[] = u"alternate full address:s:";
constexpr char16_t ScopeKey[] = u"signscope:s:";
constexpr char16_t SignatureKey[] = u"signature:s:";

// Only A to Z change, whatever the locale; other units must match exactly.
char16_t AsciiLower(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Whether `line` starts with `key` (lower case), letter case aside: the client reads setting
// names in any case.
bool StartsWithKey(const std::u16string& line, const std::u16string& key)
{
    if (line.size() < key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (AsciiLower(line[i]) != key[i])
            return false;
    }
    return true;
}

// Splits at line feeds only, so a carriage return stays in its line and would become part of a
// signed value. A text ending in a line feed gives a last empty line: "a\nb\n" becomes "a", "b"
// and "".
std::vector<std::u16string> LinesOf(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(u'\n', start);
        lines.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// The one line of `lines` holding the setting `key`, in `found`. 0, 1 or 2 (for two or more).
int FindSetting(const std::vector<std::u16string>& lines, const std::u16string& key, std::u16string& found)
{
    int count = 0;
    for (const std::u16string& line : lines) {
        if (StartsWithKey(line, key)) {
            // Stops at the second match; `found` then holds the first. With no match `found` keeps
            // its old content, so callers must look at the count first.
            if (++count > 1)
                return count;
            found = line;
        }
    }
    return count;
}

// Low byte first whatever the machine's own order: "A" becomes the bytes 41 00 (hex).
void AppendUtf16Le(std::string& bytes, const std::u16string& text)
{
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
}

// Three bytes make four digits of six bits each: 01 00 01 is the group 0x010001, whose parts 0,
// 16, 0, 1 give "AQAB". The casts to unsigned char keep bytes from 0x80 up from spreading sign
// bits over the group.
std::u16string Base64(const std::string& bytes)
{
    static const char16_t Digits[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::u16string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        text += Digits[group >> 18 & 63];
        text += Digits[group >> 12 & 63];
        text += Digits[group >> 6 & 63];
        text += Digits[group & 63];
    }
    const std::size_t left = bytes.size() - i;
    // One or two bytes left over are filled with zero bits and padded to four digits: a single 01
    // gives "AQ==".
    if (left > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left == 2)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        text += Digits[group >> 18 & 63];
        text += Digits[group >> 12 & 63];
        text += left == 2 ? Digits[group >> 6 & 63] : u'=';
        text += u'=';
    }
    return text;
}

bool IsHexDigit(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

}  // namespace

// On false, `content` may be partly filled and must not be used. A profile that already has a
// scope or signature line is refused, so it never gets a second one.
bool ProfileSigningContentOf(const std::u16string& profile, ProfileSigningContent& content)
{
    std::vector<std::u16string> lines = LinesOf(profile);
    std::u16string found;
    if (FindSetting(lines, ScopeKey, found) > 0 || FindSetting(lines, SignatureKey, found) > 0)
        return false;

    content.Text = profile;
    // The client takes a signed full address only with a signed alternate one beside it, so
    // that none can be slipped in unsigned; the system's signing tool adds it with the same
    // value, and so does this.
    std::u16string fullAddress;
    if (FindSetting(lines, FullAddressKey, fullAddress) == 1 && FindSetting(lines, AlternateFullAddressKey, found) == 0) {
        // The key has 15 characters and its array 16 units with the terminator, so 32 / 2 - 1 = 15
        // units are skipped: "full address:s:pc" gives "alternate full address:s:pc".
        const std::u16string alternate = AlternateFullAddressKey + fullAddress.substr(sizeof FullAddressKey / 2 - 1);
        content.Text += u'\n';
        content.Text += alternate;
        // Added to the lines as well, so that the loop below covers it like a line of the profile.
        lines.push_back(alternate);
    }

    content.Scope.clear();
    std::u16string covered;
    for (const CoveredSetting& setting : CoveredSettings) {
        const std::u16string key = setting.Key;
        const int count = FindSetting(lines, key, found);
        // A signature could vouch for only one of two lines with the same setting, so the whole
        // profile is refused.
        if (count > 1)
            return false;
        if (count == 0)
            continue;
        if (!content.Scope.empty())
            content.Scope += u',';
        content.Scope += setting.DisplayName;
        // The name as the client writes it (lower case), the value as the file holds it.
        covered += key + found.substr(key.size()) + u"\r\n";
    }
    // The scope line is signed too, so the list of covered settings cannot be changed without
    // breaking the signature. For a profile with only "full address:s:pc", the message holds that
    // line, its alternate twin and "signscope:s:Full Address,Alternate Full Address", each ending
    // in CR LF.
    covered += ScopeKey + content.Scope + u"\r\n";
    // Added as a character: a literal u"\0" would count as empty text and add nothing. The message
    // thus ends with two zero bytes.
    covered += u'\0';
    content.Message.clear();
    AppendUtf16Le(content.Message, covered);
    return true;
}

// The signature goes behind a fixed eight-byte start and its own length, and all of it is then
// written as Base64 on the last line. Content.Text must be the text returned with this scope, as
// it may hold the added alternate address.
std::u16string SignedProfileText(const ProfileSigningContent& content, const std::string& signature)
{
    std::string blob = {1, 0, 1, 0, 1, 0, 0, 0};
    const std::uint32_t length = static_cast<std::uint32_t>(signature.size());
    // Writes the length as four bytes, lowest first: 2000 is 0x7D0 and becomes D0 07 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        blob += static_cast<char>(length >> shift & 0xFF);
    blob += signature;
    return content.Text + u'\n' + ScopeKey + content.Scope + u'\n' + SignatureKey + Base64(blob);
}

std::u16string SignRdpProfile(const std::u16string& profile, const ProfileSigner& sign)
{
    // Signing is an addition: whatever goes wrong on the way, the connect goes on with the
    // profile as it was.
    try {
        ProfileSigningContent content;
        std::string signature;
        // The order matters: an empty signer is ruled out before it is called, and the message is
        // built before it is signed. An empty signature counts as a failure even when the signer
        // reports success.
        if (!sign || !ProfileSigningContentOf(profile, content) || !sign(content.Message, signature) ||
            signature.empty())
            return profile;
        return SignedProfileText(content, signature);
    } catch (...) {
        return profile;
    }
}

// Gives the thumbprints as 40 upper-case digits, the form SignAsTrustedPublisher expects, in the
// order of the value and with duplicates kept.
std::vector<std::string> PolicyThumbprints(const std::u16string& value)
{
    std::vector<std::string> thumbprints;
    std::size_t start = 0;
    while (start < value.size()) {
        std::size_t end = start;
        while (end < value.size() && value[end] != u',' && value[end] != u';' && value[end] != u' ' &&
               value[end] != u'\t' && value[end] != u'\r' && value[end] != u'\n')
            ++end;
        // Entries of any other length are dropped, among them the empty ones between neighbouring
        // separators, as in "; ".
        if (end - start == 40) {
            std::string thumbprint;
            // Stops at the first unit that is no hex digit, which leaves the copy short of 40, so
            // the test below drops the entry.
            for (std::size_t i = start; i < end && IsHexDigit(value[i]); ++i)
                thumbprint += static_cast<char>(value[i] >= u'a' ? value[i] - u'a' + u'A' : value[i]);
            if (thumbprint.size() == 40)
                thumbprints.push_back(thumbprint);
        }
        start = end + 1;
    }
    return thumbprints;
}
