#include "filesystem.h"

#include <windows.h>
// <windows.h> maps ReplaceFile to the system's ReplaceFileW; ours is meant here.
#undef ReplaceFile

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "apppath.h"
#include "filefaults_win.h"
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
    throw FileError(kind, std::string(what) + " \"" + Utf16ToUtf8(path) + "\". " + SystemReason(error));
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

// The test seam of filefaults_win.h: one pending fault per call.
struct FileFault {
    DWORD Error = 0;
    int Count = 0;
};
FileFault Faults[4];

// The moment (GetTickCount64) by which the save under way gives up its retries, 0 when no
// save is under way: every retry of one save counts against one bound, measured on the
// clock, so that a save that meets one refusal after another (a replace, its recovery, a
// rename) never keeps the user waiting longer than that in all.
ULONGLONG SaveDeadline = 0;
constexpr DWORD SaveRetryBound = 2000;

class SaveDeadlineScope {
public:
    SaveDeadlineScope() { SaveDeadline = GetTickCount64() + SaveRetryBound; }
    ~SaveDeadlineScope() { SaveDeadline = 0; }
    SaveDeadlineScope(const SaveDeadlineScope&) = delete;
    SaveDeadlineScope& operator=(const SaveDeadlineScope&) = delete;
};

// True, with `error` set, when a test made this call of `call` fail.
bool TakeFault(FileCall call, DWORD& error)
{
    FileFault& fault = Faults[static_cast<int>(call)];
    if (fault.Count <= 0)
        return false;
    --fault.Count;
    error = fault.Error;
    return true;
}

BOOL SystemReplace(const std::u16string& replaced, const std::u16string& replacement, const std::u16string& backup,
                   DWORD flags)
{
    DWORD error = 0;
    if (TakeFault(FileCall::Replace, error)) {
        // Where ReplaceFileW documents this failure as stopping half way: the replaced file
        // has been moved to the backup name and the replacement kept its own.
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            MoveFileExW(Wide(ExtendedPath(replaced)), Wide(ExtendedPath(backup)), 0);
        SetLastError(error);
        return FALSE;
    }
    return ReplaceFileW(Wide(ExtendedPath(replaced)), Wide(ExtendedPath(replacement)),
                        Wide(ExtendedPath(backup)), flags, nullptr, nullptr);
}

BOOL SystemMove(const std::u16string& from, const std::u16string& to)
{
    DWORD error = 0;
    if (TakeFault(FileCall::Move, error)) {
        SetLastError(error);
        return FALSE;
    }
    return MoveFileExW(Wide(ExtendedPath(from)), Wide(ExtendedPath(to)), MOVEFILE_WRITE_THROUGH);
}

