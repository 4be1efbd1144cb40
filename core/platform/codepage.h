#pragma once
// The system's legacy ("ANSI") code page, taken once per run.
#include <string>
#include <string_view>

unsigned AnsiCodePage();  // 65001 when the legacy encoding is UTF-8 (also the C/POSIX locale)
// Bytes that form no character become substitution characters; never fails.
std::u16string AnsiToUtf16(std::string_view bytes);
// A character the code page cannot hold becomes one look-alike character, else the default
// character "?"; never more than one character for one.
std::string Utf16ToAnsi(std::u16string_view text);
