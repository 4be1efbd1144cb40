// The store half of the unit pub: AppPath, HostLines, loading at start-up and saving.

#include "pub.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "RdpCrypt.h"
#include "apppath.h"
#include "filesystem.h"
#include "hostentry.h"
#include "securewipe.h"
#include "unicode.h"
#include "userfolders.h"

std::u16string AppPath;
std::u16string CatalogueFolder;
std::u16string ProfileFolder;
std::unique_ptr<TextLines> HostLines;

namespace {

const char16_t StoreFileName[] = u"rdp.dat";

// HostLines' file, from start-up to shut-down.
std::unique_ptr<Catalogue> HostLinesFile;
// What the start-up has to say besides the catalogue's own notice (see TakeStoreNotice).
std::u16string StartupNotice;

// How long a save waits for another copy's: that one takes milliseconds, or seconds when the
// system keeps the file busy and its retries run.
constexpr std::chrono::milliseconds LockBound{15000};

// The smallest file that holds a line: one character and CR LF.
constexpr std::uint64_t ShortestLineFile = 3;

std::function<void()> LookToSaveWindow;

std::unique_ptr<FileLock> LockCatalogue(const std::u16string& path)
{
    return std::make_unique<FileLock>(path, LockBound);
}

// AddMany's lines appended to `all`, in order, but none whose host (HostIdentity) is there
// already or came earlier in the batch; the positions in the batch of those left out go to
// `result.LeftOut`.
void AppendNewHosts(std::vector<std::u16string>& all, const HostLineChange& change, HostLineChangeResult& result)
{
    std::unordered_set<std::u16string> hosts;
    hosts.reserve(all.size() + change.NewLines.size());
    for (const std::u16string& line : all)
        hosts.insert(HostIdentity(line));
    for (std::size_t i = 0; i < change.NewLines.size(); ++i) {
        const std::u16string& line = change.NewLines[i];
        std::u16string identity = HostIdentity(line);
        if (!identity.empty() && !hosts.insert(std::move(identity)).second) {
            result.LeftOut.push_back(i);
            continue;
        }
        all.push_back(line);
    }
}

}  // namespace

// What the file held when this copy last read or wrote it: its stamp then, and its text. The
// text is the lines this copy holds: every change is saved at once, and undone when the save
// fails. So a look at a file whose stamp moved compares what it holds now with them, exactly,
// and a save costs no more than a stat. Only where passwords were protected in memory after
// the read do the lines differ from the file's text; then a hash of that text stands for it,
// so that a file merely touched is still no change (read again, its plain passwords would be
// protected afresh, and a line a command had taken would no longer be found).
struct Catalogue::Seen {
    FileStamp Stamp;
    bool Stamped = false;    // false: the stamp could not be taken, and the next look reads
    bool HeldIsText = true;  // false: the file held the text of TextHash
    std::size_t TextHash = 0;
};

namespace {

// The file as it is now. The stamp is taken before the read: a change during the read shows
// at the next look.
struct FileNow {
    FileStamp Stamp;
    bool Stamped = false;
    TextLines Text;
};

FileNow ReadFileNow(const std::u16string& path)
{
    FileNow now;
    now.Stamped = StampOfFile(path, now.Stamp);
    // A directory or a dangling link of this name counts as no file: no lines.
    LoadTextLines(path, now.Text);
    return now;
}

// Equal texts give equal hashes, and different ones almost surely different hashes; the
// hash is never kept beyond the run. `original` gives lines that differ from `text`'s own.
// Whether `bytes` are a catalogue as a save writes it, to its end: a save ends every line
// with CR LF, so a file cut short (a save killed while writing, a power failure before the
// data reached the disk) ends elsewhere. The byte-order mark alone is a whole empty
// catalogue; no bytes at all are a file that was never written.
bool IsWholeCatalogue(const std::string& bytes)
{
    const auto endsWith = [&bytes](std::string_view end) {
        return bytes.size() >= end.size() && bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
    };
    if (bytes == "\xEF\xBB\xBF" || bytes == "\xFF\xFE" || bytes == "\xFE\xFF")
        return true;
    if (bytes.rfind("\xFF\xFE", 0) == 0)
        return bytes.size() % 2 == 0 && endsWith(std::string_view("\r\0\n\0", 4));
    if (bytes.rfind("\xFE\xFF", 0) == 0)
        return bytes.size() % 2 == 0 && endsWith(std::string_view("\0\r\0\n", 4));
    return endsWith("\r\n");
}

// Whether the file at `path` holds exactly `bytes`.
bool FileHolds(const std::u16string& path, const std::string& bytes)
{
    try {
        return KindOfFile(path) == FileKind::Regular && ReadWholeFile(path) == bytes;
    } catch (const FileError&) {
        return false;
    }
}

std::size_t TextHash(const TextLines& text, const std::vector<std::pair<std::size_t, std::u16string>>& original = {})
{
    std::uint64_t hash = static_cast<std::uint64_t>(text.Encoding) + 1;
    auto next = original.begin();
    for (std::size_t position = 0; position < text.Lines.size(); ++position) {
        const bool replaced = next != original.end() && next->first == position;
        const std::u16string& line = replaced ? (next++)->second : text.Lines[position];
        hash = (hash ^ std::hash<std::u16string_view>()(line)) * 0x100000001B3u;
    }
    return static_cast<std::size_t>(hash);
}

}  // namespace