HANDLE SystemOpenForReading(const std::u16string& path)
{
    DWORD error = 0;
    if (TakeFault(FileCall::Open, error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(Wide(ExtendedPath(path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL SystemDelete(const std::u16string& path)
{
    DWORD error = 0;
    if (TakeFault(FileCall::Delete, error)) {
        SetLastError(error);
        return FALSE;
    }
    return DeleteFileW(Wide(ExtendedPath(path)));
}

// Whether a rename, replace or delete of `path` that failed with `error` may succeed a moment
// later. On Windows, antivirus scanners, indexers and sync clients open a file that was just
// written, for a moment, and meanwhile renaming or deleting it fails with a sharing or lock
// violation, or with access denied (also the answer for a file waiting to be deleted). A
// read-only file is refused for good.
// ReplaceFileW's refusals while a scanner holds the old file open without delete sharing:
// ERROR_UNABLE_TO_REMOVE_REPLACED (1175) and ERROR_UNABLE_TO_MOVE_REPLACEMENT (1176). With a
// backup name given, both leave each file under its own name, so the replace can be tried
// again.
bool MayPassSoon(DWORD error, const std::u16string& path)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return true;
    if (error != ERROR_ACCESS_DENIED && error != ERROR_UNABLE_TO_REMOVE_REPLACED &&
        error != ERROR_UNABLE_TO_MOVE_REPLACEMENT)
        return false;
    // A read-only file is refused for good (it was tried once).
    const DWORD attributes = GetFileAttributesW(Wide(ExtendedPath(path)));
    if (error != ERROR_ACCESS_DENIED)
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    return attributes == INVALID_FILE_ATTRIBUTES ||
           !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

// Makes `attempt` until it succeeds, fails for good, or about a second has gone by on the
// clock (and never past the deadline of the save under way) in growing pauses (10, 20, 40
// ... ms, the way Git for Windows retries its renames): long enough for a scanner to let go,
// short enough for a save the user waits for. False with the last error.
template <typename Attempt>
bool WithRetries(const std::u16string& path, Attempt attempt)
{
    ULONGLONG end = GetTickCount64() + 1000;
    if (SaveDeadline != 0)
        end = std::min(end, SaveDeadline);
    DWORD pause = 10;
    for (;;) {
        if (attempt())
            return true;
        const DWORD error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        if (now >= end || !MayPassSoon(error, path)) {
            SetLastError(error);
            return false;
        }
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, end - now)));
        pause *= 2;
    }
}

// Whether there is a file (or folder) at `path`. A look the system refuses (no right to the
// folder, a share that does not answer) says neither: such a file may well be there.
enum class Presence { Absent, Present, Unknown };
Presence PresenceOf(const std::u16string& path)
{
    if (GetFileAttributesW(Wide(ExtendedPath(path))) != INVALID_FILE_ATTRIBUTES)
        return Presence::Present;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Presence::Absent : Presence::Unknown;
}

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

// The name ReplaceFile gives its temporary files beside `path`; see IsTemporaryNameOf.
std::u16string TemporaryName(const std::u16string& path, unsigned attempt)
{
    const std::string suffix =
        "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
    return path + std::u16string(suffix.begin(), suffix.end());
}

// After a replace that failed: when it stopped half way and `path` is gone, the old content
// (under `backup`) takes the name again, or failing that the new one; then what the save put
// beside the file is removed - but never while `path` is missing, when one of them is the
// only copy of the catalogue. ReplaceFileW documents two such failures with a backup name:
// ERROR_UNABLE_TO_MOVE_REPLACEMENT (1176) leaves both files under their own names, and
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 (1177) leaves the old file under the backup name and the
// new one under the temporary name. The state on disk is what counts here, not the code.
void RecoverFailedReplace(const std::u16string& temporary, const std::u16string& path,
                          const std::u16string& backup)
{
    if (PresenceOf(path) == Presence::Absent && !WithRetries(path, [&] { return SystemMove(backup, path); }))
        WithRetries(path, [&] { return SystemMove(temporary, path); });
    if (PresenceOf(path) != Presence::Present)
        return;
    RemoveFile(temporary);
    RemoveFile(backup);
}

// Gives `temporary` the name `path`. An existing file is replaced with ReplaceFileW, which
// keeps what belongs to the file rather than to its content: its access control list, its
// attributes, its creation time and its short name (a rename would give it the temporary
// file's). Like a rename it refuses a read-only file or one that others hold open without
// sharing, and then leaves it as it was. Only a file that does not exist yet is renamed into
// place. The old file passes through `backup` (a free name beside it), so a replace that
// stops half way cannot lose it; it is removed afterwards. False with the system's error,
// and then `path` holds its old or new content and nothing is left beside it.
// With ExistingFile::Keep a file that has the name stays: only a rename that never replaces
// is tried, and when a file is there the new content goes again with the temporary file and
// the result is Occupied.
enum class Placed { Yes, Occupied, No };
Placed PutInPlace(const std::u16string& temporary, const std::u16string& path, const std::u16string& backup,
                  ExistingFile existingFile)
{
    if (existingFile == ExistingFile::Keep) {
        if (WithRetries(path, [&] { return SystemMove(temporary, path); }))
            return Placed::Yes;
        const DWORD error = GetLastError();
        RemoveFile(temporary);
        SetLastError(error);
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Placed::Occupied : Placed::No;
    }
    // The file's metadata is worth keeping, not worth failing the save for: when it cannot
    // be merged (no right to change the list, say) the content is replaced all the same.
    const DWORD flags = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    DWORD error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A folder of that name is refused as a rename refuses it (Wine's ReplaceFileW would
        // move the folder aside and put the file in its place).
        const DWORD existing = GetFileAttributesW(Wide(ExtendedPath(path)));
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY)) {
            error = ERROR_ACCESS_DENIED;
            break;
        }
        if (WithRetries(path, [&] { return SystemReplace(path, temporary, backup, flags); })) {
            RemoveFile(backup);
            return Placed::Yes;
        }
        error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            RecoverFailedReplace(temporary, path, backup);
            SetLastError(error);
            return Placed::No;
        }
        if (WithRetries(path, [&] { return SystemMove(temporary, path); })) {
            RemoveFile(backup);
            return Placed::Yes;
        }
        // Created meanwhile: a save that replaces whatever is there replaces that one too.
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            break;
    }
    // There was no file to lose: the new content goes again with the temporary file.
    RemoveFile(temporary);
    SetLastError(error);
    return Placed::No;
}

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& information)
{
    FileStamp stamp;
    stamp.Exists = true;
    stamp.Size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    stamp.Modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                               information.ftLastWriteTime.dwLowDateTime);
    stamp.Volume = information.dwVolumeSerialNumber;
    stamp.Identity = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return stamp;
}

}  // namespace

