#pragma once
// The platform's per-user data protection: CryptProtectData on Windows, a libsodium
// stand-in keyed per user on Linux.
#include <cstdint>
#include <string>
#include <vector>

bool ProtectData(const std::vector<std::uint8_t>& plain, const std::u16string& description,
                 std::vector<std::uint8_t>& blob);
bool UnprotectData(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& plain);
// Opens the password blob of a profile the Remote Desktop client saved (mstsc's "password 51"
// field): only the Windows service made it, so it opens only there, for the user who made it.
// Elsewhere it never opens.
bool UnprotectClientProfileData(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& plain);
// Why the last ProtectData failed, in the user's words (one sentence).
std::u16string ProtectionFailureReason();
// Every blob of the Windows service starts with its version (1) and the GUID of the default
// provider, df9d8cd0-1501-11d1-8c7a-00c04fc297eb.
inline constexpr std::uint8_t WindowsBlobHeader[] = {0x01, 0x00, 0x00, 0x00, 0xD0, 0x8C, 0x9D,
                                                     0xDF, 0x01, 0x15, 0xD1, 0x11, 0x8C, 0x7A,
                                                     0x00, 0xC0, 0x4F, 0xC2, 0x97, 0xEB};
// The fixed bytes every blob of this platform starts with.
const std::vector<std::uint8_t>& ProtectedBlobHeader();
