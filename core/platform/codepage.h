#pragma once
// The system's legacy ("ANSI") code page, taken once per run, and the user's older legacy code
// page where the ANSI code page is UTF-8.
#include <string>
#include <string_view>

unsigned AnsiCodePage();  // 65001 when the legacy encoding is UTF-8 (also the C/POSIX locale)
// Bytes that form no character become substitution characters; never fails.
std::u16string AnsiToUtf16(std::string_view bytes);
// Strict form: false when any bytes form no character of the code page (`text` is then
// unspecified).
bool AnsiToUtf16Strict(std::string_view bytes, std::u16string& text);
// Never fails and loses nothing: a byte that forms no character is held as its escape
// (EscapedByte, unicode.h), which Utf16ToAnsi writes back as that byte.
std::u16string AnsiToUtf16KeepingBytes(std::string_view bytes);
// A character the code page cannot hold becomes one look-alike character, else the default
// character "?"; never more than one character for one. A byte escape is written as its byte.
// For text shown to a person (a message on the terminal); a file uses the strict form.
std::string Utf16ToAnsi(std::u16string_view text);
// Strict form: false when the code page cannot hold a character of `text` exactly (no
// look-alike, no default character; a lone surrogate that is no byte escape counts as such a
// character), with `bytes` then unspecified. A byte escape is written as its byte.
bool Utf16ToAnsiStrict(std::u16string_view text, std::string& bytes);

// Where the ANSI code page is UTF-8 (Windows with "Use Unicode UTF-8 for worldwide language
// support" switched on, a UTF-8 locale on Linux), the code page the user's files from before
// are likely in: on Windows the system locale's default ANSI code page, on Linux the Windows
// code page of the locale's language. 0 when the ANSI code page is not UTF-8 (or the system
// names no other).
unsigned LegacyCodePage();
// Strict, like AnsiToUtf16Strict; false as well when there is no legacy code page.
bool LegacyToUtf16Strict(std::string_view bytes, std::u16string& text);
// Like AnsiToUtf16KeepingBytes, in the legacy code page (in the ANSI code page when there is
// none).
std::u16string LegacyToUtf16KeepingBytes(std::string_view bytes);
// Like Utf16ToAnsiStrict, in the legacy code page (in the ANSI code page when there is none).
bool Utf16ToLegacyStrict(std::u16string_view text, std::string& bytes);

// The Windows code page of a locale's language, from its name, POSIX or Windows ("zh_TW.UTF-8"
// and "zh-TW" 950, "ru_RU.UTF-8" 1251, "de-DE" 1252): the one the same user's Windows programs
// write in. 936 for a name without a language ("C.UTF-8", "POSIX", empty).
unsigned WindowsCodePageOfLocale(std::string_view name);

#ifdef _WIN32
// Tests stand in another ANSI code page for what follows; 0 goes back to the system's. Wine
// takes its code page from the Unix locale and cannot run with 65001, so the reading of a
// system switched to UTF-8 is tested through this.
void SetAnsiCodePageForTesting(unsigned codePage);
// What the system says of its locale, as LegacyCodePage asks it: the default ANSI code page
// (LOCALE_IDEFAULTANSICODEPAGE; 65001 under "Use Unicode UTF-8 for worldwide language
// support"), the legacy one (LOCALE_IUSEUTF8LEGACYACP, Windows 11; 0: the system does not
// know the question) and the locale's name ("zh-CN"). Tests stand in answers no system they
// run on gives; nullptr goes back to the system's.
struct SystemLocaleAnswers {
    unsigned DefaultAnsiCodePage = 0;
    unsigned LegacyAnsiCodePage = 0;
    std::u16string Name;
};
void SetSystemLocaleForTesting(const SystemLocaleAnswers* answers);
#endif
