#include "profilefile.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "filesystem.h"

// xfreerdp may read its profile only after ConnectHost has stopped waiting for it (its readiness
// wait is bounded, and the windows keep working meanwhile): a second connect must never
// overwrite a profile a client has yet to read, or that client would send the first host's
// password to the second host. So every connect gets a name of its own, made by mkostemps, which
// creates the file with O_EXCL (never through a link) and mode 0600.
bool CreateProfileFile(const std::u16string& folder, const std::string& bytes, std::u16string& path)
{
    std::string nativeFolder;
    if (!PathToNative(folder, nativeFolder))
        return false;
    std::string name = nativeFolder + "temprdp-XXXXXX.rdp";
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, bytes.data(), bytes.size());
    if (::close(fd) == 0 && written) {
        path = PathFromNative(name);
        return true;
    }
    ::unlink(name.c_str());
    return false;
}
