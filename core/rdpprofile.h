#pragma once
// The Remote Desktop client's connection profile for one host.

#include <string>

// LF after every line but the last. The password is plain; line 44 holds a fresh protected
// form of it.
std::u16string BuildRdpProfile(const std::u16string& address, const std::u16string& port,
                               const std::u16string& account, const std::u16string& password,
                               const std::u16string& resolutionIndex);
