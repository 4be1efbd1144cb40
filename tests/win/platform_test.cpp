// The Windows platform services against the real system: CryptProtectData, the ANSI code
// page conversions, the catalogue's atomic replace and the program's own path.
// The CodePage tests run twice, under ACP 1252 and ACP 936 (see CMakeLists.txt).

#include <windows.h>
#include <wincrypt.h>
#include <sddl.h>
// <windows.h> maps ReplaceFile to the system's ReplaceFileW; the catalogue's own is meant.
#undef ReplaceFile

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "apppath.h"
#include "codepage.h"
#include "dataprotect.h"
#include "files.h"
#include "filesystem.h"
#include "launcher.h"
#include "pub.h"
#include "text.h"
#include "textfile.h"
#include "unicode.h"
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
    HostLines->Lines.push_back(u"\u0E01|h|1|u||0");  // in neither code page
    SaveHostLines();
    const std::string saved = ReadBytes(folder / L"rdp.dat");
    StoreShutdown();
    EXPECT_EQ(saved.substr(0, name.size() + 1), name + "|");
    EXPECT_NE(saved.find("\r\n?|h|1|u||0\r\n"), std::string::npos);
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

    // Real failures. Wine renames over a file open elsewhere without sharing, the way Unix
    // does; Windows refuses it, so that one runs on Windows only.
    struct Failure {
        const char* What;
        bool WindowsOnly;
        std::function<HANDLE()> Hold;  // what keeps the save from succeeding, while it lives
        std::function<void()> Release;
    };
    const std::wstring moved = folder / L"moved";
    const Failure failures[] = {
        {"a folder in the file's place", false,
         [&] {
             MoveFileW(path.c_str(), moved.c_str());
             CreateDirectoryW(path.c_str(), nullptr);
             return INVALID_HANDLE_VALUE;
         },
         [&] {
             RemoveDirectoryW(path.c_str());
             MoveFileW(moved.c_str(), path.c_str());
         }},
        {"read-only", false,
         [&] {
             SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
             return INVALID_HANDLE_VALUE;
         },
         [&] { SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL); }},
        {"open elsewhere without sharing", true,
         [&] { return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
         [] {}},
    };
    for (const Failure& failure : failures) {
        if (failure.WindowsOnly && RunningOnWine())
            continue;
        HANDLE held = failure.Hold();
        try {
            ReplaceFile(target, "new content\r\n");
            ADD_FAILURE() << failure.What << ": the save succeeded";
        } catch (const HostFileError& error) {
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

    // Others may read along, but a writer elsewhere keeps the read from starting.
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(ReadWholeFile(U16(file)), std::string("a\0b", 3));
    CloseHandle(reader);
    HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    try {
        ReadWholeFile(U16(file));
        ADD_FAILURE() << "read a file that is open for writing";
    } catch (const HostFileError& error) {
        EXPECT_EQ(error.kind(), "EFOpenError");
    }
    CloseHandle(writer);
    EXPECT_THROW(ReadWholeFile(U16(folder / L"missing")), HostFileError);

    const std::wstring profile = folder / L"temprdp.rdp";
    EXPECT_TRUE(WritePrivateFile(U16(profile), "a much longer first content"));
    EXPECT_TRUE(WritePrivateFile(U16(profile), "short"));
    EXPECT_EQ(ReadBytes(profile), "short");
    EXPECT_FALSE(WritePrivateFile(U16(folder / L"dir"), "x"));
    EXPECT_TRUE(RemoveFile(U16(profile)));
    EXPECT_FALSE(RemoveFile(U16(profile)));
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
