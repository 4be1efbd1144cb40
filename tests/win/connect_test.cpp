// Connecting for real: the profile file, the client - the system folder's "mstsc.exe", a
// recording stand-in - the wait until it is ready for input, the three seconds during which
// the windows keep working, and the profile's removal. RunProcess, which finds a program by
// the system's search, is tried with a stand-in on PATH.

#include <windows.h>
#include <commctrl.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Unit1.h"
#include "Unit2.h"
#include "connect.h"
#include "files.h"
#include "filesystem.h"
#include "hostcommands.h"
#include "hostentry.h"
#include "processstart.h"
#include "pub.h"
#include "recordingui.h"
#include "startup.h"
#include "text.h"
#include "unicode.h"
#include "win32.h"

using namespace testsupport;

namespace {

// Opens a protected text form with the system's service, as the Remote Desktop client does.
bool OpenBlob(const std::u16string& hex, std::u16string& password, std::wstring& description)
{
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(Utf16ToUtf8(hex.substr(i, 2)), nullptr, 16)));
    DATA_BLOB in = {static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB out = {};
    LPWSTR name = nullptr;
    if (bytes.empty() || !CryptUnprotectData(&in, &name, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    password.assign(reinterpret_cast<const char16_t*>(out.pbData), out.cbData / 2);
    description = name ? name : L"";
    LocalFree(out.pbData);
    LocalFree(name);
    return true;
}

class WinConnect : public ::testing::Test {
protected:
    TempFolder clientFolder{L"rdpbatch client"};
    TempFolder record{L"rdpbatch record"};
    TempFolder program{L"rdpbatch program folder with spaces"};
    std::wstring oldPath;
    std::unique_ptr<SystemClient> systemClient;

    void SetUp() override
    {
        systemClient = std::make_unique<SystemClient>();
        ASSERT_TRUE(systemClient->Ready());
        wchar_t buffer[32768] = {};
        GetEnvironmentVariableW(L"PATH", buffer, 32768);
        oldPath = buffer;
        ASSERT_TRUE(CopyFileW((ProgramFolder() + L"fake_mstsc.exe").c_str(), (clientFolder / L"mstsc.exe").c_str(),
                              FALSE));
        SetEnvironmentVariableW(L"PATH", (clientFolder.Path().wstring() + L";" + oldPath).c_str());
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_RECORD", (record.Path() / L"").c_str());
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_DELAY", L"400");
        StoreStartupIn(program.WithSeparator());
    }

    void TearDown() override
    {
        StopClient();
        SetHostConnector(nullptr);
        if (Form1)
            DestroyForms();
        StoreShutdown();
        SetEnvironmentVariableW(L"PATH", oldPath.c_str());
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_RECORD", nullptr);
        SetEnvironmentVariableW(L"RDPBATCH_FAKE_DELAY", nullptr);
        Application.Terminated = false;
        Application.ExitCode = 0;
        systemClient.reset();
    }

    // Ends the stand-in client, by the process id it recorded.
    void StopClient() { StopRecordedClient(record.Path().wstring()); }

    std::wstring Recorded(const wchar_t* name)
    {
        const std::string bytes = ReadBytes(record / name);
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }
    std::wstring RecordedCommandLine() { return Recorded(L"cmdline"); }

    std::wstring ProfilePath() const { return program / L"temprdp.rdp"; }
};

TEST_F(WinConnect, TheClientGetsTheQuotedProfileAdminAndTheRowsSizeAndTheProfileHoldsTheBlob)
{
    TWinUserInterface ui;
    SetUserInterface(&ui);
    const DWORD start = GetTickCount();
    ConnectHost(u"10.0.0.5", u"3390", u"管理员", u"pässwörd 密码", u"1");
    const DWORD elapsed = GetTickCount() - start;
    SetUserInterface(nullptr);

    EXPECT_EQ(RecordedCommandLine(), L"\"mstsc.exe\" \"" + ProfilePath() + L"\" /admin /w:1024 /h:768");
    // The system folder's client, not the one earlier on PATH.
    EXPECT_EQ(Recorded(L"image"), SystemClient::Path());
    // The client is awaited until it is ready (400 ms), then three more seconds pass.
    EXPECT_GE(elapsed, 3000u + 350u);
    EXPECT_LT(elapsed, 3000u + 400u + 3000u);
    EXPECT_TRUE(Exists(record / L"ready"));
    EXPECT_FALSE(Exists(ProfilePath()));

    bool wellFormed = false;
    const auto lines = ProfileLines(ReadBytes(record / L"profile"), wellFormed);
    EXPECT_TRUE(wellFormed);
    ASSERT_EQ(lines.size(), 44u);
    EXPECT_EQ(lines[0], u"screen mode id:i:2");
    EXPECT_EQ(lines[39], u"desktopwidth:i:1024");
    EXPECT_EQ(lines[40], u"desktopheight:i:768");
    EXPECT_EQ(lines[41], u"full address:s:10.0.0.5:3390");
    EXPECT_EQ(lines[42], u"username:s:管理员");
    const std::u16string prefix = u"password 51:b:";
    ASSERT_EQ(lines[43].substr(0, prefix.size()), prefix);
    const std::u16string hex = lines[43].substr(prefix.size());
    EXPECT_EQ(hex.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
    std::u16string password;
    std::wstring description;
    ASSERT_TRUE(OpenBlob(hex, password, description));
    EXPECT_EQ(password, u"pässwörd 密码");
    EXPECT_EQ(description, L"psw");
}

TEST_F(WinConnect, RowZeroGivesNoSizeSwitchesAndTheScreensSizeInTheProfile)
{
    TWinUserInterface ui;
    SetUserInterface(&ui);
    SetEnvironmentVariableW(L"RDPBATCH_FAKE_DELAY", L"0");
    ConnectHost(u"host", u"3389", u"a", u"", u"0");
    SetUserInterface(nullptr);
    EXPECT_EQ(RecordedCommandLine(), L"\"mstsc.exe\" \"" + ProfilePath() + L"\" /admin");
    bool wellFormed = false;
    const auto lines = ProfileLines(ReadBytes(record / L"profile"), wellFormed);
    ASSERT_EQ(lines.size(), 44u);
    EXPECT_EQ(lines[39], u"desktopwidth:i:" + Utf8ToUtf16(std::to_string(GetSystemMetrics(SM_CXSCREEN))));
    EXPECT_EQ(lines[40], u"desktopheight:i:" + Utf8ToUtf16(std::to_string(GetSystemMetrics(SM_CYSCREEN))));
}

TEST_F(WinConnect, RunProcessWaitsUntilTheClientIsReadyForInput)
{
    SetEnvironmentVariableW(L"RDPBATCH_FAKE_DELAY", L"700");
    std::uint32_t pid = 12345;
    const DWORD start = GetTickCount();
    ASSERT_TRUE(RunProcess(u"  mstsc.exe\t", u"  \"a b\" /x  ", u"", SW_SHOWNORMAL, 1, &pid));
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 650u);
    EXPECT_LT(elapsed, 5000u);
    EXPECT_TRUE(Exists(record / L"ready"));
    EXPECT_EQ(std::to_string(pid), ReadBytes(record / L"pid"));
    // Program and parameters were trimmed before the command line was made.
    EXPECT_EQ(RecordedCommandLine(), L"\"mstsc.exe\" \"a b\" /x");
    StopClient();

    // No wait: back at once, before the client is ready.
    DeleteFileW((record / L"ready").c_str());
    const DWORD noWaitStart = GetTickCount();
    ASSERT_TRUE(RunProcess(u"mstsc.exe", u"   ", u"", SW_SHOWNORMAL, 0, &pid));
    EXPECT_LT(GetTickCount() - noWaitStart, 500u);
    EXPECT_NE(pid, 0u);
    ASSERT_TRUE(PumpUntil([&] { return Exists(record / L"pid"); }, 5000));
    // Parameters of only spaces: the bare program name is the whole command line.
    EXPECT_EQ(RecordedCommandLine(), L"mstsc.exe");

    pid = 7;
    EXPECT_FALSE(RunProcess(u" \t ", u"x", u"", SW_SHOWNORMAL, 1, &pid));
    EXPECT_EQ(pid, 0u);
    EXPECT_FALSE(RunProcess(u"no-such-client-here.exe", u"", u"", SW_SHOWNORMAL, 1, &pid));
    EXPECT_EQ(pid, 0u);
}

TEST_F(WinConnect, AConnectFromTheMainWindowKeepsItWorkingAndAQuitWaitsForTheEnd)
{
    SetEnvironmentVariableW(L"RDPBATCH_FAKE_DELAY", L"0");
    StoreShutdown();
    WriteBytes(program / L"rdp.dat", Utf16ToUtf8(ComposeHostLine({u"h", u"127.0.0.1", u"3389", u"u", u"p", u"4"})) + "\r\n");
    StoreStartupIn(program.WithSeparator());
    CreateForms(GetModuleHandleW(nullptr));
    ShowWindow(Form1->Handle, SW_SHOW);
    LVITEMW item = {};
    item.stateMask = item.state = LVIS_SELECTED;
    SendMessageW(Form1->ListView1, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));

    // While the connect waits: the Add dialog opens and closes again, then the program is
    // asked to quit.
    bool addOpened = false;
    bool profileWhileWaiting = false;
    DWORD quitAt = 0;
    ModalScript script({[&] {
                            if (!Exists(record / L"ready"))
                                return false;
                            profileWhileWaiting = Exists(ProfilePath());
                            PostMessageW(Form1->Button2, BM_CLICK, 0, 0);
                            return true;
                        },
                        [&] {
                            if (!Form2->Visible())
                                return false;
                            addOpened = true;
                            PostMessageW(Form2->Button2, BM_CLICK, 0, 0);
                            return true;
                        },
                        [&] {
                            if (Form2->Visible())
                                return false;
                            quitAt = GetTickCount();
                            PostQuitMessage(5);
                            return true;
                        }},
                       [] { Form2->Close(); });
    const DWORD start = GetTickCount();
    SendMessageW(Form1->Button1, BM_CLICK, 0, 0);
    const DWORD end = GetTickCount();

    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(addOpened);
    EXPECT_TRUE(profileWhileWaiting);
    EXPECT_GE(end - start, 2950u);
    EXPECT_LT(end - start, 6000u);
    // The quit was kept for the main loop and did not cut the wait short.
    EXPECT_TRUE(Application.Terminated);
    EXPECT_EQ(Application.ExitCode, 5);
    EXPECT_GT(quitAt, 0u);
    EXPECT_FALSE(Exists(ProfilePath()));
    EXPECT_EQ(RecordedCommandLine(), L"\"mstsc.exe\" \"" + ProfilePath() + L"\" /admin /w:800 /h:600");
}

// Wine takes paths of any length from every call (Windows needs their "\\?\" form); what
// shows here is the whole road in such a folder, and the path the client is given.
TEST_F(WinConnect, AProgramFolderDeeperThanMaxPathLoadsSavesAndConnects)
{
    SetEnvironmentVariableW(L"RDPBATCH_FAKE_DELAY", L"0");
    StoreShutdown();
    const fs::path deep = DeepFolder(program.Path(), 300);
    WriteBytes(deep / L"rdp.dat", "one|127.0.0.1|3389|u||0\r\n");
    StoreStartupIn(U16(deep) + u"\\");
    ASSERT_GT(AppPath.size(), 300u);
    ASSERT_EQ(HostLines->Lines.size(), 1u);
    HostLines->Lines.push_back(ComposeHostLine({u"two", u"10.0.0.2", u"3390", u"管理员", u"p", u"1"}));
    SaveHostLines();
    // The run-time's own file calls stop at MAX_PATH: the file layer's read it back.
    EXPECT_NE(ReadWholeFile(U16(deep / L"rdp.dat")).find("\r\ntwo|10.0.0.2|3390|"), std::string::npos);

    TWinUserInterface ui;
    SetUserInterface(&ui);
    ConnectHost(u"10.0.0.2", u"3390", u"管理员", u"p", u"1");
    SetUserInterface(nullptr);
    const std::vector<std::u16string> arguments = SplitCommandLine(U16(RecordedCommandLine()));
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments[0], u"mstsc.exe");
    EXPECT_LT(arguments[1].size(), static_cast<std::size_t>(MAX_PATH));
    EXPECT_EQ(arguments[2], u"/admin");
    bool wellFormed = false;
    const auto lines = ProfileLines(ReadBytes(record / L"profile"), wellFormed);
    EXPECT_TRUE(wellFormed);
    ASSERT_EQ(lines.size(), 44u);
    EXPECT_EQ(lines[42], u"username:s:管理员");
    EXPECT_EQ(KindOfFile(U16(deep / L"temprdp.rdp")), FileKind::Missing);
}

