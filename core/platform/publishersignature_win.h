#pragma once
// Signing with a certificate of the user's that the computer's policy trusts as a publisher of
// connection profiles (Windows only: Remote Desktop Connection checks the signature, FreeRDP
// does not). Read only: the policy, the certificate store and the keys are never changed.

#include <string>
#include <vector>

// The policy value "TrustedCertThumbprints" under Software\Policies\Microsoft\Windows NT\Terminal
// Services (Group Policy's "Specify SHA1 thumbprints of certificates representing trusted .rdp
// publishers"): the user's, then the computer's, those that are set.
std::vector<std::u16string> TrustedPublisherPolicyValues();

// Makes into `signature` a detached CMS SignedData over `message` (SHA-256 with RSA, no signed
// attributes, the signer's certificate included) with the first certificate of the user's
// personal store (CurrentUser\My) that has one of `thumbprints` (SHA-1, 40 upper-case hex
// digits), is valid now, names server authentication, code signing or RDP signing
// (1.3.6.1.4.1.311.54.1.1) among its extended key usages, and has a private key that can be used
// without any prompt and signs SHA-256. False when there is none or signing failed.
bool SignAsTrustedPublisher(const std::vector<std::string>& thumbprints, const std::string& message,
                            std::string& signature);
