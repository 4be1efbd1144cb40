#include "textfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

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

bool IsAscii(std::string_view bytes)
{
    return std::none_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
}

std::size_t EscapeCount(std::u16string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        count += IsEscapedByteAt(text, i) ? 1 : 0;
    return count;
}

// Whether `line`, read from `bytes` in the code page (the legacy one where `legacy`), is
// written as those bytes again.
bool WritesBackAs(std::u16string_view line, std::string_view bytes, bool legacy)
{
    std::string back;
    return (legacy ? Utf16ToLegacyStrict(line, back) : Utf16ToAnsiStrict(line, back)) && back == bytes;
}

// The lines of a file without a byte-order mark, each with where it lies in the bytes.
struct MarklessLines {
    std::vector<std::u16string> Lines;
    std::vector<std::pair<std::size_t, std::size_t>> Spans;  // start and end of each line's bytes
    TextEncoding Encoding = TextEncoding::None;
    std::map<std::u16string, std::vector<std::string>> OtherEncodingLines;
};

// A file without a byte-order mark that the ANSI code page does not read whole: a catalogue
// in two encodings (a line of an old GBK file appended to a UTF-8 one, or a line from a
// terminal of another locale to a GBK one), or one with a torn character. Each line is read
// on its own, in the first of two readings that takes it:
// - UTF-8, where it takes most of the lines that hold a byte above 0x7F: text in a code page
//   is hardly ever valid UTF-8 by chance (every such byte must fall into UTF-8's pattern of
//   lead and continuation bytes), while UTF-8 text often is valid GBK or Big5 and always
//   valid in a single-byte code page. So a code page takes nearly every line of any file,
//   and the number of lines it takes says nothing; UTF-8 taking most of them says the file
//   is UTF-8.
// - Else the code page: the ANSI one, or, where that is UTF-8 itself, the legacy one of the
//   user's older system. A line UTF-8 takes now and then by chance stays in the file's code
//   page with the other lines, which is what it almost surely is.
// A line neither takes (a torn character, a third encoding) is read in one of them with every
// byte it cannot take held as its escape, and written back byte for byte.
// The file is held in the first reading (the ANSI code page's reading of UTF-8 is UTF-8
// without a mark here: a mark in front of the other lines' bytes would stop the next start);
// the bytes of the lines read in the other one are kept and written back as they came.
void ReadLineByLine(std::string_view bytes, MarklessLines& read)
{
    const bool ansiIsUtf8 = AnsiCodePage() == 65001;
    const bool codePage = !ansiIsUtf8 || LegacyCodePage() != 0;
    const auto codePageStrict = [ansiIsUtf8](std::string_view line, std::u16string& text) {
        return ansiIsUtf8 ? LegacyToUtf16Strict(line, text) : AnsiToUtf16Strict(line, text);
    };
    std::vector<std::string_view> lines;
    lines.reserve(ExpectedLines(bytes));
    ForEachByteLine(bytes, [&](std::string_view line) {
        lines.push_back(line);
        const std::size_t start = static_cast<std::size_t>(line.data() - bytes.data());
        read.Spans.emplace_back(start, start + line.size());
    });
    // Whether UTF-8 takes most of the lines decides the order. A line neither takes is read in
    // the one that holds fewer of its bytes as escapes, which shows more of it as it was meant
    // (UTF-8 when both hold as many: the sequences in it that are UTF-8 almost surely are); it
    // counts for that one only where no line is taken at all.
    std::vector<std::u16string> utf8(lines.size()), escaped(lines.size());
    std::vector<char> takenByUtf8(lines.size(), 0), ascii(lines.size(), 0), takenByNone(lines.size(), 0);
    std::size_t highLines = 0, utf8Lines = 0, untaken = 0, untakenInUtf8 = 0;
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ascii[i] = IsAscii(lines[i]);
        takenByUtf8[i] = Utf8ToUtf16Strict(lines[i], utf8[i]);
        if (ascii[i])
            continue;
        if (takenByUtf8[i] || (codePage && codePageStrict(lines[i], text))) {
            ++highLines;
            utf8Lines += takenByUtf8[i] ? 1 : 0;
            continue;
        }
        takenByNone[i] = 1;
        ++untaken;
        escaped[i] = Utf8ToUtf16KeepingBytes(lines[i]);
        if (codePage) {
            text = ansiIsUtf8 ? LegacyToUtf16KeepingBytes(lines[i]) : AnsiToUtf16KeepingBytes(lines[i]);
            if (EscapeCount(text) < EscapeCount(escaped[i])) {
                escaped[i] = std::move(text);
                continue;
            }
        }
        ++untakenInUtf8;
    }
    const bool utf8First = !codePage || (highLines > 0 ? 2 * utf8Lines > highLines : 2 * untakenInUtf8 > untaken);
    read.Encoding = utf8First ? TextEncoding::Utf8WithoutMark : ansiIsUtf8 ? TextEncoding::Legacy : TextEncoding::Ansi;
    read.Lines.resize(lines.size());
    std::vector<std::size_t> other;  // the lines whose bytes are kept
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::u16string& line = read.Lines[i];
        if (ascii[i] || (utf8First && takenByUtf8[i])) {
            line = std::move(utf8[i]);
        } else if (takenByNone[i]) {
            // Kept as it came: read again from the characters, a code page with two forms of
            // a character (932) would write its own form.
            line = std::move(escaped[i]);
            other.push_back(i);
        } else if (codePage && codePageStrict(lines[i], text)) {
            line = std::move(text);
            // The same for a line the code page takes.
            if (utf8First || !WritesBackAs(line, lines[i], ansiIsUtf8))
                other.push_back(i);
        } else {
            line = std::move(utf8[i]);
            other.push_back(i);
        }
    }
    for (const std::size_t i : other)
        read.OtherEncodingLines.emplace(read.Lines[i], std::vector<std::string>());
    if (read.OtherEncodingLines.empty())
        return;
    auto next = other.begin();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool inOther = next != other.end() && *next == i;
        if (inOther)
            ++next;
        const auto found = read.OtherEncodingLines.find(read.Lines[i]);
        if (found != read.OtherEncodingLines.end())
            found->second.emplace_back(inOther ? lines[i] : std::string_view());
    }
}

