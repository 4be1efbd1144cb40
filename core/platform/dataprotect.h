#pragma once
// The platform's per-user data protection: CryptProtectData on Windows, a libsodium
// stand-in keyed per user on Linux.
#include <cstdint>
#include <string>
#include <vector>

bool ProtectData(const std::vector<std::uint8_t>& plain, const std::u16string& description,
                 std::vector<std::uint8_t>& blob);
bool UnprotectData(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& plain);
// The fixed bytes every blob of this platform starts with.
const std::vector<std::uint8_t>& ProtectedBlobHeader();
