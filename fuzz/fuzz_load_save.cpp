// Any bytes as "rdp.dat", taken through the start-up path (decode, split, protect plain
// passwords) and saved; the saved bytes must load as the very lines saved, and save again as
// the same bytes. A second save that differs would mean the catalogue drifts with every change
// the user makes; a saved file that cannot be loaded would stop the next start.
//
// A file without a mark is written back in the reading that took it, or line by line in the
// readings that took each line (UTF-8 and the ANSI or legacy code page), the lines no reading
// took byte for byte: what is read and saved unchanged must come back byte for byte, line
// breaks aside, and be read the same way again. With one host added, every old line must be
// there byte for byte. Some code pages have two byte forms of one character (932: the
// NEC-selected and the IBM extensions; 950, and the composed characters of 1255 and 1258);
// where such a file is read whole, the character comes back in the code page's own form, as
// it does on Windows.
//
// Then two running copies start on the same bytes and each adds a line: the second's save
// must keep the first's catalogue whole and add its own line after it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The code pages with two byte forms of some characters, which come back in the code page's
// own form (see above).
bool OneFormEach(unsigned codePage)
{
    return codePage != 932 && codePage != 950 && codePage != 1255 && codePage != 1258;
}

// The code page a file read in `encoding` is held in.
unsigned HeldIn(TextEncoding encoding)
{
    return encoding == TextEncoding::Legacy ? LegacyCodePage()
           : encoding == TextEncoding::Ansi ? AnsiCodePage()
                                            : 65001;
}

// The lines of a byte text by the file's rule (CR LF, lone CR, lone LF; a final break starts
// no line), as bytes.
std::vector<std::string_view> ByteLines(std::string_view bytes)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        lines.push_back(bytes.substr(start, end - start));
        if (end == bytes.size())
            break;
        start = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// A file without a mark, read and saved unchanged, comes back byte for byte (line breaks
// aside), whether one reading took every byte or its lines were read one by one, some in
// another encoding or with bytes held as escapes; a file UTF-8 takes whole where the ANSI code
// page is UTF-8 gets the UTF-8 mark in front, as it always did.
void CheckMarklessRoundTrip(std::string_view bytes)
{
    TextLines read;
    fuzz::LoadThroughFile(bytes, read);  // no mark: never refused
    TextLines written = read;
    const std::string saved = EncodeTextLines(written);
    const bool marked = read.Encoding == TextEncoding::Ansi && AnsiCodePage() == 65001;
    FUZZ_CHECK(written.Encoding == read.Encoding);
    if (OneFormEach(HeldIn(read.Encoding)) && BreaksAsSaved(bytes)) {
        if (saved != (marked ? "\xEF\xBB\xBF" : "") + std::string(bytes)) {
            std::fprintf(stderr, "a file read and saved comes back changed (encoding %d)\n", static_cast<int>(read.Encoding));
            std::abort();
        }
    }
    TextLines again;
    fuzz::LoadThroughFile(saved, again);
    FUZZ_CHECK(again.Encoding == (marked ? TextEncoding::Utf8 : read.Encoding));
    FUZZ_CHECK(again.Lines == read.Lines);
}