// The lines of a file without a mark: the ANSI code page's reading where it takes every line
// (what this system's programs write, and what every such file has always been read in: a
// file it reads whole is read exactly as it always was), else ReadLineByLine. `spans` is
// wanted only for DecodeText.
void ReadWithoutMark(std::string_view bytes, MarklessLines& read, bool spans)
{
    read = MarklessLines();
    if (AnsiCodePage() == 65001) {
        if (!spans && Utf8LinesStrict(bytes, read.Lines)) {
            read.Encoding = TextEncoding::Ansi;
            return;
        }
    } else if (!spans) {
        // The code page converts whole: iconv is best used on large blocks.
        std::u16string text;
        if (AnsiToUtf16Strict(bytes, text)) {
            read.Lines = SplitTextLines(text);
            read.Encoding = TextEncoding::Ansi;
            return;
        }
    }
    read.Lines.clear();
    ReadLineByLine(bytes, read);
    if (read.Encoding == TextEncoding::Utf8WithoutMark && AnsiCodePage() == 65001 && read.OtherEncodingLines.empty() &&
        std::none_of(read.Lines.begin(), read.Lines.end(), [](const std::u16string& line) {
            return std::any_of(line.begin(), line.end(), IsEscapedByte);
        }))
        read.Encoding = TextEncoding::Ansi;  // UTF-8 took every line: the ANSI reading
}

