#include <gtest/gtest.h>

#include <random>

#include "codepage.h"
#include "files.h"
#include "text.h"
#include "textfile.h"
#include "unicode.h"

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::U16;
using testsupport::WriteBytes;

// The mark a file without one gets at its first save: none, unless the legacy code page is
// UTF-8 itself.
std::string AnsiMark()
{
    return AnsiCodePage() == 65001 ? "\xEF\xBB\xBF" : "";
}

std::string Le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string Be(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return bytes;
}

struct RoundTrip {
    const char* Label;
    std::string File;
    std::vector<std::u16string> Lines;
    TextEncoding Encoding;
    std::string Saved;  // what the next save writes
};

void PrintTo(const RoundTrip& c, std::ostream* out)
{
    *out << c.Label;
}

class TextFileRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Loads the file from disk, checks what came out of it, saves it back over itself and
// compares the bytes.
TEST_P(TextFileRoundTrip, LoadThenSaveGivesTheseBytes)
{
    const RoundTrip& c = GetParam();
    TempFolder folder;
    const auto file = folder / "rdp.dat";
    WriteBytes(file, c.File);

    TextLines text;
    ASSERT_TRUE(LoadTextLines(U16(file), text));
    EXPECT_EQ(text.Lines, c.Lines);
    EXPECT_EQ(text.Encoding, c.Encoding);

    SaveTextLines(U16(file), text);
    EXPECT_EQ(ReadBytes(file), c.Saved);

    // A second round changes nothing more.
    TextLines again;
    ASSERT_TRUE(LoadTextLines(U16(file), again));
    EXPECT_EQ(again.Lines, c.Lines);
    SaveTextLines(U16(file), again);
    EXPECT_EQ(ReadBytes(file), c.Saved);
}

