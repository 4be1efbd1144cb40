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

// A byte that no reading of a file takes is held in memory as the lone low surrogate
// U+DC80 + byte (bytes 0x80 to 0xFF; below them every reading takes every byte), and written
// back as that very byte: a line of another encoding, or a torn character, survives a save.
// A low surrogate that follows a high one is half of a pair, never an escape.
constexpr bool IsEscapedByte(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}
constexpr char16_t EscapedByte(unsigned char value)
{
    return static_cast<char16_t>(0xDC00 | value);
}
// True when the unit at `index` of `text` is a byte escape.
bool IsEscapedByteAt(std::u16string_view text, std::size_t index);
// UTF-8 decoding that never fails: every byte of an ill-formed sequence becomes its escape.
std::u16string Utf8ToUtf16KeepingBytes(std::string_view bytes);
// AppendUtf8 with every byte escape written as its byte.
void AppendUtf8KeepingBytes(std::string& bytes, std::u16string_view text);
// The same, but false, appending nothing, when `text` holds a lone surrogate that is no byte
// escape: UTF-8 has no form for it.
bool AppendUtf8KeepingBytesExactly(std::string& bytes, std::u16string_view text);
// `text` as the list and the dialogs show it: every byte escape as U+FFFD.
std::u16string ShownText(std::u16string_view text);
