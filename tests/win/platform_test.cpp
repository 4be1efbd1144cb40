// The Windows platform services against the real system: CryptProtectData, the ANSI code
// page conversions, the catalogue's atomic replace and the program's own path.
// The CodePage tests run twice, under ACP 1252 and ACP 936 (see CMakeLists.txt).

#include <windows.h>
#include <wincrypt.h>
#include <sddl.h>
#include <shlobj.h>
// <windows.h> maps ReplaceFile to the system's ReplaceFileW; the catalogue's own is meant.
#undef ReplaceFile

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "apppath.h"
#include "codepage.h"
#include "dataprotect.h"
#include "filefaults_win.h"
#include "files.h"
#include "filesystem.h"
#include "launcher.h"
#include "profilefile.h"
#include "pub.h"
#include "text.h"
#include "textfile.h"
#include "unicode.h"
#include "widetext_win.h"
#include "win32.h"

using namespace testsupport;

namespace {

std::vector<std::uint8_t> Bytes(const std::u16string& text)
{
    const std::string bytes = Utf16Bytes(text);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

TEST(WinDataProtection, RoundTripsWithTheDescriptionAndAFreshBlobEachTime)
{
    for (const std::u16string& password : {std::u16string(), std::u16string(u"Secret 密码 ü"),
                                           std::u16string(300, u'x')}) {
        std::vector<std::uint8_t> first, second, opened;
        ASSERT_TRUE(ProtectData(Bytes(password), u"psw", first));
        ASSERT_TRUE(ProtectData(Bytes(password), u"psw", second));
        EXPECT_FALSE(first.empty());
        EXPECT_NE(first, second);
        ASSERT_TRUE(UnprotectData(first, opened));
        EXPECT_EQ(opened, Bytes(password));

        // The service itself gives the description back.
        DATA_BLOB in = {static_cast<DWORD>(first.size()), first.data()};
        DATA_BLOB out = {};
        LPWSTR description = nullptr;
        ASSERT_TRUE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out));
        EXPECT_STREQ(description, L"psw");
        LocalFree(description);
        LocalFree(out.pbData);

        // Windows' version and provider, or under Wine the provider Wine writes.
        const auto& header = ProtectedBlobHeader();
        ASSERT_GE(first.size(), header.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), first.begin()));
        EXPECT_EQ(header[4], RunningOnWine() ? 'W' : 0xD0);
    }
}

