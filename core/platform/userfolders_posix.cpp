/*
 * Works out on Linux which folders hold the user's files, and tests whether a folder can be
 * written. The paths come from absolute environment variables, the data folder's from the home
 * folder as a fallback, and an empty text means none was found. Naming a folder creates nothing;
 * that is left to MakeUserFolder. ProbeFolder joins its file name straight onto the folder, so it
 * relies on the trailing slash WithSlash adds.
 */
#include "userfolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codepage.h"
#include "filesystem.h"
#include "unicode.h"

namespace {

bool IsAbsolute(const char* path)
{
    return path && path[0] == '/';
}

// The base-directory rules ignore a relative value.
std::string AbsoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return IsAbsolute(value) ? std::string(value) : std::string();
}

// HOME wins when absolute, otherwise the effective user's password entry decides. A user without
// an entry gives 0 with `found` null, so both are tested.
std::string HomeFolder()
{
    std::string home = AbsoluteVariable("HOME");
    if (!home.empty())
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    // The entry's strings lie in this buffer, so the folder is returned as a copy.
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && IsAbsolute(found->pw_dir))
        return found->pw_dir;
    return std::string();
}

// An empty folder stays empty: a slash added to it would name the root.
std::u16string WithSlash(const std::string& folder)
{
    if (folder.empty())
        return std::u16string();
    return PathFromNative(folder.back() == '/' ? folder : folder + "/");
}

}  // namespace

bool FolderIsWritable(const std::u16string& folder)
{
    std::string reason;
    return ProbeFolder(folder, reason) == FolderAccess::Writable;
}

FolderAccess ProbeFolder(const std::u16string& folder, std::string& reason)
{
    std::string native;
    if (!PathToNative(folder, native))
        return FolderAccess::NotAllowed;
    // ".rdp.dat.XXXXXX" is the name a save of the catalogue gives its temporary file, so a
    // probe killed before its unlink is swept at the next start like a killed save's.
    std::string name = native + ".rdp.dat.XXXXXX";
    // Replaces the X's inside `name`, so the unlink below gets the real name.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(name.c_str());
        return FolderAccess::Writable;
    }
    // Kept before later calls can change errno.
    const int error = errno;
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
        return FolderAccess::NotAllowed;
    default:
        reason = "Cannot create file \"" + Utf16ToUtf8(folder) + "rdp.dat\". " +
                 Utf16ToUtf8(AnsiToUtf16(std::strerror(error)));
        return FolderAccess::Failed;
    }
}

std::u16string UserDataFolder()
{
    const std::string data = AbsoluteVariable("XDG_DATA_HOME");
    if (!data.empty())
        return WithSlash(data + "/rdpbatch");
    const std::string home = HomeFolder();
    return home.empty() ? std::u16string() : WithSlash(home + "/.local/share/rdpbatch");
}

std::u16string UserProfileFolder()
{
    const std::string runtime = AbsoluteVariable("XDG_RUNTIME_DIR");
    return runtime.empty() ? std::u16string() : WithSlash(runtime + "/rdpbatch");
}

bool MakeUserFolder(const std::u16string& folder)
{
    std::string native;
    if (folder.empty() || !PathToNative(folder, native))
        return false;
    // The result is read from the folder itself, so one already there counts as well.
    MakeFolders(native);
    struct stat status;
    return ::stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}
