#include "apppath.h"

std::u16string FolderOfPath(const std::u16string& path)
{
#ifdef _WIN32
    // A drive-relative path such as "C:rdpbatch.exe" has its folder before the colon.
    const char16_t separators[] = u"\\/:";
#else
    const char16_t separators[] = u"/";  // "\" and ":" are ordinary characters in a name here
#endif
    const std::size_t cut = path.find_last_of(separators);
    if (cut == std::u16string::npos)
        return std::u16string();
    return path.substr(0, cut + 1);
}
