/*
 * Turns test texts into bytes and back, leaving the conversion between UTF-8 and UTF-16 to
 * unicode.h. ProfileText reads through ProfileLines, and ProfileBytes writes through Utf16Bytes.
 * Nothing here keeps state between calls.
 */
#include "text.h"

#include "unicode.h"

namespace testsupport {

std::u16string U16(const std::string& utf8)
{
    return Utf8ToUtf16(utf8);
}

std::u16string U16(const std::filesystem::path& path)
{
    return Utf8ToUtf16(path.u8string());
}

std::string U8(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

std::string Utf16Bytes(const std::u16string& text, bool bigEndian)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        // u'A' (0x0041) becomes the bytes 41 00, or 00 41 when `bigEndian`.
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

std::vector<std::string> SplitAt(const std::string& bytes, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : bytes) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // `part` may still hold bytes here: "a\n\nb" cut at '\n' gives "a" and an empty part, and the
    // "b" is dropped.
    return parts;
}

std::vector<std::u16string> ProfileLines(const std::string& bytes, bool& wellFormed)
{
    // A false flag does not stop the decoding, so a test still gets lines to compare.
    wellFormed = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' && bytes.size() % 2 == 0;
    std::u16string text;
    // An odd last byte is left out. The casts keep a byte from 0x80 up from spreading its sign
    // over the other half of the unit where char is signed.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) {
            wellFormed = false;  // every line, the last included, ends with CR LF
            lines.push_back(text.substr(start));
            break;
        }
        const std::u16string line = text.substr(start, end - start);
        // The CR LF pairs are cut off by now, so a CR or LF found here stands alone: "a\nb\r\n"
        // gives one line and a false flag.
        if (line.find_first_of(u"\r\n") != std::u16string::npos)
            wellFormed = false;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

std::u16string ProfileText(const std::string& bytes)
{
    bool wellFormed = false;
    std::u16string text;
    for (const std::u16string& line : ProfileLines(bytes, wellFormed))
        text += (text.empty() ? u"" : u"\n") + line;
    return text;
}

std::string ProfileBytes(const std::u16string& text)
{
    // The mark goes in as a character, and Utf16Bytes turns it into FF FE. "a\nb" comes out as 7
    // units, 14 bytes.
    std::u16string withBreaks = u"\uFEFF";
    for (const char16_t unit : text)
        withBreaks += unit == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, unit);
    return Utf16Bytes(withBreaks + u"\r\n");
}

}  // namespace testsupport