TEST_F(WinConnect, AMissingClientStillWaitsAndRemovesTheProfileWithoutAMessage)
{
    // None in the system folder; the one on PATH is not looked for.
    systemClient.reset();
    systemClient = std::make_unique<SystemClient>(false);
    ASSERT_TRUE(systemClient->Ready());
    TWinUserInterface ui;
    SetUserInterface(&ui);
    bool anyBox = false;
    ModalScript watch({AnswerEveryMessageBox(IDOK, anyBox)}, {}, 60000);
    const DWORD start = GetTickCount();
    ConnectHost(u"host", u"3389", u"a", u"p", u"2");
    const DWORD elapsed = GetTickCount() - start;
    SetUserInterface(nullptr);
    EXPECT_FALSE(anyBox);
    EXPECT_GE(elapsed, 2950u);
    EXPECT_LT(elapsed, 5000u);
    EXPECT_FALSE(Exists(ProfilePath()));
    EXPECT_FALSE(Exists(record / L"cmdline"));
}

TEST_F(WinConnect, AProfileThatCannotBeWrittenIsReportedAndNoClientStarts)
{
    // A folder in the profile's place: the file cannot be created.
    ASSERT_TRUE(CreateDirectoryW(ProfilePath().c_str(), nullptr));
    TWinUserInterface ui;
    SetUserInterface(&ui);
    Application.Title = u"Rdpbatch";
    BoxSeen box;
    ModalScript script({[&] { return AnswerMessageBox(box, IDOK); }});
    const DWORD start = GetTickCount();
    ConnectHost(u"host", u"3389", u"a", u"p", u"0");
    const DWORD elapsed = GetTickCount() - start;
    SetUserInterface(nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(box.Text, L"保存临时RDP配置失败");
    EXPECT_EQ(box.Title, L"Rdpbatch");
    EXPECT_FALSE(box.HasIcon);
    EXPECT_TRUE(box.HasOk);
    EXPECT_FALSE(box.HasCancel);
    EXPECT_LT(elapsed, 2500u);  // nothing started, nothing to wait for
    EXPECT_FALSE(Exists(record / L"cmdline"));
    RemoveDirectoryW(ProfilePath().c_str());
}

// A symbolic link planted at the profile's one fixed name, to a file or to where a file could be
// made: the profile is never written through it. Windows opens the link itself and the write is
// refused: the failure is told and no client starts. (Wine 8 does not follow the link either,
// but writes the profile at the name itself; the client then gets it whole.)
TEST_F(WinConnect, TheProfileIsNeverWrittenThroughALinkPlantedAtItsName)
{
    const std::wstring victim = program / L"victim.txt";
    const std::wstring missing = program / L"would-be-created.rdp";
    WriteBytes(victim, "precious\r\n");
    RecordingUserInterface ui;
    InstalledUserInterface installed(ui);
    for (const std::wstring& target : {victim, missing}) {
        SCOPED_TRACE(Utf16ToUtf8(U16(target)));
        DeleteFileW(ProfilePath().c_str());
        if (!CreateSymbolicLinkW(ProfilePath().c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
            !(GetFileAttributesW(ProfilePath().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
            GTEST_SKIP() << "no symbolic link could be made here (error " << GetLastError() << ")";
        ui.Messages.clear();
        ConnectHost(u"host", u"3389", u"a", u"p", u"0");
        EXPECT_EQ(ReadBytes(victim), "precious\r\n");
        EXPECT_FALSE(Exists(missing)) << "a link's missing target was created";
        if (Exists(record / L"cmdline")) {
            bool wellFormed = false;
            EXPECT_EQ(ProfileLines(ReadBytes(record / L"profile"), wellFormed).size(), 44u);
            EXPECT_TRUE(ui.Messages.empty());
            StopClient();
            DeleteFileW((record / L"cmdline").c_str());
        } else {
            EXPECT_EQ(ui.Messages, std::vector<std::u16string>{u"保存临时RDP配置失败"});
        }
        EXPECT_FALSE(Exists(ProfilePath()));
    }
}

}  // namespace
