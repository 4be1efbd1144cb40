#pragma once
// The platform's Remote Desktop client and the waits around starting it.
#include <cstdint>
#include <string>

// "mstsc.exe" on Windows, "xfreerdp" on Linux; found through the usual program search.
extern const char16_t ClientProgram[];
// What the client needs after the size switches beyond the Windows client's contract
// (empty on Windows): text appended to the parameters.
std::u16string ClientExtraParameters(int resolutionRow);
// Whether the password goes to the client on its standard input (Linux) or only in the
// profile (Windows).
bool ClientReadsPasswordFromInput();
// Milliseconds since some fixed moment, wrapping at 2^32.
std::uint32_t SystemTickCount();
