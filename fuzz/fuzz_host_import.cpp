// Any bytes as a pasted text of hosts and as an .rdp profile: every host the import gives
// passes the Add dialog's checks and composes into a usable catalogue line of the same
// fields, and every line it looked at gave a host or a reason.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "hostentry.h"
#include "hostimport.h"

namespace {

bool AllDigits(const std::u16string& text)
{
    if (text.empty())
        return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

void CheckHost(const HostEntry& entry)
{
    FUZZ_CHECK(CheckHostEntry(entry.Name, entry.Address, entry.Port, entry.Account, entry.Password).Accepted);
    FUZZ_CHECK(AllDigits(entry.Port));
    const int row = ResolutionSelection(entry.ResolutionIndex);
    FUZZ_CHECK(row >= -1 && row <= 4);
    const std::vector<std::u16string> pieces =
        SplitHostLine(ComposeHostLineWithStoredForm(entry, u"00"));
    FUZZ_CHECK(pieces.size() == 6);
    FUZZ_CHECK(pieces[0] == entry.Name && pieces[1] == entry.Address && pieces[2] == entry.Port &&
               pieces[3] == entry.Account && pieces[5] == entry.ResolutionIndex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::UsePrivateKeyFolder();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    TextEncoding encoding;
    std::u16string text;
    try {
        text = DecodeText(bytes, encoding);
    } catch (const HostFileError&) {
        return 0;
    }

    HostEntry entry;
    std::u16string reason;
    if (HostFromProfile(text, u"profile", entry, reason)) {
        FUZZ_CHECK(!entry.Address.empty());
        FUZZ_CHECK(entry.Port.empty() || AllDigits(entry.Port));
        FUZZ_CHECK(entry.Password.empty());  // no profile's password opens on Linux
    } else {
        FUZZ_CHECK(!reason.empty());
    }

    // No file is read: the text names none (a path needs "/" or "\").
    for (char16_t& c : text)
        if (c == u'/' || c == u'\\')
            c = u'_';
    HostImport import;
    ImportPastedText(text, import);
    std::size_t nonBlank = 0;
    for (const std::u16string& line : SplitTextLines(text)) {
        bool blank = true;
        for (char16_t c : line)
            blank = blank && (c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\u3000');
        nonBlank += blank ? 0 : 1;
    }
    // A first row of column titles is passed over without a reason; a text longer than a
    // paste may be is one item; past the first ones, items left out are only counted.
    const std::size_t seen = import.Hosts.size() + import.Skipped.size() + import.SkippedUnlisted;
    FUZZ_CHECK(import.Skipped.size() <= HostImport::SkippedKept);
    if (text.size() > ImportTextLimit) {
        FUZZ_CHECK(seen == 1 && import.Hosts.empty());
    } else {
        FUZZ_CHECK(seen <= nonBlank);
        FUZZ_CHECK(seen + 1 >= nonBlank);
    }
    for (const ImportedHost& host : import.Hosts)
        CheckHost(host.Entry);
    for (const SkippedImport& skipped : import.Skipped)
        FUZZ_CHECK(!skipped.Source.empty() && !skipped.Reason.empty());
    return 0;
}
