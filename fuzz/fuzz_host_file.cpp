// Any bytes as "rdp.dat": decoding either refuses with the documented errors or yields a
// text, and splitting that text gives the lines a plain reading of the break rules gives.
// The program's own load (which cuts the bytes into lines first and decodes each line, for
// speed) must agree with that plain decode-then-split in lines, encoding and refusals.

#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "textfile.h"
#include "unicode.h"

namespace {

bool StartsWith(std::string_view bytes, std::string_view mark)
{
    return bytes.substr(0, mark.size()) == mark;
}

// CR LF, lone CR and lone LF end a line; a break at the very end starts no further line.
std::vector<std::u16string> ExpectedLines(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    std::u16string current;
    bool open = false;  // something (a character or a break) began the current line
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.push_back(current);
            current.clear();
            open = false;
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            current.push_back(c);
            open = true;
        }
    }
    if (open)
        lines.push_back(current);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool utf8Mark = StartsWith(bytes, "\xEF\xBB\xBF");
    const bool utf16LEMark = !utf8Mark && StartsWith(bytes, "\xFF\xFE");
    const bool utf16BEMark = !utf8Mark && !utf16LEMark && StartsWith(bytes, "\xFE\xFF");

    TextEncoding encoding = TextEncoding::None;
    std::u16string text;
    TextLines loaded;
    bool loadRefused = false;
    try {
        fuzz::LoadThroughFile(bytes, loaded);
    } catch (const HostFileError& error) {
        loadRefused = true;
        FUZZ_CHECK(!error.kind().empty());
        FUZZ_CHECK(*error.what() != '\0');
    }
    try {
        text = DecodeText(bytes, encoding);
    } catch (const HostFileError& error) {
        // Only two shapes may stop the start: a UTF-8 mark before invalid UTF-8, and a UTF-16
        // mark followed by a single byte.
        FUZZ_CHECK(!error.kind().empty());
        FUZZ_CHECK(*error.what() != '\0');
        if (utf8Mark) {
            std::u16string strict;
            FUZZ_CHECK(!Utf8ToUtf16Strict(bytes.substr(3), strict));
        } else {
            FUZZ_CHECK((utf16LEMark || utf16BEMark) && size == 3);
        }
        FUZZ_CHECK(loadRefused);
        return 0;
    }
    FUZZ_CHECK(!loadRefused);

    if (utf8Mark) {
        FUZZ_CHECK(encoding == TextEncoding::Utf8);
        // Well-formed UTF-8 converts both ways without loss.
        FUZZ_CHECK(Utf16ToUtf8(text) == bytes.substr(3));
    } else if (utf16LEMark || utf16BEMark) {
        FUZZ_CHECK(size != 3);
        FUZZ_CHECK(encoding == (utf16LEMark ? TextEncoding::Utf16LE : TextEncoding::Utf16BE));
        FUZZ_CHECK(text.size() == (size - 2) / 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::uint8_t first = data[2 + 2 * i], second = data[3 + 2 * i];
            const char16_t unit = utf16LEMark ? static_cast<char16_t>(first | (second << 8))
                                              : static_cast<char16_t>((first << 8) | second);
            FUZZ_CHECK(text[i] == unit);
        }
    } else {
        // The readings of a file without a mark; UTF-8 without one, where no line was read in
        // another encoding or kept as its bytes, is exactly the bytes.
        FUZZ_CHECK(encoding == TextEncoding::Ansi || encoding == TextEncoding::Utf8WithoutMark ||
                   encoding == TextEncoding::Legacy);
        if (encoding == TextEncoding::Utf8WithoutMark && loaded.OtherEncodingLines.empty()) {
            std::string back;
            AppendUtf8KeepingBytes(back, text);
            FUZZ_CHECK(back == bytes);
        }
    }

    const std::vector<std::u16string> lines = SplitTextLines(text);
    FUZZ_CHECK(lines == ExpectedLines(text));
    FUZZ_CHECK(loaded.Encoding == encoding);
    FUZZ_CHECK(loaded.Lines == lines);
    return 0;
}
