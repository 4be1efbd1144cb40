#include "launcher.h"

#include <windows.h>

#include <vector>

#include "pub.h"

const char16_t ClientProgram[] = u"mstsc.exe";

std::u16string ClientExtraParameters(int)
{
    return {};
}

bool ClientReadsPasswordFromInput()
{
    return false;
}

std::uint32_t SystemTickCount()
{
    return GetTickCount();
}

namespace {

// Spaces and control characters (everything up to U+0020) off both ends.
std::u16string Trimmed(const std::u16string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && text[first] <= u' ')
        ++first;
    while (last > first && text[last - 1] <= u' ')
        --last;
    return text.substr(first, last - first);
}

// The drive and folder part of a path, with its trailing "\" (empty for a bare name).
std::u16string DirectoryOf(const std::u16string& path)
{
    const std::size_t cut = path.find_last_of(u"\\:");
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

}  // namespace

// The Windows client reads its password from the profile, so `standardInput` is not used.
bool RunProcess(const std::u16string& program, const std::u16string& parameters,
                const std::u16string& workingDir, int showCmd, int waitMode,
                std::uint32_t* processId, const std::string*)
{
    if (processId)
        *processId = 0;
    const std::u16string file = Trimmed(program);
    const std::u16string arguments = Trimmed(parameters);
    std::u16string directory = Trimmed(workingDir);
    if (file.empty())
        return false;

    std::u16string commandLine =
        arguments.empty() ? file : u"\"" + file + u"\" " + arguments;
    if (directory.empty())
        directory = DirectoryOf(file);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
    startup.wShowWindow = static_cast<WORD>(showCmd);

    // CreateProcessW may write into the command line, so it gets a private copy.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, nullptr,
                        directory.empty() ? nullptr
                                          : reinterpret_cast<LPCWSTR>(directory.c_str()),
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