TEST(WinDataProtection, ProtectedTextFormOpensOnlyWhenIntact)
{
    const std::u16string form = ProtectPassword(u"p@ss");
    ASSERT_FALSE(form.empty());
    EXPECT_EQ(form.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
    std::u16string password;
    ASSERT_TRUE(UnprotectPassword(form, password));
    EXPECT_EQ(password, u"p@ss");

    // A blob cut short: the service refuses it.
    EXPECT_FALSE(UnprotectPassword(form.substr(0, form.size() - 8), password));
    // A changed byte in the middle: Windows checks the blob's integrity; Wine does not.
    std::u16string changed = form;
    const std::size_t middle = changed.size() / 2 & ~std::size_t(1);
    changed[middle] = changed[middle] == u'0' ? u'1' : u'0';
    if (!RunningOnWine()) {
        EXPECT_FALSE(UnprotectPassword(changed, password));
    }
    std::vector<std::uint8_t> nothing;
    EXPECT_FALSE(UnprotectData({}, nothing));
}

TEST(WinCodePage, FollowsTheSystemsAnsiCodePage)
{
    EXPECT_EQ(AnsiCodePage(), GetACP());
    struct Case {
        unsigned CodePage;
        std::u16string Text;
        std::string Ansi;       // what a save writes
        std::u16string Loaded;  // what reading that back gives
    };
    const Case cases[] = {
        {936, u"主机 A1", "\xD6\xF7\xBB\xFA A1", u"主机 A1"},
        {936, u"\u0E01x", "?x", u"?x"},                   // Thai is not in GBK: the default character
        {1252, u"café", "caf\xE9", u"café"},
        {1252, u"\u0100bc", "Abc", u"Abc"},               // best fit: a look-alike
        {1252, u"主", "?", u"?"},
        {1252, u"\u20AC", "\x80", u"\u20AC"},
        // One character beyond U+FFFF is one default character, not one for each half.
        {936, u"a\xD83D\xDE00" u"b", "a?b", u"a?b"},
        {1252, u"a\xD83D\xDE00" u"b", "a?b", u"a?b"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (c.CodePage != GetACP())
            continue;
        ++ran;
        EXPECT_EQ(Utf16ToAnsi(c.Text), c.Ansi);
        EXPECT_EQ(AnsiToUtf16(c.Ansi), c.Loaded);
    }
    if (ran == 0)
        GTEST_SKIP() << "no cases for code page " << GetACP();
}

TEST(WinCodePage, AFileWithoutAMarkIsReadAndWrittenInTheAnsiCodePage)
{
    if (GetACP() != 936 && GetACP() != 1252)
        GTEST_SKIP() << "code page " << GetACP();
    TempFolder folder{L"rdpbatch test"};
    const std::string name = GetACP() == 936 ? "\xD6\xF7\xBB\xFA" : "caf\xE9";
    const std::u16string expected = GetACP() == 936 ? u"主机" : u"café";
    WriteBytes(folder / L"rdp.dat", name + "|h|1|u||0\r\n");
    StoreStartupIn(folder.WithSeparator());
    ASSERT_EQ(HostLines->Lines.size(), 1u);
    EXPECT_EQ(HostLines->Lines[0].substr(0, expected.size() + 1), expected + u"|");
    // The start-up protected the empty password: the line's fields after the name are ASCII.
    const std::string rest = Utf16ToUtf8(HostLines->Lines[0].substr(expected.size()));
    HostLines->Lines.push_back(u"new|h|1|u||0");
    SaveHostLines();
    EXPECT_EQ(ReadBytes(folder / L"rdp.dat"), name + rest + "\r\nnew|h|1|u||0\r\n");
    // A name in neither code page is never written as "?": the file becomes UTF-8 with the mark.
    HostLines->Lines.push_back(u"\u0E01|h|1|u||0");
    SaveHostLines();
    const std::string saved = ReadBytes(folder / L"rdp.dat");
    StoreShutdown();
    EXPECT_EQ(saved, "\xEF\xBB\xBF" + Utf16ToUtf8(expected) + rest + "\r\nnew|h|1|u||0\r\n\xE0\xB8\x81|h|1|u||0\r\n");
    StoreStartupIn(folder.WithSeparator());
    ASSERT_EQ(HostLines->Lines.size(), 3u);
    EXPECT_EQ(HostLines->Lines[2].substr(0, 8), u"\u0E01|h|1|u|");
    StoreShutdown();
}

TEST(WinFiles, ReplaceFileSwapsTheWholeFileAndFailsWithoutHarm)
{
    TempFolder folder{L"rdpbatch test"};
    const std::wstring path = folder / L"rdp.dat";
    const std::u16string target = U16(path);
    ReplaceFile(target, "first\r\n");
    EXPECT_EQ(ReadBytes(path), "first\r\n");
    ReplaceFile(target, "second, longer\r\n");
    EXPECT_EQ(ReadBytes(path), "second, longer\r\n");
    ReplaceFile(target, "");
    EXPECT_EQ(ReadBytes(path), "");
    WriteBytes(path, "old\r\n");

    // Real failures.
    struct Failure {
        const char* What;
        std::function<HANDLE()> Hold;  // what keeps the save from succeeding, while it lives
        std::function<void()> Release;
    };
    const std::wstring moved = folder / L"moved";
    const Failure failures[] = {
        {"a folder in the file's place",
         [&] {
             MoveFileW(path.c_str(), moved.c_str());
             CreateDirectoryW(path.c_str(), nullptr);
             return INVALID_HANDLE_VALUE;
         },
         [&] {
             RemoveDirectoryW(path.c_str());
             MoveFileW(moved.c_str(), path.c_str());
         }},
        {"read-only",
         [&] {
             SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
             return INVALID_HANDLE_VALUE;
         },
         [&] { SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL); }},
        // Held for longer than the save tries again.
        {"open elsewhere without sharing",
         [&] { return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
         [] {}},
    };
    for (const Failure& failure : failures) {
        HANDLE held = failure.Hold();
        try {
            ReplaceFile(target, "new content\r\n");
            ADD_FAILURE() << failure.What << ": the save succeeded";
        } catch (const FileError& error) {
            EXPECT_NE(std::string(error.what()).find(Utf16ToUtf8(target)), std::string::npos) << error.what();
        }
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        failure.Release();
        EXPECT_EQ(ReadBytes(path), "old\r\n") << failure.What;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder / L"*.tmp").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << failure.What << ": a temporary file was left behind";
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
    }
}

// What belongs to the file rather than to its content stays with it across a save: its
// attributes, its creation time and its access control list (a rename of the temporary file
// over it would give it the temporary file's). Wine's replace keeps none of them (measured:
// it renames like MoveFileExW, and its files have no creation time of their own), so the
// check runs on Windows; under Wine the save must still replace the content.
TEST(WinFiles, SaveKeepsTheFilesAttributesCreationTimeAndAccessList)
{
    TempFolder folder{L"rdpbatch test"};
    const std::wstring path = folder / L"rdp.dat";
    WriteBytes(path, "old\r\n");

    const SYSTEMTIME longAgo = {2001, 2, 0, 3, 4, 5, 6, 0};
    FILETIME created = {};
    ASSERT_TRUE(SystemTimeToFileTime(&longAgo, &created));
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
    CloseHandle(file);
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    // An access list of its own, not inherited from the folder: the owner and Administrators
    // only.
    PSECURITY_DESCRIPTOR own = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;OW)(A;;FA;;;BA)", SDDL_REVISION_1, &own, nullptr));
    ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, own));
    LocalFree(own);

    const auto accessList = [&path] {
        DWORD size = 0;
        GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
        std::vector<BYTE> descriptor(size);
        LPWSTR text = nullptr;
        std::wstring result;
        if (size && GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) &&
            ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &text, nullptr)) {
            result = text;
            LocalFree(text);
        }
        return result;
    };
    const std::wstring listBefore = accessList();

    ReplaceFile(U16(path), "new content\r\n");
    EXPECT_EQ(ReadBytes(path), "new content\r\n");
    if (RunningOnWine())
        return;
    WIN32_FILE_ATTRIBUTE_DATA after = {};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after));
    EXPECT_EQ(after.dwFileAttributes & ~FILE_ATTRIBUTE_ARCHIVE, attributes & ~FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(CompareFileTime(&after.ftCreationTime, &created), 0);
    EXPECT_EQ(accessList(), listBefore);
}

