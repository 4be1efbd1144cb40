// Any text as a host line and as a stored resolution choice: cutting, making the entry,
// checking and composing it again, and reading the resolution as the dialogs and the
// launcher do.

#include <string>
#include <vector>

#include "RdpCrypt.h"
#include "fuzzsupport.h"
#include "hostentry.h"
#include "unicode.h"

namespace {

std::u16string Join(const std::vector<std::u16string>& pieces)
{
    std::u16string line;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            line.push_back(u'|');
        line += pieces[i];
    }
    return line;
}

void CheckLine(const std::u16string& line)
{
    const std::vector<std::u16string> pieces = SplitHostLine(line);
    if (line.empty()) {
        FUZZ_CHECK(pieces.empty());
    } else {
        std::size_t bars = 0;
        for (char16_t c : line)
            bars += c == u'|';
        FUZZ_CHECK(pieces.size() == bars + 1);
        FUZZ_CHECK(Join(pieces) == line);
    }
    FUZZ_CHECK(IsUsable(pieces) == (pieces.size() >= 6));
    if (!IsUsable(pieces))
        return;

    const HostEntry entry = EntryFromPieces(pieces);
    FUZZ_CHECK(entry.Name == pieces[0] && entry.Address == pieces[1] && entry.Port == pieces[2] &&
               entry.Account == pieces[3] && entry.ResolutionIndex == pieces[5]);
    std::u16string opened;
    if (UnprotectPassword(pieces[4], opened))
        FUZZ_CHECK(entry.Password == opened);
    else if (LooksProtected(pieces[4]))
        FUZZ_CHECK(entry.Password.empty());  // another user's form: never sent as a password
    else
        FUZZ_CHECK(entry.Password == pieces[4]);

    const HostRow row = HostRowText(entry);
    FUZZ_CHECK(row.Caption == entry.Name);
    FUZZ_CHECK(row.AddressText == entry.Address + u":" + entry.Port);

    const CheckOutcome outcome =
        CheckHostEntry(entry.Name, entry.Address, entry.Port, entry.Account, entry.Password);
    const bool anyBar = (entry.Name + entry.Address + entry.Port + entry.Account + entry.Password)
                            .find(u'|') != std::u16string::npos;
    const bool shouldAccept = !entry.Name.empty() && !entry.Address.empty() &&
                              !entry.Port.empty() && !entry.Account.empty() && !anyBar;
    FUZZ_CHECK(outcome.Accepted == shouldAccept);
    FUZZ_CHECK(outcome.Accepted == outcome.Message.empty());
    if (!outcome.Accepted)
        return;

    // An accepted entry composes into a line that cuts back into the same six fields, with
    // the password only in protected form.
    const std::vector<std::u16string> again = SplitHostLine(ComposeHostLine(entry));
    FUZZ_CHECK(again.size() == 6);
    FUZZ_CHECK(again[0] == entry.Name && again[1] == entry.Address && again[2] == entry.Port &&
               again[3] == entry.Account && again[5] == entry.ResolutionIndex);
    FUZZ_CHECK(fuzz::IsHexText(again[4]));
    FUZZ_CHECK(UnprotectPassword(again[4], opened) && opened == entry.Password);
}

// Plain decimal shapes whose value is beyond doubt: optional spaces, a sign, 1-9 digits.
bool PlainDecimal(const std::u16string& text, int& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    const std::size_t digits = text.size() - i;
    if (digits == 0 || digits > 9)
        return false;
    long long number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        number = number * 10 + (text[i] - u'0');
    }
    value = static_cast<int>(negative ? -number : number);
    return true;
}

void CheckResolution(const std::u16string& text)
{
    const int row = ResolutionRow(text);
    const int expectedRow = text == u"1" ? 1 : text == u"2" ? 2 : text == u"3" ? 3 : text == u"4" ? 4 : 0;
    FUZZ_CHECK(row == expectedRow);

    const int selection = ResolutionSelection(text);
    int value = 0;
    if (PlainDecimal(text, value))
        FUZZ_CHECK(selection == value);
    if (!text.empty() && text.back() == u' ')
        FUZZ_CHECK(selection == 0);  // trailing spaces make it no number
    for (char16_t c : text) {
        const bool possible = c == u' ' || c == u'+' || c == u'-' || c == u'$' || c == u'x' ||
                              c == u'X' || fuzz::IsHexText(std::u16string(1, c));
        if (!possible)
            FUZZ_CHECK(selection == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateKeyFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The same bytes read two ways: as UTF-8 (what a file usually holds) and as raw UTF-16
    // code units (lone surrogates, U+0000 and other texts no UTF-8 file yields).
    const std::u16string fromUtf8 = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::u16string fromPairs = fuzz::Utf16FromPairs(data, size);
    for (const std::u16string* text : {&fromUtf8, &fromPairs}) {
        CheckLine(*text);
        CheckResolution(*text);
    }
    return 0;
}
