/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions. Fixed tables pin the results
 * for chosen sequences, including ill-formed ones, for a strict reader that reports failure and a
 * lenient one that puts U+FFFD in place of bad input. The later tests build texts in loops, encode
 * them, compare the bytes with a slow encoder kept here, and decode those same bytes again, so an
 * encoding error shows up before decoding is judged.
 */
#include <gtest/gtest.h>

#include "unicode.h"

namespace {

struct Utf8Case {
    const char* Label;
    // Holds its own length, because the "nul" row has a zero byte inside that would end a plain
    // literal.
    std::string Bytes;
    bool WellFormed;
    std::u16string Lossy;  // what the lenient reader makes of it
};

TEST(Utf8ToUtf16, TableOfSequences)
{
    // E0 80 80 gives three U+FFFD because 80 cannot follow E0, so each byte fails alone; the
    // cut-off E4 B8 is a valid start and gives just one.
    const Utf8Case cases[] = {
        {"empty", "", true, u""},
        {"ascii", "a|b 1", true, u"a|b 1"},
        {"two bytes", "caf\xC3\xA9", true, u"café"},
        {"three bytes", "\xE4\xB8\xBB\xE6\x9C\xBA", true, u"主机"},
        {"four bytes", "\xF0\x9F\x98\x80", true, u"\xD83D\xDE00"},
        {"byte order mark kept", "\xEF\xBB\xBF" "a", true, u"\xFEFF" u"a"},
        {"nul", std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, u"\xDBFF\xDFFF"},
        // One U+FFFD per maximal ill-formed part.
        {"overlong two", "\xC0\x80", false, u"\xFFFD\xFFFD"},
        {"overlong three", "\xE0\x80\x80", false, u"\xFFFD\xFFFD\xFFFD"},
        {"surrogate", "\xED\xA0\x80", false, u"\xFFFD\xFFFD\xFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"truncated at end", "a\xE4\xB8", false, u"a\xFFFD"},
        {"truncated before ascii", "\xE4\xB8x", false, u"\xFFFDx"},
        {"lone continuation", "\x80", false, u"\xFFFD"},
        {"invalid byte", "\xFF" "a", false, u"\xFFFD" u"a"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.Label);
        std::u16string strict;
        EXPECT_EQ(Utf8ToUtf16Strict(c.Bytes, strict), c.WellFormed);
        // What the strict reader leaves in its output after a refusal is not pinned down.
        if (c.WellFormed) {
            EXPECT_EQ(strict, c.Lossy);
        }
        EXPECT_EQ(Utf8ToUtf16(c.Bytes), c.Lossy);
    }
}

TEST(Utf16ToUtf8, PairsAndLoneSurrogates)
{
    EXPECT_EQ(Utf16ToUtf8(u"主机|é"), "\xE4\xB8\xBB\xE6\x9C\xBA|\xC3\xA9");
    EXPECT_EQ(Utf16ToUtf8(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    // The unit after a lone high half must survive, not be swallowed as its partner.
    EXPECT_EQ(Utf16ToUtf8(u"\xD800" u"a"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(Utf16ToUtf8(u"a\xDC00"), "a\xEF\xBF\xBD");
    // Two halves in the wrong order are no pair, so each is replaced separately.
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace

namespace {

// A plain one-unit-at-a-time encoder to hold the fast paths against.
std::string ReferenceUtf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // The bounds check comes before the look at the next unit, so a high half at the end
        // counts as lone. For D83D DE00 the sum is 10000 + F400 + 200 = 1F600 (hex), and ++i steps
        // over the low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For é (E9) this gives C0 | 3 = C3, then 80 | 29 = A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ASCII is handled in blocks of four units (encoding) and eight bytes (decoding): put every
// kind of character at every position around those blocks.
TEST(Utf8Conversions, BlocksOfAsciiAroundOtherCharacters)
{
    // 7F and 80 lie on either side of the limit between one and two bytes; the lone halves become
    // the three bytes of U+FFFD.
    const std::u16string specials[] = {u"é", u"主", u"\xD83D\xDE00", u"\xD800", u"\xDC00", u"\x7F", u"\x80"};
    for (std::size_t length = 0; length <= 19; ++length) {
        for (const auto& special : specials) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::u16string text;
                for (std::size_t i = 0; i < length; ++i)
                    text += static_cast<char16_t>(u'a' + i % 26);
                text.insert(at, special);
                const std::string expected = ReferenceUtf8(text);
                ASSERT_EQ(Utf16ToUtf8(text), expected) << length << " " << at;
                // Text already in the target has to stay in front of what is appended.
                std::string appended = "x";
                AppendUtf8(appended, text);
                ASSERT_EQ(appended, "x" + expected);
                const bool wellFormed = special != u"\xD800" && special != u"\xDC00";
                std::u16string back;
                ASSERT_EQ(Utf8ToUtf16Strict(expected, back), true);
                // A lone half was encoded as U+FFFD, so the original text cannot come back; the
                // lenient reader's result stands in for it.
                ASSERT_EQ(back, wellFormed ? text : Utf8ToUtf16(expected));
                // A bad byte in the middle of an ASCII run is found wherever it sits.
                std::string broken = expected;
                // The units before the special are ASCII, one byte each, so byte offset at is
                // exactly where its bytes begin and FF never splits them.
                broken.insert(std::min(at, broken.size()), "\xFF");
                ASSERT_FALSE(Utf8ToUtf16Strict(broken, back)) << length << " " << at;
            }
        }
    }
}

TEST(Utf8Conversions, LongTextsCrossTheDecodingBuffer)
{
    std::u16string text;
    // The test for 7 goes first, so 77 adds 主机 and not the pair. The whole comes to 8337 units and
    // 10521 bytes, with characters of one, three and four bytes falling at shifting offsets.
    for (int i = 0; i < 3000; ++i)
        text += i % 7 == 0 ? u"主机" : i % 11 == 0 ? u"\xD83D\xDE00" : u"abc";
    const std::string bytes = Utf16ToUtf8(text);
    EXPECT_EQ(bytes, ReferenceUtf8(text));
    std::u16string back;
    ASSERT_TRUE(Utf8ToUtf16Strict(bytes, back));
    EXPECT_EQ(back, text);
    EXPECT_EQ(Utf8ToUtf16(bytes), text);
}

}  // namespace
