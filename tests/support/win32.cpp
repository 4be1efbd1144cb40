/*
 * Finds and answers windows, and starts and stops programs, for tests whose own code may be
 * blocked in a modal loop. FindMessageBox takes a dialog from ThreadWindows and lets
 * CollectBoxParts fill a BoxSeen from its children; AnswerMessageBox then posts the button press.
 * ModalScript runs such steps from a timer, which any message loop of the thread keeps going.
 * WaitForWindow polls through PumpUntil, so this thread's messages are handled meanwhile.
 * SystemClient holds a named mutex for as long as its file may be in the system folder.
 */
#include "win32.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "files.h"
#include "waits.h"

namespace testsupport {

namespace {

// `parameter` is the BoxSeen to fill. Skipped children return TRUE too, since FALSE would end the
// enumeration.
BOOL CALLBACK CollectBoxParts(HWND child, LPARAM parameter)
{
    auto& box = *reinterpret_cast<BoxSeen*>(parameter);
    if (!IsWindowVisible(child))
        return TRUE;
    const std::wstring cls = ClassOf(child);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (cls == L"Static") {
        // The control's type shares the style with other flags, so it is masked out before the
        // comparison.
        if ((style & SS_TYPEMASK) == SS_ICON) {
            if (SendMessageW(child, STM_GETICON, 0, 0))
                box.HasIcon = true;
        } else {
            const std::wstring text = WindowText(child);
            // An empty label does not wipe out a text already found.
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

}  // namespace

bool RunningOnWine()
{
    // Wine's ntdll exports this function; that of Windows does not.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring ProgramFolder()
{
    wchar_t buffer[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    std::wstring path(buffer);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The mutex belongs to the thread that took it, so the object has to be destroyed on the thread
// that made it.
SystemClient::SystemClient(bool installed)
{
    turn_ = CreateMutexW(nullptr, FALSE, L"rdpbatch-tests-system-mstsc");
    // Bounded: a test that never gives its turn back ends with its process.
    const DWORD waited = turn_ ? WaitForSingleObject(turn_, 120000) : WAIT_FAILED;
    // An abandoned mutex is owned all the same: its last holder ended without releasing it, and a
    // file it left is deleted below. On any other result turn_ becomes null, which tells the
    // destructor to leave the file alone.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        if (turn_)
            CloseHandle(turn_);
        turn_ = nullptr;
        return;
    }
    DeleteFileW(Path().c_str());
    ready_ = installed ? CopyFileW((ProgramFolder() + L"fake_mstsc.exe").c_str(), Path().c_str(), FALSE) != FALSE
                       : GetFileAttributesW(Path().c_str()) == INVALID_FILE_ATTRIBUTES;
}

SystemClient::~SystemClient()
{
    if (!turn_)
        return;
    // Deleted while the turn is still held; after the release this could hit the next holder's
    // copy.
    DeleteFileW(Path().c_str());
    ReleaseMutex(turn_);
    CloseHandle(turn_);
}

std::wstring SystemClient::Path()
{
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\mstsc.exe";
}

void StopRecordedClient(const std::wstring& record)
{
    const std::wstring pidFile = record + L"\\pid";
    const std::string pid = ReadBytes(pidFile);
    if (pid.empty())
        return;
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(pid))) {
        TerminateProcess(process, 0);
        // TerminateProcess can return before the process is gone. The wait needs the SYNCHRONIZE
        // right asked for above.
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    DeleteFileW(pidFile.c_str());
}

bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds)
{
    return WaitUntil(
        [&] {
            MSG message;
            // The queue is emptied before `done` is asked, so it sees what the messages changed.
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            return done();
        },
        std::chrono::milliseconds(milliseconds));
}

std::wstring ProgramUnderTest()
{
    const wchar_t* named = _wgetenv(L"RDPBATCH_PROGRAM_UNDER_TEST");
    if (named && *named)
        return named;
    std::wstring folder = ProgramFolder();
    for (int up = 0; up < 2; ++up)
        folder = folder.substr(0, folder.find_last_of(L'\\', folder.size() - 2) + 1);
    return folder + L"app\\win\\rdpbatch.exe";
}

RunningProgram::RunningProgram(const std::wstring& exe, const std::wstring& currentFolder)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, so it gets a buffer of its own. The quotes
    // keep a path with spaces in one piece.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &process_))
        throw std::runtime_error("cannot start rdpbatch.exe: error " + std::to_string(GetLastError()));
    // The process handle stays open, which also keeps the process id from being given to another
    // process.
    CloseHandle(process_.hThread);
}

RunningProgram::~RunningProgram()
{
    // Whatever happened in the test, the program is stopped by its handle.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hProcess);
}

DWORD RunningProgram::ExitCode(DWORD milliseconds)
{
    // The result is not needed: GetExitCodeProcess gives STILL_ACTIVE by itself for a process that
    // still runs.
    WaitForSingleObject(process_.hProcess, milliseconds);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

HWND TopLevelWindow(DWORD processId, const std::wstring& title)
{
    struct Search {
        DWORD ProcessId;
        std::wstring Title;
        HWND Window = nullptr;
    } search{processId, title};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // For another process's window GetWindowTextW reads the stored caption without asking
            // that program, so a hanging one cannot block the search.
            if (owner == s.ProcessId && IsWindowVisible(window) && WindowText(window) == s.Title) {
                s.Window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Window;
}

HWND WaitForWindow(DWORD processId, const std::wstring& title, DWORD milliseconds)
{
    HWND window = nullptr;
    PumpUntil([&] { return (window = TopLevelWindow(processId, title)) != nullptr; }, milliseconds);
    return window;
}

std::wstring WindowText(HWND window)
{
    wchar_t buffer[1024] = {};
    GetWindowTextW(window, buffer, 1024);
    return buffer;
}

std::wstring ClassOf(HWND window)
{
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

std::vector<HWND> ThreadWindows(const wchar_t* windowClass)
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

bool FindMessageBox(BoxSeen& box)
{
    for (HWND window : ThreadWindows(L"#32770")) {
        // CollectBoxParts sets flags but does not clear them, so what an earlier box left must go
        // first.
        box = BoxSeen{};
        box.Window = window;
        box.Title = WindowText(window);
        EnumChildWindows(window, CollectBoxParts, reinterpret_cast<LPARAM>(&box));
        return true;
    }
    return false;
}

void PressBoxButton(HWND box, int id)
{
    // Posted, so the caller returns before the box handles the press.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

bool AnswerMessageBox(BoxSeen& box, int id)
{
    if (!FindMessageBox(box))
        return false;
    PressBoxButton(box.Window, id);
    return true;
}

// `answered` is held by reference and has to outlive the script.
std::function<bool()> AnswerEveryMessageBox(int id, bool& answered)
{
    return [id, &answered] {
        BoxSeen box;
        if (AnswerMessageBox(box, id))
            answered = true;
        return false;
    };
}

ModalScript::ModalScript(std::vector<std::function<bool()>> stages, std::function<void()> closeRest,
                         DWORD milliseconds)
    : stages_(std::move(stages)), closeRest_(std::move(closeRest)), deadline_(GetTickCount() + milliseconds)
{
    // The timer's callback gets no pointer of the caller's, so Tick finds the script here. That
    // allows one live script at a time.
    Current() = this;
    timer_ = SetTimer(nullptr, 0, 30, &ModalScript::Tick);
}

ModalScript::~ModalScript()
{
    KillTimer(nullptr, timer_);
    // A timer message already in the queue survives KillTimer; Tick then finds null and returns.
    Current() = nullptr;
}

ModalScript*& ModalScript::Current()
{
    static ModalScript* current = nullptr;
    return current;
}

void CALLBACK ModalScript::Tick(HWND, UINT, UINT_PTR, DWORD)
{
    ModalScript* script = Current();
    if (!script || script->Finished() || script->timedOut_ || script->running_)
        return;
    // A stage can run a message loop that delivers this timer again; the flag keeps that inner
    // tick from entering the stage a second time.
    script->running_ = true;
    // The signed difference stays right when the tick count wraps: at 0xFFFFFFF0 with a deadline
    // of 0x10 it is -32, so not yet due.
    if (static_cast<LONG>(GetTickCount() - script->deadline_) >= 0) {
        script->timedOut_ = true;
        EndMenu();
        BoxSeen box;
        // Bounded, because a box that ignores WM_CLOSE, such as one with just Yes and No, would be
        // found again without end.
        for (int round = 0; round < 5 && FindMessageBox(box); ++round)
            SendMessageW(box.Window, WM_CLOSE, 0, 0);
        if (script->closeRest_)
            script->closeRest_();
    } else if (script->stages_[script->next_]()) {
        ++script->next_;
    }
    script->running_ = false;
}

}  // namespace testsupport
