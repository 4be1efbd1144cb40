// rdpbatch.exe as its own process: the start-up failure box, a normal start and close, a
// connect that starts the system's own client (never one planted beside the program), and
// the resources windres put into it.

#include <windows.h>
#include <commctrl.h>
#include <knownfolders.h>
#include <oleacc.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "win32.h"

using namespace testsupport;

namespace {

// The program the release check names (RDPBATCH_PROGRAM_UNDER_TEST), or none.
const wchar_t* NamedProgram()
{
    const wchar_t* named = _wgetenv(L"RDPBATCH_PROGRAM_UNDER_TEST");
    return named && *named ? named : nullptr;
}

std::wstring LongestChildText(HWND window)
{
    std::wstring longest;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t buffer[2048] = {};
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                            &ignored);
        if (wcslen(buffer) > longest.size())
            longest = buffer;
    }
    return longest;
}

// Selects a row of another process's list view: the item's state goes through that
// process's memory.
bool SelectRow(HWND list, DWORD processId, int row)
{
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId);
    if (!process)
        return false;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMW), MEM_COMMIT, PAGE_READWRITE);
    LVITEMW item = {};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    const bool selected = remote && WriteProcessMemory(process, remote, &item, sizeof item, nullptr) &&
                          SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote));
    if (remote)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return selected;
}

HWND ChildButton(HWND window, const std::wstring& caption)
{
    for (HWND child = FindWindowExW(window, nullptr, L"Button", nullptr); child;
         child = FindWindowExW(window, child, L"Button", nullptr))
        if (WindowText(child) == caption)
            return child;
    return nullptr;
}