// Any file the start-up takes, with one host added and saved: every line of the old file is
// in the new one with every byte in its place, save the lines whose plain password the
// start-up protected, also where the lines are in two encodings (UTF-8 with lines of the
// legacy code page, or the other way round). (UTF-16 files are units, not bytes: their round
// trip is checked below.)
void CheckOneAddKeepsEveryByte(std::string_view bytes)
{
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
        return;
    TextLines read;
    try {
        fuzz::LoadThroughFile(bytes, read);
    } catch (const HostFileError&) {
        return;
    }
    std::vector<std::pair<std::size_t, std::u16string>> rewritten;
    ProtectLoadedPasswords(read, &rewritten);
    const std::u16string added = u"added|10.0.0.9|3389|admin||0";
    read.Lines.push_back(added);
    const TextEncoding before = read.Encoding;
    const auto keptBefore = read.OtherEncodingLines;
    const std::string saved = EncodeTextLines(read);
    // Whether a line kept as its bytes of the other reading, and still there, is no longer.
    bool keptNoLonger = false;
    for (const auto& kept : keptBefore)
        keptNoLonger = keptNoLonger || (read.OtherEncodingLines.count(kept.first) == 0 &&
                                        std::find(read.Lines.begin(), read.Lines.end(), kept.first) != read.Lines.end());
    const std::string_view mark = "\xEF\xBB\xBF";
    const std::string_view oldBody = bytes.substr(0, 3) == mark ? bytes.substr(3) : bytes;
    const bool savedMarked = std::string_view(saved).substr(0, 3) == mark;
    if (read.Encoding != before || keptNoLonger) {
        // Written in UTF-8 (with a mark, or without one and the lines of the other reading in
        // UTF-8 too) because the protected passwords left a line the file's encoding cannot
        // hold, or text that would be read back otherwise: a password that loses its high bytes
        // can turn which reading ranks first (see EncodeTextLines). The characters stay, the
        // bytes may not.
        FUZZ_CHECK(!rewritten.empty());
        return;
    }
    if (!OneFormEach(HeldIn(read.Encoding)))
        return;
    const std::vector<std::string_view> old = ByteLines(oldBody);
    const std::vector<std::string_view> after = ByteLines(std::string_view(saved).substr(savedMarked ? 3 : 0));
    FUZZ_CHECK(after.size() == old.size() + 1);
    auto next = rewritten.begin();
    for (std::size_t line = 0; line < old.size(); ++line) {
        if (next != rewritten.end() && next->first == line) {
            ++next;
            continue;
        }
        if (after[line] != old[line]) {
            std::fprintf(stderr, "line %zu lost bytes at a save (encoding %d)\n", line, static_cast<int>(read.Encoding));
            std::abort();
        }
    }
    FUZZ_CHECK(after.back() == "added|10.0.0.9|3389|admin||0");
}

bool HoldsEscapes(const TextLines& text)
{
    for (const std::u16string& line : text.Lines)
        for (std::size_t i = 0; i < line.size(); ++i)
            if (IsEscapedByteAt(line, i))
                return true;
    return false;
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
    Catalogue first(path), second(path);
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
    CheckOneAddKeepsEveryByte(bytes);

    TextLines first;
    try {
        first = Load(bytes);
    } catch (const HostFileError&) {
        return 0;  // refused at start-up; the file is left alone
    }
    const bool escapes = HoldsEscapes(first);
    const std::string firstSave = EncodeTextLines(first);

    TextLines second;
    try {
        second = Load(firstSave);
    } catch (const HostFileError& error) {
        std::fprintf(stderr, "a saved file cannot be loaded again: %s\n", error.what());
        std::abort();
    }
    // What a save writes is read back as the lines it wrote and written again as the same
    // bytes: the catalogue does not drift with the user's changes.
    if (second.Lines != first.Lines) {
        // Bytes no reading took, in a file no form reads back exactly (see EncodeTextLines):
        // every byte is kept. Such a file can take another form at the next save or two (the
        // lines around the bytes read in the other reading), and then stays as it is.
        FUZZ_CHECK(escapes);
        TextLines settled = std::move(second);
        for (int save = 0;; ++save) {
            TextLines next = Load(EncodeTextLines(settled));
            if (next.Lines == settled.Lines)
                break;
            FUZZ_CHECK(save < 3);
            settled = std::move(next);
        }
        return 0;
    }
    const std::string secondSave = EncodeTextLines(second);
    if (secondSave != firstSave) {
        // Lines all UTF-8 once their plain passwords are protected (the lines of the other
        // encoding among them), or all ASCII: where the ANSI code page is UTF-8 the next start
        // reads them as its reading, which is written with the UTF-8 mark, as it always was.
        FUZZ_CHECK(AnsiCodePage() == 65001 && secondSave == "\xEF\xBB\xBF" + firstSave);
        TextLines third = Load(secondSave);
        FUZZ_CHECK(third.Lines == first.Lines);
        FUZZ_CHECK(EncodeTextLines(third) == secondSave);
    }

    TwoCopies(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
