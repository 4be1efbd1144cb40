#include "filesystem.h"

#include <windows.h>
// <windows.h> maps ReplaceFile to the system's ReplaceFileW; ours is meant here.
#undef ReplaceFile

#include <algorithm>
#include <climits>

#include "apppath.h"
#include "textfile.h"
#include "unicode.h"
#include "widetext_win.h"

namespace {

// The system's own wording for an error code, without the trailing line break.
std::string SystemReason(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string reason;
    if (length && buffer)
        reason.assign(reinterpret_cast<const char16_t*>(buffer), length);
    if (buffer)
        LocalFree(buffer);
    while (!reason.empty() && (reason.back() == u'\r' || reason.back() == u'\n' || reason.back() == u' '))
        reason.pop_back();
    if (reason.empty())
        return "System error " + std::to_string(error);
    return Utf16ToUtf8(reason);
}

[[noreturn]] void Fail(const char* kind, const char* what, const std::u16string& path, DWORD error)
{
    throw HostFileError(kind, std::string(what) + " \"" + Utf16ToUtf8(path) + "\". " + SystemReason(error));
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    bool Close()
    {
        if (!Valid())
            return true;
        const bool closed = CloseHandle(handle_) != FALSE;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

bool WriteAll(HANDLE file, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool IsDigits(std::u16string_view text)
{
    if (text.empty())
        return false;
    for (const char16_t c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The name ReplaceFile gives its temporary file for `targetName`: the target's name, ".",
// the process id, "-", the attempt number and ".tmp". Compared without regard to case, as
// the file system names files.
bool IsTemporaryNameOf(const std::u16string& name, const std::u16string& targetName)
{
    const std::u16string_view suffix = u".tmp";
    if (name.size() < targetName.size() + 1 + 3 + suffix.size() ||
        CompareStringOrdinal(reinterpret_cast<LPCWCH>(name.c_str()), static_cast<int>(targetName.size()),
                             reinterpret_cast<LPCWCH>(targetName.c_str()), static_cast<int>(targetName.size()),
                             TRUE) != CSTR_EQUAL ||
        name[targetName.size()] != u'.' ||
        CompareStringOrdinal(reinterpret_cast<LPCWCH>(name.c_str() + name.size() - suffix.size()),
                             static_cast<int>(suffix.size()), L".tmp", 4, TRUE) != CSTR_EQUAL)
        return false;
    const std::u16string_view middle(name.c_str() + targetName.size() + 1,
                                     name.size() - targetName.size() - 1 - suffix.size());
    const std::size_t dash = middle.find(u'-');
    return dash != std::u16string_view::npos && IsDigits(middle.substr(0, dash)) &&
           IsDigits(middle.substr(dash + 1));
}

// Gives `temporary` the name `path`. An existing file is replaced with ReplaceFileW, which
// keeps what belongs to the file rather than to its content: its access control list, its
// attributes, its creation time and its short name (a rename would give it the temporary
// file's). Like a rename it refuses a read-only file or one that others hold open without
// sharing, and then leaves it as it was. Only a file that does not exist yet is renamed into
// place. False with the system's error.
bool PutInPlace(const std::u16string& temporary, const std::u16string& path)
{
    // The file's metadata is worth keeping, not worth failing the save for: when it cannot
    // be merged (no right to change the list, say) the content is replaced all the same.
    const DWORD flags = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A folder of that name is refused as a rename refuses it (Wine's ReplaceFileW would
        // move the folder aside and put the file in its place).
        const DWORD existing = GetFileAttributesW(Wide(path));
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (ReplaceFileW(Wide(path), Wide(temporary), nullptr, flags, nullptr, nullptr))
            return true;
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return false;
        if (MoveFileExW(Wide(temporary), Wide(path), MOVEFILE_WRITE_THROUGH))
            return true;
        // Created meanwhile (another copy of the program saved first): replace that one.
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

}  // namespace

FileKind KindOfFile(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
            error == ERROR_BAD_PATHNAME || error == ERROR_INVALID_DRIVE)
            return FileKind::Missing;
        // It is there but cannot be looked at (no access, in use): reading it will say why.
        return FileKind::Regular;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileKind::Other;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return FileKind::Regular;
    // A link: what counts is its target.
    Handle target(CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target.Valid())
        return FileKind::Missing;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(target.Get(), &information))
        return FileKind::Missing;
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Other
                                                                    : FileKind::Regular;
}

bool StampOfFile(const std::u16string& path, FileStamp& stamp)
{
    stamp = FileStamp();
    // No access asked for, and every kind of sharing granted: looking never stands in the way
    // of a save by another program.
    Handle file(CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid())
        return KindOfFile(path) == FileKind::Missing;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(file.Get(), &information))
        return false;
    stamp.Exists = true;
    stamp.Size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    stamp.Modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                               information.ftLastWriteTime.dwLowDateTime);
    stamp.Volume = information.dwVolumeSerialNumber;
    stamp.Identity = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

std::string ReadWholeFile(const std::u16string& path)
{
    // Others may read the file meanwhile, but not change it under us.
    Handle file(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        Fail("EFOpenError", "Cannot open file", path, GetLastError());
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size))
        Fail("EReadError", "Cannot read file", path, GetLastError());
    if (size.QuadPart > INT_MAX)
        Fail("EReadError", "Cannot read file", path, ERROR_FILE_TOO_LARGE);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                      nullptr))
            Fail("EReadError", "Cannot read file", path, GetLastError());
        if (read == 0)
            break;
        done += read;
    }
    bytes.resize(done);
    return bytes;
}

