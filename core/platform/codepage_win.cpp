#include "codepage.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

unsigned AnsiCodePage()
{
    static const unsigned codePage = GetACP();
    return codePage;
}

std::u16string AnsiToUtf16(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    if (bytes.size() > INT_MAX)
        throw std::length_error("text too long for the code page conversion");
    // No MB_ERR_INVALID_CHARS: bytes that form no character become the code page's
    // substitution character instead of failing the whole read.
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(AnsiCodePage(), 0, bytes.data(), size, nullptr, 0);
    if (needed <= 0)
        return {};
    std::u16string text(static_cast<std::size_t>(needed), u'\0');
    MultiByteToWideChar(AnsiCodePage(), 0, bytes.data(), size,
                        reinterpret_cast<wchar_t*>(text.data()), needed);
    return text;
}

std::string Utf16ToAnsi(std::u16string_view text)
{
    if (text.empty())
        return {};
    // No legacy code page but GB18030 holds a character beyond U+FFFF. Such a character is
    // one character, and becomes one default character: the system (Wine at least) would
    // write one for each half of its surrogate pair.
    std::u16string single;
    const unsigned codePage = AnsiCodePage();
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
    const int needed =
        WideCharToMultiByte(AnsiCodePage(), 0, wide, size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(AnsiCodePage(), 0, wide, size, bytes.data(), needed, nullptr, nullptr);
    return bytes;
}
