#include <gtest/gtest.h>

#include "unicode.h"

namespace {

struct Utf8Case {
    const char* Label;
    std::string Bytes;
    bool WellFormed;
    std::u16string Lossy;  // what the lenient reader makes of it
};

TEST(Utf8ToUtf16, TableOfSequences)
{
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
    EXPECT_EQ(Utf16ToUtf8(u"\xD800" u"a"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(Utf16ToUtf8(u"a\xDC00"), "a\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
