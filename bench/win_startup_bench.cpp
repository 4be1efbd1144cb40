// The Windows edition's start-up to its main window, with 0, 1,000, 10,000 and 100,000 hosts
// whose passwords are protected, and the program's peak working set by then. Each start is the
// real rdpbatch.exe in a folder of its own with its "rdp.dat"; the clock starts just before the
// process is created and stops when the program waits for input with its main window shown
// (WaitForInputIdle: the window has been created, shown and painted). A first start, not
// counted, warms what every start shares.
//
// Usage: bench_win_startup [runs per size] [--plain] [rdpbatch.exe]
//   --plain  also starts 10,000 hosts whose passwords are empty and not yet protected, which
//            the program protects in memory at every start until a save writes them.
// The exe defaults to the build's own (app\win\rdpbatch.exe beside this folder's parent).

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "RdpCrypt.h"
#include "hostentry.h"
#include "unicode.h"
#include "windowdesign.h"

namespace {

std::wstring FolderOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring OwnPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

// A catalogue of `hosts` lines in UTF-8 with its mark. `passwordField` is every line's password
// field: one protected form for all (the program does not open them at start-up, so one form
// costs what many do, without paying the service for each), or the empty text.
std::string Catalogue(std::size_t hosts, const std::u16string& passwordField)
{
    std::string bytes = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < hosts; ++i) {
        const std::string number = std::to_string(i);
        const std::string address = "10." + std::to_string(i / 65536 % 256) + "." +
                                    std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        HostEntry entry;
        entry.Name = u"\u670d\u52a1\u5668-" + std::u16string(number.begin(), number.end());
        entry.Address.assign(address.begin(), address.end());
        entry.Port = u"3389";
        entry.Account = u"Administrator";
        entry.ResolutionIndex = u"0";
        bytes += Utf16ToUtf8(ComposeHostLineWithStoredForm(entry, passwordField)) + "\r\n";
    }
    return bytes;
}

struct Figure {
    double Milliseconds = 0;
    double PeakMegabytes = 0;
    bool Shown = false;
};

HWND MainWindowOf(DWORD processId)
{
    struct Search {
        DWORD Id;
        HWND Found;
    } search{processId, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& wanted = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t title[128] = {};
            GetWindowTextW(window, title, 128);
            if (owner == wanted.Id && IsWindowVisible(window) && std::wcscmp(title, reinterpret_cast<const wchar_t*>(WindowDesign::Form1.Window.Caption)) == 0) {
                wanted.Found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// One start of the program in `folder`; bounded: a program that does not come up within two
// minutes is stopped by its handle.
Figure Start(const std::wstring& exe, const std::wstring& folder)
{
    Figure figure;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + exe + L"\"";
    LARGE_INTEGER frequency, started, ready;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        return figure;
    const DWORD idle = WaitForInputIdle(process.hProcess, 120000);
    QueryPerformanceCounter(&ready);
    figure.Milliseconds = 1000.0 * static_cast<double>(ready.QuadPart - started.QuadPart) /
                          static_cast<double>(frequency.QuadPart);
    const HWND main = idle == 0 ? MainWindowOf(process.dwProcessId) : nullptr;
    figure.Shown = main != nullptr;
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory))
        figure.PeakMegabytes = static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0);
    if (main)
        PostMessageW(main, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        figure.Shown = false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return figure;
}

void RemoveFolder(const std::wstring& folder)
{
    for (const wchar_t* name : {L"rdpbatch.exe", L"rdp.dat", L"rdp.dat.lock"})
        DeleteFileW((folder + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int runs = 3;
    bool plain = false;
    std::wstring exe = FolderOf(OwnPath()) + L"..\\app\\win\\rdpbatch.exe";
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--plain")
            plain = true;
        else if (!argument.empty() && iswdigit(argument[0]))
            runs = std::max(1, _wtoi(argument.c_str()));
        else
            exe = argument;
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring work = std::wstring(temp) + L"rdpbatch-bench-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(work.c_str(), nullptr);

    const std::u16string protectedForm = ProtectPassword(u"Secret-0");
    if (protectedForm.empty()) {
        std::printf("the data-protection service failed\n");
        return 1;
    }
    struct Case {
        std::size_t Hosts;
        bool Plain;
    };
    std::vector<Case> cases = {{0, false}, {1000, false}, {10000, false}, {100000, false}};
    if (plain)
        cases.push_back({10000, true});

    std::printf("start-up of rdpbatch.exe to its main window, median of %d runs\n", runs);
    std::printf("%8s %-10s %12s %10s %10s\n", "hosts", "passwords", "to window", "peak set", "vs empty");
    int status = 0;
    double empty = 0;
    for (const Case& each : cases) {
        const std::wstring folder =
            work + std::to_wstring(each.Hosts) + (each.Plain ? L"plain" : L"") + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        const bool ready = CopyFileW(exe.c_str(), (folder + L"rdpbatch.exe").c_str(), FALSE) &&
                           WriteFileBytes(folder + L"rdp.dat", Catalogue(each.Hosts, each.Plain ? u"" : protectedForm));
        // The first start of a run also loads what later starts find loaded (Wine's own
        // programs and libraries, the system's caches): it is not counted.
        if (ready && &each == &cases.front())
            Start(folder + L"rdpbatch.exe", folder);
        std::vector<Figure> figures;
        for (int run = 0; ready && run < runs; ++run) {
            const Figure figure = Start(folder + L"rdpbatch.exe", folder);
            if (figure.Shown)
                figures.push_back(figure);
        }
        RemoveFolder(folder);
        const char* kind = each.Plain ? "plain" : "protected";
        if (figures.empty()) {
            std::printf("%8zu %-10s failed\n", each.Hosts, kind);
            status = 1;
            continue;
        }
        std::sort(figures.begin(), figures.end(),
                  [](const Figure& a, const Figure& b) { return a.Milliseconds < b.Milliseconds; });
        const Figure& median = figures[figures.size() / 2];
        if (each.Hosts == 0)
            empty = median.Milliseconds;
        std::printf("%8zu %-10s %9.1f ms %7.1f MB %9.2fx\n", each.Hosts, kind, median.Milliseconds,
                    median.PeakMegabytes, empty > 0 ? median.Milliseconds / empty : 0.0);
        std::fflush(stdout);
    }
    RemoveDirectoryW(work.c_str());
    return status;
}
