/*
 * Takes the user's folders from the Windows shell and tests whether a folder can be written.
 * KnownFolder adds the program's own subfolder and the trailing backslash, or gives an empty text
 * when the system names no folder. ProbeFolder and MakeUserFolder both rely on that last
 * separator: one appends a file name to it, the other creates a level only where a separator
 * follows.
 */
#include "userfolders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "filesystem.h"
#include "unicode.h"
#include "widetext_win.h"

namespace {

std::u16string Decimal(unsigned long value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string KnownFolder(REFKNOWNFOLDERID which)
{
    PWSTR path = nullptr;
    std::u16string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(which, KF_FLAG_DEFAULT, nullptr, &path)) && path && path[0])
        folder = reinterpret_cast<const char16_t*>(path) + std::u16string(u"\\rdpbatch\\");
    // Freed after a failure too, as the shell call requires; null is allowed here.
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

bool FolderIsWritable(const std::u16string& folder)
{
    std::string reason;
    return ProbeFolder(folder, reason) == FolderAccess::Writable;
}

FolderAccess ProbeFolder(const std::u16string& folder, std::string& reason)
{
    // The name a save of the catalogue gives its temporary files; the file goes when the
    // handle closes, also when the process is killed.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // In process 1234 the first try is rdp.dat.1234-0.tmp, and the next, if that name is
        // taken, rdp.dat.1234-1.tmp.
        const std::u16string name =
            folder + u"rdp.dat." + Decimal(GetCurrentProcessId()) + u"-" + Decimal(attempt) + u".tmp";
        // CREATE_NEW refuses an existing file, so the deletion at close can only remove the one
        // made here.
        const HANDLE file = CreateFileW(Wide(ExtendedPath(name)), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return FolderAccess::Writable;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            continue;
        switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return FolderAccess::NotAllowed;
        default:
            reason = "Cannot create file \"" + Utf16ToUtf8(folder) + "rdp.dat\". System error " +
                     std::to_string(error) + ".";
            return FolderAccess::Failed;
        }
    }
    return FolderAccess::NotAllowed;
}

std::u16string UserDataFolder()
{
    return KnownFolder(FOLDERID_RoamingAppData);
}

std::u16string UserProfileFolder()
{
    return KnownFolder(FOLDERID_LocalAppData);
}

bool MakeUserFolder(const std::u16string& folder)
{
    if (folder.empty())
        return false;
    // Every missing level, from the top down; the drive or share itself is there.
    for (std::size_t at = folder.find_first_of(u"\\/", 3); at != std::u16string::npos;
         at = folder.find_first_of(u"\\/", at + 1))
        CreateDirectoryW(Wide(ExtendedPath(folder.substr(0, at))), nullptr);
    const DWORD attributes = GetFileAttributesW(Wide(ExtendedPath(folder)));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
