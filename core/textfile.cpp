#include "textfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codepage.h"
#include "filesystem.h"
#include "unicode.h"

namespace {

bool StartsWith(std::string_view bytes, std::string_view mark)
{
    return bytes.substr(0, mark.size()) == mark;
}

bool HostIsLittleEndian()
{
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// UTF-16 text from bytes after the mark; an odd last byte is dropped.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    if (bigEndian == HostIsLittleEndian())
        for (char16_t& unit : text)
            unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
    return text;
}

// The UTF-16 code unit at index `unit` of `bytes`.
char16_t UnitOf(std::string_view bytes, std::size_t unit, bool bigEndian)
{
    const auto first = static_cast<std::uint8_t>(bytes[2 * unit]);
    const auto second = static_cast<std::uint8_t>(bytes[2 * unit + 1]);
    return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
}

// The index of the first code unit at or after `from` that is `target` (below 0x100), or the
// number of units when there is none. memchr finds the candidate bytes; the unit decides.
std::size_t FindUnit(std::string_view bytes, std::size_t from, char16_t target, bool bigEndian)
{
    const std::size_t units = bytes.size() / 2;
    const char* const base = bytes.data();
    const char* at = base + 2 * from;
    const char* const end = base + 2 * units;
    while (at < end) {
        const void* hit = std::memchr(at, static_cast<unsigned char>(target), static_cast<std::size_t>(end - at));
        if (!hit)
            break;
        const std::size_t unit = static_cast<std::size_t>(static_cast<const char*>(hit) - base) / 2;
        if (UnitOf(bytes, unit, bigEndian) == target)
            return unit;
        at = static_cast<const char*>(hit) + 1;
    }
    return units;
}

void AppendUtf16(std::string& bytes, std::u16string_view text, bool bigEndian)
{
    const std::size_t start = bytes.size();
    bytes.resize(start + text.size() * 2);
    char* out = bytes.data() + start;
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        *out++ = bigEndian ? high : low;
        *out++ = bigEndian ? low : high;
    }
}

// The line-break rule, in one place for every encoding: calls emit(start, end) for every line
// of a sequence of `size` code units, breaking at CR LF, lone CR and lone LF; a final break
// starts no line. `find(from, unit)` is the index of the first CR or LF (`unit`) at or after
// `from`, or `size`; `unitAt(i)` the unit at i. The next CR and the next LF are looked up only
// once the lines have passed them: a catalogue of many hosts is megabytes of text with a break
// every hundred or two units, and memchr finds them far faster than a loop over every unit.
template <typename Find, typename UnitAt, typename Emit>
void ForEachLine(std::size_t size, Find find, UnitAt unitAt, Emit emit)
{
    std::size_t start = 0, nextCR = 0, nextLF = 0;
    bool knownCR = false, knownLF = false;
    while (start < size) {
        if (!knownCR || nextCR < start) {
            nextCR = find(start, u'\r');
            knownCR = true;
        }
        if (!knownLF || nextLF < start) {
            nextLF = find(start, u'\n');
            knownLF = true;
        }
        const std::size_t lineEnd = nextCR < nextLF ? nextCR : nextLF;
        emit(start, lineEnd);
        if (lineEnd == size)
            return;
        // Only CR LF is one break; LF CR is two.
        const bool pair = lineEnd == nextCR && lineEnd + 1 < size && unitAt(lineEnd + 1) == u'\n';
        start = lineEnd + (pair ? 2 : 1);
    }
}