// What the recording client wrote under `name`, as UTF-16.
std::wstring RecordedText(const fs::path& file)
{
    const std::string bytes = ReadBytes(file);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// The recording client's folder for the program's connects (through the environment the
// program and its client inherit), and the client ended by its process id afterwards.
class ClientRecord {
public:
    ClientRecord()
    {
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_RECORD", (folder_.Path() / L"").c_str());
    }
    ~ClientRecord()
    {
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_RECORD", nullptr);
        StopRecordedClient(folder_.Path().wstring());
    }
    ClientRecord(const ClientRecord&) = delete;
    ClientRecord& operator=(const ClientRecord&) = delete;
    fs::path operator/(const wchar_t* name) const { return folder_ / name; }

private:
    TempFolder folder_{L"rdpbatch record"};
};

// Selects the row and presses 连接 in the running program's main window; true once the client
// it started is ready.
bool ConnectRow(HWND main, DWORD processId, int row, const ClientRecord& record)
{
    HWND list = FindWindowExW(main, nullptr, WC_LISTVIEWW, nullptr);
    if (!list || !SelectRow(list, processId, row))
        return false;
    PostMessageW(ChildButton(main, L"连接"), BM_CLICK, 0, 0);
    return PumpUntil([&] { return Exists(record / L"ready"); }, 15000);
}

class WinProgram : public ::testing::Test {
protected:
    TempFolder folder{L"rdpbatch program"};
    std::wstring exe = folder / L"rdpbatch.exe";

    void SetUp() override
    {
        ASSERT_TRUE(CopyFileW(ProgramUnderTest().c_str(), exe.c_str(), FALSE));
        // A named program comes with the files of its folder, as a user unpacked them.
        if (NamedProgram()) {
            for (const auto& entry : fs::directory_iterator(fs::path(ProgramUnderTest()).parent_path()))
                if (entry.is_regular_file() && entry.path().filename() != L"rdpbatch.exe")
                    fs::copy_file(entry.path(), folder / entry.path().filename());
        }
    }
};

// The text of a list view's cell in another process: the item structure and the text go
// through memory of that process.
std::wstring ListViewText(HWND list, int item, int column)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(list, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process)
        return L"(cannot open the process)";
    constexpr int capacity = 256;
    auto* remote = static_cast<BYTE*>(
        VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + capacity * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    std::wstring text = L"(cannot read the item)";
    if (remote) {
        LVITEMW request = {};
        request.iSubItem = column;
        request.cchTextMax = capacity;
        request.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
        wchar_t buffer[capacity] = {};
        if (WriteProcessMemory(process, remote, &request, sizeof request, nullptr)) {
            const LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(remote));
            if (ReadProcessMemory(process, request.pszText, buffer, sizeof buffer, nullptr))
                text.assign(buffer, std::min<LRESULT>(length, capacity - 1));
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

// The program started again shows the host the first Add saved as its only row, and ends.
void ExpectOnlyTheFirstAddShown(RunningProgram& program, const std::wstring& title)
{
    HWND main = WaitForWindow(program.Id(), title, 15000);
    ASSERT_NE(main, nullptr);
    HWND list = FindWindowExW(main, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(ListViewText(list, 0, 0), L"A001");
    EXPECT_EQ(ListViewText(list, 0, 1), L"127.0.0.1:3389");
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.ExitCode(10000), 0u);
}


TEST_F(WinProgram, AHostFileThatCannotBeLoadedStopsTheStartWithTheApplicationErrorBox)
{
    struct Case {
        const char* Bytes;
        std::size_t Size;
        const wchar_t* Kind;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" "ok\r\n\xFF\xFE\r\n", 11, L"EEncodingError"},  // a UTF-8 mark, then bytes that are not UTF-8
        {"\xFF\xFE\x41", 3, L"EEncodingError"},                        // a UTF-16 mark and one byte
    };
    for (const Case& c : cases) {
        const std::string bytes(c.Bytes, c.Size);
        WriteBytes(folder / L"rdp.dat", bytes);
        RunningProgram program(exe);
        HWND box = WaitForWindow(program.Id(), L"Application Error", 15000);
        ASSERT_NE(box, nullptr);
        const std::wstring text = LongestChildText(box);
        EXPECT_NE(text.find(c.Kind), std::wstring::npos) << text.size();
        EXPECT_NE(text.find(L"rdpbatch.exe"), std::wstring::npos);
        // No window of the program's own exists yet.
        EXPECT_EQ(TopLevelWindow(program.Id(), L"岚隼3389批量管理工具 1.0.1.147"), nullptr);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        EXPECT_EQ(program.ExitCode(10000), 1u);
        EXPECT_EQ(ReadBytes(folder / L"rdp.dat"), bytes);
    }
}

TEST_F(WinProgram, StartsWithTheListAndEndsWhenTheMainWindowCloses)
{
    // Three lines in the ANSI code page (no mark); the middle one is not usable.
    WriteBytes(folder / L"rdp.dat", "one|h1|1|u||0\r\nbroken|line\r\ntwo|h2|2|u||1\r\n");
    RunningProgram program(exe);
    HWND main = WaitForWindow(program.Id(), L"岚隼3389批量管理工具 1.0.1.147", 15000);
    ASSERT_NE(main, nullptr);
    HWND list = FindWindowExW(main, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
    // The dialogs exist from the start, hidden.
    EXPECT_EQ(TopLevelWindow(program.Id(), L"添加3389"), nullptr);
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.ExitCode(10000), 0u);
    // Plain passwords were protected in memory only: nothing was saved.
    EXPECT_EQ(ReadBytes(folder / L"rdp.dat"), "one|h1|1|u||0\r\nbroken|line\r\ntwo|h2|2|u||1\r\n");
}

// Screen readers read the list from their own process: each row's texts come through
// LVM_GETITEMTEXT with a buffer in the program's memory (the list holds no texts: it asks the
// program for them), and through the list's accessible object (IAccessible) as its children's
// names, which the system makes from the same message.
TEST_F(WinProgram, ScreenReadersReadEachRowsText)
{
    WriteBytes(folder / L"rdp.dat", "\xEF\xBB\xBF" "\xE7\xBD\x91\xE7\xAB\x99 01|10.0.0.1|3389|u||0\r\ndb|10.0.0.2|3390|u||0\r\n");
    RunningProgram program(exe);
    HWND main = WaitForWindow(program.Id(), L"岚隼3389批量管理工具 1.0.1.147", 15000);
    ASSERT_NE(main, nullptr);
    HWND list = FindWindowExW(main, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(ListViewText(list, 0, 0), L"网站 01");
    EXPECT_EQ(ListViewText(list, 0, 1), L"10.0.0.1:3389");
    EXPECT_EQ(ListViewText(list, 1, 0), L"db");
    EXPECT_EQ(ListViewText(list, 1, 1), L"10.0.0.2:3390");

    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IAccessible* accessible = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(list, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&accessible)),
              S_OK);
    long children = 0;
    EXPECT_EQ(accessible->get_accChildCount(&children), S_OK);
    std::vector<std::wstring> names;
    for (long child = 1; child <= children; ++child) {
        VARIANT id;
        VariantInit(&id);
        id.vt = VT_I4;
        id.lVal = child;
        BSTR name = nullptr;
        if (accessible->get_accName(id, &name) == S_OK && name)
            names.emplace_back(name);
        SysFreeString(name);
    }
    accessible->Release();
    CoUninitialize();
    // Windows' accessible object of a list view has a child for each row, named by its first
    // column. Wine's (8.0) knows no list views: its only child is the header, and no row has
    // a name there, whatever the list holds.
    if (!RunningOnWine() || children > 1) {
        EXPECT_EQ(names, (std::vector<std::wstring>{L"网站 01", L"db"}));
    }
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.ExitCode(10000), 0u);
}

TEST_F(WinProgram, ConnectStartsTheSystemsClientNeverOnePlantedBesideTheProgramOrInTheCurrentFolder)
{
    SystemClient systemClient;
    ASSERT_TRUE(systemClient.Ready());
    TempFolder current{L"rdpbatch current"};
    const std::wstring planted = ProgramFolder() + L"fake_mstsc.exe";
    ASSERT_TRUE(CopyFileW(planted.c_str(), (folder / L"mstsc.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(planted.c_str(), (current / L"mstsc.exe").c_str(), FALSE));
    WriteBytes(folder / L"rdp.dat", "one|127.0.0.1|3389|u||0\r\n");
    ClientRecord record;

    RunningProgram program(exe, current.Path().wstring());
    HWND main = WaitForWindow(program.Id(), L"岚隼3389批量管理工具 1.0.1.147", 15000);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(ConnectRow(main, program.Id(), 0, record));
    EXPECT_EQ(RecordedText(record / L"image"), SystemClient::Path());
    EXPECT_EQ(RecordedText(record / L"cmdline"), L"\"mstsc.exe\" \"" + (folder / L"temprdp.rdp").wstring() + L"\" /admin");
    EXPECT_TRUE(PumpUntil([&] { return !Exists(folder / L"temprdp.rdp"); }, 10000));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.ExitCode(10000), 0u);
}

// The way a user meets the program in a new folder: the first Add creates rdp.dat beside the
// exe, and the next start shows the host from it.
TEST_F(WinProgram, AnAddCreatesTheCatalogueBesideItAndTheNextStartShowsTheHost)
{
    const std::wstring title = L"岚隼3389批量管理工具 1.0.1.147";
    {
        RunningProgram program(exe);
        HWND main = WaitForWindow(program.Id(), title, 15000);
        ASSERT_NE(main, nullptr);
        HWND add = ChildButton(main, L"添加");
        ASSERT_NE(add, nullptr);
        // Posted: the click opens a modal dialog, which a sent message would wait for.
        PostMessageW(add, BM_CLICK, 0, 0);
        HWND dialog = WaitForWindow(program.Id(), L"添加3389", 10000);
        ASSERT_NE(dialog, nullptr);
        // The dialog's first values as they stand: host "A001" at 127.0.0.1:3389.
        HWND confirm = ChildButton(dialog, L"添加");
        ASSERT_NE(confirm, nullptr);
        PostMessageW(confirm, BM_CLICK, 0, 0);
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(dialog) && Exists(folder / L"rdp.dat"); }, 10000));
        EXPECT_NE(ReadBytes(folder / L"rdp.dat").find("A001|127.0.0.1|3389|Administrator|"), std::string::npos);
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.ExitCode(10000), 0u);
    }
    RunningProgram program(exe);
    ExpectOnlyTheFirstAddShown(program, title);
}

