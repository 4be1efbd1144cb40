// Any bytes as "rdp.dat", taken through the start-up path (decode, split, protect plain
// passwords) and saved; the saved bytes loaded and saved again must give the same bytes.
// A second save that differs would mean the catalogue drifts with every change the user
// makes; a saved file that cannot be loaded would stop the next start.

#include <string>

#include "fuzzsupport.h"
#include "pub.h"
#include "textfile.h"

namespace {

// The program's start-up load: the file read and cut into lines, plain passwords protected.
TextLines Load(std::string_view bytes)
{
    TextLines text;
    fuzz::LoadThroughFile(bytes, text);
    ProtectLoadedPasswords(text);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateKeyFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TextLines first;
    try {
        first = Load(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const HostFileError&) {
        return 0;  // refused at start-up; the file is left alone
    }
    const std::string firstSave = EncodeTextLines(first.Lines, first.Encoding);

    TextLines second;
    try {
        second = Load(firstSave);
    } catch (const HostFileError& error) {
        std::fprintf(stderr, "a saved file cannot be loaded again: %s\n", error.what());
        std::abort();
    }
    const std::string secondSave = EncodeTextLines(second.Lines, second.Encoding);
    FUZZ_CHECK(secondSave == firstSave);
    return 0;
}
