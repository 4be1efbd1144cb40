#pragma once
// Many hosts at once: the lines of a pasted text and the files dropped on the window (the
// Remote Desktop client's .rdp profiles, text files of host lines) turned into checked entries
// for one change of the catalogue, with the reason for every line or file that gave none.
//
// A line is read in the first of these forms that fits: fields separated by tabs (a range
// copied from a spreadsheet), the catalogue's own line (fields separated by "|"), or one item
// alone: an address, "address:port" ("[IPv6]:port"), or the full path or file: URI of an .rdp
// file. The fields are the catalogue's: name, address, port, account, password, resolution;
// missing or empty ones take the Add dialog's values (port 3389, account "Administrator", no
// password, 自适应) and a missing name is the address.
//
// Nothing read is ever run or followed: a dropped file is read as the text it holds, and only a
// pasted line may name an .rdp file to read (a file's own lines may not).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "hostentry.h"

struct ImportedHost {
    HostEntry Entry;            // checked; Password in plain text unless StoredForm holds it
    std::u16string StoredForm;  // a protected form taken over as it stands (a catalogue line's)
    std::u16string Source;      // where it came from, for the summary: "第 3 行", "web01.rdp"
    std::size_t Order = 0;      // its place among everything the import looked at

    ImportedHost() = default;
    ImportedHost(const ImportedHost&) = delete;
    ImportedHost& operator=(const ImportedHost&) = delete;
    // A vector of hosts that grows moves them into new storage: the plain password left in
    // the old place (a short one is held inside the string itself) is wiped before that
    // storage is freed.
    ImportedHost(ImportedHost&& other) noexcept;
    ImportedHost& operator=(ImportedHost&& other) noexcept;
    ~ImportedHost();
};

struct SkippedImport {
    std::u16string Source;
    std::u16string Reason;
    std::size_t Order = 0;
};

struct HostImport {
    std::vector<ImportedHost> Hosts;
    // The first SkippedKept lines and files left out, in the order they were read; the
    // others are only counted in SkippedUnlisted (a paste of half a million copies of one
    // line would otherwise keep half a million reasons).
    static constexpr std::size_t SkippedKept = 100;
    std::vector<SkippedImport> Skipped;
    std::size_t SkippedUnlisted = 0;
    std::size_t Seen = 0;  // lines and files looked at so far
    // The hosts taken so far (HostIdentity): a later one of the same address, port and
    // account is left out before its password is ever protected.
    std::unordered_set<std::u16string> Identities;

    HostImport() = default;
    HostImport(const HostImport&) = delete;
    HostImport& operator=(const HostImport&) = delete;
    // The plain passwords are wiped.
    ~HostImport();
};

// No catalogue is this large; anything larger is refused unread.
inline constexpr std::uint64_t ImportFileLimit = 1024 * 1024;
// A pasted text is bounded like a file: no more characters than a dropped file of the largest
// size gives (a 1 MiB file decodes to at most that many), else it is refused unread.
inline constexpr std::size_t ImportTextLimit = ImportFileLimit;

// The hosts of a pasted text, one a line; blank lines are passed over, and so is a first line
// of column titles. A text longer than ImportTextLimit is one item left out.
void ImportPastedText(std::u16string_view text, HostImport& into);
// Hosts of these catalogue lines are left out of what is imported into `into` from now on,
// before their passwords are protected: the catalogue's own hosts.
void LeaveOutHostsOf(const std::vector<std::u16string>& lines, HostImport& into);
// The hosts of dropped files, in their order: .rdp files by their name's ending, any other file
// as a text of host lines.
void ImportFiles(const std::vector<std::u16string>& paths, HostImport& into);

// The host of an .rdp profile's text: the name given, "full address" the address and port,
// "username" the account, "desktopwidth" and "desktopheight" the resolution row of that size,
// "password 51" the password where it opens for this user. False, with the reason, when the
// profile names no usable address.
bool HostFromProfile(std::u16string_view text, const std::u16string& name, HostEntry& entry,
                     std::u16string& reason);
// "address", "address:port", "[IPv6]" or "[IPv6]:port" cut into the address (IPv6 keeps its
// brackets; one written without them gets them) and the port (empty when none is given).
// False when it is none of these.
bool SplitAddressAndPort(std::u16string_view text, std::u16string& address, std::u16string& port);
