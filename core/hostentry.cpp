/*
 * Turns a catalogue line of fields joined by "|" into a HostEntry and back, and checks and
 * interprets those fields. Reading goes from SplitHostLine through IsUsable to EntryFromPieces,
 * which opens the password; ComposeHostLine protects it again on the way out. Nothing is escaped
 * in a line, so CheckHostEntry has to refuse a "|" in what is entered. HostIdentity and
 * PiecesAfterSixth work on the raw line through FindFieldSeparators and never touch the protected
 * password.
 */
#include "hostentry.h"

#include <cstdint>
#include <cstring>

#include "RdpCrypt.h"

// The row number is what a line stores as its resolution, so reordering rows would change the
// meaning of existing lines.
const std::array<ResolutionChoice, 5> ResolutionTable = {{
    {u"自适应", 0, 0, u""},
    {u"1024x768", 1024, 768, u"/w:1024 /h:768"},
    {u"1280x1024", 1280, 1024, u"/w:1280 /h:1024"},
    {u"1400x900", 1400, 900, u"/w:1400 /h:900"},
    {u"800x600", 800, 600, u"/w:800 /h:600"},
}};

// An empty line gives no pieces; any other gives one more than it has bars, empty ones included:
// "a||b" gives "a", "" and "b".
std::vector<std::u16string> SplitHostLine(const std::u16string& line)
{
    std::vector<std::u16string> pieces;
    if (line.empty())
        return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find(u'|', start);
        if (bar == std::u16string::npos) {
            pieces.push_back(line.substr(start));
            return pieces;
        }
        pieces.push_back(line.substr(start, bar - start));
        // After a trailing bar this equals the line's length; find() then reports nothing and
        // substr() yields the empty last piece.
        start = bar + 1;
    }
}

bool IsUsable(const std::vector<std::u16string>& pieces)
{
    // Six pieces mean five bars, the same condition FindFieldSeparators tests; further pieces are
    // allowed.
    return pieces.size() >= 6;
}

HostEntry EntryFromPieces(const std::vector<std::u16string>& pieces)
{
    const auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::u16string(); };
    HostEntry entry;
    entry.Name = piece(0);
    entry.Address = piece(1);
    entry.Port = piece(2);
    entry.Account = piece(3);
    entry.ResolutionIndex = piece(5);
    const std::u16string stored = piece(4);
    std::u16string plain;
    // Opening comes first; a text that neither opens nor looks protected is taken as a password
    // stored in plain form.
    if (UnprotectPassword(stored, plain))
        entry.Password = std::move(plain);
    else if (!LooksProtected(stored))
        entry.Password = stored;
    // else: another user's or machine's protected form. Its hex is no password; the empty
    // text lets the client ask for the real one.
    return entry;
}

std::u16string ComposeHostLine(const HostEntry& entry)
{
    // A failed protection returns an empty text, and the line then has an empty password field.
    return ComposeHostLineWithStoredForm(entry, ProtectPassword(entry.Password));
}

std::u16string ComposeHostLineWithStoredForm(const HostEntry& entry, const std::u16string& storedForm)
{
    return entry.Name + u"|" + entry.Address + u"|" + entry.Port + u"|" + entry.Account + u"|" +
           storedForm + u"|" + entry.ResolutionIndex;
}

// The first failing check decides the message and the focus. An empty password is accepted, and
// the port is not tested for digits here.
CheckOutcome CheckHostEntry(const std::u16string& name, const std::u16string& address,
                            const std::u16string& port, const std::u16string& account,
                            const std::u16string& password)
{
    const auto refuse = [](const char16_t* message, EntryBox focus) {
        CheckOutcome outcome;
        outcome.Accepted = false;
        outcome.Message = message;
        outcome.Focus = focus;
        return outcome;
    };
    if (name.empty())
        return refuse(u"主机名称不能为空", EntryBox::Name);
    if (address.empty())
        return refuse(u"主机地址不能为空", EntryBox::Address);
    if (port.empty())
        return refuse(u"主机端口不能为空", EntryBox::Port);
    if (account.empty())
        return refuse(u"管理帐号不能为空", EntryBox::Account);
    // Pointers keep the loop from copying the texts, the password among them.
    for (const std::u16string* text : {&name, &address, &port, &account, &password})
        if (text->find(u'|') != std::u16string::npos)
            return refuse(u"输入的内容不支持 数据分隔符 “|”", EntryBox::None);
    return CheckOutcome{};
}

HostRow HostRowText(const HostEntry& entry)
{
    return HostRow{entry.Name, entry.Address + u":" + entry.Port};
}

