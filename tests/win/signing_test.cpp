// The profile signed with a publisher certificate the policy trusts, against the system's own
// certificate store, registry and cryptography: the test vector's key in a container of the
// RSA and AES provider, its certificate in the user's personal store, its thumbprint in the
// policy. A connect then writes a signed profile (left in RDPBATCH_SIGNED_OUT, when set, for
// signing_test.sh to check with the independent checker), and the vector's profile comes out
// as the vector's signed file byte for byte. Without such a certificate - no policy, another
// thumbprint, an expired certificate, one without a key, one for client authentication only -
// the connect's profile is the design's 44 lines byte for byte.
//
// The policy and the store are the Wine prefix's, which the other connect tests share: every
// change is made while holding the system client's turn (SystemClient), which every connect
// test holds, and is undone before it is given back (TrustedPublisherSetup).

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connect.h"
#include "files.h"
#include "launcher.h"
#include "pub.h"
#include "rdpprofile.h"
#include "recordingui.h"
#include "text.h"
#include "trustedpublisher_win.h"
#include "win32.h"

using namespace testsupport;

namespace {

const fs::path Vector = RDPSIGNING_FOLDER;

// The design's 44 lines for the host, with `passwordLine` as line 44 (the protected form is
// fresh at every connect).
std::u16string DesignProfile(const std::u16string& address, const std::u16string& port, const std::u16string& account,
                             const std::u16string& passwordLine)
{
    std::u16string text = BuildRdpProfile(address, port, account, u"", u"1");
    return text.substr(0, text.rfind(u'\n') + 1) + passwordLine;
}

class WinSigning : public ::testing::Test {
protected:
    std::unique_ptr<SystemClient> systemClient;
    std::unique_ptr<TrustedPublisherSetup> publisher;
    TempFolder record{L"rdpbatch record"};
    TempFolder program{L"rdpbatch signing program"};
    RecordingUserInterface ui;
    std::unique_ptr<InstalledUserInterface> installed;

    void SetUp() override
    {
        systemClient = std::make_unique<SystemClient>();
        ASSERT_TRUE(systemClient->Ready());
        publisher = std::make_unique<TrustedPublisherSetup>(Vector);
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_RECORD", (record.Path() / L"").c_str());
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_DELAY", L"0");
        StoreStartupIn(program.WithSeparator());
        installed = std::make_unique<InstalledUserInterface>(ui);
    }

    void TearDown() override
    {
        installed.reset();
        StoreShutdown();
        StopClient();
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_RECORD", nullptr);
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_DELAY", nullptr);
        publisher.reset();
        systemClient.reset();
    }

    void StopClient() { StopRecordedClient(record.Path().wstring()); }

    // A connect's profile as the client read it.
    std::string Connect(const std::u16string& address, const std::u16string& account)
    {
        StopClient();
        DeleteFileW((record / L"profile").c_str());
        ConnectHost(address, u"3390", account, u"pässwörd 密码", u"1");
        EXPECT_TRUE(ui.Messages.empty());
        return ReadBytes(record / L"profile");
    }