TEST(WinFiles, KindsReadsAndPrivateWrites)
{
    TempFolder folder{L"rdpbatch test"};
    const std::wstring file = folder / L"rdp.dat";
    EXPECT_EQ(KindOfFile(U16(file)), FileKind::Missing);
    EXPECT_EQ(KindOfFile(U16(folder / L"no such folder\\rdp.dat")), FileKind::Missing);
    CreateDirectoryW((folder / L"dir").c_str(), nullptr);
    EXPECT_EQ(KindOfFile(U16(folder / L"dir")), FileKind::Other);
    WriteBytes(file, std::string("a\0b", 3));
    EXPECT_EQ(KindOfFile(U16(file)), FileKind::Regular);
    EXPECT_EQ(ReadWholeFile(U16(file)), std::string("a\0b", 3));

    // Another program holding the file open (a reader, an editor, a sync client that may
    // write or delete it) does not stop the read; only one that shares nothing does.
    for (const DWORD share : {DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE),
                              DWORD(FILE_SHARE_READ | FILE_SHARE_DELETE)}) {
        HANDLE other = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ReadWholeFile(U16(file)), std::string("a\0b", 3)) << share;
        CloseHandle(other);
    }
    HANDLE exclusive = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    try {
        ReadWholeFile(U16(file));
        ADD_FAILURE() << "read a file that is open without sharing";
    } catch (const FileError& error) {
        EXPECT_EQ(error.kind(), "EFOpenError");
    }
    CloseHandle(exclusive);
    EXPECT_THROW(ReadWholeFile(U16(folder / L"missing")), FileError);

    const std::wstring profile = folder / L"temprdp.rdp";
    EXPECT_TRUE(WritePrivateFile(U16(profile), "a much longer first content"));
    EXPECT_TRUE(WritePrivateFile(U16(profile), "short"));
    EXPECT_EQ(ReadBytes(profile), "short");
    EXPECT_FALSE(WritePrivateFile(U16(folder / L"dir"), "x"));
    EXPECT_TRUE(RemoveFile(U16(profile)));
    EXPECT_FALSE(RemoveFile(U16(profile)));
}

