#include "apppath.h"

#include <windows.h>

std::size_t LastPathSeparator(const std::u16string& path)
{
    return path.find_last_of(u"\\/:");
}

std::u16string ExecutablePath()
{
    // A path that does not fit comes back cut, with the buffer's size as its length: the
    // buffer grows until the whole path fits (a program folder may be deeper than MAX_PATH).
    std::u16string path(MAX_PATH + 1, u'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<LPWSTR>(path.data()),
                                                static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // No path on Windows is longer than 32767 characters.
        if (path.size() > 32768)
            return {};
        path.resize(path.size() * 2);
    }
}
