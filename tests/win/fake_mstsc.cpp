// A stand-in for the Remote Desktop client that records how it was started. The connect
// tests copy it as "mstsc.exe" into the system folder (SystemClient in tests/support), where
// the program starts its client from, and to places a planted client would lie (PATH, the
// program's and the current folder).
//
// RDPBATCH_FAKE_RECORD names a folder (with its trailing "\"); the program writes there:
//   cmdline  its command line as UTF-16LE, taken first thing
//   profile  the bytes of the file named by its first argument, read at once
//   pid      its process id
//   image    its own file's full path as UTF-16LE: which copy of it was started
//   ready    written just before it starts waiting for input in its message loop
// RDPBATCH_FAKE_DELAY: milliseconds to wait before the window and the message loop exist.
// RDPBATCH_FAKE_LIFETIME: milliseconds before the program ends by itself (10 seconds when not
// given); it also ends when its window is closed. The Windows test stage keeps one running
// for the whole test run so that Wine's desktop process is started by it, and not by a test
// whose output pipe it would then hold open.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring Environment(const wchar_t* name)
{
    wchar_t buffer[4096] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

void Write(const std::wstring& path, const void* data, DWORD size)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, data, size, &written, nullptr);
    CloseHandle(file);
}

std::string ReadAll(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(no such file)";
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const std::wstring record = Environment(L"RDPBATCH_FAKE_RECORD");
    const std::wstring commandLine = GetCommandLineW();
    if (!record.empty()) {
        Write(record + L"cmdline", commandLine.data(), static_cast<DWORD>(commandLine.size() * sizeof(wchar_t)));
        int count = 0;
        LPWSTR* arguments = CommandLineToArgvW(commandLine.c_str(), &count);
        const std::string profile = arguments && count > 1 ? ReadAll(arguments[1]) : std::string("(no argument)");
        LocalFree(arguments);
        Write(record + L"profile", profile.data(), static_cast<DWORD>(profile.size()));
        const std::string pid = std::to_string(GetCurrentProcessId());
        Write(record + L"pid", pid.data(), static_cast<DWORD>(pid.size()));
        wchar_t image[32768] = {};
        const DWORD length = GetModuleFileNameW(nullptr, image, 32768);
        Write(record + L"image", image, length * static_cast<DWORD>(sizeof(wchar_t)));
    }

    const std::wstring delay = Environment(L"RDPBATCH_FAKE_DELAY");
    if (!delay.empty())
        Sleep(static_cast<DWORD>(std::stoul(delay)));

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_DESTROY)
            PostQuitMessage(0);
        return DefWindowProcW(window, message, wParam, lParam);
    };
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"FakeRemoteDesktopClient";
    RegisterClassW(&windowClass);
    CreateWindowW(L"FakeRemoteDesktopClient", L"fake client", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                  instance, nullptr);
    const std::wstring lifetime = Environment(L"RDPBATCH_FAKE_LIFETIME");
    SetTimer(nullptr, 0, lifetime.empty() ? 10000 : static_cast<UINT>(std::stoul(lifetime)),
             [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
    if (!record.empty())
        Write(record + L"ready", "1", 1);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