// Failures of the system's replace, rename and delete that real Windows gives and Wine cannot
// be made to, through the file layer's fault seam: a replace that stops half way, and a file
// that another program (an antivirus scanner, an indexer) holds for a moment.
TEST(WinFiles, ASaveThatFailsOnTheWayLeavesTheOldOrNewFileUnderItsNameAndNothingBesideIt)
{
    struct Fault {
        FileCall Call;
        DWORD Error;
        int Count;
    };
    struct Case {
        const char* What;
        bool FileExists;       // a save over rdp.dat, or the first one
        bool ReadOnly;
        std::vector<Fault> Faults;
        bool Saved;            // the save succeeds
        const char* Content;   // what rdp.dat holds afterwards
        int ReplaceFaultsLeft;
    };
    const Case cases[] = {
        // A scanner that holds the old file without delete sharing: both files keep their names,
        // and the replace is tried again.
        {"the replacement cannot be moved (1176) twice", true, false,
         {{FileCall::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT, 2}}, true, "new\r\n", 0},
        {"1176 on a read-only file is not tried again", true, true,
         {{FileCall::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT, 5}}, false, "old\r\n", 4},
        {"the old file moved aside, the new one not in (1177)", true, false,
         {{FileCall::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1}}, false, "old\r\n", 0},
        {"1177, and the old file cannot be moved back: the new one takes the name", true, false,
         {{FileCall::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1}, {FileCall::Move, ERROR_WRITE_PROTECT, 1}},
         false, "new\r\n", 0},
        {"the old file cannot be removed (1175) three times", true, false,
         {{FileCall::Replace, ERROR_UNABLE_TO_REMOVE_REPLACED, 3}}, true, "new\r\n", 0},
        {"1175 for longer than the save waits", true, false,
         {{FileCall::Replace, ERROR_UNABLE_TO_REMOVE_REPLACED, 1000}}, false, "old\r\n", -1},
        {"a sharing violation three times", true, false, {{FileCall::Replace, ERROR_SHARING_VIOLATION, 3}}, true,
         "new\r\n", 0},
        {"a lock violation twice", true, false, {{FileCall::Replace, ERROR_LOCK_VIOLATION, 2}}, true, "new\r\n", 0},
        {"access denied twice", true, false, {{FileCall::Replace, ERROR_ACCESS_DENIED, 2}}, true, "new\r\n", 0},
        {"the old copy cannot be removed at once after the replace", true, false,
         {{FileCall::Delete, ERROR_SHARING_VIOLATION, 2}}, true, "new\r\n", 0},
        {"a first save whose rename is held twice", false, false, {{FileCall::Move, ERROR_SHARING_VIOLATION, 2}},
         true, "new\r\n", 0},
        {"held for longer than the save waits", true, false, {{FileCall::Replace, ERROR_SHARING_VIOLATION, 1000}},
         false, "old\r\n", -1},
        {"access denied on a read-only file is not tried again", true, true,
         {{FileCall::Replace, ERROR_ACCESS_DENIED, 5}}, false, "old\r\n", 4},
    };
    for (const Case& c : cases) {
        TempFolder folder{L"rdpbatch save"};
        const std::wstring path = folder / L"rdp.dat";
        if (c.FileExists)
            WriteBytes(path, "old\r\n");
        if (c.ReadOnly)
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
        for (const Fault& fault : c.Faults)
            SetFileFault(fault.Call, fault.Error, fault.Count);
        std::string message;
        const ULONGLONG started = GetTickCount64();
        try {
            ReplaceFile(U16(path), "new\r\n");
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), "EFCreateError") << c.What;
            message = error.what();
        }
        // One bound for the whole save, on the clock: every retry of it counts against it.
        const ULONGLONG spent = GetTickCount64() - started;
        std::printf("%-70s %5llu ms\n", c.What, static_cast<unsigned long long>(spent));
        EXPECT_LT(spent, 3000u) << c.What;
        const int replaceFaultsLeft = FileFaultsLeft(FileCall::Replace);
        ClearFileFaults();
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);

        EXPECT_EQ(message.empty(), c.Saved) << c.What << ": " << message;
        if (!c.Saved) {
            // The design's error: the file and the system's reason.
            const std::string start = "Cannot create file \"" + Utf16ToUtf8(U16(path)) + "\". ";
            EXPECT_EQ(message.substr(0, start.size()), start) << c.What;
            EXPECT_GT(message.size(), start.size()) << c.What;
        }
        EXPECT_EQ(ReadBytes(path), c.Content) << c.What;
        EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"rdp.dat"}) << c.What;
        if (c.ReplaceFaultsLeft >= 0)
            EXPECT_EQ(replaceFaultsLeft, c.ReplaceFaultsLeft) << c.What;
        else
            EXPECT_GT(replaceFaultsLeft, 0) << c.What << ": gave up only when the faults ran out";
    }
}