// DecodeText followed by SplitTextLines, without the whole text as one more copy in between:
// the bytes are cut into lines first and each line is decoded on its own. That gives the same
// lines, because CR and LF never occur inside a UTF-8 sequence, a UTF-16 code unit or a
// character of a code page.
void DecodeLines(std::string_view bytes, TextLines& into)
{
    std::vector<std::u16string>& lines = into.Lines;
    lines.clear();
    into.OtherEncodingLines.clear();
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        lines.reserve(ExpectedLines(bytes));
        ForEachByteLine(bytes.substr(3), [&](std::string_view line) {
            lines.emplace_back();
            if (!Utf8ToUtf16Strict(line, lines.back()))
                throw HostFileError("EEncodingError", "Bytes that are not UTF-8 follow the UTF-8 byte-order mark");
        });
        into.Encoding = TextEncoding::Utf8;
        return;
    }
    const bool littleEndian = StartsWith(bytes, "\xFF\xFE");
    if (littleEndian || StartsWith(bytes, "\xFE\xFF")) {
        if (bytes.size() == 3)
            throw HostFileError("EEncodingError", "A single byte follows the UTF-16 byte-order mark");
        const std::string_view body = bytes.substr(2);
        const bool bigEndian = !littleEndian;
        ForEachLine(
            body.size() / 2, [&](std::size_t from, char16_t unit) { return FindUnit(body, from, unit, bigEndian); },
            [&](std::size_t i) { return UnitOf(body, i, bigEndian); },
            [&](std::size_t start, std::size_t end) {
                lines.push_back(DecodeUtf16(body.substr(2 * start, 2 * (end - start)), bigEndian));
            });
        into.Encoding = littleEndian ? TextEncoding::Utf16LE : TextEncoding::Utf16BE;
        return;
    }
    MarklessLines read;
    ReadWithoutMark(bytes, read, false);
    lines = std::move(read.Lines);
    into.Encoding = read.Encoding;
    into.OtherEncodingLines = std::move(read.OtherEncodingLines);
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
    std::u16string text;
    if (AnsiToUtf16Strict(bytes, text)) {
        encoding = TextEncoding::Ansi;
        return text;
    }
    // Line by line, the breaks between the lines as they are.
    MarklessLines read;
    ReadWithoutMark(bytes, read, true);
    encoding = read.Encoding;
    text.clear();
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < read.Lines.size(); ++i) {
        text += read.Lines[i];
        const std::size_t end = i + 1 < read.Spans.size() ? read.Spans[i + 1].first : bytes.size();
        for (std::size_t at = read.Spans[i].second; at < end; ++at)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at])));
    }
    return text;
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

// The lines in UTF-8 with the mark (a byte escape as U+FFFD), or in UTF-16 with its mark.
std::string EncodeMarked(const std::vector<std::u16string>& lines, TextEncoding encoding)
{
    std::string bytes;
    if (encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE) {
        const bool bigEndian = encoding == TextEncoding::Utf16BE;
        bytes.reserve(2 + TextSize(lines) * 2);
        bytes.append(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
        for (const auto& line : lines) {
            AppendUtf16(bytes, line, bigEndian);
            AppendUtf16(bytes, u"\r\n", bigEndian);
        }
        return bytes;
    }
    bytes.reserve(3 + TextSize(lines) + TextSize(lines) / 4);
    bytes.append("\xEF\xBB\xBF");
    for (const auto& line : lines) {
        AppendUtf8(bytes, line);
        bytes.append("\r\n", 2);
    }
    return bytes;
}

// The lines in `encoding`, which has no mark, each followed by CR LF, those of
// `otherEncodingLines` as their bytes; false when the encoding cannot hold a character.
bool EncodeWithoutMark(const std::vector<std::u16string>& lines, TextEncoding encoding,
                       const std::map<std::u16string, std::vector<std::string>>& otherEncodingLines, std::string& bytes)
{
    bytes.clear();
    bytes.reserve(TextSize(lines) + TextSize(lines) / 4);
    // The lines written in `encoding` go in runs: one conversion per line would cost far more.
    std::u16string run;
    std::string converted;
    const auto flush = [&] {
        if (run.empty())
            return true;
        bool held;
        if (encoding == TextEncoding::Utf8WithoutMark) {
            held = AppendUtf8KeepingBytesExactly(bytes, run);
        } else {
            held = encoding == TextEncoding::Legacy ? Utf16ToLegacyStrict(run, converted)
                                                    : Utf16ToAnsiStrict(run, converted);
            bytes += converted;
        }
        run.clear();
        return held;
    };
    std::map<std::u16string_view, std::size_t> occurrences;
    for (const std::u16string& line : lines) {
        if (!otherEncodingLines.empty()) {
            const auto found = otherEncodingLines.find(line);
            if (found != otherEncodingLines.end()) {
                const std::size_t occurrence = occurrences[line]++;
                if (occurrence < found->second.size() && !found->second[occurrence].empty()) {
                    if (!flush())
                        return false;
                    bytes += found->second[occurrence];
                    bytes.append("\r\n", 2);
                    continue;
                }
            }
        }
        run += line;
        run += u"\r\n";
    }
    return flush();
}

// Whether `bytes` are read as exactly `lines`; `back` is what they are read as.
bool ReadsBackAs(const std::string& bytes, const std::vector<std::u16string>& lines, TextLines& back)
{
    try {
        DecodeLines(bytes, back);
    } catch (const HostFileError&) {
        return false;
    }
    return back.Lines == lines;
}

// `text` takes the form that reading its saved bytes gives (`back`), so that the next save
// and a look at the file see the catalogue as the next start will.
void TakeFormOf(TextLines& text, TextLines& back)
{
    text.Encoding = back.Encoding;
    text.OtherEncodingLines = std::move(back.OtherEncodingLines);
}

bool HoldsByteEscapes(const std::vector<std::u16string>& lines)
{
    for (const std::u16string& line : lines)
        for (std::size_t i = 0; i < line.size(); ++i)
            if (IsEscapedByteAt(line, i))
                return true;
    return false;
}

}  // namespace

