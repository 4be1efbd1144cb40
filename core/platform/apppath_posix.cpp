#include "apppath.h"

#include <vector>

#include <unistd.h>

#include "filesystem.h"

std::size_t LastPathSeparator(const std::u16string& path)
{
    return path.find_last_of(u'/');
}

std::u16string ExecutablePath()
{
    // The link's length is not known beforehand: grow the buffer until the whole path fits.
    for (std::size_t size = 512; size <= 65536; size *= 2) {
        std::vector<char> buffer(size);
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::u16string();
        if (static_cast<std::size_t>(length) < buffer.size())
            return PathFromNative(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    }
    return std::u16string();
}