Catalogue::Catalogue(std::u16string path, std::u16string prepared)
    : path_(std::move(path)), prepared_(std::move(prepared)), seen_(std::make_unique<Seen>())
{
}

Catalogue::~Catalogue() = default;

std::u16string Catalogue::TakeNotice()
{
    return std::exchange(notice_, std::u16string());
}

void Catalogue::TakeRead(TextLines& read)
{
    std::vector<std::pair<std::size_t, std::u16string>> plain;
    ProtectLoadedPasswords(read, &plain);
    seen_->HeldIsText = plain.empty();
    if (!plain.empty())
        seen_->TextHash = TextHash(read, plain);
}

void Catalogue::Open(bool locked, bool copyFailureIsNotice)
{
    if (KindOfFile(path_) != FileKind::Missing)
        return;
    const bool prepared = !prepared_.empty() && KindOfFile(prepared_) == FileKind::Regular;
    if (!prepared && LeftoverTemporaries(path_, true).empty())
        return;
    // Under the lock no other copy's save is under way: not another copy's replace between
    // its two renames (the file is back when the lock is had), and a leftover of any age is
    // one whose save never finished. Where no lock can be had, a fresh one may be another
    // copy's save in progress and is left to it.
    std::unique_ptr<FileLock> lock;
    if (!locked) {
        lock = LockCatalogue(path_);
        if (KindOfFile(path_) != FileKind::Missing)
            return;
    }
    // A save killed half way leaves its temporary file, a copy of the catalogue; on Windows a
    // replace stopped between its two renames leaves the old file under the backup name and
    // none under its own. Such a leftover may be the only copy of the catalogue: it takes the
    // file's name again before anything else happens to the file. Taken as empty instead, the
    // catalogue would be lost at the first change.
    bool leftover = false;
    for (const std::u16string& candidate : LeftoverTemporaries(path_, locked || lock->Held())) {
        std::string bytes;
        try {
            bytes = ReadWholeFile(candidate);
        } catch (const FileError&) {
            leftover = true;
            continue;
        }
        // An empty one is a killed probe of the folder's right to write, or a save that had
        // not begun to write: no catalogue.
        leftover = leftover || !bytes.empty();
        if (IsWholeCatalogue(bytes) && RestoreLeftover(path_, candidate))
            return;
    }
    // The user's catalogue cut short under a temporary name is still theirs: it stays for
    // the user to look at, and the prepared list does not take its place.
    if (leftover || !prepared)
        return;
    // A list prepared beside the program is the user's first catalogue, byte for byte. One
    // that cannot be read stops the start (or the change) as the catalogue itself would.
    const std::string bytes = ReadWholeFile(prepared_);
    try {
        MakeUserFolder(FolderOfPath(path_));
        ReplaceFile(path_, bytes, ExistingFile::Keep);
    } catch (const FileError& error) {
        if (!copyFailureIsNotice)
            throw;
        // The user starts with an empty list, told why; the copy is tried again at the first
        // change and at the next start, while the user has no catalogue of their own.
        notice_ = u"未能把程序旁准备好的主机列表复制为您自己的主机列表，现在列表为空；"
                  u"下次保存或启动时将再试一次。\n" +
                  Utf8ToUtf16(error.what());
    }
}

