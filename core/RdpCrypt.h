#pragma once
// Passwords in protected text form: the platform's per-user data-protection blob in
// upper-case hex.

#include <cstdint>
#include <string>
#include <string_view>

std::u16string BytesToHex(const std::uint8_t* bytes, long long count);
std::u16string ProtectPassword(const std::u16string& password);  // empty on failure
// Why the last ProtectPassword failed, in the user's words (the platform service's reason).
std::u16string WhyProtectionFailed();
bool UnprotectPassword(const std::u16string& text, std::u16string& password);
// The same for the password field of a profile the Remote Desktop client saved ("password 51"):
// it opens only with the Windows service, for the user who saved it.
bool UnprotectProfilePassword(const std::u16string& text, std::u16string& password);
// True when `text` is hex whose bytes start with a protected blob's fixed header (this
// platform's or the Windows service's), whether or not it opens here.
bool LooksProtected(std::u16string_view text);