std::vector<RoundTrip> RoundTrips()
{
    const std::string utf8 = "\xEF\xBB\xBF";
    const std::string le = "\xFF\xFE";
    const std::string be = "\xFE\xFF";
    const std::u16string line = u"主机|10.0.0.1|3389|Administrator|ABCD|0";
    return {
        {"Utf8Mark", utf8 + Utf16ToUtf8(line) + "\r\nB\r\n", {line, u"B"}, TextEncoding::Utf8,
         utf8 + Utf16ToUtf8(line) + "\r\nB\r\n"},
        {"Utf16LEMark", le + Le(line + u"\r\n\xD83D\xDE00\r\n"), {line, u"\xD83D\xDE00"}, TextEncoding::Utf16LE,
         le + Le(line + u"\r\n\xD83D\xDE00\r\n")},
        {"Utf16BEMark", be + Be(line + u"\r\n"), {line}, TextEncoding::Utf16BE, be + Be(line + u"\r\n")},
        {"NoMark", "a|b\r\nc\r\n", {u"a|b", u"c"}, TextEncoding::Ansi, AnsiMark() + "a|b\r\nc\r\n"},
        {"MixedBreaks", utf8 + "a\rb\nc\r\nd\n\re\r\r\nf", {u"a", u"b", u"c", u"d", u"", u"e", u"", u"f"},
         TextEncoding::Utf8, utf8 + "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n\r\nf\r\n"},
        {"MixedBreaksUtf16", le + Le(u"a\nb\n\rc\r"), {u"a", u"b", u"", u"c"}, TextEncoding::Utf16LE,
         le + Le(u"a\r\nb\r\n\r\nc\r\n")},
        {"OnlyLineBreakPairs", "\r\n\r\n\r\n", {u"", u"", u""}, TextEncoding::Ansi, AnsiMark() + "\r\n\r\n\r\n"},
        {"ZeroBytes", "", {}, TextEncoding::Ansi, AnsiMark()},
        {"Utf8MarkOnly", utf8, {}, TextEncoding::Utf8, utf8},
        {"Utf16LEMarkOnly", le, {}, TextEncoding::Utf16LE, le},
        {"Utf16BEMarkOnly", be, {}, TextEncoding::Utf16BE, be},
        {"NoFinalBreak", utf8 + "a\r\nb", {u"a", u"b"}, TextEncoding::Utf8, utf8 + "a\r\nb\r\n"},
        {"LoneFinalCR", utf8 + "a\r", {u"a"}, TextEncoding::Utf8, utf8 + "a\r\n"},
        {"OddUtf16ByteDropped", le + Le(u"a\r\n") + "x", {u"a"}, TextEncoding::Utf16LE, le + Le(u"a\r\n")},
        {"OddUtf16BEByteDropped", be + Be(u"ab") + "x", {u"ab"}, TextEncoding::Utf16BE, be + Be(u"ab\r\n")},
        {"Utf16LoneSurrogateKept", le + Le(u"\xD800|x\r\n"), {u"\xD800|x"}, TextEncoding::Utf16LE,
         le + Le(u"\xD800|x\r\n")},
        {"SecondMarkIsText", utf8 + utf8 + "a\r\n", {u"\xFEFF" u"a"}, TextEncoding::Utf8, utf8 + utf8 + "a\r\n"},
        {"NulInsideLine", utf8 + std::string("a\0b\r\n", 5), {std::u16string(u"a\0b", 3)}, TextEncoding::Utf8,
         utf8 + std::string("a\0b\r\n", 5)},
        // FF FE is tested before anything longer: FF FE 00 00 is UTF-16 with a NUL.
        {"Utf16LEWithNul", le + std::string("\0\0", 2), {std::u16string(1, u'\0')}, TextEncoding::Utf16LE,
         le + std::string("\0\0\r\0\n\0", 6)},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, TextFileRoundTrip, testing::ValuesIn(RoundTrips()),
                         [](const testing::TestParamInfo<RoundTrip>& tested) { return tested.param.Label; });

// Loading cuts the bytes into lines before decoding them; that must give exactly the lines
// of decoding the whole text and cutting it afterwards.
TEST(TextFile, LoadingGivesTheLinesOfDecodeThenSplit)
{
    const std::u16string alphabet = u"a|\r\n主\xD83D\xDE00\x0D0A\x0A0D";
    std::mt19937 random(20240501);
    TempFolder folder;
    const auto file = folder / "rdp.dat";
    for (int sample = 0; sample < 600; ++sample) {
        std::u16string text;
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        const std::string marks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF", ""};
        const std::string mark = marks[sample % 4];
        std::string bytes = mark == "\xFF\xFE" ? mark + Le(text)
                            : mark == "\xFE\xFF" ? mark + Be(text)
                                                 : mark + Utf16ToUtf8(text);
        if (sample % 5 == 0 && !mark.empty() && mark != "\xEF\xBB\xBF")
            bytes += "\x0D";  // an odd last byte
        WriteBytes(file, bytes);
        TextEncoding encoding = TextEncoding::None;
        std::vector<std::u16string> expected;
        std::string expectedError, loadError;
        try {
            expected = SplitTextLines(DecodeText(bytes, encoding));
        } catch (const HostFileError& error) {
            expectedError = error.kind();
        }
        TextLines loaded;
        try {
            ASSERT_TRUE(LoadTextLines(U16(file), loaded));
        } catch (const HostFileError& error) {
            loadError = error.kind();
        }
        ASSERT_EQ(loadError, expectedError) << testing::PrintToString(bytes);
        ASSERT_EQ(loaded.Lines, expected) << testing::PrintToString(bytes);
        if (expectedError.empty()) {
            ASSERT_EQ(loaded.Encoding, encoding);
        }
    }
}

TEST(TextFile, BadBytesAfterAMarkStopTheLoadAndLeaveTheFile)
{
    const std::string bad[] = {
        "\xEF\xBB\xBF" "a\xC3",                  // truncated sequence at the end
        "\xEF\xBB\xBF" "a\xED\xA0\x80\r\n",      // an encoded surrogate
        "\xEF\xBB\xBF\xC0\x80",                  // overlong
        "\xEF\xBB\xBF\xF4\x90\x80\x80",          // above U+10FFFF
        "\xEF\xBB\xBF\xFF\r\n",                  // a byte that never occurs in UTF-8
        "\xFF\xFE" "A",                          // UTF-16 mark and a single byte
        "\xFE\xFF" "A",
    };
    TempFolder folder;
    const auto file = folder / "rdp.dat";
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        WriteBytes(file, bytes);
        TextLines text;
        text.Lines = {u"untouched"};
        try {
            LoadTextLines(U16(file), text);
            ADD_FAILURE() << "loaded";
        } catch (const HostFileError& error) {
            EXPECT_EQ(error.kind(), "EEncodingError");
            EXPECT_NE(std::string(error.what()).find(file.u8string()), std::string::npos) << error.what();
        }
        EXPECT_EQ(text.Lines, std::vector<std::u16string>{u"untouched"});
        EXPECT_EQ(ReadBytes(file), bytes);
    }
}

