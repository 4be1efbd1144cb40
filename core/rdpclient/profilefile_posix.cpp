#include "profilefile.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem.h"
#include "userfolders.h"

namespace {

// Six characters of A-Z, a-z and 0-9 from the system's random source; empty when it has none.
std::string RandomNamePart()
{
    static const char Characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return {};
    std::string part;
    for (const unsigned char byte : random)
        part += Characters[byte % (sizeof Characters - 1)];
    return part;
}

ProfileNameSource NamePart = RandomNamePart;

std::string WithoutTrailingSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Whether a profile may lie in `folder`: a folder, not a link, of this user (or of root, who
// may do anything anyway), that nobody else may write, so that nobody can swap the profile
// for one that names another host between its writing and the client's reading (the
// password goes to whatever host the profile names). `privateOnly`: nobody else may even look
// into it. `unsafe` says, when it may not be used, whether it is there but open to others (or
// a link) rather than missing or no folder at all; `seen` is what it was when looked at.
bool UsableProfileFolder(const std::string& folder, bool privateOnly, bool& unsafe, struct stat& seen)
{
    unsafe = false;
    if (::lstat(WithoutTrailingSlash(folder).c_str(), &seen) != 0)
        return false;
    if (S_ISLNK(seen.st_mode)) {
        unsafe = true;
        return false;
    }
    if (!S_ISDIR(seen.st_mode))
        return false;
    const uid_t user = ::geteuid();
    unsafe = (seen.st_uid != user && (privateOnly || seen.st_uid != 0)) || (seen.st_mode & (privateOnly ? 077 : 022)) != 0;
    return !unsafe;
}

// A folder of this run's own, readable by this user only, for the profiles when neither the
// folder asked for nor the user's runtime folder may be used (another user made it first, or
// it is open to others): made once, next to where the runtime folder would be when that
// place is the user's own, else in the system's folder for temporary files. Removed at the
// end of the run when empty.
struct MadeFolder {
    std::string Path;
    ~MadeFolder()
    {
        if (!Path.empty())
            ::rmdir(Path.c_str());
    }
};

std::string MadePrivateFolder()
{
    static MadeFolder made;
    if (!made.Path.empty())
        return made.Path + "/";
    std::string base = "/tmp";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool unsafe = false;
    struct stat seen {};
    if (runtime && runtime[0] == '/' && UsableProfileFolder(runtime, true, unsafe, seen))
        base = WithoutTrailingSlash(runtime);
    std::string name = base + "/rdpbatch-XXXXXX";
    if (!::mkdtemp(name.data()))
        return {};
    made.Path = name;
    return made.Path + "/";
}

// The folder the profile goes to: `folder` when it may be used (the user's runtime folder only
// when it is private), else, when it is there but open to others, the user's runtime folder,
// or a private folder made for the run. False when there is none (a folder that is missing
// is a failed write, as it always was).
bool ProfileFolderFor(const std::string& folder, std::string& chosen, struct stat& seen)
{
    std::string runtime;
    PathToNative(UserProfileFolder(), runtime);
    bool unsafe = false;
    if (UsableProfileFolder(folder, WithoutTrailingSlash(folder) == WithoutTrailingSlash(runtime), unsafe, seen)) {
        chosen = folder;
        return true;
    }
    if (!unsafe)
        return false;
    if (!runtime.empty() && MakeUserFolder(PathFromNative(runtime)) && UsableProfileFolder(runtime, true, unsafe, seen)) {
        chosen = runtime;
        return true;
    }
    chosen = MadePrivateFolder();
    return !chosen.empty() && UsableProfileFolder(chosen, true, unsafe, seen);
}

// Still the folder looked at: no one renamed another into its place meanwhile.
bool SameFolder(const std::string& folder, const struct stat& seen)
{
    struct stat now {};
    return ::lstat(WithoutTrailingSlash(folder).c_str(), &now) == 0 && now.st_dev == seen.st_dev &&
           now.st_ino == seen.st_ino;
}

}  // namespace

// xfreerdp may read its profile only after ConnectHost has stopped waiting for it (its readiness
// wait is bounded, and the windows keep working meanwhile): a second connect must never
// overwrite a profile a client has yet to read, or that client would send the first host's
// password to the second host. So every connect gets a name of its own, temprdp-XXXXXX.rdp with
// six random characters, as mkostemps makes them: the file is created with O_EXCL (never through
// a link, never over anything already there) and mode 0600, and a name that is taken is passed
// over for the next.
//
// The folder must be one nobody else may write (see UsableProfileFolder); where the one asked
// for is not (a portable copy on a share or in a folder open to all, a runtime folder another
// user made first), the profile goes to the user's runtime folder, or a private one.
bool CreateProfileFile(const std::u16string& folder, const std::string& bytes, std::u16string& path)
{
    std::string asked, nativeFolder;
    struct stat seen {};
    if (!PathToNative(folder, asked) || !ProfileFolderFor(asked, nativeFolder, seen))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string part = NamePart();
        if (part.empty())
            return false;
        const std::string name = nativeFolder + "temprdp-" + part + ".rdp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = WriteAll(fd, bytes.data(), bytes.size());
        if (::close(fd) == 0 && written && SameFolder(nativeFolder, seen)) {
            path = PathFromNative(name);
            return true;
        }
        ::unlink(name.c_str());
        return false;
    }
    return false;
}

void SetProfileNameSource(ProfileNameSource source)
{
    NamePart = source ? std::move(source) : ProfileNameSource(RandomNamePart);
}
