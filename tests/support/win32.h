#pragma once
// What only the Windows edition's tests need: whether they run under Wine, the test program's
// own folder, a bounded wait that keeps this thread's messages flowing, and finding and
// answering the message boxes and menus the program opens from inside its modal loops.

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

bool RunningOnWine();

// The folder of the running test program, with its trailing "\".
std::wstring ProgramFolder();

// The recording stand-in for the Remote Desktop client (fake_mstsc.exe beside the test
// program) as the system folder's mstsc.exe, the one the program starts, while the object
// lives; or, with `installed` false, no mstsc.exe there at all. Test processes running at
// the same time take turns at it.
class SystemClient {
public:
    explicit SystemClient(bool installed = true);
    ~SystemClient();
    SystemClient(const SystemClient&) = delete;
    SystemClient& operator=(const SystemClient&) = delete;

    static std::wstring Path();  // the system folder's mstsc.exe
    bool Ready() const { return ready_; }

private:
    HANDLE turn_ = nullptr;
    bool ready_ = false;
};

// Ends the stand-in client that wrote its process id into the record folder `record`
// (RDPBATCH_FAKE_RECORD), waiting at most 5 s for it to go, and removes that record.
void StopRecordedClient(const std::wstring& record);

// Handles this thread's messages until `done()` holds or `milliseconds` pass; false on time.
bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds);

// The program named by RDPBATCH_PROGRAM_UNDER_TEST (the release check points it at the exe of
// an unpacked archive), else the Windows edition's rdpbatch.exe of the build the running test
// program belongs to (build/…/tests/win/<test>.exe and build/…/app/win/rdpbatch.exe).
std::wstring ProgramUnderTest();

// A program started for the test; stopped by its handle when the object goes.
class RunningProgram {
public:
    // Started in `currentFolder` (the caller's when empty); throws when it cannot be started.
    explicit RunningProgram(const std::wstring& exe, const std::wstring& currentFolder = L"");
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    DWORD Id() const { return process_.dwProcessId; }
    // The exit code, or STILL_ACTIVE when it has not ended within `milliseconds`.
    DWORD ExitCode(DWORD milliseconds);

private:
    PROCESS_INFORMATION process_ = {};
};

// The visible top-level window titled `title` of process `processId`, if any.
HWND TopLevelWindow(DWORD processId, const std::wstring& title);
// The same, waited for (with this thread's messages handled) at most `milliseconds`.
HWND WaitForWindow(DWORD processId, const std::wstring& title, DWORD milliseconds);

std::wstring WindowText(HWND window);
std::wstring ClassOf(HWND window);
// The visible top-level windows of class `windowClass` that belong to this thread.
std::vector<HWND> ThreadWindows(const wchar_t* windowClass);

// What a test learns about a standard message box.
struct BoxSeen {
    HWND Window = nullptr;
    std::wstring Title;
    std::wstring Text;
    bool HasIcon = false;
    bool HasOk = false;
    bool HasCancel = false;
};
// The message box (a "#32770" window of this thread) that is open now, if any.
bool FindMessageBox(BoxSeen& box);
// Presses a box's button the way a click does.
void PressBoxButton(HWND box, int id);
// Answers the message box that is open now with its button `id`, and records it in `box`;
// false while none is open. A ModalScript stage as it stands.
bool AnswerMessageBox(BoxSeen& box, int id);
// A ModalScript stage that never ends: every message box that opens is answered with `id`,
// and `answered` set.
std::function<bool()> AnswerEveryMessageBox(int id, bool& answered);

// Runs its stages one after another from a timer, inside whatever modal loop is running: a
// stage is tried every 30 ms until it returns true. A stage should post, not send, anything
// that opens another modal loop. Bounded: after `milliseconds` the script gives up,
// `TimedOut()` turns true and every box and menu of this thread is closed (and what
// `closeRest` closes), so a failing test does not hang.
class ModalScript {
public:
    ModalScript(std::vector<std::function<bool()>> stages, std::function<void()> closeRest = {},
                DWORD milliseconds = 8000);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    bool Finished() const { return next_ >= stages_.size(); }
    bool TimedOut() const { return timedOut_; }
    std::size_t StagesDone() const { return next_; }

private:
    static ModalScript*& Current();
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);

    std::vector<std::function<bool()>> stages_;
    std::function<void()> closeRest_;
    DWORD deadline_;
    UINT_PTR timer_ = 0;
    std::size_t next_ = 0;
    bool timedOut_ = false;
    bool running_ = false;
};

}  // namespace testsupport
