#pragma once
// Conversions between the UTF-16 texts held in memory and UTF-8 bytes.

#include <string>
#include <string_view>

// Invalid sequences become U+FFFD; never fails.
std::u16string Utf8ToUtf16(std::string_view bytes);
// Strict form: false when the bytes are not well-formed UTF-8 (overlongs, surrogates and
// code points above U+10FFFF included), with `text` left unspecified.
bool Utf8ToUtf16Strict(std::string_view bytes, std::u16string& text);
// Lone surrogates are written as U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The same, appended to `bytes`.
void AppendUtf8(std::string& bytes, std::u16string_view text);