// Only an exact "1" to "4" counts: "01" or " 1" gives row 0, though ResolutionSelection reads both
// as 1.
int ResolutionRow(const std::u16string& text)
{
    static const char16_t* const rows[] = {u"1", u"2", u"3", u"4"};
    for (int row = 1; row <= 4; ++row)
        if (text == rows[row - 1])
            return row;
    return 0;
}

namespace {

// The digits of a stored selection from `i` on, as a 32-bit value; false at anything but a
// hex digit or past eight significant digits. Eight hex digits fill all 32 bits: $FFFFFFFF
// reads as -1.
bool ReadHexSelection(const std::u16string& text, std::size_t i, bool negative, int& result)
{
    std::uint32_t value = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        // Leading zeros are not counted, so "$0000000001" is still 1.
        if (value != 0 || digit != 0)
            ++significant;
        // Tested before the shift, so no set bit is pushed out of the 32.
        if (significant > 8)
            return false;
        value = (value << 4) | digit;
    }
    // Unsigned negation wraps modulo 2^32: "-$1" becomes 0xFFFFFFFF, read as -1.
    if (negative)
        value = 0u - value;
    result = static_cast<std::int32_t>(value);
    return true;
}

// The decimal digits from `i` on, within the 32-bit signed range; false otherwise.
bool ReadDecimalSelection(const std::u16string& text, std::size_t i, bool negative, int& result)
{
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
        // One more than the largest int passes here because "-2147483648" is valid; the check
        // after the sign refuses the positive one. Stopping at each digit also keeps the 64-bit
        // value from overflowing.
        if (value > 2147483648LL)
            return false;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return false;
    result = static_cast<int>(value);
    return true;
}

}  // namespace

int ResolutionSelection(const std::u16string& text)
{
    // Whole-number reading: spaces, a sign, then decimal digits or, after "$", "x", "X",
    // "0x" or "0X", hexadecimal ones. Anything else anywhere (a trailing space too) gives 0.
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < size && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i >= size)
        return 0;
    int value = 0;
    const bool read = hex ? ReadHexSelection(text, i, negative, value)
                          : ReadDecimalSelection(text, i, negative, value);
    // An unreadable text and a real "0" both give 0, the first row.
    return read ? value : 0;
}

// Positions count code units, not bytes. On false, `bars` may be only partly filled.
bool FindFieldSeparators(const std::u16string& line, std::size_t (&bars)[5])
{
    // memchr over the bytes rather than find(): start-up looks through every line of the
    // catalogue. A byte 0x7C is only a candidate; the code unit it belongs to decides.
    const char* const base = reinterpret_cast<const char*>(line.data());
    const char* const end = base + line.size() * sizeof(char16_t);
    const char* at = base;
    std::size_t found = 0;
    while (found < 5 && at < end) {
        const void* hit = std::memchr(at, 0x7C, static_cast<std::size_t>(end - at));
        if (!hit)
            return false;
        const std::size_t offset = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        // Rounds down to the unit holding the byte, whichever half it is. U+017C contains 0x7C
        // too, but the whole unit differs from "|".
        const std::size_t unit = offset / sizeof(char16_t);
        if (line[unit] == u'|') {
            bars[found++] = unit;
            at = base + (unit + 1) * sizeof(char16_t);
        } else {
            at = static_cast<const char*>(hit) + 1;
        }
    }
    return found == 5;
}

// For "n|H|3389|Bob|p|0" the bars stand at 1, 3, 8, 12 and 14, so ten units from 2 are taken,
// giving "h|3389|bob". The name plays no part. The two inner bars stay, so a usable line never
// yields an empty identity.
std::u16string HostIdentity(const std::u16string& line)
{
    std::size_t bars[5];
    if (!FindFieldSeparators(line, bars))
        return {};
    // address | port | account, as they stand between the first and the fourth "|".
    std::u16string identity = line.substr(bars[0] + 1, bars[3] - bars[0] - 1);
    for (char16_t& c : identity)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return identity;
}

std::u16string PiecesAfterSixth(const std::u16string& line)
{
    std::size_t bars[5];
    if (!FindFieldSeparators(line, bars))
        return {};
    // The search starts after the fifth bar, so "a|b|c|d|e|f|note" gives "|note", ready to append
    // to a composed line; later bars stay in it.
    const std::size_t sixth = line.find(u'|', bars[4] + 1);
    return sixth == std::u16string::npos ? std::u16string() : line.substr(sixth);
}