// A save that must keep a file at the name meets one created between its look and its rename
// (the rename answers ERROR_ALREADY_EXISTS): the new content goes, nothing is left beside, and
// the caller learns of it (the store then reads that file and makes its change to it).
TEST(WinFiles, ASaveThatKeepsAFileMeetsOneCreatedAtTheRename)
{
    TempFolder folder{L"rdpbatch keep"};
    const std::wstring path = folder / L"rdp.dat";
    for (const DWORD error : {DWORD(ERROR_ALREADY_EXISTS), DWORD(ERROR_FILE_EXISTS)}) {
        SetFileFault(FileCall::Move, error, 1);
        const ReplaceOutcome outcome = ReplaceFile(U16(path), "new\r\n", ExistingFile::Keep);
        ClearFileFaults();
        EXPECT_FALSE(outcome.Written) << error;
        EXPECT_TRUE(NamesIn(folder.Path()).empty()) << error;
    }
}

// A file another program opened without sharing it for reading is read once it lets go; one
// that stays refused is reported after the same bound a save has.
TEST(WinFiles, ReadingAFileHeldForAMomentTriesAgain)
{
    TempFolder folder{L"rdpbatch read"};
    const std::wstring path = folder / L"rdp.dat";
    WriteBytes(path, "x|y|1|u||0\r\n");
    SetFileFault(FileCall::Open, ERROR_SHARING_VIOLATION, 3);
    EXPECT_EQ(ReadWholeFile(U16(path)), "x|y|1|u||0\r\n");
    EXPECT_EQ(FileFaultsLeft(FileCall::Open), 0);

    SetFileFault(FileCall::Open, ERROR_SHARING_VIOLATION, 1000);
    const ULONGLONG started = GetTickCount64();
    std::string kind;
    try {
        ReadWholeFile(U16(path));
    } catch (const FileError& error) {
        kind = error.kind();
    }
    const ULONGLONG spent = GetTickCount64() - started;
    EXPECT_GT(FileFaultsLeft(FileCall::Open), 0);
    ClearFileFaults();
    EXPECT_EQ(kind, "EFOpenError");
    EXPECT_LT(spent, 3000u);
}

// A save that could put neither the old nor the new file back under its name leaves them
// under their temporary names: while the catalogue is missing they are its only copies.
TEST(WinFiles, OldTemporaryFilesStayWhileTheCatalogueIsMissing)
{
    TempFolder folder{L"rdpbatch leftovers"};
    const std::wstring path = folder / L"rdp.dat";
    const std::wstring leftover = folder / L"rdp.dat.4242-0.tmp";
    WriteBytes(leftover, "a copy of the catalogue");
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    RemoveLeftoverTemporaries(U16(path));
    EXPECT_TRUE(Exists(leftover));
    WriteBytes(path, "x|y|1|u||0\r\n");
    RemoveLeftoverTemporaries(U16(path));
    EXPECT_FALSE(Exists(leftover));
}

TEST(WinFiles, RemovingAFileHeldForAMomentTriesAgainButNotAReadOnlyOne)
{
    TempFolder folder{L"rdpbatch remove"};
    const std::wstring profile = folder / L"temprdp.rdp";
    WriteBytes(profile, "x");
    SetFileFault(FileCall::Delete, ERROR_SHARING_VIOLATION, 3);
    EXPECT_TRUE(RemoveFile(U16(profile)));
    EXPECT_EQ(FileFaultsLeft(FileCall::Delete), 0);
    EXPECT_FALSE(Exists(profile));

    WriteBytes(profile, "x");
    SetFileAttributesW(profile.c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileFault(FileCall::Delete, ERROR_ACCESS_DENIED, 5);
    EXPECT_FALSE(RemoveFile(U16(profile)));
    EXPECT_EQ(FileFaultsLeft(FileCall::Delete), 4);
    ClearFileFaults();
    // The real one refuses it too.
    EXPECT_FALSE(RemoveFile(U16(profile)));
    SetFileAttributesW(profile.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(RemoveFile(U16(profile)));
}

// A program folder so deep that mstsc could be given no path to its profile under MAX_PATH:
// on a volume without 8.3 names (Windows 8 and later make them on the system volume only;
// Wine always makes them, hence the seam) the profile goes to the user's local
// application-data folder, whose path the client opens.
TEST(WinFiles, ProfileOfAProgramTooDeepForTheClientGoesToTheLocalApplicationDataFolder)
{
    TempFolder folder{L"rdpbatch deep profile"};
    const std::u16string program = U16(DeepFolder(folder.Path(), 300)) + u"\\";
    std::u16string path;
    ASSERT_TRUE(CreateProfileFile(program, "profile", path));
    const bool beside = path == program + u"temprdp.rdp";
    EXPECT_TRUE(!beside || ClientProfilePath(path).size() < MAX_PATH) << "beside the program only in a short form";
    EXPECT_TRUE(RemoveFile(path));

    SetShortNamesOffForTesting(true);
    const bool created = CreateProfileFile(program, "profile", path);
    SetShortNamesOffForTesting(false);
    ASSERT_TRUE(created);
    wchar_t local[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)));
    EXPECT_EQ(Utf16ToUtf8(path), Utf16ToUtf8(U16(std::wstring(local) + L"\\rdpbatch\\temprdp.rdp")));
    EXPECT_EQ(ReadWholeFile(path), "profile");
    EXPECT_EQ(ClientProfilePath(path), path) << "given to the client as it is";
    EXPECT_TRUE(RemoveFile(path));
}

