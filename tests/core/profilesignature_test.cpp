// What a profile's signature covers and how it is written, against the published format: the
// covered lines in the fixed order, the alternate address added, the scope, the signed UTF-16LE
// bytes, the signature line's header and base64. On Linux also the test vector
// (tests/rdpsigning/, made by an independent implementation): its profile signed with its key,
// the CMS made by OpenSSL's own command, gives its signed bytes and scope exactly, and the
// independent checker verify.py accepts the result. (The system's own CMS, byte for byte the
// vector's, is checked under Wine: tests/win/signing_test.cpp.)

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "profilesignature.h"
#include "text.h"

#ifndef _WIN32
#include "processes.h"
#endif

using namespace testsupport;

namespace {

// The design's 44 lines as the test vector holds them, cut at LF, with `fullAddress` as line 42.
std::vector<std::u16string> DesignLines(const std::u16string& fullAddress)
{
    return {u"screen mode id:i:2", u"session bpp:i:32", u"winposstr:s:0,3,0,0,800,600", u"compression:i:1",
            u"keyboardhook:i:2", u"audiocapturemode:i:0", u"videoplaybackmode:i:1", u"connection type:i:2",
            u"displayconnectionbar:i:1", u"disable wallpaper:i:1", u"allow font smoothing:i:0",
            u"allow desktop composition:i:0", u"disable full window drag:i:1", u"disable menu anims:i:1",
            u"disable themes:i:0", u"disable cursor setting:i:0", u"bitmapcachepersistenable:i:1",
            u"audiomode:i:0", u"redirectprinters:i:0", u"redirectcomports:i:0", u"redirectsmartcards:i:0",
            u"redirectclipboard:i:1", u"redirectposdevices:i:0", u"redirectdirectx:i:1", u"drivestoredirect:s:",
            u"autoreconnection enabled:i:1", u"authentication level:i:2", u"prompt for credentials:i:0",
            u"negotiate security layer:i:1", u"remoteapplicationmode:i:0", u"alternate shell:s:",
            u"shell working directory:s:", u"gatewayhostname:s:", u"gatewayusagemethod:i:4",
            u"gatewaycredentialssource:i:4", u"gatewayprofileusagemethod:i:0", u"promptcredentialonce:i:1",
            u"use redirection server name:i:0", u"use multimon:i:0", u"desktopwidth:i:1024",
            u"desktopheight:i:768", fullAddress, u"username:s:admin0",
            u"password 51:b:01000000D08C9DDF0115D1118C7A00C04FC297EB0100000000"};
}

std::u16string Joined(const std::vector<std::u16string>& lines)
{
    std::u16string text;
    for (const std::u16string& line : lines)
        text += (text.empty() ? u"" : u"\n") + line;
    return text;
}

// What the design's profile has covered, in the scope's order, for the full address value `address`.
std::vector<std::u16string> DesignCovered(const std::u16string& address)
{
    return {u"full address:s:" + address, u"alternate full address:s:" + address,
            u"use redirection server name:i:0", u"negotiate security layer:i:1", u"autoreconnection enabled:i:1",
            u"gatewayhostname:s:", u"gatewayusagemethod:i:4", u"gatewayprofileusagemethod:i:0",
            u"gatewaycredentialssource:i:4", u"promptcredentialonce:i:1", u"alternate shell:s:",
            u"shell working directory:s:", u"remoteapplicationmode:i:0", u"prompt for credentials:i:0",
            u"authentication level:i:2", u"audiomode:i:0", u"redirectprinters:i:0", u"redirectcomports:i:0",
            u"redirectsmartcards:i:0", u"redirectposdevices:i:0", u"redirectclipboard:i:1", u"drivestoredirect:s:",
            u"redirectdirectx:i:1"};
}

const std::u16string DesignScope =
    u"Full Address,Alternate Full Address,Use Redirection Server Name,Negotiate Security Layer,"
    u"AutoReconnection Enabled,GatewayHostname,GatewayUsageMethod,GatewayProfileUsageMethod,"
    u"GatewayCredentialsSource,PromptCredentialOnce,Alternate Shell,Shell Working Directory,"
    u"RemoteApplicationMode,Prompt For Credentials,Authentication Level,AudioMode,RedirectPrinters,"
    u"RedirectCOMPorts,RedirectSmartCards,RedirectPOSDevices,RedirectClipboard,DrivesToRedirect,"
    u"RedirectDirectX";

// The signed bytes as the format gives them: each covered line and CR LF, the scope line and
// CR LF, one NUL, UTF-16LE.
std::string SignedBytes(const std::vector<std::u16string>& covered, const std::u16string& scope)
{
    std::u16string text;
    for (const std::u16string& line : covered)
        text += line + u"\r\n";
    text += u"signscope:s:" + scope + u"\r\n";
    text += u'\0';
    return Utf16Bytes(text);
}

struct CompositionCase {
    const char* Name;
    std::vector<std::u16string> Profile;
    std::u16string AddedLine;  // what the text gains before the scope; empty: nothing
    std::vector<std::u16string> Covered;
    std::u16string Scope;
};

std::vector<CompositionCase> CompositionCases()
{
    std::vector<CompositionCase> cases;
    cases.push_back({"the design's profile, address with a port", DesignLines(u"full address:s:10.0.0.5:3390"),
                     u"alternate full address:s:10.0.0.5:3390", DesignCovered(u"10.0.0.5:3390"), DesignScope});
    cases.push_back({"a Chinese host name", DesignLines(u"full address:s:服务器.例子.中国:3389"),
                     u"alternate full address:s:服务器.例子.中国:3389", DesignCovered(u"服务器.例子.中国:3389"),
                     DesignScope});
    cases.push_back({"an IPv6 address and an address that already held a port",
                     DesignLines(u"full address:s:[fd00::5]:3390:3389"),
                     u"alternate full address:s:[fd00::5]:3390:3389", DesignCovered(u"[fd00::5]:3390:3389"),
                     DesignScope});
    cases.push_back({"an empty address", DesignLines(u"full address:s::3389"), u"alternate full address:s::3389",
                     DesignCovered(u":3389"), DesignScope});
    {
        // A covered setting the design does not have takes its place in the fixed order; the
        // name is written in lower case, the value as the file holds it.
        CompositionCase withPort{"a server port and a name in mixed case",
                                 DesignLines(u"Full Address:s:Host:3389"), u"alternate full address:s:Host:3389",
                                 DesignCovered(u"Host:3389"), {}};
        withPort.Profile.push_back(u"Server Port:i:3390");
        withPort.Covered.insert(withPort.Covered.begin() + 3, u"server port:i:3390");
        withPort.Scope = DesignScope;
        withPort.Scope.insert(DesignScope.find(u",Negotiate"), u",Server Port");
        cases.push_back(withPort);
    }
    {
        // An alternate address already there is kept and covered, not added again.
        CompositionCase alternate{"an alternate address of its own", DesignLines(u"full address:s:a:3389"), u"",
                                  DesignCovered(u"a:3389"), DesignScope};
        alternate.Profile.insert(alternate.Profile.begin(), u"alternate full address:s:b:3389");
        alternate.Covered[1] = u"alternate full address:s:b:3389";
        cases.push_back(alternate);
    }
    {
        CompositionCase drives{"drives to redirect", DesignLines(u"full address:s:a:3389"),
                               u"alternate full address:s:a:3389", DesignCovered(u"a:3389"), DesignScope};
        drives.Profile[24] = u"drivestoredirect:s:C:;D:";
        drives.Covered[21] = u"drivestoredirect:s:C:;D:";
        cases.push_back(drives);
    }
    return cases;
}

TEST(ProfileSignature, CoversTheFixedSettingsInTheirOrderAddsTheAlternateAddressAndLeavesTheRest)
{
    for (const CompositionCase& c : CompositionCases()) {
        SCOPED_TRACE(c.Name);
        const std::u16string profile = Joined(c.Profile);
        ProfileSigningContent content;
        ASSERT_TRUE(ProfileSigningContentOf(profile, content));
        EXPECT_EQ(U8(content.Text), U8(c.AddedLine.empty() ? profile : profile + u"\n" + c.AddedLine));
        EXPECT_EQ(U8(content.Scope), U8(c.Scope));
        EXPECT_EQ(content.Message, SignedBytes(c.Covered, c.Scope));
        // Account, password, screen and the rest are in no signed byte.
        for (const char16_t* uncovered : {u"username", u"password 51", u"desktopwidth", u"screen mode id",
                                          u"use multimon", u"winposstr"})
            EXPECT_EQ(content.Message.find(Utf16Bytes(uncovered)), std::string::npos) << U8(uncovered);
    }
}

TEST(ProfileSignature, AProfileTheClientWouldRefuseIsNotSigned)
{
    // A covered setting twice: the client cannot tell which one was signed.
    std::vector<std::u16string> twice = DesignLines(u"full address:s:a:3389");
    twice.push_back(u"RedirectClipboard:i:0");
    // A signature already there.
    std::vector<std::u16string> signedAlready = DesignLines(u"full address:s:a:3389");
    signedAlready.push_back(u"signscope:s:Full Address");
    std::vector<std::u16string> twoAddresses = DesignLines(u"full address:s:a:3389");
    twoAddresses.push_back(u"full address:s:b:3389");

    for (const auto& lines : {twice, signedAlready, twoAddresses}) {
        ProfileSigningContent content;
        EXPECT_FALSE(ProfileSigningContentOf(Joined(lines), content)) << U8(lines.back());
        bool asked = false;
        const std::u16string result = SignRdpProfile(Joined(lines), [&](const std::string&, std::string& signature) {
            asked = true;
            signature = "x";
            return true;
        });
        EXPECT_EQ(U8(result), U8(Joined(lines)));
        EXPECT_FALSE(asked);
    }
}

TEST(ProfileSignature, TheSignatureLineIsTheHeaderAndTheCmsInBase64AfterTheScopeAtTheEnd)
{
    const std::u16string profile = Joined(DesignLines(u"full address:s:10.0.0.5:3390"));
    ProfileSigningContent content;
    ASSERT_TRUE(ProfileSigningContentOf(profile, content));
    const std::u16string start = content.Text + u"\nsignscope:s:" + DesignScope + u"\nsignature:s:";
    // 01 00 01 00 01 00 00 00, the length as 32 bits little-endian, the CMS; every padding.
    const struct {
        std::string Cms;
        std::u16string Base64;
    } signatures[] = {{"abc", u"AQABAAEAAAADAAAAYWJj"}, {"a", u"AQABAAEAAAABAAAAYQ=="}, {"ab", u"AQABAAEAAAACAAAAYWI="}};
    for (const auto& signature : signatures)
        EXPECT_EQ(U8(SignedProfileText(content, signature.Cms)), U8(start + signature.Base64));

    // SignRdpProfile hands the signer the signed bytes and writes what it gives.
    std::string seen;
    EXPECT_EQ(U8(SignRdpProfile(profile,
                                [&](const std::string& message, std::string& signature) {
                                    seen = message;
                                    signature = "abc";
                                    return true;
                                })),
              U8(start + u"AQABAAEAAAADAAAAYWJj"));
    EXPECT_EQ(seen, SignedBytes(DesignCovered(u"10.0.0.5:3390"), DesignScope));
}

TEST(ProfileSignature, WithoutASignatureTheProfileIsUnchanged)
{
    const std::u16string profile = Joined(DesignLines(u"full address:s:10.0.0.5:3390"));
    const ProfileSigner declines = [](const std::string&, std::string&) { return false; };
    const ProfileSigner empty = [](const std::string&, std::string& signature) {
        signature.clear();
        return true;
    };
    const ProfileSigner throws = [](const std::string&, std::string&) -> bool {
        throw std::runtime_error("no memory");
    };
    for (const ProfileSigner& sign : {declines, empty, throws, ProfileSigner()})
        EXPECT_EQ(U8(SignRdpProfile(profile, sign)), U8(profile));
}

TEST(ProfileSignature, PolicyThumbprintsAreFortyHexDigitsInAnyCaseSeparatedByCommasOrSpaces)
{
    const std::string a = "A6164A0CAD04B253266B84F2C42BA5CE91CBEC70";
    const std::string b = "47BF339298AFC5B78E63BA2F0E50617AF0D78A93";
    const struct {
        std::u16string Value;
        std::vector<std::string> Thumbprints;
    } cases[] = {
        {u"", {}},
        {u"a6164a0cad04b253266b84f2c42ba5ce91cbec70", {a}},
        {u"A6164A0CAD04B253266B84F2C42BA5CE91CBEC70,47bf339298afc5b78e63ba2f0e50617af0d78a93", {a, b}},
        {u" a6164A0CAD04B253266B84F2C42BA5CE91CBEC70 ,\t47BF339298AFC5B78E63BA2F0E50617AF0D78A93; ", {a, b}},
        // Not a thumbprint: too short, too long, not hex, the bytes apart.
        {u"A6164A0CAD04B253266B84F2C42BA5CE91CBEC7,A6164A0CAD04B253266B84F2C42BA5CE91CBEC700,"
         u"G6164A0CAD04B253266B84F2C42BA5CE91CBEC70,a6 16 4a 0c ad 04 b2 53 26 6b 84 f2 c4 2b a5 ce 91 cb ec 70",
         {}},
        {u"junk,a6164a0cad04b253266b84f2c42ba5ce91cbec70", {a}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PolicyThumbprints(c.Value), c.Thumbprints) << U8(c.Value);
}

#ifndef _WIN32

const fs::path Vector = RDPSIGNING_FOLDER;

ProgramRun Verify(const fs::path& file)
{
    return RunProgram({"python3", (Vector / "verify.py").string(), file.string(), (Vector / "test-signer.crt").string()},
                      EnvironmentWith({}), std::chrono::seconds(30));
}

// The signature line's CMS, from its base64 after the 12-byte header.
std::string CmsOf(const std::u16string& signedText)
{
    const std::u16string key = u"signature:s:";
    const std::string base64 = U8(signedText.substr(signedText.rfind(key) + key.size()));
    std::string bytes;
    unsigned group = 0;
    int bits = 0;
    for (const char digit : base64) {
        const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::size_t value = digits.find(digit);
        if (value == std::string::npos)
            continue;
        group = (group << 6 | static_cast<unsigned>(value)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>(group >> bits & 0xFF);
        }
    }
    return bytes.size() > 12 ? bytes.substr(12) : std::string();
}

TEST(ProfileSignature, TheVectorsProfileSignedWithItsKeyGivesTheVectorsSignedBytesAndScope)
{
    TempFolder folder;
    const std::u16string expected = ProfileText(ReadBytes(Vector / "profile-signed.rdp"));
    ASSERT_FALSE(expected.empty());
    // OpenSSL's own command makes the CMS over the composed bytes: detached, SHA-256, no
    // signed attributes, the certificate in it. (Its CMS differs from the system's in one
    // place: the digest's algorithm identifier has no NULL parameters.)
    const ProfileSigner openssl = [&](const std::string& message, std::string& signature) {
        WriteBytes(folder / "message", message);
        const ProgramRun run = RunProgram(
            {"openssl", "cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-signer",
             (Vector / "test-signer.crt").string(), "-inkey", (Vector / "test-signer.key").string(), "-outform",
             "DER", "-in", (folder / "message").string(), "-out", (folder / "cms").string()},
            EnvironmentWith({}), std::chrono::seconds(30));
        EXPECT_EQ(run.ExitCode, 0) << run.Errors;
        signature = ReadBytes(folder / "cms");
        return run.ExitCode == 0;
    };
    const std::u16string profile = ProfileText(ReadBytes(Vector / "profile.rdp"));
    ASSERT_EQ(U8(profile), U8(Joined(DesignLines(u"full address:s:10.0.0.5:3390"))));

    const std::u16string signedText = SignRdpProfile(profile, openssl);
    // Every line up to the signature's value is the vector's: the alternate address, the scope.
    const std::size_t value = signedText.rfind(u"signature:s:") + 12;
    ASSERT_NE(value, std::u16string::npos + 12);
    EXPECT_EQ(U8(signedText.substr(0, value)), U8(expected.substr(0, expected.rfind(u"signature:s:") + 12)));
    // The bytes signed are the vector's: its own signature verifies over them.
    ProfileSigningContent content;
    ASSERT_TRUE(ProfileSigningContentOf(profile, content));
    WriteBytes(folder / "message", content.Message);
    WriteBytes(folder / "vector.cms", CmsOf(expected));
    const ProgramRun vector = RunProgram(
        {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", (folder / "vector.cms").string(), "-content",
         (folder / "message").string(), "-CAfile", (Vector / "test-signer.crt").string(), "-purpose", "any", "-out",
         (folder / "content").string()},
        EnvironmentWith({}), std::chrono::seconds(30));
    EXPECT_EQ(vector.ExitCode, 0) << vector.Errors;

    WriteBytes(folder / "signed.rdp", ProfileBytes(signedText));
    const ProgramRun valid = Verify(folder / "signed.rdp");
    EXPECT_EQ(valid.ExitCode, 0) << valid.Output << valid.Errors;
    EXPECT_EQ(valid.Output, "valid: " + U8(DesignScope) + "\n");

    // The clipboard's line is covered: changed, the file no longer verifies.
    std::u16string changed = signedText;
    changed.replace(changed.find(u"redirectclipboard:i:1"), 21, u"redirectclipboard:i:0");
    WriteBytes(folder / "changed.rdp", ProfileBytes(changed));
    const ProgramRun invalid = Verify(folder / "changed.rdp");
    EXPECT_EQ(invalid.ExitCode, 1);
    EXPECT_EQ(invalid.Output.rfind("invalid", 0), 0u) << invalid.Output;
}

#endif

}  // namespace
