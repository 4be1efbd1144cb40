/*
 * Checks the conversion of bytes to hex, the protection of passwords and the test that tells a
 * protected form from plain text. A password goes through ProtectPassword into a string of hex
 * digits, and UnprotectPassword must give back exactly the same text. The other tests damage such
 * a form in its bytes or its characters and expect it to be refused. LooksProtected judges by
 * header and hex digits alone, so its own test needs no key and no form that opens.
 */
#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "dataprotect.h"
#include "environment.h"
#include "unicode.h"

namespace {

TEST(BytesToHex, UpperCaseTwoDigitsPerByte)
{
    const std::uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 4), u"000FA0FF");
    EXPECT_EQ(BytesToHex(bytes, 1), u"00");
    EXPECT_EQ(BytesToHex(bytes, 0), u"");
    EXPECT_EQ(BytesToHex(bytes, -3), u"");
}

class Protection : public testing::Test {
protected:
    // googletest builds a new fixture for each test, so this exists before a test's first
    // ProtectPassword and no two tests share it.
    testsupport::KeyHome key_;
};

TEST_F(Protection, RoundTripOfPasswords)
{
    const std::u16string passwords[] = {
        u"", u"a", u"P@ssw0rd!", u"密码 with spaces ", u"\xD83D\xDE00", std::u16string(u"nul\0inside", 10),
        u"|", std::u16string(300, u'x'),
    };
    for (const auto& password : passwords) {
        SCOPED_TRACE(Utf16ToUtf8(password));
        const std::u16string form = ProtectPassword(password);
        ASSERT_FALSE(form.empty());
        EXPECT_EQ(form.size() % 2, 0u);
        EXPECT_EQ(form.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
        EXPECT_TRUE(LooksProtected(form));
        // A marker, so that the empty password passes only if the call really wrote its result.
        std::u16string opened = u"unchanged";
        ASSERT_TRUE(UnprotectPassword(form, opened));
        EXPECT_EQ(opened, password);
    }
}

TEST_F(Protection, EveryCallGivesAnotherForm)
{
    const std::u16string first = ProtectPassword(u"same");
    const std::u16string second = ProtectPassword(u"same");
    // Because forms of one password differ, comparing forms cannot tell whether two passwords are
    // equal; both have to be opened.
    EXPECT_NE(first, second);
    std::u16string a, b;
    EXPECT_TRUE(UnprotectPassword(first, a));
    EXPECT_TRUE(UnprotectPassword(second, b));
    EXPECT_EQ(a, u"same");
    EXPECT_EQ(b, u"same");
}

TEST_F(Protection, ChangedFormsDoNotOpen)
{
    const std::u16string form = ProtectPassword(u"secret");
    ASSERT_FALSE(form.empty());
    std::u16string opened;
#ifndef _WIN32
    // Change each byte in turn (header, description, nonce, ciphertext, tag): none opens.
    const std::size_t first = 0;
#else
    // The service's blob ends in its signature over the rest.
    const std::size_t first = form.size() - 2;
#endif
    for (std::size_t i = first; i < form.size(); i += 2) {
        std::u16string changed = form;
        // Changes the low digit of the byte and keeps it valid hex: "A0" becomes "A1", "7F"
        // becomes "70". The refusal must therefore come from the content, not from the hex
        // reading.
        changed[i + 1] = changed[i + 1] == u'0' ? u'1' : u'0';
        EXPECT_FALSE(UnprotectPassword(changed, opened)) << "byte " << i / 2;
    }
    // Two digits are one whole byte, so the length stays even and only the missing byte can give
    // the cut away.
    EXPECT_FALSE(UnprotectPassword(form.substr(0, form.size() - 2), opened));
#ifndef _WIN32  // Wine's service ignores bytes after the blob; whether Windows' does is its own
    EXPECT_FALSE(UnprotectPassword(form + u"00", opened));
#endif
}

TEST_F(Protection, TextsThatAreNoHexNeverOpen)
{
    const std::u16string form = ProtectPassword(u"secret");
    ASSERT_FALSE(form.empty());
    std::u16string lower = form;
    for (auto& c : lower)
        if (c >= u'A' && c <= u'F')
            c = static_cast<char16_t>(c - u'A' + u'a');
    std::u16string opened;
    EXPECT_TRUE(UnprotectPassword(lower, opened)) << "either case is hex";
    EXPECT_EQ(opened, u"secret");

    // Each of these holds the whole valid form; a lenient reader would open them.
    const std::u16string rejected[] = {
        u"", form + u"0", u"0" + form, form + u" ", u" " + form, form.substr(0, 10) + u"G" + form.substr(11),
        form.substr(0, 10) + u"\xFF10" + form.substr(11), form + u"\r\n", u"0x" + form,
    };
    for (const auto& text : rejected) {
        // Set again for each text, to show that a refused one leaves the caller's string alone.
        opened = u"unchanged";
        EXPECT_FALSE(UnprotectPassword(text, opened)) << Utf16ToUtf8(text);
        EXPECT_EQ(opened, u"unchanged");
        EXPECT_FALSE(LooksProtected(text)) << Utf16ToUtf8(text);
    }
}

TEST_F(Protection, OneCharacterThatIsNoHexAnywhere)
{
    const std::u16string form = ProtectPassword(u"secret");
    ASSERT_FALSE(form.empty());
    // Characters just outside the digit and letter ranges, and look-alikes beyond ASCII.
    const char16_t nearMisses[] = {u'/', u':', u'@', u'G', u'`', u'g', u' ', u'\0', u'\x130', u'\xC1',
                                   u'\xFF10', u'\xFF21', u'\x3030', u'\x0061' + 0x100};
    std::u16string opened;
    for (std::size_t at = 0; at < form.size(); ++at)
        for (char16_t c : nearMisses) {
            std::u16string changed = form;
            // Some of these match a digit in their low byte, U+0130 "0" and U+0161 "a", so code
            // that narrows a character before checking it fails here.
            changed[at] = c;
            ASSERT_FALSE(LooksProtected(changed)) << at << " " << static_cast<int>(c);
            ASSERT_FALSE(UnprotectPassword(changed, opened)) << at << " " << static_cast<int>(c);
        }
}

TEST(LooksProtected, FixedHeadersOnly)
{
    const auto& own = ProtectedBlobHeader();
    const std::u16string ownHeader = BytesToHex(own.data(), static_cast<long long>(own.size()));
    const std::u16string windowsHeader = u"01000000D08C9DDF0115D1118C7A00C04FC297EB";
    EXPECT_TRUE(LooksProtected(windowsHeader + u"0102"));
    EXPECT_TRUE(LooksProtected(u"01000000d08c9ddf0115d1118c7a00c04fc297eb"));
    EXPECT_TRUE(LooksProtected(ownHeader + u"AB"));
    // The header is 20 bytes, 40 digits; 38 digits lack its last byte.
    EXPECT_FALSE(LooksProtected(windowsHeader.substr(0, 38)));
    EXPECT_FALSE(LooksProtected(u"02000000D08C9DDF0115D1118C7A00C04FC297EB"));
    // Hex without a known header counts as plain text, so a password made only of hex digits still
    // gets protected.
    EXPECT_FALSE(LooksProtected(u"ABCDEF"));
    EXPECT_FALSE(LooksProtected(u"plain password"));
    EXPECT_FALSE(LooksProtected(u""));
}

}  // namespace