TEST(WinFiles, PathsDeeperThanMaxPathGoToTheSystemInTheirLongForm)
{
    const std::u16string deep = u"C:\\" + std::u16string(300, u'x');
    const struct {
        std::u16string Path, Extended;
    } cases[] = {
        {u"C:\\Tools\\rdp.dat", u"C:\\Tools\\rdp.dat"},
        {deep, u"\\\\?\\" + deep},
        {u"C:/" + std::u16string(300, u'x') + u"/y/../rdp.dat", u"\\\\?\\" + deep + u"\\rdp.dat"},
        {u"\\\\server\\share\\" + std::u16string(300, u'x'), u"\\\\?\\UNC\\server\\share\\" + std::u16string(300, u'x')},
        {u"\\\\?\\" + deep, u"\\\\?\\" + deep},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf16ToUtf8(ExtendedPath(c.Path)), Utf16ToUtf8(c.Extended));

    // Everything the store does, in a folder 300 characters deep.
    TempFolder folder{L"rdpbatch deep"};
    const fs::path deepFolder = DeepFolder(folder.Path(), 300);
    const std::u16string file = U16(deepFolder / L"rdp.dat");
    ASSERT_GT(file.size(), 300u);
    EXPECT_EQ(KindOfFile(file), FileKind::Missing);
    ReplaceFile(file, "first\r\n");
    FileStamp first, second;
    ASSERT_TRUE(StampOfFile(file, first));
    EXPECT_TRUE(first.Exists);
    // Of equal size, so that only the file's identity and write time can tell the saves apart.
    ReplaceFile(file, "other\r\n");
    ASSERT_TRUE(StampOfFile(file, second));
    EXPECT_NE(first, second) << "a save is seen by its stamp";
    EXPECT_EQ(KindOfFile(file), FileKind::Regular);
    EXPECT_EQ(ReadWholeFile(file), "other\r\n");
    const std::u16string profile = U16(deepFolder / L"temprdp.rdp");
    EXPECT_TRUE(WritePrivateFile(profile, "profile"));
    // The client is given a path it can open under MAX_PATH, to the very same file.
    const std::u16string given = ClientProfilePath(profile);
    EXPECT_TRUE(given.size() < MAX_PATH || given.rfind(u"\\\\?\\", 0) == 0) << Utf16ToUtf8(given);
    EXPECT_EQ(ReadWholeFile(given), "profile");
    EXPECT_EQ(ClientProfilePath(u"C:\\Tools\\temprdp.rdp"), u"C:\\Tools\\temprdp.rdp");
    EXPECT_TRUE(RemoveFile(profile));
    EXPECT_EQ(KindOfFile(profile), FileKind::Missing);
    // The run-time's directory listing stops at MAX_PATH; the system's own does not.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW(Wide(ExtendedPath(U16(deepFolder / L"*"))), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(names, std::vector<std::wstring>{L"rdp.dat"});
}

TEST(WinProgramPath, IsTheRunningExecutable)
{
    const std::u16string path = ExecutablePath();
    wchar_t buffer[1024] = {};
    GetModuleFileNameW(nullptr, buffer, 1024);
    EXPECT_EQ(path, U16(buffer));
    EXPECT_EQ(FolderOfPath(path), U16(ProgramFolder()));
    EXPECT_EQ(SystemTickCount() - GetTickCount() + 1000u < 2000u, true);
}

}  // namespace
