#pragma once
// Clearing memory that held a secret (a password, its protected input, a key), so the bytes do
// not linger in freed memory. The platform's own wipe does the clearing: the compiler may not
// drop it as a store nobody reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// sodium_memzero on Linux, SecureZeroMemory on Windows.
void SecureWipe(void* data, std::size_t size);

// Overwrites a text or buffer that held a secret, then empties it.
inline void WipeText(std::u16string& secret)
{
    SecureWipe(secret.data(), secret.size() * sizeof(char16_t));
    secret.clear();
}
inline void WipeText(std::string& secret)
{
    SecureWipe(secret.data(), secret.size());
    secret.clear();
}
inline void WipeBytes(std::vector<std::uint8_t>& secret)
{
    SecureWipe(secret.data(), secret.size());
    secret.clear();
}
