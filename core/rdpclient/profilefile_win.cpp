#include "profilefile.h"

#include "filesystem.h"

// mstsc has read its profile by the time it is idle for input, which ConnectHost waits for:
// the next connect can overwrite the one fixed name.
bool CreateProfileFile(const std::u16string& folder, const std::string& bytes, std::u16string& path)
{
    path = folder + u"temprdp.rdp";
    if (WritePrivateFile(path, bytes))
        return true;
    RemoveFile(path);  // whatever a failed write left, as after every connect
    return false;
}
