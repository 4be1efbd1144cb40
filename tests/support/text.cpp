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
    return parts;
}

}  // namespace testsupport
