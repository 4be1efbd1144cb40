#include "codepage.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

#include "unicode.h"

namespace {

unsigned AnsiOverride = 0;

const SystemLocaleAnswers* LocaleOverride = nullptr;

// A code page a file can be read in that is not UTF-8; 0 for any other answer.
unsigned LegacyOrNone(unsigned codePage)
{
    return codePage == 0 || codePage == CP_UTF8 || !IsValidCodePage(codePage) ? 0u : codePage;
}

// LOCALE_IUSEUTF8LEGACYACP (Windows 11), added to LOCALE_IDEFAULTANSICODEPAGE: the locale's
// legacy code page even where the system's is UTF-8; older systems and Wine fail the
// question. Not in mingw-w64's headers yet.
constexpr LCTYPE UseUtf8LegacyAnsiCodePage = 0x666;

unsigned AskNumber(LCTYPE question)
{
    DWORD number = 0;
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, question | LOCALE_RETURN_NUMBER, reinterpret_cast<wchar_t*>(&number),
                       sizeof number / sizeof(wchar_t)) == 0)
        return 0;
    return static_cast<unsigned>(number);
}

SystemLocaleAnswers AskSystem()
{
    SystemLocaleAnswers answers;
    answers.DefaultAnsiCodePage = AskNumber(LOCALE_IDEFAULTANSICODEPAGE);
    answers.LegacyAnsiCodePage = AskNumber(LOCALE_IDEFAULTANSICODEPAGE | UseUtf8LegacyAnsiCodePage);
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_SNAME, name, LOCALE_NAME_MAX_LENGTH) > 0)
        answers.Name = reinterpret_cast<const char16_t*>(name);
    return answers;
}

// The code page of the user's files from before the system was switched to UTF-8. "Use
// Unicode UTF-8 for worldwide language support" makes GetACP() 65001, and with it, very likely,
// the system locale's default ANSI code page too, which Wine (936 there) cannot show. Then
// Windows 11 still answers the legacy question; older systems name the locale, whose language
// gives the code page through the table the Linux edition uses. 0 for a locale with no code
// page of its own (Unicode-only, such as Hindi).
unsigned SystemLocaleCodePage(const SystemLocaleAnswers& answers)
{
    if (const unsigned codePage = LegacyOrNone(answers.DefaultAnsiCodePage))
        return codePage;
    if (const unsigned codePage = LegacyOrNone(answers.LegacyAnsiCodePage))
        return codePage;
    if (answers.DefaultAnsiCodePage != CP_UTF8 || answers.Name.empty())
        return 0;
    const std::string name(answers.Name.begin(), answers.Name.end());  // ASCII ("zh-CN")
    return LegacyOrNone(WindowsCodePageOfLocale(name));
}

unsigned SystemLocaleCodePage()
{
    if (LocaleOverride)
        return SystemLocaleCodePage(*LocaleOverride);
    static const unsigned codePage = SystemLocaleCodePage(AskSystem());
    return codePage;
}

// Bytes in `codePage` to UTF-16. `flags` 0: bytes that form no character become the code
// page's substitution character; MB_ERR_INVALID_CHARS: such bytes fail the whole conversion.
bool ToUtf16(unsigned codePage, DWORD flags, std::string_view bytes, std::u16string& text)
{
    text.clear();
    if (bytes.empty())
        return true;
    if (bytes.size() > INT_MAX)
        throw std::length_error("text too long for the code page conversion");
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (needed <= 0)
        return false;
    text.assign(static_cast<std::size_t>(needed), u'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), size, reinterpret_cast<wchar_t*>(text.data()), needed);
    return true;
}

// The units one character of `codePage` at the start of `bytes` stands for, and its length
// in bytes; 0 when the bytes there form no character. MultiByteToWideChar has no way to say
// where in a longer text a byte was refused, and without MB_ERR_INVALID_CHARS it puts its
// substitution character there: so the text is walked one character at a time, its length
// told by the code page's lead bytes (GB18030 also has four-byte characters).
std::size_t OneCharacter(unsigned codePage, std::string_view bytes, std::u16string& units)
{
    const auto first = static_cast<unsigned char>(bytes[0]);
    std::size_t lengths[3] = {1, 0, 0};
    if (first >= 0x80 && IsDBCSLeadByteEx(codePage, first)) {
        lengths[0] = 2;
        if (codePage == 54936)
            lengths[1] = 4;
    }
    for (const std::size_t length : lengths) {
        if (length == 0 || length > bytes.size())
            break;
        wchar_t wide[4];
        const int made = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(length),
                                             wide, 4);
        if (made > 0) {
            units.assign(wide, wide + made);
            return length;
        }
    }
    return 0;
}

// ToUtf16 that loses nothing: a byte that forms no character is held as its escape.
std::u16string ToUtf16KeepingBytes(unsigned codePage, std::string_view bytes)
{
    if (codePage == CP_UTF8)
        return Utf8ToUtf16KeepingBytes(bytes);
    std::u16string text;
    if (ToUtf16(codePage, MB_ERR_INVALID_CHARS, bytes, text))
        return text;
    text.clear();
    text.reserve(bytes.size());
    std::u16string units;
    for (std::size_t at = 0; at < bytes.size();) {
        // Runs of ASCII, most of any catalogue line, as they are.
        const auto value = static_cast<unsigned char>(bytes[at]);
        if (value < 0x80) {
            text.push_back(value);
            ++at;
            continue;
        }
        const std::size_t length = OneCharacter(codePage, bytes.substr(at), units);
        if (length == 0) {
            text.push_back(EscapedByte(value));
            ++at;
        } else {
            text += units;
            at += length;
        }
    }
    return text;
}

