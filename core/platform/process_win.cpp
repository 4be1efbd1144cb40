// Starting a program on Windows (CreateProcessW), and the millisecond tick count.

#include "process_win.h"

#include <windows.h>

#include <vector>

#include "processstart.h"
#include "widetext_win.h"

bool StartProcess(const std::u16string& application, const std::u16string& program,
                  const std::u16string& parameters, const std::u16string& workingDir, int showCmd,
                  int waitMode, std::uint32_t* processId)
{
    if (processId)
        *processId = 0;
    ProcessStart start;
    if (!PrepareProcessStart(program, parameters, workingDir, start))
        return false;

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
    startup.wShowWindow = static_cast<WORD>(showCmd);

    // CreateProcessW may write into the command line, so it gets a private copy.
    std::vector<wchar_t> writable(start.CommandLine.begin(), start.CommandLine.end());
    writable.push_back(L'\0');
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(application.empty() ? nullptr : Wide(application), writable.data(), nullptr, nullptr,
                        FALSE, NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, nullptr,
                        start.Directory.empty() ? nullptr : Wide(start.Directory), &startup, &process))
        return false;

    if (processId)
        *processId = process.dwProcessId;
    if (waitMode == 2)
        WaitForSingleObject(process.hProcess, INFINITE);
    else if (waitMode == 1)
        WaitForInputIdle(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

std::uint32_t SystemTickCount()
{
    return GetTickCount();
}

// The Windows client reads its password from the profile, so `standardInput` is not used.
bool RunProcess(const std::u16string& program, const std::u16string& parameters,
                const std::u16string& workingDir, int showCmd, int waitMode,
                std::uint32_t* processId, const std::string*)
{
    return StartProcess(u"", program, parameters, workingDir, showCmd, waitMode, processId);
}