TEST(TextFile, WhatIsNotAFileCountsAsAbsent)
{
    TempFolder folder;
    TextLines text;
    text.Lines = {u"untouched"};
    EXPECT_FALSE(LoadTextLines(U16(folder / "rdp.dat"), text));
    std::filesystem::create_directory(folder / "dir.dat");
    EXPECT_FALSE(LoadTextLines(U16(folder / "dir.dat"), text));
#ifndef _WIN32
    std::filesystem::create_symlink(folder / "missing", folder / "dangling.dat");
    EXPECT_FALSE(LoadTextLines(U16(folder / "dangling.dat"), text));
    std::filesystem::create_symlink(folder / "dir.dat", folder / "linked-dir.dat");
    EXPECT_FALSE(LoadTextLines(U16(folder / "linked-dir.dat"), text));
#endif
    EXPECT_EQ(text.Lines, std::vector<std::u16string>{u"untouched"});
    EXPECT_EQ(text.Encoding, TextEncoding::None);
}

TEST(TextFile, NothingLoadedIsWrittenInTheLegacyCodePage)
{
    TempFolder folder;
    TextLines text;
    text.Lines = {u"a|b", u""};
    SaveTextLines(U16(folder / "new.dat"), text);
    EXPECT_EQ(ReadBytes(folder / "new.dat"), AnsiMark() + "a|b\r\n\r\n");
}

// A byte no reading takes is held as its escape and written back as it was; the list shows
// it as U+FFFD. Under a UTF-8 code page the file stays UTF-8 without a mark: a mark in front of
// bytes that are not UTF-8 would stop the next start.
TEST(TextFile, InvalidBytesWithoutAMarkAreKeptAsEscapes)
{
    if (AnsiCodePage() != 65001)
        GTEST_SKIP() << "the legacy code page tests cover other code pages";
    TextEncoding encoding;
    const std::u16string text = DecodeText("caf\xC3\xA9|\xFF", encoding);
    EXPECT_EQ(text, u"café|\xDCFF");
    EXPECT_EQ(encoding, TextEncoding::Utf8WithoutMark);
    EXPECT_EQ(ShownText(text), u"café|\xFFFD");
    EXPECT_EQ(EncodeTextLines({text}, encoding), "caf\xC3\xA9|\xFF\r\n");
    // A character beyond U+FFFF whose low half lies in the escapes' range is a character.
    const std::u16string pair = u"\U00010080";
    EXPECT_EQ(ShownText(pair), pair);
    EXPECT_EQ(EncodeTextLines({pair + u"\xDC80"}, TextEncoding::Utf8WithoutMark), "\xF0\x90\x82\x80\x80\r\n");
}

TEST(TextFile, LoneSurrogateCannotBeUtf8AndIsReplaced)
{
    EXPECT_EQ(EncodeTextLines({u"a\xD800"}, TextEncoding::Utf8), "\xEF\xBB\xBF" "a\xEF\xBF\xBD\r\n");
}

}  // namespace
