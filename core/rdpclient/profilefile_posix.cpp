#include "profilefile.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "filesystem.h"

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

}  // namespace

// xfreerdp may read its profile only after ConnectHost has stopped waiting for it (its readiness
// wait is bounded, and the windows keep working meanwhile): a second connect must never
// overwrite a profile a client has yet to read, or that client would send the first host's
// password to the second host. So every connect gets a name of its own, temprdp-XXXXXX.rdp with
// six random characters, as mkostemps makes them: the file is created with O_EXCL (never through
// a link, never over anything already there) and mode 0600, and a name that is taken is passed
// over for the next.
bool CreateProfileFile(const std::u16string& folder, const std::string& bytes, std::u16string& path)
{
    std::string nativeFolder;
    if (!PathToNative(folder, nativeFolder))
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
        if (::close(fd) == 0 && written) {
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
