// Starts the store as the program does, in the folder of this executable, adds one host and
// saves: what a user's first change does. Prints the folder's bytes as the store holds it,
// the folder as text (UTF-8), the number of lines loaded and the outcome of the save. Run by the code page tests from a
// folder with a name in the locale's encoding.

#include <cstdio>
#include <string>

#include "filesystem.h"
#include "pub.h"
#include "unicode.h"

int main()
{
    try {
        StoreStartup();
    } catch (const HostFileError& error) {
        std::printf("start failed: %s\n", error.what());
        return 1;
    }
    std::string folder;
    if (!PathToNative(AppPath, folder))
        folder = "(not convertible)";
    std::printf("folder=%s\nshown=%s\nloaded=%zu\n", folder.c_str(), Utf16ToUtf8(AppPath).c_str(),
                HostLines->Lines.size());
    HostLines->Lines.push_back(u"added|10.0.0.9|3389|admin||0");
    try {
        SaveHostLines();
        std::printf("saved\n");
    } catch (const HostFileError& error) {
        std::printf("save failed: %s\n", error.what());
    }
    StoreShutdown();
    return 0;
}