void Catalogue::Load(TextLines& lines)
{
    Open(false, true);
    RemoveLeftoverTemporaries(path_);
    FileNow now = ReadFileNow(path_);
    seen_->Stamp = now.Stamp;
    seen_->Stamped = now.Stamped;
    TakeRead(now.Text);
    lines = std::move(now.Text);
}

bool Catalogue::ReloadWhenChanged(TextLines& lines)
{
    return Reload(lines, true);
}

bool Catalogue::Reload(TextLines& lines, bool trustStamp)
{
    FileStamp stamp;
    if (trustStamp && seen_->Stamped && StampOfFile(path_, stamp) && stamp == seen_->Stamp)
        return false;
    FileNow now = ReadFileNow(path_);
    // A catalogue this copy saw that is now gone, or too short for a line, is most likely
    // in the middle of another program's replace (on Windows ReplaceFileW is two renames, one
    // network round trip apart on a share): taken as it is, the catalogue would be empty.
    // It is looked at again for a while before that is believed.
    const bool sawLines = seen_->Stamped && seen_->Stamp.Exists && seen_->Stamp.Size >= ShortestLineFile;
    for (int look = 0; sawLines && look < 25 && (!now.Stamp.Exists || now.Stamp.Size < ShortestLineFile); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        now = ReadFileNow(path_);
    }
    const bool same = seen_->HeldIsText
                          ? now.Text.Encoding == lines.Encoding && now.Text.Lines == lines.Lines
                          : TextHash(now.Text) == seen_->TextHash;
    seen_->Stamp = now.Stamp;
    seen_->Stamped = now.Stamped;
    if (same)
        return false;  // touched, or written with the very same text
    TakeRead(now.Text);
    lines = std::move(now.Text);
    return true;
}

void Catalogue::Save(TextLines& lines)
{
    const auto lock = LockCatalogue(path_);
    Write(lines, ExistingFile::Replace);
}

bool Catalogue::Write(TextLines& lines, ExistingFile existing)
{
    const std::string bytes = EncodeTextLines(lines);
    ReplaceOutcome outcome;
    try {
        outcome = ReplaceFile(path_, bytes, existing);
    } catch (const FileError&) {
        // A save that failed on the way may still have put the new file in place (on Windows
        // a replace that stopped half way, whose old file could not take its name again, gives
        // the new one the name). Then the change is made: reported undone, the user's retry
        // would make it a second time.
        if (!FileHolds(path_, bytes))
            throw;
        outcome.Written = true;
        outcome.Stamped = StampOfFile(path_, outcome.Stamp);
    }
    if (!outcome.Written)
        return false;
    seen_->HeldIsText = true;
    seen_->Stamped = outcome.Stamped;
    seen_->Stamp = outcome.Stamp;
    return true;
}