// ForEachLine over bytes (UTF-8 and the code page 65001), emitting each line's bytes.
template <typename Emit>
void ForEachByteLine(std::string_view bytes, Emit emit)
{
    const auto find = [bytes](std::size_t from, char16_t unit) {
        const void* hit = std::memchr(bytes.data() + from, static_cast<char>(unit), bytes.size() - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
    };
    ForEachLine(
        bytes.size(), find, [bytes](std::size_t i) { return static_cast<char16_t>(static_cast<unsigned char>(bytes[i])); },
        [&](std::size_t start, std::size_t end) { emit(bytes.substr(start, end - start)); });
}

// Room for the lines of `bytes`: one per LF, plus a last one without a break. A file that
// breaks with lone CRs gets too little and the vector grows as usual. Counting costs a pass
// with memchr; growing a vector of 100,000 strings step by step costs moving them all twice.
std::size_t ExpectedLines(std::string_view bytes)
{
    std::size_t lines = 1;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (const void* hit = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        ++lines;
        at = static_cast<const char*>(hit) + 1;
    }
    return lines;
}

// The lines of `bytes` read as strict UTF-8, one by one; false at the first line that is not
// UTF-8 (`lines` then holds what came before it).
bool Utf8LinesStrict(std::string_view bytes, std::vector<std::u16string>& lines)
{
    lines.clear();
    lines.reserve(ExpectedLines(bytes));
    bool valid = true;
    ForEachByteLine(bytes, [&](std::string_view line) {
        if (!valid)
            return;
        lines.emplace_back();
        valid = Utf8ToUtf16Strict(line, lines.back());
    });
    return valid;
}

// A file without a byte-order mark is read in the first of these readings that takes every
// byte, decided on the whole file:
// 1. The ANSI code page: what this system's programs write, and what every such file has
//    always been read in; a file it reads completely is read exactly as it always was.
// 2. UTF-8: a file from a UTF-8 system or editor. Before the legacy code page, because text in
//    a legacy code page is hardly ever valid UTF-8 by chance (every byte above 0x7F must fall
//    into UTF-8's lead-and-continuation pattern), while UTF-8 text is often valid GBK or Big5
//    and always valid in a single-byte code page: tried the other way round, a UTF-8 file
//    would be read as the wrong characters.
// 3. The legacy code page, where the ANSI code page is UTF-8 (so 1 and 2 are the same reading):
//    a file carried over from the user's older system. (A few code pages have two byte forms
//    of some characters, 932 above all; such a character is written back in the code page's
//    own form, as Windows writes it.)
// 4. Else the ANSI code page, every byte it cannot take held as its escape (unicode.h): a
//    catalogue in two encodings (a line appended from a terminal of another locale) or with a
//    torn character. Reading never fails. Where the ANSI code page is UTF-8 the file is taken
//    as UTF-8 without a mark, for a mark written in front of it would make the next start
//    refuse the very bytes this reading keeps.
// Each of them writes the file back in the same form, so the bytes of every line the user
// leaves alone stay as they were; the list shows an escaped byte as U+FFFD.
std::u16string DecodeWithoutMark(std::string_view bytes, TextEncoding& encoding)
{
    std::u16string text;
    if (AnsiToUtf16Strict(bytes, text)) {
        encoding = TextEncoding::Ansi;
    } else if (Utf8ToUtf16Strict(bytes, text)) {
        encoding = TextEncoding::Utf8WithoutMark;
    } else if (LegacyToUtf16Strict(bytes, text)) {
        encoding = TextEncoding::Legacy;
    } else {
        encoding = AnsiCodePage() == 65001 ? TextEncoding::Utf8WithoutMark : TextEncoding::Ansi;
        text = AnsiToUtf16KeepingBytes(bytes);
    }
    return text;
}

// DecodeText followed by SplitTextLines, without the whole text as one more copy in between:
// the bytes are cut into lines first and each line is decoded on its own. That gives the same
// lines, because CR and LF never occur inside a UTF-8 sequence or a UTF-16 code unit.
std::vector<std::u16string> DecodeLines(std::string_view bytes, TextEncoding& encoding)
{
    std::vector<std::u16string> lines;
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        lines.reserve(ExpectedLines(bytes));
        ForEachByteLine(bytes.substr(3), [&](std::string_view line) {
            lines.emplace_back();
            if (!Utf8ToUtf16Strict(line, lines.back()))
                throw HostFileError("EEncodingError", "Bytes that are not UTF-8 follow the UTF-8 byte-order mark");
        });
        encoding = TextEncoding::Utf8;
        return lines;
    }
    const bool littleEndian = StartsWith(bytes, "\xFF\xFE");
    if (littleEndian || StartsWith(bytes, "\xFE\xFF")) {
        if (bytes.size() == 3)
            return SplitTextLines(DecodeText(bytes, encoding));  // throws: a single byte
        const std::string_view body = bytes.substr(2);
        const bool bigEndian = !littleEndian;
        ForEachLine(
            body.size() / 2, [&](std::size_t from, char16_t unit) { return FindUnit(body, from, unit, bigEndian); },
            [&](std::size_t i) { return UnitOf(body, i, bigEndian); },
            [&](std::size_t start, std::size_t end) {
                lines.push_back(DecodeUtf16(body.substr(2 * start, 2 * (end - start)), bigEndian));
            });
        encoding = littleEndian ? TextEncoding::Utf16LE : TextEncoding::Utf16BE;
        return lines;
    }
    // Without a mark: the order of DecodeWithoutMark, with UTF-8 read line by line and the
    // code pages converted whole (iconv is best used on large blocks).
    const bool ansiIsUtf8 = AnsiCodePage() == 65001;
    std::u16string text;
    if (ansiIsUtf8 ? Utf8LinesStrict(bytes, lines) : AnsiToUtf16Strict(bytes, text)) {
        encoding = TextEncoding::Ansi;
        if (ansiIsUtf8)
            return lines;
        return SplitTextLines(text);
    }
    if (!ansiIsUtf8 && Utf8LinesStrict(bytes, lines)) {
        encoding = TextEncoding::Utf8WithoutMark;
        return lines;
    }
    if (LegacyToUtf16Strict(bytes, text)) {
        encoding = TextEncoding::Legacy;
        return SplitTextLines(text);
    }
    if (!ansiIsUtf8) {
        encoding = TextEncoding::Ansi;
        return SplitTextLines(AnsiToUtf16KeepingBytes(bytes));
    }
    encoding = TextEncoding::Utf8WithoutMark;
    lines.clear();
    lines.reserve(ExpectedLines(bytes));
    ForEachByteLine(bytes, [&](std::string_view line) { lines.push_back(Utf8ToUtf16KeepingBytes(line)); });
    return lines;
}

