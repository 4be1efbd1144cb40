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

// A descriptor of `folder` when a profile may lie there: a folder, not a link, of this user
// (or of root, who may do anything anyway), that nobody else may write, so that nobody can
// swap the profile for one naming another host between its writing and the client's reading
// (the password goes to whatever host the profile names). `privateOnly`: nobody else may even
// look into it. The profile is then created through this very descriptor, so the folder
// looked at cannot be swapped either. -1 when it may not be used; `unsafe` then says whether
// it is there but open to others (or a link), rather than missing or no folder at all.
int OpenProfileFolder(const std::string& folder, bool privateOnly, bool* unsafe = nullptr)
{
    if (unsafe)
        *unsafe = true;
    const std::string path = WithoutTrailingSlash(folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link at the folder's name fails with ELOOP, or ENOTDIR beside O_DIRECTORY.
        struct stat link {};
        if (unsafe)
            *unsafe = errno == ELOOP || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
        return -1;
    }
    struct stat info {};
    const uid_t user = ::geteuid();
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_uid != user && info.st_uid != 0) ||
        (info.st_mode & (privateOnly ? 077 : 022)) != 0 || (privateOnly && info.st_uid != user)) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    if (runtime && runtime[0] == '/') {
        const int fd = OpenProfileFolder(runtime, true);
        if (fd >= 0) {
            ::close(fd);
            base = WithoutTrailingSlash(runtime);
        }
    }
    std::string name = base + "/rdpbatch-XXXXXX";
    if (!::mkdtemp(name.data()))
        return {};
    made.Path = name;
    return made.Path + "/";
}

// The folder the profile goes to, open: `folder` when it may be used (see OpenProfileFolder;
// the user's runtime folder only when it is private), else, when it is there but open to
// others, the user's runtime folder, or a private folder made for the run. -1 when there is
// none (a folder that is missing is a failed write, as it always was).
int ProfileFolderFor(const std::string& folder, std::string& chosen)
{
    std::string runtime;
    PathToNative(UserProfileFolder(), runtime);
    bool unsafe = false;
    const int asked = OpenProfileFolder(folder, WithoutTrailingSlash(folder) == WithoutTrailingSlash(runtime), &unsafe);
    if (asked >= 0) {
        chosen = folder;
        return asked;
    }
    if (!unsafe)
        return -1;
    if (!runtime.empty() && MakeUserFolder(PathFromNative(runtime))) {
        const int fd = OpenProfileFolder(runtime, true);
        if (fd >= 0) {
            chosen = runtime;
            return fd;
        }
    }
    chosen = MadePrivateFolder();
    return chosen.empty() ? -1 : OpenProfileFolder(chosen, true);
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
// The folder must be one nobody else may write (see OpenProfileFolder); where the one asked
// for is not (a portable copy on a share or in a folder open to all, a runtime folder another
// user made first), the profile goes to the user's runtime folder, or a private one.
bool CreateProfileFile(const std::u16string& folder, const std::string& bytes, std::u16string& path)
{
    std::string asked, nativeFolder;
    if (!PathToNative(folder, asked))
        return false;
    const int folderFd = ProfileFolderFor(asked, nativeFolder);
    if (folderFd < 0)
        return false;
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{folderFd};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string part = NamePart();
        if (part.empty())
            return false;
        const std::string leaf = "temprdp-" + part + ".rdp";
        const int fd = ::openat(folderFd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = WriteAll(fd, bytes.data(), bytes.size());
        if (::close(fd) == 0 && written) {
            path = PathFromNative(nativeFolder + leaf);
            return true;
        }
        ::unlinkat(folderFd, leaf.c_str(), 0);
        return false;
    }
    return false;
}

void SetProfileNameSource(ProfileNameSource source)
{
    NamePart = source ? std::move(source) : ProfileNameSource(RandomNamePart);
}
