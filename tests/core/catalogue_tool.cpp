// The store as the program starts it, in a given folder, for a catalogue that the two editions
// change in turn (built for both; run by catalogue_migration_test.sh). Under Wine the folder is
// a Windows path (Z:\...).
//   catalogue_tool make FOLDER   a new catalogue of two hosts with Chinese names and accounts
//   catalogue_tool add FOLDER    one more such host
//   catalogue_tool show FOLDER   "name|account" of every host (UTF-8), one a line
// Each prints "loaded=<lines>" first.

#include <cstdio>
#include <string>

#include "hostentry.h"
#include "pub.h"
#include "unicode.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string command = argv[1];
    try {
        StoreStartupIn(Utf8ToUtf16(argv[2]));
        std::printf("loaded=%zu\n", HostLines->Lines.size());
        if (command == "make") {
            HostLines->Lines.push_back(ComposeHostLine({u"服务器甲", u"10.0.0.1", u"3389", u"管理员", u"口令一", u"0"}));
            HostLines->Lines.push_back(ComposeHostLine({u"主机乙", u"10.0.0.2", u"3390", u"用户乙", u"pw2", u"1"}));
            SaveHostLines();
        } else if (command == "add") {
            HostLines->Lines.push_back(ComposeHostLine({u"新主机", u"10.0.0.3", u"3389", u"新用户", u"pw3", u"0"}));
            SaveHostLines();
        } else if (command == "show") {
            for (const std::u16string& line : HostLines->Lines) {
                const HostEntry entry = EntryFromPieces(SplitHostLine(line));
                std::printf("%s|%s\n", Utf16ToUtf8(entry.Name).c_str(), Utf16ToUtf8(entry.Account).c_str());
            }
        } else {
            return 2;
        }
    } catch (const HostFileError& error) {
        std::printf("failed: %s\n", error.what());
        return 1;
    }
    StoreShutdown();
    return 0;
}
