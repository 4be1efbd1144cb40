// The store half of the unit pub: AppPath, HostLines, loading at start-up and saving.

#include "pub.h"

#include "RdpCrypt.h"
#include "apppath.h"
#include "filesystem.h"
#include "hostentry.h"

std::u16string AppPath;
std::unique_ptr<TextLines> HostLines;

namespace {

const char16_t StoreFileName[] = u"rdp.dat";

}  // namespace

void StoreStartup()
{
    StoreStartupIn(FolderOfPath(ExecutablePath()));
}

void StoreStartupIn(const std::u16string& folder)
{
    AppPath = folder;
    HostLines = std::make_unique<TextLines>();
    // A save that was killed half way leaves its temporary file: a copy of the catalogue.
    RemoveLeftoverTemporaries(AppPath + StoreFileName);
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
        if (!FindFieldSeparators(line, bars))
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