std::string EncodeTextLines(TextLines& text)
{
    const bool ansiIsUtf8 = AnsiCodePage() == 65001;
    switch (text.Encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        return EncodeMarked(text.Lines, text.Encoding);
    case TextEncoding::None:
    case TextEncoding::Ansi:
        if (ansiIsUtf8)
            return EncodeMarked(text.Lines, TextEncoding::Utf8);
        break;
    case TextEncoding::Utf8WithoutMark:
    case TextEncoding::Legacy:
        break;
    }
    // A file without a mark is read back by the rules of DecodeText: the bytes must give the
    // very lines again. A character the encoding cannot hold would come back as "?" or a
    // look-alike (on a Chinese system, a host named in Korean as "?? ??", which Modify and
    // Delete could no longer find); lines in UTF-8 that the ANSI code page takes whole once
    // the lines it could not read are gone would come back as other characters.
    std::string bytes;
    const bool held = EncodeWithoutMark(text.Lines, text.Encoding, text.OtherEncodingLines, bytes);
    if (held && IsAscii(bytes)) {
        // Every reading takes ASCII alike: the next start reads it as the ANSI code page's.
        if (text.Encoding != TextEncoding::None)
            text.Encoding = TextEncoding::Ansi;
        text.OtherEncodingLines.clear();
        return bytes;
    }
    TextLines back;
    if (held && ReadsBackAs(bytes, text.Lines, back)) {
        TakeFormOf(text, back);
        return bytes;
    }
    // UTF-8 with the mark, which both editions read as every character it is; the lines of
    // the other encoding keep their characters, if not their bytes.
    text.OtherEncodingLines.clear();
    if (!HoldsByteEscapes(text.Lines)) {
        text.Encoding = TextEncoding::Utf8;
        return EncodeMarked(text.Lines, TextEncoding::Utf8);
    }
    // Bytes that no reading took cannot follow a mark: UTF-8 without one, which is read line
    // by line with UTF-8 first. Where even that reads back otherwise, the file keeps every byte
    // it held in the form it was in.
    std::string utf8;
    EncodeWithoutMark(text.Lines, TextEncoding::Utf8WithoutMark, {}, utf8);
    if (ReadsBackAs(utf8, text.Lines, back)) {
        TakeFormOf(text, back);
        return utf8;
    }
    if (!held) {
        text.Encoding = TextEncoding::Utf8WithoutMark;
        return utf8;
    }
    return bytes;
}

std::string EncodeTextLines(const std::vector<std::u16string>& lines, TextEncoding encoding)
{
    TextLines text;
    text.Lines = lines;
    text.Encoding = encoding;
    return EncodeTextLines(text);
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
    TextLines read;
    try {
        DecodeLines(bytes, read);
    } catch (const HostFileError& error) {
        throw HostFileError(error.kind(),
                            "Cannot read file \"" + Utf16ToUtf8(path) + "\". " + error.what());
    }
    into = std::move(read);
    return true;
}

void SaveTextLines(const std::u16string& path, TextLines& text)
{
    const std::string bytes = EncodeTextLines(text);
    try {
        ReplaceFile(path, bytes);
    } catch (const FileError& error) {
        throw HostFileError(error.kind(), error.what());
    }
}
