/*
 * Installs a test key, its certificates and a policy value in Windows and takes them out again.
 * All of these live outside the object and outlast the process, so RemoveEverything runs in the
 * constructor as well as in the destructor. A certificate is tied to the key by the container's
 * name and provider alone, so InstallKey and AddCertificate may be called in either order. The
 * certificate files must still be in the vector's folder at the end, because the removal finds the
 * store's entries by them.
 */
#include "trustedpublisher_win.h"

#include <wincrypt.h>

#include <string>
#include <utility>

#include "files.h"

namespace testsupport {

const wchar_t* const SignerThumbprint = L"A6164A0CAD04B253266B84F2C42BA5CE91CBEC70";
const wchar_t* const ExpiredSignerThumbprint = L"47BF339298AFC5B78E63BA2F0E50617AF0D78A93";
const wchar_t* const ClientAuthThumbprint = L"1840A1A2D55BA4E04F9FF0B940F9632A43FA812F";

namespace {

constexpr wchar_t PolicyKey[] = L"Software\\Policies\\Microsoft\\Windows NT\\Terminal Services";
constexpr wchar_t Container[] = L"rdpbatch test signer";
// RemoveEverything looks for these files' certificates and no others: a file given to
// AddCertificate must be listed here, or its certificate stays in the store.
const char* const Certificates[] = {"test-signer.der", "expired-signer.der", "clientauth-signer.der"};

// The caller closes the store; null means that it could not be opened.
HCERTSTORE OpenMyStore()
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
}

void DeleteContainer()
{
    HCRYPTPROV provider = 0;
    // With CRYPT_DELETEKEYSET the call leaves no handle to release. A container that does not
    // exist is no error here, so the result is not looked at.
    CryptAcquireContextW(&provider, Container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

}  // namespace

TrustedPublisherSetup::TrustedPublisherSetup(std::filesystem::path vector) : vector_(std::move(vector))
{
    RemoveEverything();
}

TrustedPublisherSetup::~TrustedPublisherSetup()
{
    RemoveEverything();
}

bool TrustedPublisherSetup::InstallKey()
{
    // CRYPT_NEWKEYSET fails on a container that already exists, so an older one has to go first.
    DeleteContainer();
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, Container, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET))
        return false;
    const std::string blob = ReadBytes(vector_ / "test-signer.keyblob");
    HCRYPTKEY key = 0;
    const bool imported = !blob.empty() && CryptImportKey(provider, reinterpret_cast<const BYTE*>(blob.data()),
                                                          static_cast<DWORD>(blob.size()), 0, 0, &key);
    // This closes the handle; the imported key pair itself stays in the container.
    if (key)
        CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    return imported;
}

bool TrustedPublisherSetup::AddCertificate(const char* file, bool withKey)
{
    const std::string der = ReadBytes(vector_ / file);
    HCERTSTORE store = OpenMyStore();
    if (der.empty() || !store) {
        if (store)
            CertCloseStore(store, 0);
        return false;
    }
    PCCERT_CONTEXT added = nullptr;
    // A certificate that is already in the store is replaced, so a repeated call succeeds. `added`
    // is the store's own entry, which the key property below has to be set on.
    bool done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &added);
    if (done && withKey) {
        // The property holds names and numbers, and setting it opens no container. Container,
        // provider and type have to match what InstallKey uses, or the key would not be found
        // through the certificate.
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = const_cast<LPWSTR>(Container);
        info.pwszProvName = const_cast<LPWSTR>(MS_ENH_RSA_AES_PROV_W);
        info.dwProvType = PROV_RSA_AES;
        info.dwKeySpec = AT_KEYEXCHANGE;
        done = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
    }
    if (added)
        CertFreeCertificateContext(added);
    CertCloseStore(store, 0);
    return done;
}

// Creates the key when it is missing. RemoveEverything later deletes the value and leaves the key.
bool TrustedPublisherSetup::SetPolicy(HKEY root, const std::wstring& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, PolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the closing null: a thumbprint of 40 characters takes 41 *
    // 2 = 82.
    const bool set = RegSetValueExW(key, L"TrustedCertThumbprints", 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

void TrustedPublisherSetup::RemoveEverything()
{
    // Both roots are cleared, whichever SetPolicy was given; a value that is not there is passed
    // over.
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        RegDeleteKeyValueW(root, PolicyKey, L"TrustedCertThumbprints");
    if (HCERTSTORE store = OpenMyStore()) {
        for (const char* file : Certificates) {
            const std::string der = ReadBytes(vector_ / file);
            // The parsed file serves as the pattern for the search in the store. An empty or
            // unreadable file gives no context and is skipped.
            PCCERT_CONTEXT parsed = CertCreateCertificateContext(
                X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
            if (!parsed)
                continue;
            if (PCCERT_CONTEXT found =
                    CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, parsed, nullptr))
                CertDeleteCertificateFromStore(found);  // frees `found`
            CertFreeCertificateContext(parsed);
        }
        // Wine writes a deletion to the registry on a commit, not when the store is closed.
        CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        CertCloseStore(store, 0);
    }
    DeleteContainer();
}

}  // namespace testsupport