void Catalogue::SaveChange(TextLines& lines, const HostLineChange& change, HostLineChangeResult& result)
{
    result = HostLineChangeResult();
    // From the look to the stamp of the saved file no other copy changes the file. The look
    // reads the file whatever its stamp says: on FAT a same-size save within the two seconds
    // of one write time step, into a directory entry freed and taken again, looks just like
    // the file this copy saw; the catalogue is small and saves come at a human pace.
    const auto lock = LockCatalogue(path_);
    // The file as start-up would find it: a catalogue gone meanwhile comes back from its
    // newest whole leftover, a user's first one from the prepared list, before the change is
    // made to it.
    Open(lock->Held(), false);
    std::vector<std::u16string>& all = lines.Lines;
    const auto at = [&all](std::size_t position) { return all.begin() + static_cast<std::ptrdiff_t>(position); };
    const bool many = change.What == HostLineChange::Kind::AddMany;
    for (int look = 0;; ++look) {
        result.Reloaded = Reload(lines, false) || result.Reloaded;
        result.LeftOut.clear();
        const std::size_t count = all.size();
        const std::size_t found = change.What == HostLineChange::Kind::Add || many
                                      ? HostLineChangeResult::None
                                      : FindHostLine(all, change.Position, change.OldLine);
        std::u16string replaced;
        switch (change.What) {
        case HostLineChange::Kind::Add:
            all.push_back(change.NewLine);
            break;
        case HostLineChange::Kind::AddMany:
            AppendNewHosts(all, change, result);
            if (all.size() == count)
                return;  // nothing to add: nothing is written
            break;
        case HostLineChange::Kind::Delete:
            if (found == HostLineChangeResult::None)
                return;
            replaced = std::move(all[found]);
            all.erase(at(found));
            break;
        case HostLineChange::Kind::Modify:
            if (found == HostLineChangeResult::None) {
                all.push_back(change.NewLine);
            } else {
                replaced = std::move(all[found]);
                all[found] = change.NewLine;
            }
            break;
        }
        const bool appended = found == HostLineChangeResult::None;
        const std::size_t position = many ? count : appended ? all.size() - 1 : found;
        // The lines as the file still holds them.
        const auto undo = [&] {
            if (many)
                all.erase(at(count), all.end());
            else if (appended)
                all.pop_back();
            else if (change.What == HostLineChange::Kind::Delete)
                all.insert(at(position), std::move(replaced));
            else
                all[position] = std::move(replaced);
        };
        // A change made where the look found no file goes only where there still is none:
        // a file that another program created meanwhile is read, and the change made to it.
        const bool sawNoFile = seen_->Stamped && !seen_->Stamp.Exists;
        bool written = false;
        try {
            if (LookToSaveWindow)
                LookToSaveWindow();
            written = Write(lines, sawNoFile ? ExistingFile::Keep : ExistingFile::Replace);
        } catch (const HostFileError&) {
            undo();
            result.LeftOut.clear();
            throw;
        }
        if (written) {
            result.Position = position;
            if (change.What == HostLineChange::Kind::Delete)
                result.Removed = std::move(replaced);
            return;
        }
        undo();
        // The stamp of no file no longer stands for what is there.
        seen_->Stamped = false;
        if (look > 0)
            throw HostFileError("EFCreateError", "Cannot create file \"" + Utf16ToUtf8(path_) +
                                                     "\". Another program created it while this one saved.");
    }
}

bool SameHostLine(const std::u16string& one, const std::u16string& other)
{
    if (one == other)
        return true;
    std::size_t oneBars[5], otherBars[5];
    if (!FindFieldSeparators(one, oneBars) || !FindFieldSeparators(other, otherBars))
        return false;
    // Everything up to the fifth piece, and from its end on, exactly.
    const std::size_t start = oneBars[3] + 1;
    if (start != otherBars[3] + 1 || one.compare(0, start, other, 0, start) != 0 ||
        one.compare(oneBars[4], std::u16string::npos, other, otherBars[4], std::u16string::npos) != 0)
        return false;
    // A password form that opens stands for its password; anything else (a plain password,
    // another user's form) for its text.
    const auto opened = [](const std::u16string& line, std::size_t from, std::size_t to) {
        const std::u16string stored = line.substr(from, to - from);
        std::u16string plain;
        if (LooksProtected(stored) && UnprotectPassword(stored, plain))
            return plain;
        WipeText(plain);
        return stored;
    };
    std::u16string onePassword = opened(one, start, oneBars[4]);
    std::u16string otherPassword = opened(other, otherBars[3] + 1, otherBars[4]);
    const bool same = onePassword == otherPassword;
    WipeText(onePassword);
    WipeText(otherPassword);
    return same;
}


std::size_t FindHostLine(const std::vector<std::u16string>& lines, std::size_t hint, const std::u16string& line)
{
    if (hint < lines.size() && lines[hint] == line)
        return hint;
    for (std::size_t position = 0; position < lines.size(); ++position)
        if (lines[position] == line)
            return position;
    // Not there as it was: another copy may have protected the same plain password in a form
    // of its own (each protection is random), so the same host reads differently.
    if (hint < lines.size() && SameHostLine(lines[hint], line))
        return hint;
    for (std::size_t position = 0; position < lines.size(); ++position)
        if (SameHostLine(lines[position], line))
            return position;
    return HostLineChangeResult::None;
}

