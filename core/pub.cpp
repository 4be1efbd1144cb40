// The store half of the unit pub: AppPath, HostLines, loading at start-up and saving.

#include "pub.h"

#include <cstring>

#include "RdpCrypt.h"
#include "apppath.h"

std::u16string AppPath;
std::unique_ptr<TextLines> HostLines;

namespace {

const char16_t StoreFileName[] = u"rdp.dat";

// line.find(u'|', from), but with memchr over the bytes: start-up looks through every line of
// the catalogue. A byte 0x7C is only a candidate; the code unit it belongs to decides.
std::size_t FindBar(const std::u16string& line, std::size_t from)
{
    const char* const base = reinterpret_cast<const char*>(line.data());
    const char* const end = base + line.size() * sizeof(char16_t);
    const char* at = base + from * sizeof(char16_t);
    while (at < end) {
        const void* hit = std::memchr(at, 0x7C, static_cast<std::size_t>(end - at));
        if (!hit)
            return std::u16string::npos;
        const std::size_t unit = static_cast<std::size_t>(static_cast<const char*>(hit) - base) / sizeof(char16_t);
        if (line[unit] == u'|')
            return unit;
        at = static_cast<const char*>(hit) + 1;
    }
    return std::u16string::npos;
}

}  // namespace

void StoreStartup()
{
    StoreStartupIn(FolderOfPath(ExecutablePath()));
}

void StoreStartupIn(const std::u16string& folder)
{
    AppPath = folder;
    HostLines = std::make_unique<TextLines>();
    // A directory or a dangling link of this name counts as no file: nothing is created.
    LoadTextLines(AppPath + StoreFileName, *HostLines);
    ProtectLoadedPasswords(*HostLines);
}

void StoreShutdown()
{
    HostLines.reset();
    AppPath.clear();
}

void SaveHostLines()
{
    // Without a started store there is no catalogue to write; writing an empty one would
    // wipe the file.
    if (!HostLines)
        return;
    SaveTextLines(AppPath + StoreFileName, *HostLines);
}

void ProtectLoadedPasswords(TextLines& lines)
{
    for (std::u16string& line : lines.Lines) {
        // The fifth piece lies between the fourth and fifth "|"; a usable line (six pieces or
        // more) has at least five of them. Pieces after the sixth stay as they are.
        std::size_t bars[5];
        std::size_t found = 0;
        for (std::size_t from = 0; found < 5; ++found) {
            const std::size_t bar = FindBar(line, from);
            if (bar == std::u16string::npos)
                break;
            bars[found] = bar;
            from = bar + 1;
        }
        if (found < 5)
            continue;
        const std::size_t start = bars[3] + 1;
        const std::u16string_view stored(line.data() + start, bars[4] - start);
        // A protected form stays, whether it opens here or was made by another user or
        // machine: wrapping someone else's form again would turn it into garbage for its
        // owner too. So only a plain password needs the service at all.
        if (LooksProtected(stored))
            continue;
        // A form that opens without carrying a known header (Wine's service makes such blobs)
        // is protected all the same.
        const std::u16string plain(stored);
        std::u16string opened;
        if (UnprotectPassword(plain, opened))
            continue;
        const std::u16string protectedForm = ProtectPassword(plain);
        // When protection fails the plain password stays for the next start to try again,
        // rather than being replaced by the empty text and lost at the next save.
        if (protectedForm.empty())
            continue;
        line.replace(start, stored.size(), protectedForm);
    }
}
