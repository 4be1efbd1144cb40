#include "filesystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage.h"
#include "unicode.h"

namespace {

// Every byte above 0x7F held as its escape: the form for names the locale's encoding cannot
// read back exactly.
std::u16string EscapeHighBytes(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text.push_back(value < 0x80 ? static_cast<char16_t>(value) : EscapedByte(value));
    }
    return text;
}

bool IsAscii(std::string_view bytes)
{
    for (const char byte : bytes)
        if (static_cast<std::uint8_t>(byte) >= 0x80)
            return false;
    return true;
}

// The C library's text for `error`, in the locale's encoding, made UTF-8 for what().
std::string SystemReason(int error)
{
    return Utf16ToUtf8(AnsiToUtf16(std::strerror(error)));
}

[[noreturn]] void Fail(const char* kind, const char* action, const std::u16string& path, int error)
{
    throw FileError(kind, std::string("Cannot ") + action + " file \"" + Utf16ToUtf8(path) +
                              "\". " + SystemReason(error));
}

// A native path cut after its last "/": the folder with that slash (empty when there is none)
// and the name after it.
struct NativePathParts {
    std::string FolderWithSlash;
    std::string Name;
};
NativePathParts CutAtLastSlash(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The folder to open for a path's folder: "." for a bare name.
std::string FolderOf(const std::string& path)
{
    const std::string folder = CutAtLastSlash(path).FolderWithSlash;
    return folder.empty() ? "." : folder;
}

// Where a save really lands: a link (or a chain of them, even one whose last target is
// missing) is followed, so that saving through a link updates the file it points at instead
// of replacing the link itself.
std::string FollowLinks(std::string path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return path;
        std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.empty())
            return path;
        if (next[0] != '/')
            next = CutAtLastSlash(path).FolderWithSlash + next;
        path = std::move(next);
    }
    return path;  // a loop: let the rename report it
}

