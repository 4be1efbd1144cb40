/*
 * Checks the text form of one host: a line of pieces separated by bars, the entry made from those
 * pieces, and the line composed from an entry. The plain rules come first, as tables of input and
 * expected result, with the row traced so that a failure names it. The resolution is covered
 * twice, since one function compares its text and the other reads it as a number. The tests at the
 * end compose lines and read them back, which protects and opens passwords, so they run on a
 * fixture that holds a KeyHome.
 */
#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "dataprotect.h"
#include "environment.h"
#include "hostentry.h"
#include "unicode.h"

namespace {

using Pieces = std::vector<std::u16string>;

// A line with n bars gives n + 1 pieces, so "|" gives two empty ones and "a|" ends with an empty
// one. The empty line is the exception and gives no piece at all. Spaces around a piece are kept.
TEST(SplitHostLine, TableOfLines)
{
    const struct {
        std::u16string Line;
        Pieces Expected;
    } cases[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a||b", {u"a", u"", u"b"}},
        {u"a|", {u"a", u""}},
        {u"|", {u"", u""}},
        {u" a | b ", {u" a ", u" b "}},
        {u"A001|127.0.0.1|3389|Administrator|AB|0", {u"A001", u"127.0.0.1", u"3389", u"Administrator", u"AB", u"0"}},
        {u"1|2|3|4|5|6|7|", {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Line));
        EXPECT_EQ(SplitHostLine(c.Line), c.Expected);
    }
}

// The number of pieces decides, not their content: five bars alone make six empty pieces and pass.
// An empty password is therefore fine, and pieces beyond the sixth do no harm.
TEST(IsUsable, AtLeastSixPieces)
{
    EXPECT_FALSE(IsUsable(SplitHostLine(u"")));
    EXPECT_FALSE(IsUsable(SplitHostLine(u"a|b|c|d|e")));
    EXPECT_TRUE(IsUsable(SplitHostLine(u"a|b|c|d||f")));
    EXPECT_TRUE(IsUsable(SplitHostLine(u"|||||")));
    EXPECT_TRUE(IsUsable(SplitHostLine(u"a|b|c|d|e|f|g")));
}

// The first rule broken decides the message: empty name, address, port, account, then a bar in the
// input. The rows with empty fields also carry a bar in the password, which proves that the empty
// fields are reported first. Nothing is trimmed, so a single space counts as filled, even as a
// port. A bar gives a message but no box to focus.
TEST(CheckHostEntry, RulesInOrder)
{
    const struct {
        const char* Label;
        std::u16string Name, Address, Port, Account, Password;
        bool Accepted;
        std::u16string Message;
        EntryBox Focus;
    } cases[] = {
        {"all filled", u"A001", u"127.0.0.1", u"3389", u"Administrator", u"", true, u"", EntryBox::None},
        {"spaces count as text", u" ", u" ", u" ", u" ", u" ", true, u"", EntryBox::None},
        {"name first", u"", u"", u"", u"", u"|", false, u"主机名称不能为空", EntryBox::Name},
        {"address", u"n", u"", u"", u"", u"|", false, u"主机地址不能为空", EntryBox::Address},
        {"port", u"n", u"a", u"", u"", u"|", false, u"主机端口不能为空", EntryBox::Port},
        {"account", u"n", u"a", u"1", u"", u"|", false, u"管理帐号不能为空", EntryBox::Account},
        {"bar in password", u"n", u"a", u"1", u"u", u"p|w", false, u"输入的内容不支持 数据分隔符 “|”",
         EntryBox::None},
        {"bar in name", u"n|", u"a", u"1", u"u", u"", false, u"输入的内容不支持 数据分隔符 “|”", EntryBox::None},
        {"bar in port", u"n", u"a", u"|", u"u", u"", false, u"输入的内容不支持 数据分隔符 “|”", EntryBox::None},
        {"full-width bar is fine", u"n｜", u"a", u"1", u"u", u"", true, u"", EntryBox::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const CheckOutcome outcome = CheckHostEntry(c.Name, c.Address, c.Port, c.Account, c.Password);
        EXPECT_EQ(outcome.Accepted, c.Accepted);
        EXPECT_EQ(outcome.Message, c.Message);
        EXPECT_EQ(outcome.Focus, c.Focus);
    }
}

TEST(HostRowText, CaptionAndAddressWithPort)
{
    HostEntry entry{u"A001", u"127.0.0.1", u"3389", u"Administrator", u"", u"0"};
    const HostRow row = HostRowText(entry);
    EXPECT_EQ(row.Caption, u"A001");
    EXPECT_EQ(row.AddressText, u"127.0.0.1:3389");
}

// The text has to match a row's number exactly. "01", " 1" and the full-width digit fall back to
// row 0, just as "5" does.
TEST(ResolutionRow, ComparedAsText)
{
    const struct {
        std::u16string Text;
        int Row;
    } cases[] = {
        {u"0", 0}, {u"1", 1}, {u"2", 2}, {u"3", 3}, {u"4", 4}, {u"5", 0}, {u"", 0},
        {u"-1", 0}, {u"01", 0}, {u" 1", 0}, {u"1 ", 0}, {u"$1", 0}, {u"１", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Text));
        EXPECT_EQ(ResolutionRow(c.Text), c.Row);
    }
}

// Unlike ResolutionRow, this reads a number and does not hold it to the five rows, so "12" gives
// 12 and "-1" gives -1. Leading spaces, one sign and the prefixes $, x and 0x for hexadecimal are
// accepted; a trailing space or a leading tab spoils the whole text. Unreadable text gives 0,
// which a caller cannot tell from a real 0.
TEST(ResolutionSelection, WholeNumberReading)
{
    // The two notations differ at the edge. Hexadecimal fills 32 bits and is then taken as signed,
    // so $80000000 is the lowest int and $FFFFFFFF is -1. Decimal 2147483648 is one above the
    // highest int and gives 0.
    const struct {
        std::u16string Text;
        int Selection;
    } cases[] = {
        {u"0", 0}, {u"3", 3}, {u"-1", -1}, {u"+2", 2}, {u"  4", 4}, {u"007", 7}, {u"12", 12},
        {u"4 ", 0}, {u" 4 ", 0}, {u"", 0}, {u" ", 0}, {u"+", 0}, {u"-", 0}, {u"1.0", 0}, {u"1e2", 0},
        {u"\t1", 0}, {u"- 1", 0}, {u"１", 0}, {u"abc", 0},
        {u"$3", 3}, {u"x3", 3}, {u"X3", 3}, {u"0x3", 3}, {u"0X3", 3}, {u"$a", 10}, {u"$Ff", 255},
        {u"-$2", -2}, {u" +0x1", 1}, {u"$", 0}, {u"0x", 0}, {u"$g", 0}, {u"0x1 ", 0}, {u"$$1", 0},
        {u"$FFFFFFFF", -1}, {u"$7FFFFFFF", 2147483647}, {u"$80000000", -2147483647 - 1},
        {u"$000000001", 1},  // leading zeros are not significant
        {u"$100000000", 0},  // nine significant digits
        {u"2147483647", 2147483647}, {u"-2147483648", -2147483647 - 1},
        {u"2147483648", 0}, {u"-2147483649", 0}, {u"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Text));
        EXPECT_EQ(ResolutionSelection(c.Text), c.Selection);
    }
}

// Host lines store a row's number, not its size, so the order is part of the stored data: moving a
// row would give saved hosts another resolution. Row 0 has neither size nor switches.
TEST(ResolutionTable, FiveRowsInOrder)
{
    ASSERT_EQ(ResolutionTable.size(), 5u);
    const struct {
        std::u16string Item;
        int Width, Height;
        std::u16string Switches;
    } expected[] = {
        {u"自适应", 0, 0, u""},
        {u"1024x768", 1024, 768, u"/w:1024 /h:768"},
        {u"1280x1024", 1280, 1024, u"/w:1280 /h:1024"},
        {u"1400x900", 1400, 900, u"/w:1400 /h:900"},
        {u"800x600", 800, 600, u"/w:800 /h:600"},
    };
    for (std::size_t row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(ResolutionTable[row].Item, expected[row].Item);
        EXPECT_EQ(ResolutionTable[row].Width, expected[row].Width);
        EXPECT_EQ(ResolutionTable[row].Height, expected[row].Height);
        EXPECT_EQ(ResolutionTable[row].Switches, expected[row].Switches);
    }
}

// Composing and reading back lines involves the data protection of this user.
class HostLineTest : public testing::Test {
protected:
    testsupport::KeyHome key_;
};

TEST_F(HostLineTest, ComposedLineReadsBackAsTheEntry)
{
    // The password mixes letters outside ASCII with a character that takes two UTF-16 units, so a
    // loss in either conversion would show.
    const HostEntry entry{u"主机 1", u"host.example", u"3390", u"admin", u"pässwörd 🔑", u"2"};
    const std::u16string line = ComposeHostLine(entry);
    const Pieces pieces = SplitHostLine(line);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], entry.Name);
    EXPECT_EQ(pieces[3], entry.Account);
    EXPECT_EQ(pieces[5], entry.ResolutionIndex);
    // The protected password consists of upper-case hex digits, so it cannot contain a bar and
    // break the line apart.
    EXPECT_EQ(pieces[4].find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
    EXPECT_EQ(line.find(u"pässwörd"), std::u16string::npos);

    const HostEntry back = EntryFromPieces(pieces);
    EXPECT_EQ(back.Name, entry.Name);
    EXPECT_EQ(back.Address, entry.Address);
    EXPECT_EQ(back.Port, entry.Port);
    EXPECT_EQ(back.Account, entry.Account);
    EXPECT_EQ(back.Password, entry.Password);
    EXPECT_EQ(back.ResolutionIndex, entry.ResolutionIndex);
}

TEST_F(HostLineTest, DefaultEntryLine)
{
    const std::u16string line = ComposeHostLine({u"A001", u"127.0.0.1", u"3389", u"Administrator", u"", u"0"});
    const Pieces pieces = SplitHostLine(line);
    ASSERT_EQ(pieces.size(), 6u);
    // The first four pieces take 4 + 9 + 4 + 13 = 30 characters, and the three bars between them
    // make 33.
    EXPECT_EQ(line.substr(0, 33), u"A001|127.0.0.1|3389|Administrator");
    // Even an empty password is stored as a protected form, so the piece is not empty and has to
    // open to nothing again.
    EXPECT_FALSE(pieces[4].empty());
    EXPECT_EQ(EntryFromPieces(pieces).Password, u"");
}

// A piece that opens gives its password. One with the look of a protected form that does not open
// gives an empty password, so its hex is not sent as one. Everything else stands for itself as
// plain text.
TEST_F(HostLineTest, PasswordPieceThatDoesNotOpen)
{
    const std::u16string ownForm = ProtectPassword(u"secret");
    ASSERT_FALSE(ownForm.empty());
    const struct {
        const char* Label;
        std::u16string Piece;
        std::u16string Password;
    } cases[] = {
        {"empty piece", u"", u""},
        {"plain text stays", u"plain", u"plain"},
        {"hex that is no blob stays", u"ABCD", u"ABCD"},
        {"own form opens", ownForm, u"secret"},
        {"lower-case form opens", [&] {
             // Only A to F change, so C becomes c and digits stay. The result names the same bytes
             // and has to open alike.
             std::u16string lower = ownForm;
             for (auto& c : lower)
                 if (c >= u'A' && c <= u'F')
                     c = static_cast<char16_t>(c - u'A' + u'a');
             return lower;
         }(), u"secret"},
        // Made by the Windows service for another user or machine: its hex is no password.
        {"foreign Windows form", u"01000000D08C9DDF0115D1118C7A00C04FC297EB0100000012345678", u""},
        {"own header, other key",
         BytesToHex(ProtectedBlobHeader().data(), static_cast<long long>(ProtectedBlobHeader().size())) +
             std::u16string(120, u'7'),
         u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const HostEntry entry =
            EntryFromPieces({u"n", u"a", u"1", u"u", c.Piece, u"0", u"ignored seventh"});
        EXPECT_EQ(entry.Password, c.Password);
        EXPECT_EQ(entry.ResolutionIndex, u"0");
    }
}

// Protecting one password twice gives two different forms. Whether two lines mean the same host
// can therefore not be told by comparing whole lines.
TEST_F(HostLineTest, TwoComposedLinesOfOneEntryDiffer)
{
    const HostEntry entry{u"n", u"a", u"1", u"u", u"pw", u"0"};
    EXPECT_NE(ComposeHostLine(entry), ComposeHostLine(entry));
}

}  // namespace