void ReplaceFile(const std::u16string& path, const std::string& bytes)
{
    // The new content goes to a temporary file in the same folder first, reaches the disk,
    // and only then takes the old file's name in one step: a crash, a full disk or a failed
    // write leaves the old file whole. A locked or read-only file refuses the last step.
    std::u16string temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        const std::string suffix =
            "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
        temporary = path + std::u16string(suffix.begin(), suffix.end());
        created = CreateFileW(Wide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (created == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
            error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (created == INVALID_HANDLE_VALUE)
        Fail("EFCreateError", "Cannot create file", path, error);

    Handle file(created);
    bool written = WriteAll(file.Get(), bytes) && FlushFileBuffers(file.Get());
    error = written ? 0 : GetLastError();
    if (!file.Close() && written) {
        written = false;
        error = GetLastError();
    }
    if (!written) {
        DeleteFileW(Wide(temporary));
        Fail("EWriteError", "Error writing file", path, error);
    }
    if (!PutInPlace(temporary, path)) {
        error = GetLastError();
        DeleteFileW(Wide(temporary));
        Fail("EFCreateError", "Cannot create file", path, error);
    }
}

void RemoveLeftoverTemporaries(const std::u16string& path)
{
    // ReplaceFile names its temporary file path + "." + process id + "-" + attempt + ".tmp".
    const std::u16string pattern = path + u".*.tmp";
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW(Wide(pattern), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    const std::u16string folder = FolderOfPath(path);
    const std::u16string targetName = NameOfPath(path);
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const unsigned long long minute = 60ull * 10000000ull;  // in 100-nanosecond units
    do {
        const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (!IsTemporaryNameOf(name, targetName))
            continue;
        // Only a plain file (never a folder or what a link points at), last written more than
        // a minute ago and not in the future.
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const unsigned long long written = ticks(found.ftLastWriteTime);
        if (written > ticks(now) || ticks(now) - written <= minute)
            continue;
        DeleteFileW(Wide(folder + name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool WritePrivateFile(const std::u16string& path, const std::string& bytes)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link planted at the name as itself, so it is
    // refused below instead of being followed.
    Handle file(CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid())
        return false;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(file.Get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    if (!SetEndOfFile(file.Get()))
        return false;
    return WriteAll(file.Get(), bytes) && file.Close();
}

bool RemoveFile(const std::u16string& path)
{
    return DeleteFileW(Wide(path)) != FALSE;
}
