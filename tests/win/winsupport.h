#pragma once
// Helpers for the Windows edition's tests: temporary folders, files as bytes, bounded message
// pumping, and finding and answering the message boxes and menus the program opens.

#include <windows.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "widetext_win.h"

namespace wintest {

inline std::u16string U16(const wchar_t* text)
{
    return reinterpret_cast<const char16_t*>(text);
}

inline std::u16string U16(const std::wstring& text)
{
    return std::u16string(text.begin(), text.end());
}

inline bool RunningOnWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The folder of the running test program, with its trailing "\".
inline std::wstring ProgramFolder()
{
    wchar_t buffer[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    std::wstring path(buffer);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

inline void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path + L"\\");
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// A fresh folder under the system's temporary folder, removed with its content at the end.
// `name` may hold spaces and other characters a path has to cope with.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& name = L"rdpbatch test")
    {
        wchar_t base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, base);
        for (unsigned attempt = 0; attempt < 1000; ++attempt) {
            std::wstring candidate = std::wstring(base) + name + L" " +
                                     std::to_wstring(GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(GetTickCount() + attempt);
            if (CreateDirectoryW(candidate.c_str(), nullptr)) {
                path_ = candidate + L"\\";
                return;
            }
        }
        throw std::runtime_error("no temporary folder");
    }
    ~TempFolder() { RemoveTree(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }  // with its trailing "\"
    std::u16string U16Path() const { return U16(path_); }
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }

private:
    std::wstring path_;
};

inline bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string ReadBytes(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write a test file");
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// UTF-16LE bytes of a text, without a byte-order mark.
inline std::string Utf16LEBytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Handles this thread's messages until `done()` holds or `milliseconds` pass; false on time.
inline bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(milliseconds - elapsed, 20), QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

inline std::wstring WindowText(HWND window)
{
    wchar_t buffer[1024] = {};
    GetWindowTextW(window, buffer, 1024);
    return buffer;
}

inline std::wstring ClassOf(HWND window)
{
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

// The visible top-level windows of class `windowClass` that belong to this thread.
inline std::vector<HWND> ThreadWindows(const wchar_t* windowClass)
{
    struct Search {
        const wchar_t* Class;
        std::vector<HWND> Found;
    } search{windowClass, {}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(parameter);
            if (IsWindowVisible(window) && ClassOf(window) == s.Class)
                s.Found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// What a test learns about a standard message box.
struct BoxSeen {
    HWND Window = nullptr;
    std::wstring Title;
    std::wstring Text;
    bool HasIcon = false;
    bool HasOk = false;
    bool HasCancel = false;
};

inline BOOL CALLBACK CollectBoxParts(HWND child, LPARAM parameter)
{
    auto& box = *reinterpret_cast<BoxSeen*>(parameter);
    if (!IsWindowVisible(child))
        return TRUE;
    const std::wstring cls = ClassOf(child);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (cls == L"Static") {
        if ((style & SS_TYPEMASK) == SS_ICON) {
            if (SendMessageW(child, STM_GETICON, 0, 0))
                box.HasIcon = true;
        } else {
            const std::wstring text = WindowText(child);
            if (!text.empty())
                box.Text = text;
        }
    } else if (cls == L"Button") {
        const int id = GetDlgCtrlID(child);
        box.HasOk = box.HasOk || id == IDOK;
        box.HasCancel = box.HasCancel || id == IDCANCEL;
    }
    return TRUE;
}

// The message box (a "#32770" window of this thread) that is open now, if any.
inline bool FindMessageBox(BoxSeen& box)
{
    for (HWND window : ThreadWindows(L"#32770")) {
        box = BoxSeen{};
        box.Window = window;
        box.Title = WindowText(window);
        EnumChildWindows(window, CollectBoxParts, reinterpret_cast<LPARAM>(&box));
        return true;
    }
    return false;
}

// Presses a box's button the way a click does.
inline void PressBoxButton(HWND box, int id)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

// Runs its stages one after another from a timer, inside whatever modal loop is running: a
// stage is tried every 30 ms until it returns true. A stage should post, not send, anything
// that opens another modal loop. Bounded: after `milliseconds` the script gives up,
// `TimedOut()` turns true and every box and menu of this thread is closed (and what
// `closeRest` closes), so a failing test does not hang.
class ModalScript {
public:
    ModalScript(std::vector<std::function<bool()>> stages, std::function<void()> closeRest = {},
                DWORD milliseconds = 8000)
        : stages_(std::move(stages)), closeRest_(std::move(closeRest)),
          deadline_(GetTickCount() + milliseconds)
    {
        Current() = this;
        timer_ = SetTimer(nullptr, 0, 30, &ModalScript::Tick);
    }
    ~ModalScript()
    {
        KillTimer(nullptr, timer_);
        Current() = nullptr;
    }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    bool Finished() const { return next_ >= stages_.size(); }
    bool TimedOut() const { return timedOut_; }
    std::size_t StagesDone() const { return next_; }

private:
    static ModalScript*& Current()
    {
        static ModalScript* current = nullptr;
        return current;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        ModalScript* script = Current();
        if (!script || script->Finished() || script->timedOut_ || script->running_)
            return;
        script->running_ = true;
        if (static_cast<LONG>(GetTickCount() - script->deadline_) >= 0) {
            script->timedOut_ = true;
            EndMenu();
            BoxSeen box;
            for (int round = 0; round < 5 && FindMessageBox(box); ++round)
                SendMessageW(box.Window, WM_CLOSE, 0, 0);
            if (script->closeRest_)
                script->closeRest_();
        } else if (script->stages_[script->next_]()) {
            ++script->next_;
        }
        script->running_ = false;
    }

    std::vector<std::function<bool()>> stages_;
    std::function<void()> closeRest_;
    DWORD deadline_;
    UINT_PTR timer_ = 0;
    std::size_t next_ = 0;
    bool timedOut_ = false;
    bool running_ = false;
};

}  // namespace wintest
