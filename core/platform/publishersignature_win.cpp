#include "publishersignature_win.h"

#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr wchar_t PolicyKey[] = L"Software\\Policies\\Microsoft\\Windows NT\\Terminal Services";
constexpr wchar_t PolicyValueName[] = L"TrustedCertThumbprints";
constexpr char RdpSigningUsage[] = "1.3.6.1.4.1.311.54.1.1";
constexpr DWORD MessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The REG_SZ value under `root`; empty when it is not there.
std::u16string PolicyValue(HKEY root)
{
    std::u16string value(256, u'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(value.size() * sizeof(char16_t));
        const LSTATUS status =
            RegGetValueW(root, PolicyKey, PolicyValueName, RRF_RT_REG_SZ, nullptr, value.data(), &size);
        if (status == ERROR_MORE_DATA) {
            value.resize(size / sizeof(char16_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return {};
        value.resize(size / sizeof(char16_t));
        while (!value.empty() && value.back() == u'\0')
            value.pop_back();
        return value;
    }
    return {};
}

bool ThumbprintBytes(const std::string& hex, BYTE (&bytes)[20])
{
    if (hex.size() != 40)
        return false;
    for (std::size_t i = 0; i < 20; ++i) {
        unsigned value = 0;
        for (const char digit : {hex[2 * i], hex[2 * i + 1]}) {
            value <<= 4;
            if (digit >= '0' && digit <= '9')
                value |= static_cast<unsigned>(digit - '0');
            else if (digit >= 'A' && digit <= 'F')
                value |= static_cast<unsigned>(digit - 'A' + 10);
            else
                return false;
        }
        bytes[i] = static_cast<BYTE>(value);
    }
    return true;
}

// Whether the certificate's extended key usages (its extension and the store's property, as
// the system combines them) name one that Remote Desktop Connection takes for signing. A
// certificate that names none is not taken.
bool AllowsProfileSigning(PCCERT_CONTEXT certificate)
{
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size) || size == 0)
        return false;
    std::vector<unsigned char> buffer(size);
    const auto usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
    if (!CertGetEnhancedKeyUsage(certificate, 0, usage, &size))
        return false;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        const char* name = usage->rgpszUsageIdentifier[i];
        if (std::strcmp(name, szOID_PKIX_KP_SERVER_AUTH) == 0 || std::strcmp(name, szOID_PKIX_KP_CODE_SIGNING) == 0 ||
            std::strcmp(name, RdpSigningUsage) == 0)
            return true;
    }
    return false;
}

// A certificate's private key, acquired without any prompt, released with the object.
class SigningKey {
public:
    SigningKey() = default;
    ~SigningKey() { Release(); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    bool Acquire(PCCERT_CONTEXT certificate);
    bool Cng() const { return keyKind_ == CERT_NCRYPT_KEY_SPEC; }
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Handle() const { return handle_; }
    DWORD KeyKind() const { return keyKind_; }

private:
    void Release();
    bool WouldPrompt() const;
    void ReopenForSha256(PCCERT_CONTEXT certificate);

    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle_ = 0;
    DWORD keyKind_ = 0;
    BOOL owned_ = FALSE;
};

void SigningKey::Release()
{
    if (handle_ && owned_) {
        if (Cng())
            NCryptFreeObject(handle_);
        else
            CryptReleaseContext(handle_, 0);
    }
    handle_ = 0;
    owned_ = FALSE;
}

bool SigningKey::Acquire(PCCERT_CONTEXT certificate)
{
    // Silent: a key that needs the user (a password, a smart card's PIN, a consent) fails here
    // instead of asking, and the profile is written unsigned. The key must be the certificate's.
    if (!CryptAcquireCertificatePrivateKey(
            certificate,
            CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr,
            &handle_, &keyKind_, &owned_)) {
        handle_ = 0;
        owned_ = FALSE;
        return false;
    }
    if (Cng())
        return !WouldPrompt();
    ReopenForSha256(certificate);
    return true;
}

// A CNG key under strong protection asks the user when it is used, however it was opened.
bool SigningKey::WouldPrompt() const
{
    DWORD size = 0;
    if (NCryptGetProperty(handle_, NCRYPT_UI_POLICY_PROPERTY, nullptr, 0, &size, NCRYPT_SILENT_FLAG) != ERROR_SUCCESS ||
        size < sizeof(NCRYPT_UI_POLICY))
        return false;  // no policy: no prompt
    std::vector<unsigned char> buffer(size);
    if (NCryptGetProperty(handle_, NCRYPT_UI_POLICY_PROPERTY, buffer.data(), size, &size, NCRYPT_SILENT_FLAG) !=
        ERROR_SUCCESS)
        return true;
    const auto policy = reinterpret_cast<const NCRYPT_UI_POLICY*>(buffer.data());
    return (policy->dwFlags & (NCRYPT_UI_PROTECT_KEY_FLAG | NCRYPT_UI_FORCE_HIGH_PROTECTION_FLAG)) != 0;
}

// A key of the older Microsoft providers (what a PFX import often gives) cannot hash SHA-256
// there. The Microsoft software providers share their key containers, so the same container
// is opened through the RSA and AES provider, which can. Where that fails, the key stays as it
// was, and signing with it fails unless its own provider hashes SHA-256.
void SigningKey::ReopenForSha256(PCCERT_CONTEXT certificate)
{
    DWORD type = 0;
    DWORD size = sizeof type;
    if (CryptGetProvParam(handle_, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0) && type == PROV_RSA_AES)
        return;
    size = 0;
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) || size == 0)
        return;
    std::vector<unsigned char> buffer(size);
    const auto info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, info, &size) ||
        !info->pwszContainerName)
        return;
    HCRYPTPROV reopened = 0;
    if (!CryptAcquireContextW(&reopened, info->pwszContainerName, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_SILENT | (info->dwFlags & CRYPT_MACHINE_KEYSET)))
        return;
    const DWORD kind = keyKind_;
    Release();
    handle_ = reopened;
    keyKind_ = kind;
    owned_ = TRUE;
}