std::size_t TextSize(const std::vector<std::u16string>& lines)
{
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 2;
    return size;
}

}  // namespace

std::u16string DecodeText(std::string_view bytes, TextEncoding& encoding)
{
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        std::u16string text;
        if (!Utf8ToUtf16Strict(bytes.substr(3), text))
            throw HostFileError("EEncodingError", "Bytes that are not UTF-8 follow the UTF-8 byte-order mark");
        encoding = TextEncoding::Utf8;
        return text;
    }
    const bool littleEndian = StartsWith(bytes, "\xFF\xFE");
    if (littleEndian || StartsWith(bytes, "\xFE\xFF")) {
        if (bytes.size() == 3)
            throw HostFileError("EEncodingError", "A single byte follows the UTF-16 byte-order mark");
        encoding = littleEndian ? TextEncoding::Utf16LE : TextEncoding::Utf16BE;
        return DecodeUtf16(bytes.substr(2), !littleEndian);
    }
    return DecodeWithoutMark(bytes, encoding);
}

std::vector<std::u16string> SplitTextLines(std::u16string_view text)
{
    std::vector<std::u16string> lines;
    const auto find = [text](std::size_t from, char16_t unit) {
        const std::size_t at = text.find(unit, from);
        return at == std::u16string_view::npos ? text.size() : at;
    };
    ForEachLine(
        text.size(), find, [text](std::size_t i) { return text[i]; },
        [&](std::size_t start, std::size_t end) { lines.emplace_back(text.substr(start, end - start)); });
    return lines;
}

namespace {

// EncodeTextLines without a look at how the bytes would be read again.
std::string EncodeAs(const std::vector<std::u16string>& lines, TextEncoding encoding)
{
    std::string bytes;
    switch (encoding) {
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        const bool bigEndian = encoding == TextEncoding::Utf16BE;
        bytes.reserve(2 + TextSize(lines) * 2);
        bytes.append(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
        for (const auto& line : lines) {
            AppendUtf16(bytes, line, bigEndian);
            AppendUtf16(bytes, u"\r\n", bigEndian);
        }
        return bytes;
    }
    case TextEncoding::Utf8:
    case TextEncoding::Utf8WithoutMark:
    case TextEncoding::None:
    case TextEncoding::Ansi:
    case TextEncoding::Legacy:
        break;
    }
    const bool ansi = encoding == TextEncoding::None || encoding == TextEncoding::Ansi;
    const bool utf8 = encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8WithoutMark ||
                      (ansi && AnsiCodePage() == 65001);
    if (utf8) {
        bytes.reserve(3 + TextSize(lines) + TextSize(lines) / 4);
        if (encoding != TextEncoding::Utf8WithoutMark)
            bytes.append("\xEF\xBB\xBF");
        for (const auto& line : lines) {
            AppendUtf8KeepingBytes(bytes, line);
            bytes.append("\r\n", 2);
        }
        return bytes;
    }
    // The legacy code page converts in one go: one conversion per line would cost far more.
    std::u16string text;
    text.reserve(TextSize(lines));
    for (const auto& line : lines) {
        text += line;
        text += u"\r\n";
    }
    return encoding == TextEncoding::Legacy ? Utf16ToLegacy(text) : Utf16ToAnsi(text);
}

}  // namespace

std::string EncodeTextLines(const std::vector<std::u16string>& lines, TextEncoding encoding)
{
    std::string bytes = EncodeAs(lines, encoding);
    // A file written without a mark in UTF-8 or in the legacy code page that the ANSI code
    // page now reads whole (the lines it could not read are gone or changed) would be read as
    // other characters at the next start: it is written with the UTF-8 mark instead, by which
    // both editions read every character as it is. Plain ASCII reads the same either way.
    std::u16string ansiReading;
    if ((encoding == TextEncoding::Utf8WithoutMark || encoding == TextEncoding::Legacy) &&
        std::any_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; }) &&
        AnsiToUtf16Strict(bytes, ansiReading))
        return EncodeAs(lines, TextEncoding::Utf8);
    return bytes;
}

bool LoadTextLines(const std::u16string& path, TextLines& into)
{
    if (KindOfFile(path) != FileKind::Regular)
        return false;
    std::string bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (const FileError& error) {
        throw HostFileError(error.kind(), error.what());
    }
    TextEncoding encoding = TextEncoding::None;
    std::vector<std::u16string> lines;
    try {
        lines = DecodeLines(bytes, encoding);
    } catch (const HostFileError& error) {
        throw HostFileError(error.kind(),
                            "Cannot read file \"" + Utf16ToUtf8(path) + "\". " + error.what());
    }
    into.Lines = std::move(lines);
    into.Encoding = encoding;
    return true;
}

void SaveTextLines(const std::u16string& path, const TextLines& text)
{
    const std::string bytes = EncodeTextLines(text.Lines, text.Encoding);
    try {
        ReplaceFile(path, bytes);
    } catch (const FileError& error) {
        throw HostFileError(error.kind(), error.what());
    }
}
