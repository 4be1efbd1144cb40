// Connecting to a host: the profile file, the client's parameters and the responsive wait.
// The platform parts (starting a process, the client's name, the tick count) are in
// platform/launcher_*.cpp.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apppath.h"
#include "filesystem.h"
#include "hostentry.h"
#include "launcher.h"
#include "pub.h"
#include "rdpprofile.h"
#include "unicode.h"
#include "userinterface.h"

namespace {

TickSource Ticks = SystemTickCount;

// The profile text's lines (cut at LF) as UTF-16LE with a byte-order mark, each line
// followed by CR LF, the last one included.
std::string ProfileFileBytes(const std::u16string& text)
{
    std::string bytes;
    bytes.reserve(2 + 2 * (text.size() + 64));
    const auto put = [&bytes](char16_t unit) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    };
    put(0xFEFF);
    for (const char16_t unit : text) {
        if (unit == u'\n')
            put(u'\r');
        put(unit);
    }
    put(u'\r');
    put(u'\n');
    return bytes;
}

// Overwrites a buffer that held a password before it is released.
void Wipe(std::string& secret)
{
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

}  // namespace

std::u16string ClientParameters(const std::u16string& profilePath, int resolutionRow)
{
    std::u16string parameters = u"\"" + profilePath + u"\" /admin";
    if (resolutionRow >= 1 && resolutionRow <= 4) {
        parameters += u' ';
        parameters += ResolutionTable[resolutionRow].Switches;
    }
    return parameters;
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

}  // namespace

bool PrepareProcessStart(const std::u16string& program, const std::u16string& parameters,
                         const std::u16string& workingDir, ProcessStart& start)
{
    start.Program = Trimmed(program);
    const std::u16string arguments = Trimmed(parameters);
    start.Directory = Trimmed(workingDir);
    if (start.Program.empty())
        return false;
    start.CommandLine =
        arguments.empty() ? start.Program : u"\"" + start.Program + u"\" " + arguments;
    if (start.Directory.empty())
        start.Directory = FolderOfPath(start.Program);
    return true;
}

std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine)
{
    std::vector<std::u16string> arguments;
    const std::size_t size = commandLine.size();
    const auto at = [&](std::size_t i) { return i < size ? commandLine[i] : u'\0'; };
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };

    // The program name: quotes switch grouping on and off, and end nothing.
    std::size_t i = 0;
    std::u16string argument;
    bool inQuotes = false;
    for (; i < size && (inQuotes || !blank(at(i))); ++i) {
        if (at(i) == u'"')
            inQuotes = !inQuotes;
        else
            argument += at(i);
    }
    if (size == 0)
        return arguments;
    arguments.push_back(argument);

    inQuotes = false;
    for (;;) {
        while (blank(at(i)))
            ++i;
        if (i >= size)
            break;
        argument.clear();
        for (;;) {
            bool literal = true;
            std::size_t backslashes = 0;
            while (at(i) == u'\\') {
                ++i;
                ++backslashes;
            }
            if (at(i) == u'"') {
                if (backslashes % 2 == 0) {
                    if (inQuotes && at(i + 1) == u'"') {
                        ++i;  // "" inside quotes: one literal quote
                    } else {
                        literal = false;
                        inQuotes = !inQuotes;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, u'\\');
            if (i >= size || (!inQuotes && blank(at(i))))
                break;
            if (literal)
                argument += at(i);
            ++i;
        }
        arguments.push_back(argument);
    }
    return arguments;
}

void ConnectHost(const std::u16string& address, const std::u16string& port,
                 const std::u16string& account, const std::u16string& password,
                 const std::u16string& resolutionIndex)
{
    const std::u16string profilePath = AppPath + u"temprdp.rdp";
    bool written = false;
    try {
        written = WritePrivateFile(
            profilePath,
            ProfileFileBytes(BuildRdpProfile(address, port, account, password, resolutionIndex)));
    } catch (...) {
        written = false;  // building or encoding failed (out of memory): reported below
    }

    if (!written) {
        CurrentUserInterface().ShowMessage(u"保存临时RDP配置失败");
    } else {
        const int row = ResolutionRow(resolutionIndex);
        const std::u16string parameters =
            ClientParameters(profilePath, row) + ClientExtraParameters(row);
        if (ClientReadsPasswordFromInput()) {
            // One line on the client's standard input: the UTF-8 password and LF (a CR would
            // become part of the password).
            std::string input = Utf16ToUtf8(password);
            input += '\n';
            RunProcess(ClientProgram, parameters, u"", 1, 1, nullptr, &input);
            Wipe(input);
        } else {
            RunProcess(ClientProgram, parameters, u"", 1, 1, nullptr);
        }
        WaitPumping(3000);
    }
    RemoveFile(profilePath);
}

void WaitPumping(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    UserInterface& ui = CurrentUserInterface();
    // Differences of the 32-bit tick count are taken modulo 2^32, so the deadline holds
    // across the counter's wrap-around.
    const std::uint32_t deadline = Ticks() + static_cast<std::uint32_t>(milliseconds);
    std::int32_t left = milliseconds;
    while (left > 0) {
        if (!ui.WaitForMessages(static_cast<std::uint32_t>(left)))
            break;
        ui.ProcessPendingMessages();
        left = static_cast<std::int32_t>(deadline - Ticks());
    }
}

void SetTickSource(TickSource ticks)
{
    Ticks = ticks ? std::move(ticks) : TickSource(SystemTickCount);
}
