#pragma once
// A connection profile signed the way Remote Desktop Connection checks it: which settings the
// signature covers, the bytes that are signed, and the two lines that carry the signature. The
// signature itself (a detached CMS SignedData) is made by the system's cryptography, behind
// `ProfileSigner`; here only what is signed and how it is written down.
//
// The client rebuilds the signed bytes from the file: for each covered setting the file holds,
// in one fixed order, its line "name:type:value" and CR LF; then the "signscope:s:" line listing
// those settings by their display names, CR LF, and one NUL; all of it UTF-16LE without a mark.
// A covered setting the file holds but the scope leaves out, or the other way round, fails the
// check, and so does a full address without an alternate full address beside it. Everything
// else (the account, the protected password, the screen) stays in the file unsigned.

#include <functional>
#include <string>
#include <vector>

// What a profile's signature covers.
struct ProfileSigningContent {
    std::u16string Text;     // the profile (LF between lines) with "alternate full address:s:" added
    std::u16string Scope;    // the value of "signscope:s:": display names, comma separated
    std::string Message;     // the signed bytes, UTF-16LE
};

// The content of `profile`'s signature. False when the profile cannot be signed as it stands: a
// covered setting held twice (the client would refuse the file), or a signature already there.
bool ProfileSigningContentOf(const std::u16string& profile, ProfileSigningContent& content);

// `content.Text` followed by the "signscope:s:" and "signature:s:" lines (LF before each), for
// `signature`, the DER of a detached CMS SignedData over `content.Message`. The signature
// line's value is the base64 of a 12-byte header (01 00 01 00 01 00 00 00, then the CMS's
// length as a little-endian 32-bit number) and the CMS.
std::u16string SignedProfileText(const ProfileSigningContent& content, const std::string& signature);

// Makes a detached CMS SignedData over `message` into `signature`; false when there is nothing
// to sign with or signing failed.
using ProfileSigner = std::function<bool(const std::string& message, std::string& signature)>;

// `profile` signed by `sign`; `profile` itself, unchanged, when it cannot be signed, `sign`
// declines or anything on the way fails.
std::u16string SignRdpProfile(const std::u16string& profile, const ProfileSigner& sign);

// The SHA-1 thumbprints a "TrustedCertThumbprints" policy value lists, as 40 upper-case hex
// digits each: the value's items are separated by commas, semicolons or white space, and an
// item that is not 40 hex digits (in either case) is passed over.
std::vector<std::string> PolicyThumbprints(const std::u16string& value);
