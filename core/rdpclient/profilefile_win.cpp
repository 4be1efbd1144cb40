#include "profilefile.h"

#include <windows.h>
#include <shlobj.h>

#include "filesystem.h"
#include "widetext_win.h"

namespace {

bool ShortNamesOff = false;

constexpr char16_t ProfileName[] = u"temprdp.rdp";  // an 8.3 name already

// Whether mstsc can be given the profile in `folder` in a form shorter than MAX_PATH: the
// path itself, or the 8.3 form of the folder. 8.3 names are off on every
// volume but the system's since Windows 8 (Wine always makes them): then a deep folder has
// no such form, and the "\\?\" form is all that would be left, which the client may not open.
bool FitsIn(const std::u16string& folder)
{
    if (folder.size() + (sizeof ProfileName / sizeof ProfileName[0] - 1) < MAX_PATH)
        return true;
    if (ShortNamesOff)
        return false;
    const std::u16string extended = ExtendedPath(folder);
    std::u16string shortPath(extended.size() + 1, u'\0');
    const DWORD length = GetShortPathNameW(Wide(extended), reinterpret_cast<LPWSTR>(shortPath.data()),
                                           static_cast<DWORD>(shortPath.size()));
    if (length == 0 || length >= shortPath.size())
        return false;
    shortPath.resize(length);
    std::size_t prefix = 0;
    if (shortPath.rfind(u"\\\\?\\UNC\\", 0) == 0)
        prefix = 8 - 2;  // "\\?\UNC\server" is "\\server"
    else if (shortPath.rfind(u"\\\\?\\", 0) == 0)
        prefix = 4;
    return shortPath.size() - prefix + (sizeof ProfileName / sizeof ProfileName[0] - 1) < MAX_PATH;
}

// The user's local application-data folder's "rdpbatch" folder, with its trailing "\";
// empty when the system names none.
std::u16string LocalProfileFolder()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    std::u16string path = reinterpret_cast<const char16_t*>(folder);
    path += u"\\rdpbatch";
    CreateDirectoryW(Wide(path), nullptr);  // there already, or the write below says why not
    return path + u"\\";
}

}  // namespace

void SetShortNamesOffForTesting(bool off)
{
    ShortNamesOff = off;
}

// mstsc has read its profile by the time it is idle for input, which ConnectHost waits for:
// the next connect can overwrite the one fixed name. In `folder` unless the client could not
// be given a path to it there; then in the user's local application-data folder.
bool CreateProfileFile(const std::u16string& folder, const std::string& bytes, std::u16string& path)
{
    path = folder + ProfileName;
    if (!FitsIn(folder)) {
        const std::u16string local = LocalProfileFolder();
        if (!local.empty())
            path = local + ProfileName;
    }
    if (WritePrivateFile(path, bytes))
        return true;
    RemoveFile(path);  // whatever a failed write left, as after every connect
    return false;
}
