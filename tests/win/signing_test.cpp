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
// test holds, and is undone before it is given back.

#include <windows.h>
#include <wincrypt.h>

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
#include "win32.h"

using namespace testsupport;

namespace {

const fs::path Vector = RDPSIGNING_FOLDER;
constexpr wchar_t PolicyKey[] = L"Software\\Policies\\Microsoft\\Windows NT\\Terminal Services";
constexpr wchar_t Container[] = L"rdpbatch test signer";
const std::wstring SignerThumbprint = L"A6164A0CAD04B253266B84F2C42BA5CE91CBEC70";
const std::wstring ExpiredThumbprint = L"47BF339298AFC5B78E63BA2F0E50617AF0D78A93";
const std::wstring ClientAuthThumbprint = L"1840A1A2D55BA4E04F9FF0B940F9632A43FA812F";
const char* const Certificates[] = {"test-signer.der", "expired-signer.der", "clientauth-signer.der"};

HCERTSTORE OpenMyStore()
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
}

void SetPolicy(HKEY root, const std::wstring& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, PolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"TrustedCertThumbprints", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The vector's key in a container of the RSA and AES provider (as an administrator's import
// into that provider leaves it).
void InstallKey()
{
    HCRYPTPROV provider = 0;
    CryptAcquireContextW(&provider, Container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    ASSERT_TRUE(CryptAcquireContextW(&provider, Container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET))
        << GetLastError();
    const std::string blob = ReadBytes(Vector / "test-signer.keyblob");
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptImportKey(provider, reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()), 0,
                               0, &key))
        << GetLastError();
    if (key)
        CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
}

// Adds a certificate of the vector's folder to the user's personal store, its key info
// pointing at the container when `withKey`.
void AddCertificate(const char* file, bool withKey)
{
    const std::string der = ReadBytes(Vector / file);
    ASSERT_FALSE(der.empty()) << file;
    HCERTSTORE store = OpenMyStore();
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT added = nullptr;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &added));
    if (added && withKey) {
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = const_cast<LPWSTR>(Container);
        info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
        info.dwProvType = PROV_RSA_AES;
        info.dwKeySpec = AT_KEYEXCHANGE;
        EXPECT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    }
    if (added)
        CertFreeCertificateContext(added);
    CertCloseStore(store, 0);
}

// Whatever a test (or an earlier, broken run) left: the policy values, the certificates, the key.
void RemoveEverything()
{
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        RegDeleteKeyValueW(root, PolicyKey, L"TrustedCertThumbprints");
    if (HCERTSTORE store = OpenMyStore()) {
        for (const char* file : Certificates) {
            const std::string der = ReadBytes(Vector / file);
            PCCERT_CONTEXT parsed = CertCreateCertificateContext(
                X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
            if (!parsed)
                continue;
            if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                                  parsed, nullptr))
                CertDeleteCertificateFromStore(found);  // frees `found`
            CertFreeCertificateContext(parsed);
        }
        // Wine writes a deletion to the registry on a commit, not when the store is closed.
        CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        CertCloseStore(store, 0);
    }
    HCRYPTPROV provider = 0;
    CryptAcquireContextW(&provider, Container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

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
    TempFolder record{L"rdpbatch record"};
    TempFolder program{L"rdpbatch signing program"};
    RecordingUserInterface ui;
    std::unique_ptr<InstalledUserInterface> installed;

    void SetUp() override
    {
        systemClient = std::make_unique<SystemClient>();
        ASSERT_TRUE(systemClient->Ready());
        RemoveEverything();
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
        RemoveEverything();
        systemClient.reset();
    }

    void StopClient()
    {
        const std::string pid = ReadBytes(record / L"pid");
        if (pid.empty())
            return;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(pid))) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
        DeleteFileW((record / L"pid").c_str());
    }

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
    InstallKey();
    AddCertificate("test-signer.der", true);
    SetPolicy(HKEY_CURRENT_USER, L"a6164a0cad04b253266b84f2c42ba5ce91cbec70");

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
        RemoveEverything();
        InstallKey();
        AddCertificate("test-signer.der", true);
        SetPolicy(c.Root, ExpiredThumbprint + L", " + SignerThumbprint);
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
    InstallKey();
    AddCertificate("test-signer.der", true);
    ExpectUnsigned("no policy value");

    SetPolicy(HKEY_CURRENT_USER, ExpiredThumbprint + L"," + ClientAuthThumbprint);
    ExpectUnsigned("other thumbprints");

    AddCertificate("expired-signer.der", true);
    ExpectUnsigned("an expired certificate with its key");

    AddCertificate("clientauth-signer.der", true);
    ExpectUnsigned("a certificate for client authentication only, with its key");

    RemoveEverything();
    AddCertificate("test-signer.der", false);
    SetPolicy(HKEY_CURRENT_USER, SignerThumbprint);
    ExpectUnsigned("the listed certificate without a key");

    // The key info points at a container that is not there.
    RemoveEverything();
    AddCertificate("test-signer.der", true);
    SetPolicy(HKEY_CURRENT_USER, SignerThumbprint);
    ExpectUnsigned("the listed certificate whose key is gone");
}

}  // namespace
