// Any bytes as "rdp.dat", taken through the start-up path (decode, split, protect plain
// passwords) and saved; the saved bytes loaded and saved again must give the same bytes.
// A second save that differs would mean the catalogue drifts with every change the user
// makes; a saved file that cannot be loaded would stop the next start.
//
// A file without a byte-order mark that one reading takes whole (the ANSI code page, UTF-8,
// the legacy code page) is written back in that reading: what is read and saved unchanged
// must come back byte for byte, line breaks aside, and be read the same way again. Some code
// pages have two byte forms of one character (932: the NEC-selected and the IBM extensions;
// 950, and the composed characters of 1255 and 1258); there the character comes back in the
// code page's own form, as it does on Windows.
//
// Then two running copies start on the same bytes and each adds a line: the second's save
// must keep the first's catalogue whole and add its own line after it.

#include <cstdlib>
#include <fstream>
#include <string>

#include "codepage.h"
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

bool IsAscii(std::string_view bytes)
{
    for (const char byte : bytes)
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    return true;
}

// Every line break is CR LF, the last line included: the form a save writes.
bool BreaksAsSaved(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            return false;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return false;
    }
    return bytes.empty() || bytes.back() == '\n';
}

// The reading of a file without a mark, when it took every byte.
void CheckMarklessRoundTrip(std::string_view bytes)
{
    TextLines read;
    fuzz::LoadThroughFile(bytes, read);  // no mark: never refused
    const bool whole = read.Encoding == TextEncoding::Utf8WithoutMark || read.Encoding == TextEncoding::Legacy ||
                       (read.Encoding == TextEncoding::Ansi && AnsiCodePage() != 65001 &&
                        [&] {
                            std::u16string text;
                            return AnsiToUtf16Strict(bytes, text);
                        }());
    if (!whole)
        return;
    const std::string saved = EncodeTextLines(read.Lines, read.Encoding);
    const unsigned codePage = read.Encoding == TextEncoding::Legacy ? LegacyCodePage()
                              : read.Encoding == TextEncoding::Ansi ? AnsiCodePage()
                                                                    : 65001;
    const bool oneFormEach = codePage != 932 && codePage != 950 && codePage != 1255 && codePage != 1258;
    if (oneFormEach && BreaksAsSaved(bytes)) {
        if (saved != bytes) {
            std::fprintf(stderr, "a file read whole comes back changed (encoding %d)\n", static_cast<int>(read.Encoding));
            std::abort();
        }
    }
    TextLines again;
    fuzz::LoadThroughFile(saved, again);
    FUZZ_CHECK(again.Encoding == read.Encoding);
    FUZZ_CHECK(again.Lines == read.Lines);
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
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool marked = bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.substr(0, 2) == "\xFF\xFE" ||
                        bytes.substr(0, 2) == "\xFE\xFF";
    if (!marked)
        CheckMarklessRoundTrip(bytes);

    TextLines first;
    try {
        first = Load(bytes);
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
    if (secondSave != firstSave) {
        // A file in the legacy code page or in UTF-8 without a mark whose only other
        // characters stood in plain passwords is ASCII once they are protected: read again,
        // the ANSI code page takes it, whose form it keeps from then on (under 65001 with
        // the UTF-8 mark).
        FUZZ_CHECK(first.Encoding == TextEncoding::Legacy || first.Encoding == TextEncoding::Utf8WithoutMark);
        FUZZ_CHECK(second.Encoding == TextEncoding::Ansi);
        FUZZ_CHECK(IsAscii(firstSave));
        const TextLines third = Load(secondSave);
        FUZZ_CHECK(EncodeTextLines(third.Lines, third.Encoding) == secondSave);
        return 0;
    }
    FUZZ_CHECK(secondSave == firstSave);

    TwoCopies(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