TEST_F(WinProgram, CarriesItsManifestVersionAndIconSizes)
{
    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);

    HRSRC manifestResource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifestResource, nullptr);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, manifestResource))),
                               SizeofResource(image, manifestResource));
    // Windows 10 1607 reads dpiAwareness but knows no PerMonitorV2: it takes the next one.
    for (const char* part : {"true/pm", ">PerMonitorV2, PerMonitor<", "Microsoft.Windows.Common-Controls", "6.0.0.0",
                             "asInvoker", "e2011457-1546-43c5-a5fe-008deee3d3f0",
                             "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
                             R"(name="rdpbatch" version="1.0.1.147")"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;

    HRSRC groupResource = FindResourceW(image, L"MAINICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(groupResource, nullptr);
    const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(image, groupResource)));
    const int count = group[4] | (group[5] << 8);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        const int width = group[6 + i * 14];
        sizes.push_back(width == 0 ? 256 : width);
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 128, 256}));
    FreeLibrary(image);

    using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    HMODULE version = LoadLibraryW(L"version.dll");
    ASSERT_NE(version, nullptr);
    auto size = reinterpret_cast<SizeFunction>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoSizeW")));
    auto info = reinterpret_cast<InfoFunction>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoW")));
    auto query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueW")));
    DWORD handle = 0;
    std::vector<BYTE> block(size(exe.c_str(), &handle));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(info(exe.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(query(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    // The version the main window's caption shows, 1.0.1.147, in numbers and in words.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010093u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010093u);
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT characters = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
        return query(block.data(), path.c_str(), reinterpret_cast<LPVOID*>(&value), &characters) && value
                   ? std::wstring(value)
                   : std::wstring(L"(missing)");
    };
    EXPECT_EQ(text(L"FileDescription"), L"岚隼3389批量管理工具");
    EXPECT_EQ(text(L"FileVersion"), L"1.0.1.147");
    EXPECT_EQ(text(L"ProductVersion"), L"1.0.1.147");
    WORD* translation = nullptr;
    ASSERT_TRUE(query(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 1200);
    FreeLibrary(version);

    // The version resource itself is tagged with the language of its strings.
    image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    std::vector<WORD> languages;
    EnumResourceLanguagesW(
        image, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),  // RT_VERSION, VS_VERSION_INFO
        [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) -> BOOL {
            reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)});
    FreeLibrary(image);
}

// Everything in the exe is the program: no debug data (the static runtime alone brings about
// 600 KB of it) and no symbol table. A build with debug information keeps them in
// rdpbatch.exe.debug beside it.
TEST_F(WinProgram, CarriesNoDebugDataOrSymbols)
{
    const std::string file = ReadBytes(exe);
    ASSERT_GT(file.size(), 0x40u);
    DWORD headerAt = 0;
    std::memcpy(&headerAt, file.data() + 0x3C, sizeof headerAt);
    IMAGE_FILE_HEADER header = {};
    ASSERT_LE(headerAt + 4 + sizeof header, file.size());
    std::memcpy(&header, file.data() + headerAt + 4, sizeof header);
    EXPECT_EQ(header.NumberOfSymbols, 0u);
    // Names longer than eight characters (".debug_info", ".gnu_debuglink") are "/" and an
    // offset into the string table that follows the symbols.
    const std::size_t strings = header.PointerToSymbolTable + 18u * header.NumberOfSymbols;
    const std::size_t sections = headerAt + 4 + sizeof header + header.SizeOfOptionalHeader;
    ASSERT_LE(sections + header.NumberOfSections * sizeof(IMAGE_SECTION_HEADER), file.size());
    std::size_t debugBytes = 0;
    for (int i = 0; i < header.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section = {};
        std::memcpy(&section, file.data() + sections + i * sizeof section, sizeof section);
        std::string name(reinterpret_cast<const char*>(section.Name),
                         strnlen(reinterpret_cast<const char*>(section.Name), 8));
        if (name.size() > 1 && name[0] == '/') {
            const std::size_t at = strings + std::stoul(name.substr(1));
            ASSERT_LT(at, file.size()) << name;
            name = file.c_str() + at;
        }
        if (name.rfind(".debug", 0) == 0)
            debugBytes += section.SizeOfRawData;
        EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
    }
    EXPECT_EQ(debugBytes, 0u);
}

// The program in a folder it cannot write, as in C:\Program Files: installed_test.sh makes
// the folder immutable (chattr +i; Wine's Administrator writes everywhere else) with a list
// prepared beside the program and names the program in RDPBATCH_INSTALLED_PROGRAM.
// The program's folder in one of the user's known folders.
std::wstring UserFolder(REFKNOWNFOLDERID which)
{
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(which, 0, nullptr, &path)))
        folder = std::wstring(path) + L"\\rdpbatch";
    CoTaskMemFree(path);
    return folder;
}

