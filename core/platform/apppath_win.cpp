#include "apppath.h"

#include <windows.h>

std::size_t LastPathSeparator(const std::u16string& path)
{
    return path.find_last_of(u"\\/:");
}

std::u16string ExecutablePath()
{
    // The classic MAX_PATH buffer plus one: a longer path comes back cut at 260 characters.
    wchar_t buffer[261] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 261);
    if (length == 0)
        return {};
    std::u16string path(reinterpret_cast<const char16_t*>(buffer));
    if (path.size() > 260)
        path.resize(260);
    return path;
}
