#pragma once
// File access the catalogue and the profile need. Paths are UTF-16 as held in memory.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A file the system would not open, create, read or write. kind() names the failure as the
// store reports it ("EFOpenError", "EFCreateError", "EReadError", "EWriteError"); what() names
// the path and gives the system's reason.
class FileError : public std::runtime_error {
public:
    FileError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
};

enum class FileKind { Missing, Regular, Other };  // Other: a directory and the like
// Follows links; a link whose target is missing is Missing.
FileKind KindOfFile(const std::u16string& path);
// What the file system says of a file without reading it: enough to see that it was written
// or replaced since an earlier look. A save by renaming a new file over it gives it another
// identity, even within one tick of a coarse clock.
struct FileStamp {
    bool Exists = false;
    std::uint64_t Size = 0;
    std::int64_t Modified = 0;  // last write, in the system's finest unit
    std::int64_t Changed = 0;   // last change of its content or attributes (POSIX; 0 on Windows)
    std::uint64_t Volume = 0;   // the file system it lies on and its number there
    std::uint64_t Identity = 0;
};
inline bool operator==(const FileStamp& a, const FileStamp& b)
{
    return a.Exists == b.Exists && a.Size == b.Size && a.Modified == b.Modified && a.Changed == b.Changed &&
           a.Volume == b.Volume && a.Identity == b.Identity;
}
inline bool operator!=(const FileStamp& a, const FileStamp& b)
{
    return !(a == b);
}
// Looks at `path`, following links as ReplaceFile does. A missing file gives a stamp without
// Exists; false when the system cannot say (no right to look, say).
bool StampOfFile(const std::u16string& path, FileStamp& stamp);
// Reads the whole file; other programs may hold it open meanwhile. Throws FileError
// ("EFOpenError" and the like) naming the path and the system's reason.
std::string ReadWholeFile(const std::u16string& path);
// Writes a temporary file beside `path`, flushes it and renames it over `path`, so the old
// content stays whole on any failure. A new file is readable by its owner only; an existing
// one keeps its permissions. Throws FileError naming `path` and the reason; after a
// failure `path` holds its old or its new content and nothing is left beside it. On Windows a
// rename that another program (an antivirus scanner, an indexer, a sync client) keeps from
// happening for a moment is tried again for up to about a second.
void ReplaceFile(const std::u16string& path, const std::string& bytes);
// How a save treats a file that is at its path when the new one is to take the name.
enum class ExistingFile {
    Replace,  // the new file replaces it
    Keep,     // it stays: the save was made on a catalogue that had no file
};
// What a ReplaceFile put in place.
struct ReplaceOutcome {
    // False only with ExistingFile::Keep: a file had the name, and it stays as it is.
    bool Written = false;
    // The new file's stamp, taken from the written file's own handle once it had the name:
    // no file that another program puts there afterwards can pass for it. False when the
    // system could not say.
    bool Stamped = false;
    FileStamp Stamp;
};
// ReplaceFile, with `existing` saying what becomes of a file at `path`: with Keep nothing is
// left beside it when a file had the name (on Windows ERROR_ALREADY_EXISTS at the rename).
// Throws FileError as ReplaceFile.
ReplaceOutcome ReplaceFile(const std::u16string& path, const std::string& bytes, ExistingFile existing);
// The files that ReplaceFiles of `path` which never finished left beside it (their temporary
// files; on Windows also the old file under its backup name, which has the same form), this
// user's plain files only, newest first by last write; with `anyAge` false only those written
// more than a minute ago (see RemoveLeftoverTemporaries).
std::vector<std::u16string> LeftoverTemporaries(const std::u16string& path, bool anyAge);
// Gives the leftover `leftover` (one of LeftoverTemporaries) the name `path` - where a save of
// `path` lands - when no file has that name; false, changing nothing, otherwise.
bool RestoreLeftover(const std::u16string& path, const std::u16string& leftover);
// Removes what a ReplaceFile of `path` that never finished (the process was killed half way)
// left beside it: temporary files of this user older than a minute. A save takes
// milliseconds, so one that another running copy of the program is making is never touched.
// While `path` is missing only empty ones are removed: a leftover may then be the only copy
// of the catalogue. Failures are ignored.
void RemoveLeftoverTemporaries(const std::u16string& path);
// The lock every running copy of the program takes on a catalogue from the look at the file
// through its save, so that no two copies change it at once: an exclusive lock (flock,
// LockFileEx) on the file `path` + ".lock" beside it, which stays there. The system releases
// the lock of a process that ends in any way, so a crashed copy never blocks another. A copy
// that finds the lock taken waits up to `bound`, then throws FileError saying that another
// copy of the program is saving; where no lock file can be made or locked at all (a read-only
// folder, a file system without locks, ENOLCK) nothing is held (Held() is false) and the save
// reports what it meets itself. A lock file is made with the catalogue's own permissions and
// locked through a descriptor that needs only the right to read it where writing is not
// allowed, so that every user who may change a shared catalogue takes the same lock.
class FileLock {
public:
    FileLock(const std::u16string& path, std::chrono::milliseconds bound);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return handle_ != NoHandle; }