// The name ReplaceFile gives its temporary file for `target` is "." + the target's name +
// "." + the six characters mkostemp puts in place of "XXXXXX".
bool IsTemporaryNameOf(const std::string& name, const std::string& targetName)
{
    const std::size_t stem = 1 + targetName.size() + 1;
    if (name.size() != stem + 6 || name[0] != '.' || name.compare(1, targetName.size(), targetName) != 0 ||
        name[stem - 1] != '.')
        return false;
    for (std::size_t i = stem; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

}  // namespace

// Names on the file system are in the locale's encoding, the one files without a mark are
// read in: the ANSI code page (UTF-8 wherever that is, the C locale included).
std::u16string PathFromNative(std::string_view bytes)
{
    if (IsAscii(bytes) && AnsiCodePage() == 65001)
        return std::u16string(bytes.begin(), bytes.end());
    const std::u16string text = AnsiToUtf16KeepingBytes(bytes);
    // An encoding that gives the same character for two byte sequences would lead back to
    // another name: such a name keeps its bytes as escapes.
    std::string back;
    if (!PathToNative(text, back) || back != bytes)
        return EscapeHighBytes(bytes);
    return text;
}

bool PathToNative(std::u16string_view path, std::string& bytes)
{
    bool ascii = true;
    for (const char16_t unit : path)
        ascii = ascii && unit < 0x80;
    if (ascii && AnsiCodePage() == 65001) {
        bytes.assign(path.begin(), path.end());
        return true;
    }
    // Exact or not at all: no look-alikes, which would name another file.
    return Utf16ToAnsiStrict(path, bytes);
}

FileKind KindOfFile(const std::u16string& path)
{
    std::string native;
    if (!PathToNative(path, native))
        return FileKind::Regular;  // the read says why it cannot be opened
    struct stat info;
    if (::stat(native.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? FileKind::Regular : FileKind::Other;
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return FileKind::Missing;
    default:
        // Something is there that cannot be examined (a folder without search permission):
        // let the read report why rather than start as if the catalogue were empty.
        return FileKind::Regular;
    }
}

namespace {

FileStamp StampOf(const struct stat& info)
{
    FileStamp stamp;
    stamp.Exists = true;
    stamp.Size = static_cast<std::uint64_t>(info.st_size);
    stamp.Modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.Changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    stamp.Volume = static_cast<std::uint64_t>(info.st_dev);
    stamp.Identity = static_cast<std::uint64_t>(info.st_ino);
    return stamp;
}

}  // namespace

bool StampOfFile(const std::u16string& path, FileStamp& stamp)
{
    stamp = FileStamp();
    std::string native;
    if (!PathToNative(path, native))
        return false;
    struct stat info;
    if (::stat(native.c_str(), &info) != 0) {
        // As KindOfFile: what cannot be there counts as missing.
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG;
    }
    stamp = StampOf(info);
    return true;
}

std::string ReadWholeFile(const std::u16string& path)
{
    std::string native;
    if (!PathToNative(path, native))
        Fail("EFOpenError", "open", path, EILSEQ);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("EFOpenError", "open", path, errno);
    // Closed on every way out: a buffer that cannot grow throws too.
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    // Read straight into the result, sized from the file; whatever the file has beyond that
    // size (it grew meanwhile) is appended from a buffer until the end.
    std::string bytes;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    char more[65536];
    for (;;) {
        const bool inPlace = used < bytes.size();
        const ssize_t got = inPlace ? ::read(fd, bytes.data() + used, bytes.size() - used)
                                    : ::read(fd, more, sizeof more);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("EReadError", "read", path, errno);
        }
        if (inPlace) {
            used += static_cast<std::size_t>(got);
        } else {
            bytes.append(more, static_cast<std::size_t>(got));
            used = bytes.size();
        }
    }
    bytes.resize(used);
    return bytes;
}

namespace {

// A temporary file written whole, and a descriptor of it kept open (-1 when there is none)
// for its stamp once it has its name.
struct WrittenTemporary {
    std::string Name;
    int Kept = -1;
};

// Writes `bytes` to a new temporary file beside `target` (created 0600; with the old file's
// owner and permissions when `existing` is given), flushed to the disk.
// Throws for `path` when anything fails, and then nothing is left behind.
WrittenTemporary WriteTemporaryBeside(const std::u16string& path, const std::string& target,
                                      const struct stat* existing, const std::string& bytes)
{
    const NativePathParts parts = CutAtLastSlash(target);
    std::string temporary = parts.FolderWithSlash + "." + parts.Name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        Fail("EFCreateError", "create", path, errno);

    const auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        Fail("EWriteError", "write", path, error);
    };
    if (existing) {
        // Keep the old file's owner where the system lets us, then its permissions.
        if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())
            (void)::fchown(fd, existing->st_uid, existing->st_gid);
        // A file system that keeps no permissions of its own files at all (FUSE's FAT
        // driver) cannot be asked: the new file has the same fixed ones as the old.
        if (::fchmod(fd, existing->st_mode & 07777) != 0 && errno != ENOSYS && errno != EOPNOTSUPP)
            abandon(errno);
    }
    if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        abandon(errno);
    // The first descriptor is closed to learn of a failure to write (some network file
    // systems report it only then); the second only answers for the stamp.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (::close(fd) != 0) {
        const int error = errno;
        if (kept >= 0)
            ::close(kept);
        ::unlink(temporary.c_str());
        Fail("EWriteError", "write", path, error);
    }
    return {temporary, kept};
}