std::string FromUtf16WithoutEscapes(unsigned codePage, std::u16string_view text);

// Text to `codePage`, every byte escape written as its byte.
std::string FromUtf16(unsigned codePage, std::u16string_view text)
{
    std::string bytes;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsEscapedByteAt(text, i))
            continue;
        bytes += FromUtf16WithoutEscapes(codePage, text.substr(start, i - start));
        bytes.push_back(static_cast<char>(text[i] & 0xFF));
        start = i + 1;
    }
    if (start == 0)
        return FromUtf16WithoutEscapes(codePage, text);
    bytes += FromUtf16WithoutEscapes(codePage, text.substr(start));
    return bytes;
}

std::string FromUtf16WithoutEscapes(unsigned codePage, std::u16string_view text)
{
    if (text.empty())
        return {};
    // No legacy code page but GB18030 holds a character beyond U+FFFF. Such a character is
    // one character, and becomes one default character: the system (Wine at least) would
    // write one for each half of its surrogate pair.
    std::u16string single;
    if (codePage != CP_UTF8 && codePage != 54936) {
        single.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            single.push_back(text[i]);
            if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF)
                ++i;  // the lone high half stands for the pair
        }
        text = single;
    }
    if (text.size() > INT_MAX / 4)
        throw std::length_error("text too long for the code page conversion");
    // Flags 0 keep the system's best-fit mapping (a look-alike where the code page has one)
    // and the code page's own default character for the rest.
    const int size = static_cast<int>(text.size());
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int needed = WideCharToMultiByte(codePage, 0, wide, size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(codePage, 0, wide, size, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}

// `text`, which holds no byte escape, in `codePage` exactly: false when a character has no
// form of its own there. WC_NO_BEST_FIT_CHARS keeps the system from writing a look-alike and
// lpUsedDefaultChar tells of a default character; the bytes read back must then give the text
// again, so that no system's mapping writes another character unseen. UTF-8 and GB18030 hold
// every character (and take neither), but not a lone surrogate.
bool FromUtf16StrictWithoutEscapes(unsigned codePage, std::u16string_view text, std::string& bytes)
{
    if (text.empty())
        return true;
    if (text.size() > INT_MAX / 4)
        throw std::length_error("text too long for the code page conversion");
    const bool whole = codePage == CP_UTF8 || codePage == 54936;
    const DWORD flags = whole ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const usedDefaultOut = whole ? nullptr : &usedDefault;
    const int size = static_cast<int>(text.size());
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int needed = WideCharToMultiByte(codePage, flags, wide, size, nullptr, 0, nullptr, usedDefaultOut);
    if (needed <= 0 || usedDefault)
        return false;
    const std::size_t start = bytes.size();
    bytes.resize(start + static_cast<std::size_t>(needed));
    if (WideCharToMultiByte(codePage, flags, wide, size, bytes.data() + start, needed, nullptr, usedDefaultOut) !=
            needed ||
        usedDefault)
        return false;
    std::u16string back;
    return ToUtf16(codePage, MB_ERR_INVALID_CHARS, std::string_view(bytes).substr(start), back) && back == text;
}

// Text to `codePage` exactly, every byte escape written as its byte.
bool FromUtf16Strict(unsigned codePage, std::u16string_view text, std::string& bytes)
{
    bytes.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsEscapedByteAt(text, i))
            continue;
        if (!FromUtf16StrictWithoutEscapes(codePage, text.substr(start, i - start), bytes))
            return false;
        bytes.push_back(static_cast<char>(text[i] & 0xFF));
        start = i + 1;
    }
    return FromUtf16StrictWithoutEscapes(codePage, text.substr(start), bytes);
}

}  // namespace

void SetAnsiCodePageForTesting(unsigned codePage)
{
    AnsiOverride = codePage;
}

void SetSystemLocaleForTesting(const SystemLocaleAnswers* answers)
{
    LocaleOverride = answers;
}

unsigned AnsiCodePage()
{
    static const unsigned codePage = GetACP();
    return AnsiOverride != 0 ? AnsiOverride : codePage;
}

std::u16string AnsiToUtf16(std::string_view bytes)
{
    std::u16string text;
    ToUtf16(AnsiCodePage(), 0, bytes, text);
    return text;
}

bool AnsiToUtf16Strict(std::string_view bytes, std::u16string& text)
{
    return ToUtf16(AnsiCodePage(), MB_ERR_INVALID_CHARS, bytes, text);
}

std::u16string AnsiToUtf16KeepingBytes(std::string_view bytes)
{
    return ToUtf16KeepingBytes(AnsiCodePage(), bytes);
}

std::string Utf16ToAnsi(std::u16string_view text)
{
    return FromUtf16(AnsiCodePage(), text);
}

unsigned LegacyCodePage()
{
    return AnsiCodePage() == CP_UTF8 ? SystemLocaleCodePage() : 0;
}

bool LegacyToUtf16Strict(std::string_view bytes, std::u16string& text)
{
    return LegacyCodePage() != 0 && ToUtf16(LegacyCodePage(), MB_ERR_INVALID_CHARS, bytes, text);
}

bool Utf16ToAnsiStrict(std::u16string_view text, std::string& bytes)
{
    return FromUtf16Strict(AnsiCodePage(), text, bytes);
}

std::u16string LegacyToUtf16KeepingBytes(std::string_view bytes)
{
    return ToUtf16KeepingBytes(LegacyCodePage() != 0 ? LegacyCodePage() : AnsiCodePage(), bytes);
}

bool Utf16ToLegacyStrict(std::u16string_view text, std::string& bytes)
{
    return FromUtf16Strict(LegacyCodePage() != 0 ? LegacyCodePage() : AnsiCodePage(), text, bytes);
}
