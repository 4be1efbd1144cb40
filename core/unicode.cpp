#include "unicode.h"

#include <cstdint>

namespace {

constexpr char16_t Replacement = u'\uFFFD';

// Decodes one UTF-8 sequence starting at bytes[pos]. On success returns the code point and
// advances `pos` past it; on failure returns -1 and advances `pos` past the maximal part of
// an ill-formed sequence (at least one byte), which is what one U+FFFD stands for.
std::int32_t DecodeOne(std::string_view bytes, std::size_t& pos)
{
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(pos);
    std::size_t length;
    std::uint32_t point;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        else if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        else if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        ++pos;
        return -1;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 1; k < length; ++k, ++i) {
        if (i >= bytes.size()) {
            pos = i;
            return -1;
        }
        const std::uint8_t b = at(i);
        const std::uint8_t min = k == 1 ? low : 0x80;
        const std::uint8_t max = k == 1 ? high : 0xBF;
        if (b < min || b > max) {
            pos = i;
            return -1;
        }
        point = (point << 6) | (b & 0x3F);
    }
    pos = i;
    return static_cast<std::int32_t>(point);
}

void AppendPoint(std::u16string& text, std::uint32_t point)
{
    if (point < 0x10000) {
        text.push_back(static_cast<char16_t>(point));
    } else {
        point -= 0x10000;
        text.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
}

// Shared loop of both readers; false at the first ill-formed sequence when `strict`.
bool Decode(std::string_view bytes, std::u16string& text, bool strict)
{
    text.clear();
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Most catalogue text is ASCII: copy runs of it without the general decoder.
        while (pos < bytes.size() && static_cast<std::uint8_t>(bytes[pos]) < 0x80)
            text.push_back(static_cast<char16_t>(bytes[pos++]));
        if (pos >= bytes.size())
            break;
        const std::int32_t point = DecodeOne(bytes, pos);
        if (point < 0) {
            if (strict)
                return false;
            text.push_back(Replacement);
        } else {
            AppendPoint(text, static_cast<std::uint32_t>(point));
        }
    }
    return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view bytes)
{
    std::u16string text;
    Decode(bytes, text, false);
    return text;
}

bool Utf8ToUtf16Strict(std::string_view bytes, std::u16string& text)
{
    return Decode(bytes, text, true);
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t point = text[i];
        if (point < 0x80) {
            bytes.push_back(static_cast<char>(point));
            continue;
        }
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = Replacement;
        }
        if (point < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (point >> 6)));
        } else if (point < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (point >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (point >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        }
        bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
    return bytes;
}