// Renames `from` to `to` unless something has the name `to`: 0, or the reason (EEXIST when
// something has it).
int RenameToFreeName(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without that kind of rename: a second name, which is never given over an
    // existing one, and the first one removed.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Nor links (FAT): a look, then the rename. Every copy of the program saves under the
    // catalogue's lock, so only another kind of program could come between the two.
    struct stat info;
    if (::lstat(to.c_str(), &info) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Gives `from` the name `to` where a file system refuses to give a name over an existing file
// (FUSE's FAT driver answers a plain rename so since its version 0.3): the old file first moves
// aside under a leftover's name, then the new one takes the name, then the old one goes. Between
// the two renames there is no file of that name; the catalogue's next look restores the newest
// whole leftover, the new file. 0, or the reason.
int ReplaceByMovingAside(const std::string& from, const std::string& to)
{
    const NativePathParts parts = CutAtLastSlash(to);
    std::string aside = parts.FolderWithSlash + "." + parts.Name + ".XXXXXX";
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(aside.c_str());
    if (::rename(to.c_str(), aside.c_str()) != 0)
        return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        (void)::rename(aside.c_str(), to.c_str());
        return error;
    }
    ::unlink(aside.c_str());
    return 0;
}

// Makes a rename in `folder` durable. Some file systems cannot sync a folder; the new content
// is in place either way, so this is not reported.
void SyncFolder(const std::string& folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

void ReplaceFile(const std::u16string& path, const std::string& bytes)
{
    ReplaceFile(path, bytes, ExistingFile::Replace);
}

ReplaceOutcome ReplaceFile(const std::u16string& path, const std::string& bytes, ExistingFile existingFile)
{
    std::string native;
    if (!PathToNative(path, native))
        Fail("EFCreateError", "create", path, EILSEQ);
    const std::string target = FollowLinks(native);

    ReplaceOutcome outcome;
    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && existingFile == ExistingFile::Keep)
        return outcome;
    // A file its owner made read-only stays as it is, as it would if it were written in
    // place; the rename below would otherwise replace it regardless.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        Fail("EFCreateError", "create", path, errno);

    const WrittenTemporary temporary = WriteTemporaryBeside(path, target, exists ? &existing : nullptr, bytes);
    struct Closer {
        int Fd;
        ~Closer()
        {
            if (Fd >= 0)
                ::close(Fd);
        }
    } closer{temporary.Kept};
    int error = existingFile == ExistingFile::Keep
                    ? RenameToFreeName(temporary.Name, target)
                    : (::rename(temporary.Name.c_str(), target.c_str()) == 0 ? 0 : errno);
    // A rename over a file never answers EEXIST on a file system that can give one.
    if (error == EEXIST && existingFile == ExistingFile::Replace)
        error = ReplaceByMovingAside(temporary.Name, target);
    if (error != 0) {
        ::unlink(temporary.Name.c_str());
        if (error == EEXIST && existingFile == ExistingFile::Keep)
            return outcome;
        Fail("EWriteError", "write", path, error);
    }
    outcome.Written = true;
    SyncFolder(FolderOf(target));
    // Taken after the rename, which moves the file's change time on most file systems.
    struct stat written;
    if (temporary.Kept >= 0 && ::fstat(temporary.Kept, &written) == 0) {
        outcome.Stamped = true;
        outcome.Stamp = StampOf(written);
    }
    return outcome;
}

namespace {

struct Leftover {
    std::string Name;
    std::int64_t Written = 0;
};

// The leftovers of saves of the file `targetName` in the open folder `folder`, newest first.
std::vector<Leftover> LeftoversIn(int folder, const std::string& targetName, bool anyAge)
{
    std::vector<Leftover> found;
    const int copy = ::dup(folder);
    if (copy < 0)
        return found;
    DIR* const entries = ::fdopendir(copy);
    if (!entries) {
        ::close(copy);
        return found;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryNameOf(name, targetName))
            continue;
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        if (!anyAge && (info.st_mtime > now || now - info.st_mtime <= 60))
            continue;
        found.push_back({name, StampOf(info).Modified});
    }
    ::closedir(entries);
    std::stable_sort(found.begin(), found.end(),
                     [](const Leftover& a, const Leftover& b) { return a.Written > b.Written; });
    return found;
}

}  // namespace

std::vector<std::u16string> LeftoverTemporaries(const std::u16string& path, bool anyAge)
{
    std::vector<std::u16string> paths;
    std::string native;
    if (!PathToNative(path, native))
        return paths;
    const std::string target = FollowLinks(native);
    const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return paths;
    const std::string folderWithSlash = CutAtLastSlash(target).FolderWithSlash;
    for (const Leftover& leftover : LeftoversIn(folder, CutAtLastSlash(target).Name, anyAge))
        paths.push_back(PathFromNative(folderWithSlash + leftover.Name));
    ::close(folder);
    return paths;
}

bool RestoreLeftover(const std::u16string& path, const std::u16string& leftover)
{
    std::string native, from;
    if (!PathToNative(path, native) || !PathToNative(leftover, from))
        return false;
    const std::string target = FollowLinks(native);
    if (RenameToFreeName(from, target) != 0)
        return false;
    SyncFolder(FolderOf(target));
    return true;
}

void RemoveLeftoverTemporaries(const std::u16string& path)
{
    std::string native;
    if (!PathToNative(path, native))
        return;
    // The temporary files lie beside the file a save lands in, as ReplaceFile makes them.
    const std::string target = FollowLinks(native);
    struct stat info;
    const bool present = ::stat(target.c_str(), &info) == 0;
    const std::string targetName = CutAtLastSlash(target).Name;
    const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    RemoveStaleFiles(folder, [&](const std::string& name) {
        if (!IsTemporaryNameOf(name, targetName))
            return false;
        if (present)
            return true;
        // Without the file itself a leftover may be the only copy of the catalogue: only an
        // empty one goes (what a killed probe of the folder's right to write leaves).
        struct stat leftover;
        return ::fstatat(folder, name.c_str(), &leftover, AT_SYMLINK_NOFOLLOW) == 0 && leftover.st_size == 0;
    });
    ::close(folder);
}

