// Saves the catalogue over and over, for the test that kills it at random moments.
//   crash_saver FOLDER FIRST-FILE SECOND-FILE [--in-place]
// Starts the store on FOLDER (loading FOLDER/rdp.dat as the program does), loads the lines
// of the two other catalogues, writes "R" on standard output, then forever makes the
// catalogue the first, the second, the first... and saves, writing "S" after each save.
// With --in-place it writes the file directly instead (a naive writer, to show that the
// test notices torn files).
//   crash_saver --known-hosts
// Remembers one server certificate after another in FreeRDP 2's store (under
// $XDG_CONFIG_HOME/freerdp), writing "R" first and "S" after each.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "freerdp.h"
#include "pub.h"
#include "textfile.h"
#include "unicode.h"

namespace {

int RememberForever()
{
    if (::write(1, "R", 1) != 1)
        return 3;
    for (unsigned long save = 0;; ++save) {
        ServerCertificate certificate;
        certificate.Host = Utf8ToUtf16("saved-" + std::to_string(save) + ".example");
        certificate.Port = u"3389";
        certificate.Subject = u"CN = saved";
        certificate.Issuer = u"CN = saved";
        certificate.Fingerprint = std::u16string(95, u'a');
        if (!RememberCertificate(FreeRdpClient{"xfreerdp", 2}, certificate, "")) {
            std::fprintf(stderr, "not remembered\n");
            return 1;
        }
        if (::write(1, "S", 1) != 1)
            return 3;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--known-hosts") == 0)
        return RememberForever();
    if (argc < 4) {
        std::fprintf(stderr, "usage: crash_saver FOLDER FIRST-FILE SECOND-FILE [--in-place]\n");
        return 2;
    }
    const bool inPlace = argc > 4 && std::strcmp(argv[4], "--in-place") == 0;
    try {
        std::string folder = argv[1];
        if (folder.back() != '/')
            folder += '/';
        StoreStartupIn(Utf8ToUtf16(folder));
        TextLines catalogues[2];
        for (int i = 0; i < 2; ++i) {
            if (!LoadTextLines(Utf8ToUtf16(argv[2 + i]), catalogues[i]))
                throw HostFileError("EFOpenError", std::string("no file ") + argv[2 + i]);
        }
        const std::string hostFile = folder + "rdp.dat";
        if (::write(1, "R", 1) != 1)
            return 3;
        for (unsigned long save = 0;; ++save) {
            HostLines->Lines = catalogues[save % 2].Lines;
            if (inPlace) {
                std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
                out << EncodeTextLines(HostLines->Lines, HostLines->Encoding);
            } else {
                SaveHostLines();
            }
            if (::write(1, "S", 1) != 1)
                return 3;
        }
    } catch (const HostFileError& error) {
        std::fprintf(stderr, "%s: %s\n", error.kind().c_str(), error.what());
        return 1;
    }
}
