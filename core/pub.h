#pragma once
// The store: the program's folder and the host catalogue for the whole run, loaded at start-up
// and saved after every change. Connecting to a host is in connect.h.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "textfile.h"

enum class ExistingFile;  // filesystem.h

// The running executable's folder with its trailing separator.
extern std::u16string AppPath;
// The folder "rdp.dat" lives in and the folder a connect writes its profile in, each with its
// trailing separator. Where a file can be created in the program's folder both are AppPath:
// the folder is the whole installation. Where it cannot (an installed program), the
// catalogue is the user's own, in the user's data folder, and the profiles go to the user's
// runtime folder, or to the data folder where there is none (see userfolders.h).
extern std::u16string CatalogueFolder;
extern std::u16string ProfileFolder;
// The catalogue's lines in file order, with the encoding they were read in. Created by
// StoreStartup, released by StoreShutdown.
extern std::unique_ptr<TextLines> HostLines;

// Start-up of the store: AppPath, the catalogue's and the profiles' folders, an empty
// HostLines, "rdp.dat" loaded when it is a file, plain passwords protected in memory. Throws
// HostFileError when the file cannot be loaded.
void StoreStartup();
// The same with a given folder (with its trailing separator) in place of the executable's,
// as a program whose folder can be written: everything in `folder`.
void StoreStartupIn(const std::u16string& folder);
// The same for a program in `programFolder`, which cannot be written: the catalogue in
// `dataFolder`, made (owner-only) when missing, where a list prepared beside the program
// ("rdp.dat" in `programFolder`) is copied while the user has no catalogue of their own (see
// Catalogue); the profiles in `profileFolder`, made when missing, or in `dataFolder` where
// that is empty or cannot be made. A data folder that cannot be made is no error here: the
// first save reports it, naming the file.
void StoreStartupInstalled(const std::u16string& programFolder, const std::u16string& dataFolder,
                           const std::u16string& profileFolder);
void StoreShutdown();
// What the store has to tell the user at start-up that did not stop it (a prepared list that
// could not be copied, the folder whose right to write could not be tried, which of two
// catalogues is in use); empty when nothing. Each is given once.
std::u16string TakeStoreNotice();

// Writes HostLines to AppPath + "rdp.dat". Throws HostFileError; the old file stays whole.
void SaveHostLines();

// One command's change of the catalogue. The line a Delete or Modify acts on is named by
// where it was and what it said when the command began: the position holds it unless the
// catalogue changed meanwhile, and then the line is found by its text.
struct HostLineChange {
    enum class Kind { Add, Delete, Modify, AddMany };
    Kind What = Kind::Add;
    std::size_t Position = 0;  // Delete, Modify
    std::u16string OldLine;    // Delete, Modify
    std::u16string NewLine;    // Add, Modify
    // AddMany: lines appended in this order, but none whose host (HostIdentity) the catalogue
    // holds already, or an earlier one of them.
    std::vector<std::u16string> NewLines = {};
};

struct HostLineChangeResult {
    static constexpr std::size_t None = static_cast<std::size_t>(-1);
    // The lines were read again first: another program had changed the file.
    bool Reloaded = false;
    // The line added, replaced or removed; None when a Delete found its line gone and nothing
    // was written.
    std::size_t Position = None;
    // AddMany: Position is the first line appended (None: none was, and nothing was written);
    // these are the positions in NewLines of the lines left out, their host being there.
    std::vector<std::size_t> LeftOut;
    // Delete: the line taken away, as the file held it.
    std::u16string Removed;
};

// Applies `change` to HostLines and saves them (see Catalogue::SaveChange).
void SaveHostLineChange(const HostLineChange& change, HostLineChangeResult& result);
// Reads "rdp.dat" into HostLines again when another program changed it since this copy last
// read or wrote it; true when it did. Throws HostFileError, leaving HostLines as they were.
bool ReloadChangedHostLines();