void RemoveStaleFiles(int folder, const std::function<bool(const std::string&)>& isLeftover)
{
    // A directory stream of its own, read from the start, that leaves `folder` open.
    const int copy = ::dup(folder);
    if (copy < 0)
        return;
    DIR* const entries = ::fdopendir(copy);
    if (!entries) {
        ::close(copy);
        return;
    }
    ::rewinddir(entries);
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!isLeftover(name))
            continue;
        // Only a plain file of this user's (never what a link points at), last written more
        // than a minute ago and not in the future.
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || info.st_mtime > now || now - info.st_mtime <= 60)
            continue;
        (void)::unlinkat(folder, name.c_str(), 0);
    }
    ::closedir(entries);
}

FlockOutcome LockExclusively(int fd, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return FlockOutcome::Locked;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return FlockOutcome::NoLock;
        if (std::chrono::steady_clock::now() >= deadline)
            return FlockOutcome::Busy;
        const struct timespec pause = {0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

namespace {

// The lock file `lock` beside the catalogue `catalogue`, opened: the descriptor, or -1 with
// errno. Written to, never: reading is enough for a lock, so another user whom the catalogue's
// permissions let change it can lock too. A new lock file gets the catalogue's permissions
// whatever the umask (owner-only where there is no catalogue yet).
int OpenLockFile(const std::string& lock, const std::string& catalogue)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Read and write where allowed: a network file system that emulates flock with POSIX
        // locks takes an exclusive one only on a descriptor open for writing.
        int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        struct stat info;
        const mode_t mode = ::stat(catalogue.c_str(), &info) == 0 ? (info.st_mode & 0666) | 0600 : 0600;
        fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            (void)::fchmod(fd, mode);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        // Another copy made it meanwhile: open that one.
    }
    errno = EEXIST;
    return -1;
}

// A failure to open the lock file that may pass (a network or FUSE file system that answers
// an interrupted or busy call so): tried again within the wait's bound. Going on without the
// lock instead would let two copies change the file at once, one undoing the other's change
// or bringing a deleted line back.
bool MayPass(int error)
{
    return error == EINTR || error == EAGAIN || error == EBUSY || error == EIO || error == ESTALE ||
           error == EEXIST;
}

}  // namespace

FileLock::FileLock(const std::u16string& path, std::chrono::milliseconds bound)
{
    const std::u16string lockPath = path + u".lock";
    std::string native, catalogue;
    if (!PathToNative(lockPath, native) || !PathToNative(path, catalogue))
        return;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int fd = OpenLockFile(native, catalogue);
    while (fd < 0 && MayPass(errno)) {
        const int error = errno;
        if (std::chrono::steady_clock::now() >= deadline)
            Fail("EFOpenError", "open", lockPath, error);
        const struct timespec pause = {0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        fd = OpenLockFile(native, catalogue);
    }
    if (fd < 0)
        return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    switch (LockExclusively(fd, std::max(left, std::chrono::milliseconds(0)))) {
    case FlockOutcome::Locked:
        handle_ = fd;
        return;
    case FlockOutcome::NoLock:
        ::close(fd);
        return;
    case FlockOutcome::Busy:
        ::close(fd);
        throw FileError("EFOpenError", "无法保存文件“" + Utf16ToUtf8(path) + "”：本程序的另一个副本正在保存它，请稍后再试。");
    }
}

FileLock::~FileLock()
{
    // Closing the only descriptor releases the lock.
    if (Held())
        ::close(static_cast<int>(handle_));
}

bool WritePrivateFile(const std::u16string& path, const std::string& bytes)
{
    std::string name;
    if (!PathToNative(path, name))
        return false;
    // Whatever stands at the name (an old profile, or a link someone planted there) is removed
    // and a fresh file is made: O_EXCL never follows a link, so the bytes go nowhere else.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    if (written && closed)
        return true;
    ::unlink(name.c_str());
    return false;
}

bool RemoveFile(const std::u16string& path)
{
    std::string native;
    return PathToNative(path, native) && ::unlink(native.c_str()) == 0;
}

bool ReadAll(int fd, void* data, std::size_t size)
{
    char* next = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, next, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        next += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void MakeFolders(const std::string& folder)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        (void)::mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos)
            return;
    }
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