// The detached CMS SignedData over `message`.
bool SignDetached(PCCERT_CONTEXT certificate, const SigningKey& key, const std::string& message,
                  std::string& signature)
{
    CMSG_SIGNER_ENCODE_INFO signer = {};
    signer.cbSize = sizeof signer;
    signer.pCertInfo = certificate->pCertInfo;
    if (key.Cng())
        signer.hNCryptKey = key.Handle();
    else
        signer.hCryptProv = key.Handle();
    signer.dwKeySpec = key.KeyKind();
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
    CERT_BLOB encoded = {certificate->cbCertEncoded, certificate->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info = {};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    info.cCertEncoded = 1;
    info.rgCertEncoded = &encoded;

    HCRYPTMSG cms = CryptMsgOpenToEncode(MessageEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info, nullptr, nullptr);
    if (!cms)
        return false;
    DWORD size = 0;
    bool made = CryptMsgUpdate(cms, reinterpret_cast<const BYTE*>(message.data()), static_cast<DWORD>(message.size()),
                               TRUE) &&
                CryptMsgGetParam(cms, CMSG_CONTENT_PARAM, 0, nullptr, &size) && size > 0;
    if (made) {
        signature.assign(size, '\0');
        made = CryptMsgGetParam(cms, CMSG_CONTENT_PARAM, 0, signature.data(), &size);
        signature.resize(size);
    }
    CryptMsgClose(cms);
    return made;
}

bool SignWith(PCCERT_CONTEXT certificate, const std::string& message, std::string& signature)
{
    if (CertVerifyTimeValidity(nullptr, certificate->pCertInfo) != 0 || !AllowsProfileSigning(certificate))
        return false;
    SigningKey key;
    return key.Acquire(certificate) && SignDetached(certificate, key, message, signature);
}

}  // namespace

std::vector<std::u16string> TrustedPublisherPolicyValues()
{
    std::vector<std::u16string> values;
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        std::u16string value = PolicyValue(root);
        if (!value.empty())
            values.push_back(std::move(value));
    }
    return values;
}

bool SignAsTrustedPublisher(const std::vector<std::string>& thumbprints, const std::string& message,
                            std::string& signature)
{
    if (thumbprints.empty())
        return false;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG |
                                         CERT_STORE_OPEN_EXISTING_FLAG,
                                     L"My");
    if (!store)
        return false;
    bool made = false;
    for (const std::string& thumbprint : thumbprints) {
        BYTE hash[20];
        if (!ThumbprintBytes(thumbprint, hash))
            continue;
        CRYPT_HASH_BLOB wanted = {sizeof hash, hash};
        PCCERT_CONTEXT certificate =
            CertFindCertificateInStore(store, MessageEncoding, 0, CERT_FIND_SHA1_HASH, &wanted, nullptr);
        if (!certificate)
            continue;
        made = SignWith(certificate, message, signature);
        CertFreeCertificateContext(certificate);
        if (made)
            break;
    }
    CertCloseStore(store, 0);
    if (!made)
        signature.clear();
    return made;
}
