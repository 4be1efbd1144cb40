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

// Overwrites a text or buffer that held a secret, then empties it. The whole room the text
// holds is overwritten, not only its characters: a short text lives inside the string object
// itself, and moving it elsewhere copies the characters and leaves them in the old object,
// which may then be freed as part of a vector's old storage.
inline void WipeText(std::u16string& secret)
{
    SecureWipe(secret.data(), secret.capacity() * sizeof(char16_t));
    secret.clear();
}
inline void WipeText(std::string& secret)
{
    SecureWipe(secret.data(), secret.capacity());
    secret.clear();
}
inline void WipeBytes(std::vector<std::uint8_t>& secret)
{
    SecureWipe(secret.data(), secret.size());
    secret.clear();
}
