#pragma once
// One host as one line of text, the checks on an entry and the resolution table.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

struct HostEntry {
    std::u16string Name;
    std::u16string Address;
    std::u16string Port;
    std::u16string Account;
    std::u16string Password;  // plain text in memory
    std::u16string ResolutionIndex;
};

// What the Add dialog's port and account boxes hold when it opens; an imported host that
// names no port or account gets them too.
inline constexpr char16_t DefaultHostPort[] = u"3389";
inline constexpr char16_t DefaultHostAccount[] = u"Administrator";

struct ResolutionChoice {
    const char16_t* Item;       // drop-down text
    int Width;                  // 0 for row 0: the primary display's size
    int Height;
    const char16_t* Switches;   // client size switches, empty for row 0
};
extern const std::array<ResolutionChoice, 5> ResolutionTable;

std::vector<std::u16string> SplitHostLine(const std::u16string& line);
bool IsUsable(const std::vector<std::u16string>& pieces);
HostEntry EntryFromPieces(const std::vector<std::u16string>& pieces);
std::u16string ComposeHostLine(const HostEntry& entry);
// The same line with `storedForm` as its password field, as it stands (ComposeHostLine puts
// the protected form of entry.Password there).
std::u16string ComposeHostLineWithStoredForm(const HostEntry& entry, const std::u16string& storedForm);
// The positions of a line's first five "|", where its first five pieces end; false when the
// line has fewer than six pieces (it is not usable). For the paths that visit every line of the
// catalogue and need no cut pieces: start-up and filling the list.
bool FindFieldSeparators(const std::u16string& line, std::size_t (&bars)[5]);

// What a line holds after its sixth piece, with the "|" before it (a note a user added by
// hand); empty when it has no seventh piece. Composing a line from an entry leaves it out: a
// change of the host keeps it by appending it.
std::u16string PiecesAfterSixth(const std::u16string& line);

// What makes two catalogue lines the same host: address, port and account, the address and
// account without regard to the case of Latin letters (Windows reads them so). Empty for a line
// that is not usable.
std::u16string HostIdentity(const std::u16string& line);

// The entry boxes, in the dialogs' order.
enum class EntryBox { None, Name, Address, Port, Account, Password };
struct CheckOutcome {
    bool Accepted = true;
    std::u16string Message;          // empty when accepted
    EntryBox Focus = EntryBox::None; // the box to focus, None: leave the focus
};
CheckOutcome CheckHostEntry(const std::u16string& name, const std::u16string& address,
                            const std::u16string& port, const std::u16string& account,
                            const std::u16string& password);

struct HostRow {
    std::u16string Caption;
    std::u16string AddressText;
};
HostRow HostRowText(const HostEntry& entry);

int ResolutionRow(const std::u16string& text);        // 0..4
int ResolutionSelection(const std::u16string& text);  // any int; outside 0..4 selects nothing