// The catalogue file as one running copy of the program knows it: which file it is (beside the
// program, or the user's own with the list an administrator prepared beside the program), its
// lock, and what it held when this copy last read or wrote it. Start-up and every change look
// at the file through the same code (Open): a missing file whose text a save that never
// finished left under a temporary name is restored from the newest whole one; a user's
// catalogue that is missing with no such leftover is copied from the prepared list.
//
// Two copies may run on one file, each saving after every change; a save that wrote this
// copy's whole list over the file would undo whatever the other saved meanwhile. So every
// change is made, under a lock all copies take (FileLock), to what the file holds at that
// moment, read anew; a file touched, or written with the same text, is no change. Following
// the file when the window is activated looks at its stamp first and reads only when the
// stamp differs.
class Catalogue {
public:
    // `path`: the catalogue file. `prepared`: a list prepared beside an installed program,
    // copied to `path` byte for byte while the user has no catalogue of their own (empty: none);
    // with one, `path` is the user's own and its folder is made when missing.
    explicit Catalogue(std::u16string path, std::u16string prepared = {});
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    const std::u16string& Path() const { return path_; }

    // The start-up load: the look at the file (Open), then old leftovers of saves are removed,
    // and `lines` become the file's lines (none when it is not a file) with their plain
    // passwords protected in memory. Throws HostFileError. A prepared list that cannot be
    // copied is no failure here: it is said (TakeNotice) and copied at the next look.
    void Load(TextLines& lines);
    // Loads the file as Load does when another program changed it since this copy last read
    // or wrote it; true when so. Throws HostFileError, and `lines` stay as they were.
    bool ReloadWhenChanged(TextLines& lines);
    // Writes `lines` whole, under the lock, and `lines` take the form written (see
    // EncodeTextLines). Throws HostFileError; the old file stays whole.
    void Save(TextLines& lines);
    // Under the lock: looks at the file (Open), reloads when it changed, applies `change` and
    // writes the lines (when the file was missing at the look and another program created it
    // before the write, it is read and the change made to it, once): Add appends;
    // Delete removes the line (nothing when it is gone, which is no error); Modify replaces
    // it, or appends the new line when it is gone, so the user's edit is kept. Throws
    // HostFileError when the file cannot be read or written: `lines` then hold what the
    // file holds, without the change, and `result.Reloaded` says whether they were read again.
    // `result.Removed` is the line a Delete took away.
    void SaveChange(TextLines& lines, const HostLineChange& change, HostLineChangeResult& result);
    // What Load could not do but did not stop it; empty when nothing. Given once.
    std::u16string TakeNotice();

private:
    struct Seen;
    // The look at a missing file: restored from the newest whole leftover of a save, else
    // (no leftover at all: a missing catalogue with one counts as present) copied from the
    // prepared list, never over a file that appeared meanwhile. `locked`: the caller holds the
    // lock; otherwise it is taken here when there is anything to do. Throws HostFileError when
    // the prepared list cannot be read or, with `copyFailureIsNotice` false, copied.
    void Open(bool locked, bool copyFailureIsNotice);
    // ReloadWhenChanged; `trustStamp` false reads the file even when its stamp is the one
    // this copy saw.
    bool Reload(TextLines& lines, bool trustStamp);
    // Save without taking the lock: the caller holds it. With ExistingFile::Keep a file that
    // is there stays, and the result is false.
    bool Write(TextLines& lines, ExistingFile existing);
    // Protects the plain passwords of lines read as at start-up, and remembers what the file
    // held.
    void TakeRead(TextLines& read);

    std::u16string path_;
    std::u16string prepared_;
    std::u16string notice_;
    std::unique_ptr<Seen> seen_;
};

// True when two catalogue lines stand for the same host: equal, or usable lines equal but in
// their password fields, whose forms open to the same password (two copies protect one plain
// password each in a random form of its own).
bool SameHostLine(const std::u16string& one, const std::u16string& other);
// Tests: `pause` runs inside every SaveChange between the look at the file and the save, with
// the lock held; empty for none.
void SetLookToSaveWindowForTesting(std::function<void()> pause);

// The position of `line` in `lines`: `hint` when it holds that line, else the first equal
// line, else (hint first) the first line that is the same host (SameHostLine);
// HostLineChangeResult::None when there is none.
std::size_t FindHostLine(const std::vector<std::u16string>& lines, std::size_t hint, const std::u16string& line);

// Rewrites, in memory, every usable line whose password is still plain; `plain`, when given,
// receives the position and the former text of each line rewritten, in order.
void ProtectLoadedPasswords(TextLines& lines, std::vector<std::pair<std::size_t, std::u16string>>* plain = nullptr);
