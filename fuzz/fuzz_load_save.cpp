// Any bytes as "rdp.dat", taken through the start-up path (decode, split, protect plain
// passwords) and saved; the saved bytes loaded and saved again must give the same bytes.
// A second save that differs would mean the catalogue drifts with every change the user
// makes; a saved file that cannot be loaded would stop the next start.
// Then two running copies start on the same bytes and each adds a line: the second's save
// must keep the first's catalogue whole and add its own line after it.

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzzsupport.h"
#include "pub.h"
#include "textfile.h"
#include "unicode.h"

namespace {

// The program's start-up load: the file read and cut into lines, plain passwords protected.
TextLines Load(std::string_view bytes)
{
    TextLines text;
    fuzz::LoadThroughFile(bytes, text);
    ProtectLoadedPasswords(text);
    return text;
}

// A catalogue file of the run's own, on a memory file system where there is one: every input
// is saved four times.
const std::string& TwoCopiesFile()
{
    static const std::string file = [] {
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/rdpbatch-fuzz-XXXXXX"
                                                                       : "/tmp/rdpbatch-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        static const std::string folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return folder + "/rdp.dat";
    }();
    return file;
}

TextLines Decoded(const std::u16string& path)
{
    TextLines text;
    LoadTextLines(path, text);
    return text;
}

void TwoCopies(std::string_view bytes)
{
    const std::u16string path = Utf8ToUtf16(TwoCopiesFile());
    std::ofstream(TwoCopiesFile(), std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    HostFile first(path), second(path);
    TextLines firstLines, secondLines;
    first.Load(firstLines);
    second.Load(secondLines);
    const std::u16string mine = u"added by the first copy", theirs = u"added by the second copy";
    HostLineChangeResult result;
    first.SaveChange(firstLines, {HostLineChange::Kind::Add, 0, {}, mine}, result);
    FUZZ_CHECK(!result.Reloaded);
    TextLines expected = Decoded(path);
    expected.Lines.push_back(theirs);
    second.SaveChange(secondLines, {HostLineChange::Kind::Add, 0, {}, theirs}, result);
    FUZZ_CHECK(result.Reloaded);
    FUZZ_CHECK(Decoded(path).Lines == expected.Lines);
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

    TwoCopies(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
