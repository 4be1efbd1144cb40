#include "launcher.h"

#include <windows.h>

#include <vector>

#include "pub.h"

// mstsc asks for missing credentials and about certificates itself, and reads the password
// from the profile.
bool PrepareClientConnect(ClientConnect&)
{
    return true;
}

std::u16string ClientProfileText(std::u16string profile, int)
{
    return profile;
}

std::u16string ClientExtraParameters(const ClientConnect&, int)
{
    return {};
}

void StartClient(const ClientConnect&, const std::u16string& parameters)
{
    RunProcess(u"mstsc.exe", parameters, u"", 1, 1, nullptr);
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
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, nullptr,
                        start.Directory.empty()
                            ? nullptr
                            : reinterpret_cast<LPCWSTR>(start.Directory.c_str()),
                        &startup, &process))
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