namespace {

void LoadCatalogue(std::u16string prepared = {})
{
    HostLines = std::make_unique<TextLines>();
    HostLinesFile = std::make_unique<Catalogue>(CatalogueFolder + StoreFileName, std::move(prepared));
    HostLinesFile->Load(*HostLines);
}

}  // namespace

void SetLookToSaveWindowForTesting(std::function<void()> pause)
{
    LookToSaveWindow = std::move(pause);
}

void StoreStartup()
{
    const std::u16string programFolder = FolderOfPath(ExecutablePath());
    const std::u16string dataFolder = UserDataFolder();
    // Without a folder of the user's own (no home) the program's folder stays the place, and
    // the first save says why it fails. So does a probe that failed for another reason than
    // "not allowed" (no inodes left, an I/O error, an expired share ticket): taking the user's
    // folder for it would split a portable copy's hosts between two catalogues.
    std::string reason;
    const FolderAccess access = ProbeFolder(programFolder, reason);
    std::u16string notice;
    if (access == FolderAccess::Failed)
        notice = u"无法确定程序所在的文件夹能否写入，仍使用其中的主机列表。\n" + Utf8ToUtf16(reason);
    if (access != FolderAccess::NotAllowed || dataFolder.empty()) {
        StoreStartupIn(programFolder);
        // A catalogue of the user's own as well (an earlier start took the user's folder): say
        // which one is in use, so that hosts missing here are looked for there.
        if (!dataFolder.empty() && KindOfFile(dataFolder + StoreFileName) == FileKind::Regular &&
            KindOfFile(programFolder + StoreFileName) == FileKind::Regular)
            notice += (notice.empty() ? u"" : u"\n\n") + std::u16string(u"使用的主机列表：") + programFolder +
                      StoreFileName + u"\n未使用的另一个主机列表：" + dataFolder + StoreFileName;
    } else {
        StoreStartupInstalled(programFolder, dataFolder, UserProfileFolder());
    }
    StartupNotice = std::move(notice);
}

void StoreStartupIn(const std::u16string& folder)
{
    AppPath = folder;
    CatalogueFolder = folder;
    ProfileFolder = folder;
    LoadCatalogue();
}

void StoreStartupInstalled(const std::u16string& programFolder, const std::u16string& dataFolder,
                           const std::u16string& profileFolder)
{
    AppPath = programFolder;
    CatalogueFolder = dataFolder;
    ProfileFolder = !profileFolder.empty() && MakeUserFolder(profileFolder) ? profileFolder : dataFolder;
    MakeUserFolder(dataFolder);
    LoadCatalogue(programFolder + StoreFileName);
}

void StoreShutdown()
{
    StartupNotice.clear();
    HostLines.reset();
    HostLinesFile.reset();
    AppPath.clear();
    CatalogueFolder.clear();
    ProfileFolder.clear();
}

std::u16string TakeStoreNotice()
{
    std::u16string notice = std::exchange(StartupNotice, std::u16string());
    if (HostLinesFile) {
        const std::u16string own = HostLinesFile->TakeNotice();
        notice += (notice.empty() || own.empty() ? u"" : u"\n\n") + own;
    }
    return notice;
}

void SaveHostLines()
{
    // Without a started store there is no catalogue to write; writing an empty one would
    // wipe the file.
    if (!HostLines)
        return;
    HostLinesFile->Save(*HostLines);
}

void SaveHostLineChange(const HostLineChange& change, HostLineChangeResult& result)
{
    result = HostLineChangeResult();
    if (HostLines)
        HostLinesFile->SaveChange(*HostLines, change, result);
}

bool ReloadChangedHostLines()
{
    return HostLines && HostLinesFile->ReloadWhenChanged(*HostLines);
}

void ProtectLoadedPasswords(TextLines& lines, std::vector<std::pair<std::size_t, std::u16string>>* rewritten)
{
    for (std::size_t position = 0; position < lines.Lines.size(); ++position) {
        std::u16string& line = lines.Lines[position];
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
        if (rewritten)
            rewritten->emplace_back(position, line);
        line.replace(start, stored.size(), protectedForm);
    }
}