class WinInstalled : public ::testing::Test {
protected:
    void SetUp() override
    {
        const wchar_t* named = _wgetenv(L"RDPBATCH_INSTALLED_PROGRAM");
        if (!named || !*named)
            GTEST_SKIP() << "run by installed_test.sh, which makes the program's folder immutable";
        exe = named;
        folder = fs::path(exe).parent_path();
        const HANDLE probe = CreateFileW((folder / L"probe.tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            GTEST_SKIP() << "the program's folder can be written";
        }
        catalogue = fs::path(UserFolder(FOLDERID_RoamingAppData)) / L"rdp.dat";
        std::error_code ignored;
        fs::remove(catalogue, ignored);
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!catalogue.empty())
            fs::remove(catalogue, ignored);
    }

    std::wstring exe;
    fs::path folder;
    fs::path catalogue;
};

TEST_F(WinInstalled, TheCatalogueIsTheUsersSeededFromTheListBesideTheProgram)
{
    const std::wstring title = L"岚隼3389批量管理工具 1.0.1.147";
    const std::string prepared = ReadBytes(folder / L"rdp.dat");
    ASSERT_NE(prepared.find("B002|"), std::string::npos) << "installed_test.sh prepares a list";
    {
        RunningProgram program(exe);
        HWND main = WaitForWindow(program.Id(), title, 15000);
        ASSERT_NE(main, nullptr);
        HWND list = FindWindowExW(main, nullptr, WC_LISTVIEWW, nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1) << "the prepared list is the first catalogue";
        EXPECT_EQ(ReadBytes(catalogue), prepared) << "copied byte for byte";
        PostMessageW(ChildButton(main, L"添加"), BM_CLICK, 0, 0);
        HWND dialog = WaitForWindow(program.Id(), L"添加3389", 10000);
        ASSERT_NE(dialog, nullptr);
        PostMessageW(ChildButton(dialog, L"添加"), BM_CLICK, 0, 0);
        EXPECT_TRUE(PumpUntil(
            [&] { return !IsWindowVisible(dialog) && ReadBytes(catalogue).find("A001|") != std::string::npos; },
            10000));
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.ExitCode(10000), 0u);
    }
    EXPECT_EQ(ReadBytes(folder / L"rdp.dat"), prepared) << "the prepared list is never written";
    EXPECT_FALSE(Exists(folder / L"temprdp.rdp"));

    // A connect writes its profile into the user's local (never roamed) folder.
    SystemClient systemClient;
    ASSERT_TRUE(systemClient.Ready());
    ClientRecord record;
    const fs::path profile = fs::path(UserFolder(FOLDERID_LocalAppData)) / L"temprdp.rdp";
    RunningProgram program(exe);
    HWND main = WaitForWindow(program.Id(), title, 15000);
    ASSERT_NE(main, nullptr);
    HWND list = FindWindowExW(main, nullptr, WC_LISTVIEWW, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(ListViewText(list, 0, 0), L"B002");
    EXPECT_EQ(ListViewText(list, 1, 0), L"A001");
    ASSERT_TRUE(ConnectRow(main, program.Id(), 1, record));
    EXPECT_EQ(RecordedText(record / L"cmdline"), L"\"mstsc.exe\" \"" + profile.wstring() + L"\" /admin");
    EXPECT_TRUE(PumpUntil([&] { return !Exists(profile); }, 10000)) << "removed after the wait";
    EXPECT_FALSE(Exists(folder / L"temprdp.rdp"));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.ExitCode(10000), 0u);
}