private:
    static constexpr std::intptr_t NoHandle = -1;
    std::intptr_t handle_ = NoHandle;
};

// Creates or truncates `path` readable by its owner only, never through a link planted at
// its name, and writes `bytes`; false on any failure.
bool WritePrivateFile(const std::u16string& path, const std::string& bytes);
// False when it could not be deleted. On Windows a file that another program (an antivirus
// scanner, an indexer) holds open for a moment is tried again for up to about a second.
bool RemoveFile(const std::u16string& path);

#ifdef _WIN32
// `path` in the form the system's file functions take at any length. Windows cuts ordinary
// paths at MAX_PATH (260) characters unless both the program and the system opted in to long
// paths; the "\\?\" form has no such limit. A path short enough comes back unchanged.
std::u16string ExtendedPath(const std::u16string& path);
#else
// On this system a path is a string of bytes, which the program holds as UTF-16 text. The
// bytes are read in the locale's encoding, the one files without a byte-order mark are read
// in (under zh_CN.GBK a Chinese folder name is GBK), and a byte that forms no character there
// is held as the lone surrogate U+DC80 + byte. So every name the file system gives converts
// back to the very same bytes. (Windows paths are UTF-16 already and go to the system as
// they are.)
std::u16string PathFromNative(std::string_view bytes);
// The bytes of `path` for the system's calls; false when `path` holds a character the
// locale's encoding cannot write, which no name on the file system can then hold.
bool PathToNative(std::u16string_view path, std::string& bytes);
// What a bounded wait for an exclusive flock of `fd` came to.
enum class FlockOutcome {
    Locked,
    Busy,    // another process still held it when `bound` ran out
    NoLock,  // the system or the file system gives no such lock here (ENOLCK, EOPNOTSUPP, ...)
};
// Takes an exclusive flock of `fd`, trying again while another process holds it, up to `bound`.
FlockOutcome LockExclusively(int fd, std::chrono::milliseconds bound);
// Writes all `size` bytes to `fd`, going on after an interruption; false on any failure (a
// non-blocking descriptor that is full fails too).
bool WriteAll(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes from `fd`, going on after an interruption; false at the end of
// input before that or on any failure.
bool ReadAll(int fd, void* data, std::size_t size);
// Creates every missing folder of the absolute path `folder`, readable by its owner only;
// folders that are there stay as they are. Failures are ignored: whoever opens the folder next
// learns whether it is usable.
void MakeFolders(const std::string& folder);
// Removes from the open folder `folder` what a killed process left under a temporary name
// that `isLeftover` accepts: this user's plain files (never what a link points at) last
// written more than a minute ago. Whoever writes such a file finishes it in milliseconds, so
// one that another running copy is still making is never touched. Failures are ignored.
void RemoveStaleFiles(int folder, const std::function<bool(const std::string&)>& isLeftover);
#endif
