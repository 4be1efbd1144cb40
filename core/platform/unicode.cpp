#include "unicode.h"

#include <cstdint>
#include <cstring>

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

char16_t* PutPoint(char16_t* out, std::uint32_t point)
{
    if (point < 0x10000) {
        *out++ = static_cast<char16_t>(point);
    } else {
        point -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (point >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
    return out;
}

bool IsAscii(std::string_view bytes)
{
    std::size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        high |= word;
    }
    for (; i < bytes.size(); ++i)
        high |= static_cast<std::uint8_t>(bytes[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

enum class Invalid { Fail, Substitute, Escape };

// Shared loop of the readers; false at the first ill-formed sequence when `invalid` is Fail.
bool Decode(std::string_view bytes, std::u16string& text, Invalid invalid)
{
    // Most catalogue lines are ASCII: widen them in one go.
    if (IsAscii(bytes)) {
        text = std::u16string(bytes.begin(), bytes.end());
        return true;
    }
    text.clear();
    text.reserve(bytes.size());  // UTF-8 never has fewer bytes than UTF-16 has code units
    // Units are gathered in a small buffer and appended in blocks: sizing `text` up front
    // would fill all of it with zeros first, which costs as much as the decoding.
    char16_t buffer[256];
    constexpr std::size_t Room = sizeof buffer / sizeof buffer[0] - 8;
    char16_t* out = buffer;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    while (pos < size) {
        if (static_cast<std::size_t>(out - buffer) >= Room) {
            text.append(buffer, out);
            out = buffer;
        }
        // Most catalogue text is ASCII: eight bytes at a time while no high bit is set.
        if (pos + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + pos, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                for (int i = 0; i < 8; ++i)
                    out[i] = data[pos + i];
                out += 8;
                pos += 8;
                continue;
            }
        }
        if (data[pos] < 0x80) {
            *out++ = data[pos++];
            continue;
        }
        const std::size_t start = pos;
        const std::int32_t point = DecodeOne(bytes, pos);
        if (point < 0) {
            if (invalid == Invalid::Fail)
                return false;
            if (invalid == Invalid::Substitute) {
                *out++ = Replacement;
                continue;
            }
            // An ill-formed part is a lead byte and continuation bytes, all above 0x7F, and
            // at most four of them: room enough is left.
            for (std::size_t k = start; k < pos; ++k)
                *out++ = EscapedByte(data[k]);
        } else {
            out = PutPoint(out, static_cast<std::uint32_t>(point));
        }
    }
    text.append(buffer, out);
    return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view bytes)
{
    std::u16string text;
    Decode(bytes, text, Invalid::Substitute);
    return text;
}

bool Utf8ToUtf16Strict(std::string_view bytes, std::u16string& text)
{
    return Decode(bytes, text, Invalid::Fail);
}

std::u16string Utf8ToUtf16KeepingBytes(std::string_view bytes)
{
    std::u16string text;
    Decode(bytes, text, Invalid::Escape);
    return text;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string bytes;
    AppendUtf8(bytes, text);
    return bytes;
}

namespace {

bool IsHighSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Four UTF-16 code units at `text`, as one word to test them together.
std::uint64_t FourUnits(const char16_t* text)
{
    std::uint64_t word;
    std::memcpy(&word, text, sizeof word);
    return word;
}

constexpr std::uint64_t NonAsciiUnits = 0xFF80FF80FF80FF80ULL;

// Exact UTF-8 length of `text`, lone surrogates counted as U+FFFD.
std::size_t Utf8Length(std::u16string_view text)
{
    std::size_t length = 0;
    bool surrogates = false;
    std::size_t i = 0;
    const std::size_t size = text.size();
    for (; i < size; ++i) {
        // Runs of ASCII (most of a catalogue) are counted four units at a time.
        while (i + 4 <= size && (FourUnits(text.data() + i) & NonAsciiUnits) == 0) {
            length += 4;
            i += 4;
        }
        if (i >= size)
            break;
        const char16_t unit = text[i];
        length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        surrogates |= (unit & 0xF800) == 0xD800;
    }
    if (surrogates) {
        // A valid pair is four bytes, not the six counted above.
        for (std::size_t k = 0; k + 1 < size; ++k)
            if (IsHighSurrogate(text[k]) && IsLowSurrogate(text[k + 1])) {
                length -= 2;
                ++k;
            }
    }
    return length;
}

char* WriteUtf8(char* out, std::u16string_view text)
{
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        while (i + 4 <= size && (FourUnits(text.data() + i) & NonAsciiUnits) == 0) {
            out[0] = static_cast<char>(text[i]);
            out[1] = static_cast<char>(text[i + 1]);
            out[2] = static_cast<char>(text[i + 2]);
            out[3] = static_cast<char>(text[i + 3]);
            out += 4;
            i += 4;
        }
        if (i >= size)
            break;
        std::uint32_t point = text[i];
        if (point < 0x80) {
            *out++ = static_cast<char>(point);
            continue;
        }
        if (IsHighSurrogate(point) && i + 1 < size && IsLowSurrogate(text[i + 1])) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = Replacement;
        }
        if (point < 0x800) {
            *out++ = static_cast<char>(0xC0 | (point >> 6));
        } else if (point < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (point >> 12));
            *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (point >> 18));
            *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
    }
    return out;
}

}  // namespace

void AppendUtf8(std::string& bytes, std::u16string_view text)
{
    const std::size_t start = bytes.size();
    bytes.resize(start + Utf8Length(text));
    WriteUtf8(bytes.data() + start, text);
}

bool IsEscapedByteAt(std::u16string_view text, std::size_t index)
{
    return IsEscapedByte(text[index]) && (index == 0 || !IsHighSurrogate(text[index - 1]));
}

void AppendUtf8KeepingBytes(std::string& bytes, std::u16string_view text)
{
    // Every line of a catalogue passes here at every save: runs of ASCII, most of it, are
    // passed over four units at a time.
    std::size_t start = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        while (i + 4 <= size && (FourUnits(text.data() + i) & NonAsciiUnits) == 0)
            i += 4;
        if (i >= size)
            break;
        if ((text[i] & 0xFF80) != 0xDC80 || (i > 0 && IsHighSurrogate(text[i - 1])))
            continue;
        AppendUtf8(bytes, text.substr(start, i - start));
        bytes.push_back(static_cast<char>(text[i] & 0xFF));
        start = i + 1;
    }
    AppendUtf8(bytes, text.substr(start));
}

bool AppendUtf8KeepingBytesExactly(std::string& bytes, std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsHighSurrogate(text[i]) && !IsLowSurrogate(text[i]))
            continue;
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        if (!IsEscapedByteAt(text, i))
            return false;
    }
    AppendUtf8KeepingBytes(bytes, text);
    return true;
}

std::u16string ShownText(std::u16string_view text)
{
    std::u16string shown(text);
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (IsEscapedByteAt(text, i))
            shown[i] = Replacement;
    return shown;
}
