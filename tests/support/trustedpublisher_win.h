#pragma once
// The signed-profile test vector (tests/rdpsigning/) put where a trusted publisher's
// certificate lives on Windows, for the tests and the benchmark: its key in a container of the
// RSA and AES provider (as an administrator's import into that provider leaves it), its
// certificates in the user's personal store, thumbprints in the policy. The store, the
// container and the policy belong to the whole Wine prefix, which other connect tests share:
// hold the system client's turn (SystemClient) while one of these lives.

#include <windows.h>

#include <filesystem>
#include <string>

namespace testsupport {

// The vector's certificates' SHA-1 thumbprints: the publisher's (test-signer.der), one with the
// same key that expired in 2024 (expired-signer.der) and one for client authentication only
// (clientauth-signer.der).
extern const wchar_t* const SignerThumbprint;
extern const wchar_t* const ExpiredSignerThumbprint;
extern const wchar_t* const ClientAuthThumbprint;

class TrustedPublisherSetup {
public:
    // `vector`: the folder of the test vector. Removes whatever an earlier run left.
    explicit TrustedPublisherSetup(std::filesystem::path vector);
    // Removes everything it added.
    ~TrustedPublisherSetup();
    TrustedPublisherSetup(const TrustedPublisherSetup&) = delete;
    TrustedPublisherSetup& operator=(const TrustedPublisherSetup&) = delete;

    // The vector's key into the container "rdpbatch test signer". False on failure.
    bool InstallKey();
    // A certificate file of the vector's folder into CurrentUser\My, its key info pointing at
    // the container when `withKey` (the container need not exist). False on failure.
    bool AddCertificate(const char* file, bool withKey);
    // "TrustedCertThumbprints" under `root` (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE).
    bool SetPolicy(HKEY root, const std::wstring& value);
    // The policy values, the vector's certificates and the container.
    void RemoveEverything();

private:
    std::filesystem::path vector_;
};

}  // namespace testsupport