    // A connect's profile must be the design's 44 lines byte for byte.
    void ExpectUnsigned(const char* why)
    {
        SCOPED_TRACE(why);
        const std::string bytes = Connect(u"10.0.0.5", u"admin");
        bool wellFormed = false;
        const std::vector<std::u16string> lines = ProfileLines(bytes, wellFormed);
        ASSERT_EQ(lines.size(), 44u);
        EXPECT_EQ(bytes, ProfileBytes(DesignProfile(u"10.0.0.5", u"3390", u"admin", lines[43])));
    }
};

// Leaves a signed profile for signing_test.sh, which runs the independent checker on it.
void KeepForTheChecker(const std::string& bytes, const wchar_t* name)
{
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"RDPBATCH_SIGNED_OUT", folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        WriteBytes(fs::path(folder) / name, bytes);
}

TEST_F(WinSigning, TheVectorsProfileIsSignedAsTheVectorByteForByte)
{
    ASSERT_TRUE(publisher->InstallKey());
    ASSERT_TRUE(publisher->AddCertificate("test-signer.der", true));
    ASSERT_TRUE(publisher->SetPolicy(HKEY_CURRENT_USER, L"a6164a0cad04b253266b84f2c42ba5ce91cbec70"));

    const std::string expected = ReadBytes(Vector / "profile-signed.rdp");
    ASSERT_FALSE(expected.empty());
    const std::string signedFile = ProfileBytes(ClientProfileText(ProfileText(ReadBytes(Vector / "profile.rdp")), 1));
    EXPECT_EQ(signedFile, expected);
    KeepForTheChecker(signedFile, L"vector.rdp");
}

TEST_F(WinSigning, AConnectWithATrustedPublisherAtHandWritesASignedProfile)
{
    // Listed among others, in the computer's policy alone as well as in the user's.
    const struct {
        HKEY Root;
        const wchar_t* Name;
        std::u16string Address;
    } cases[] = {{HKEY_CURRENT_USER, L"connect.rdp", u"10.0.0.5"},
                 {HKEY_LOCAL_MACHINE, L"connect-chinese-host.rdp", u"服务器.例子"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        publisher->RemoveEverything();
        ASSERT_TRUE(publisher->InstallKey());
        ASSERT_TRUE(publisher->AddCertificate("test-signer.der", true));
        ASSERT_TRUE(publisher->SetPolicy(c.Root, std::wstring(ExpiredSignerThumbprint) + L", " + SignerThumbprint));
        const std::string bytes = Connect(c.Address, u"管理员");
        bool wellFormed = false;
        const std::vector<std::u16string> lines = ProfileLines(bytes, wellFormed);
        EXPECT_TRUE(wellFormed);
        ASSERT_EQ(lines.size(), 47u);
        // The design's 44 lines as they were, then the alternate address, the scope, the signature.
        std::u16string first44;
        for (std::size_t i = 0; i < 44; ++i)
            first44 += (i ? u"\n" : u"") + lines[i];
        EXPECT_EQ(U8(first44), U8(DesignProfile(c.Address, u"3390", u"管理员", lines[43])));
        EXPECT_EQ(U8(lines[44]), U8(u"alternate full address:s:" + c.Address + u":3390"));
        EXPECT_EQ(U8(lines[45]).rfind("signscope:s:Full Address,Alternate Full Address,", 0), 0u);
        EXPECT_EQ(U8(lines[46]).rfind("signature:s:AQABAAEAAAA", 0), 0u);
        KeepForTheChecker(bytes, c.Name);
    }
}

TEST_F(WinSigning, WithoutATrustedPublisherAtHandTheProfileIsTheDesignsByteForByte)
{
    ASSERT_TRUE(publisher->InstallKey());
    ASSERT_TRUE(publisher->AddCertificate("test-signer.der", true));
    ExpectUnsigned("no policy value");

    ASSERT_TRUE(publisher->SetPolicy(HKEY_CURRENT_USER, std::wstring(ExpiredSignerThumbprint) + L"," +
                                                            ClientAuthThumbprint));
    ExpectUnsigned("other thumbprints");

    ASSERT_TRUE(publisher->AddCertificate("expired-signer.der", true));
    ExpectUnsigned("an expired certificate with its key");

    ASSERT_TRUE(publisher->AddCertificate("clientauth-signer.der", true));
    ExpectUnsigned("a certificate for client authentication only, with its key");

    publisher->RemoveEverything();
    ASSERT_TRUE(publisher->AddCertificate("test-signer.der", false));
    ASSERT_TRUE(publisher->SetPolicy(HKEY_CURRENT_USER, SignerThumbprint));
    ExpectUnsigned("the listed certificate without a key");

    // The key info points at a container that is not there.
    publisher->RemoveEverything();
    ASSERT_TRUE(publisher->AddCertificate("test-signer.der", true));
    ASSERT_TRUE(publisher->SetPolicy(HKEY_CURRENT_USER, SignerThumbprint));
    ExpectUnsigned("the listed certificate whose key is gone");
}

}  // namespace