FileKind KindOfFile(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(ExtendedPath(path)));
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
    Handle target(CreateFileW(Wide(ExtendedPath(path)), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    Handle file(CreateFileW(Wide(ExtendedPath(path)), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.Valid())
        return KindOfFile(path) == FileKind::Missing;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(file.Get(), &information))
        return false;
    stamp = StampOf(information);
    return true;
}

std::string ReadWholeFile(const std::u16string& path)
{
    // Other programs may hold the file open in any way (an editor, a sync client, an
    // antivirus scanner): refusing to share with them would stop the start. A save never
    // writes into the file, so what is read is always one whole version.
    // A program that opened it without sharing it for reading lets go in a moment, as at a
    // save.
    HANDLE opened = INVALID_HANDLE_VALUE;
    WithRetries(path, [&] {
        opened = SystemOpenForReading(path);
        return opened != INVALID_HANDLE_VALUE;
    });
    Handle file(opened);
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
    ReplaceFile(path, bytes, ExistingFile::Replace);
}

ReplaceOutcome ReplaceFile(const std::u16string& path, const std::string& bytes, ExistingFile existingFile)
{
    ReplaceOutcome outcome;
    if (existingFile == ExistingFile::Keep && PresenceOf(path) == Presence::Present)
        return outcome;
    // The new content goes to a temporary file in the same folder first, reaches the disk,
    // and only then takes the old file's name in one step: a crash, a full disk or a failed
    // write leaves the old file whole. A locked or read-only file refuses the last step.
    const SaveDeadlineScope deadline;
    std::u16string temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    unsigned attempt = 0;
    for (; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryName(path, attempt);
        created = CreateFileW(Wide(ExtendedPath(temporary)), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
        RemoveFile(temporary);
        Fail("EWriteError", "Error writing file", path, error);
    }
    // The stamp, from the written file itself once it is closed, just before it takes the
    // name: neither the rename nor the replace changes what the stamp holds on Windows (the
    // file keeps its index, size and write time), and Wine cannot give the volume of a handle
    // whose name is gone.
    BY_HANDLE_FILE_INFORMATION information = {};
    {
        const Handle stamped(CreateFileW(Wide(ExtendedPath(temporary)), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        outcome.Stamped = stamped.Valid() && GetFileInformationByHandle(stamped.Get(), &information);
    }
    // The backup name: the next of this process's names that is free. Only this process
    // makes names with its id, so nothing takes it meanwhile.
    std::u16string backup = TemporaryName(path, attempt);
    while (PresenceOf(backup) != Presence::Absent && attempt < 1000)
        backup = TemporaryName(path, ++attempt);
    switch (PutInPlace(temporary, path, backup, existingFile)) {
    case Placed::No:
        Fail("EFCreateError", "Cannot create file", path, GetLastError());
    case Placed::Occupied:
        outcome.Stamped = false;
        return outcome;
    case Placed::Yes:
        break;
    }
    outcome.Written = true;
    if (outcome.Stamped)
        outcome.Stamp = StampOf(information);
    return outcome;
}

std::vector<std::u16string> LeftoverTemporaries(const std::u16string& path, bool anyAge)
{
    // ReplaceFile names its temporary file path + "." + process id + "-" + attempt + ".tmp".
    std::vector<std::pair<unsigned long long, std::u16string>> found;
    const std::u16string pattern = path + u".*.tmp";
    WIN32_FIND_DATAW entry = {};
    const HANDLE search = FindFirstFileW(Wide(ExtendedPath(pattern)), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    const std::u16string folder = FolderOfPath(path);
    const std::u16string targetName = NameOfPath(path);
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const unsigned long long minute = 60ull * 10000000ull;  // in 100-nanosecond units
    do {
        const std::u16string name(reinterpret_cast<const char16_t*>(entry.cFileName));
        if (!IsTemporaryNameOf(name, targetName))
            continue;
        // Only a plain file (never a folder or what a link points at).
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const unsigned long long written = ticks(entry.ftLastWriteTime);
        if (!anyAge && (written > ticks(now) || ticks(now) - written <= minute))
            continue;
        found.emplace_back(written, folder + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::u16string> paths;
    for (auto& leftover : found)
        paths.push_back(std::move(leftover.second));
    return paths;
}

bool RestoreLeftover(const std::u16string& path, const std::u16string& leftover)
{
    // A rename that never replaces: a file that has the name meanwhile stays.
    return WithRetries(path, [&] { return SystemMove(leftover, path); });
}

void RemoveLeftoverTemporaries(const std::u16string& path)
{
    // Without the file itself a leftover may be the only copy of the catalogue: one that a
    // failed save could not put back under its name. It is kept.
    if (KindOfFile(path) != FileKind::Regular)
        return;
    for (const std::u16string& leftover : LeftoverTemporaries(path, false))
        DeleteFileW(Wide(ExtendedPath(leftover)));
}

FileLock::FileLock(const std::u16string& path, std::chrono::milliseconds bound)
{
    const std::u16string lockPath = path + u".lock";
    const HANDLE file = CreateFileW(Wide(ExtendedPath(lockPath)), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // One deadline on the tick count: the sleeps between tries are not all the time spent.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
    for (;;) {
        OVERLAPPED start = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start)) {
            handle_ = reinterpret_cast<std::intptr_t>(file);
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            CloseHandle(file);
            return;
        }
        if (GetTickCount64() >= deadline) {
            CloseHandle(file);
            Fail("EFOpenError", "Cannot lock file", lockPath, error);
        }
        Sleep(5);
    }
}

FileLock::~FileLock()
{
    // Closing the handle releases the lock.
    if (Held())
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool WritePrivateFile(const std::u16string& path, const std::string& bytes)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link planted at the name as itself, so it is
    // refused below instead of being followed.
    Handle file(CreateFileW(Wide(ExtendedPath(path)), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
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
    return WithRetries(path, [&] { return SystemDelete(path); });
}

std::u16string ExtendedPath(const std::u16string& path)
{
    // A folder's path must leave room for an 8.3 name (MAX_PATH - 12); below that every path
    // works as it is. The "\\?\" form is taken literally - no "/" for "\", no "." or ".."
    // resolved - so the full path in normal form is made first.
    if (path.size() < MAX_PATH - 12 || path.rfind(u"\\\\?\\", 0) == 0 || path.rfind(u"\\\\.\\", 0) == 0)
        return path;
    std::u16string full(path.size() + MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(Wide(path), static_cast<DWORD>(full.size()),
                                              reinterpret_cast<LPWSTR>(full.data()), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.rfind(u"\\\\", 0) == 0)  // a share's path: server, share, folders
        return u"\\\\?\\UNC\\" + full.substr(2);
    return u"\\\\?\\" + full;
}

void SetFileFault(FileCall call, DWORD error, int count)
{
    Faults[static_cast<int>(call)] = {error, count};
}

int FileFaultsLeft(FileCall call)
{
    return Faults[static_cast<int>(call)].Count;
}

void ClearFileFaults()
{
    for (FileFault& fault : Faults)
        fault = {};
}
