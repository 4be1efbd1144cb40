#include "filesystem.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage.h"
#include "textfile.h"
#include "unicode.h"

namespace {

std::string NativePath(const std::u16string& path)
{
    return Utf16ToUtf8(path);
}

// The C library's text for `error`, in the locale's encoding, made UTF-8 for what().
std::string SystemReason(int error)
{
    return Utf16ToUtf8(AnsiToUtf16(std::strerror(error)));
}

[[noreturn]] void Fail(const char* kind, const char* action, const std::u16string& path, int error)
{
    throw HostFileError(kind, std::string("Cannot ") + action + " file \"" + Utf16ToUtf8(path) +
                                  "\". " + SystemReason(error));
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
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
        if (next[0] != '/') {
            const std::size_t slash = path.find_last_of('/');
            if (slash != std::string::npos)
                next = path.substr(0, slash + 1) + next;
        }
        path = std::move(next);
    }
    return path;  // a loop: let the rename report it
}

}  // namespace

FileKind KindOfFile(const std::u16string& path)
{
    struct stat info;
    if (::stat(NativePath(path).c_str(), &info) == 0)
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

std::string ReadWholeFile(const std::u16string& path)
{
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("EFOpenError", "open", path, errno);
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
            const int error = errno;
            ::close(fd);
            Fail("EReadError", "read", path, error);
        }
        if (inPlace) {
            used += static_cast<std::size_t>(got);
        } else {
            bytes.append(more, static_cast<std::size_t>(got));
            used = bytes.size();
        }
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

void ReplaceFile(const std::u16string& path, const std::string& bytes)
{
    const std::string target = FollowLinks(NativePath(path));
    const std::string folder = FolderOf(target);

    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A file its owner made read-only stays as it is, as it would if it were written in
    // place; the rename below would otherwise replace it regardless.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        Fail("EFCreateError", "create", path, errno);

    const std::size_t slash = target.find_last_of('/');
    std::string temporary = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                            "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created 0600
    if (fd < 0)
        Fail("EFCreateError", "create", path, errno);

    const auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        Fail("EWriteError", "write", path, error);
    };
    if (exists) {
        // Keep the old file's owner where the system lets us, then its permissions.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            (void)::fchown(fd, existing.st_uid, existing.st_gid);
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            abandon(errno);
    }
    if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("EWriteError", "write", path, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("EWriteError", "write", path, error);
    }
    // Make the rename itself durable. Some file systems cannot sync a folder; the new
    // content is in place either way, so this is not reported.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

bool WritePrivateFile(const std::u16string& path, const std::string& bytes)
{
    const std::string name = NativePath(path);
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
    return ::unlink(NativePath(path).c_str()) == 0;
}