// The program where its Windows Installer package put it, started the way its Start-menu
// shortcut starts it (in its folder), by a user without a catalogue yet: msi_test.sh installs
// the package into a new Wine prefix, makes the folder read-only (chattr +i) and names the
// program in RDPBATCH_PACKAGE_INSTALLED_PROGRAM.
TEST(WinPackageInstalled, AnAddLandsInTheUsersCatalogueAndARestartShowsTheHost)
{
    const wchar_t* named = _wgetenv(L"RDPBATCH_PACKAGE_INSTALLED_PROGRAM");
    if (!named || !*named)
        GTEST_SKIP() << "run by msi_test.sh after it installed the package";
    const fs::path exe = named;
    const fs::path folder = exe.parent_path();
    const fs::path catalogue = fs::path(UserFolder(FOLDERID_RoamingAppData)) / L"rdp.dat";
    ASSERT_FALSE(Exists(catalogue)) << "a new user has no catalogue yet";
    const std::wstring title = L"岚隼3389批量管理工具 1.0.1.147";
    {
        RunningProgram program(exe.wstring(), folder.wstring());
        HWND main = WaitForWindow(program.Id(), title, 15000);
        ASSERT_NE(main, nullptr);
        HWND list = FindWindowExW(main, nullptr, WC_LISTVIEWW, nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
        PostMessageW(ChildButton(main, L"添加"), BM_CLICK, 0, 0);
        HWND dialog = WaitForWindow(program.Id(), L"添加3389", 10000);
        ASSERT_NE(dialog, nullptr);
        PostMessageW(ChildButton(dialog, L"添加"), BM_CLICK, 0, 0);
        EXPECT_TRUE(PumpUntil(
            [&] {
                return !IsWindowVisible(dialog) &&
                       ReadBytes(catalogue).find("A001|127.0.0.1|3389|Administrator|") != std::string::npos;
            },
            10000));
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.ExitCode(10000), 0u);
    }
    EXPECT_FALSE(Exists(folder / L"rdp.dat")) << "nothing is written beside the installed program";

    RunningProgram program(exe.wstring(), folder.wstring());
    ExpectOnlyTheFirstAddShown(program, title);
}

}  // namespace
