#pragma once
// Reading and writing the host file's text: byte-order marks, the legacy code page and
// line breaks.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem.h"

enum class TextEncoding {
    None,             // nothing was loaded; written like Ansi
    Ansi,             // the system's legacy code page, no byte-order mark
    Utf8,             // EF BB BF
    Utf16LE,          // FF FE
    Utf16BE,          // FE FF
    Utf8WithoutMark,  // UTF-8 from a file without a mark whose lines are mostly UTF-8, but
                      // which the ANSI code page does not read whole
    Legacy,           // the user's older code page (LegacyCodePage()), no mark
};

// A failure of the host file: the file failures of the platform (filesystem.h), one type, so
// that whoever catches one catches all. what() names the file and the system's reason; kind()
// is a short class name for the start-up error box ("EFOpenError", "EEncodingError", ...).
using HostFileError = FileError;

struct TextLines {
    std::vector<std::u16string> Lines;
    TextEncoding Encoding = TextEncoding::None;
    // A file without a mark whose lines are in two encodings (a line of an old GBK file
    // appended to a UTF-8 one), or with bytes no reading takes: for each text that a line read
    // in the other encoding (not Encoding's) or with byte escapes has, the bytes of every line
    // with that text, in file order, empty for one read in Encoding. The n-th line with such a
    // text is written back as the n-th bytes, so that a line no change touches keeps its
    // bytes; any other line is written in Encoding.
    std::map<std::u16string, std::vector<std::string>> OtherEncodingLines;
};

// Decodes a whole file's bytes. Throws HostFileError for a UTF-8 mark followed by invalid
// UTF-8 and for a UTF-16 mark followed by exactly one byte. Bytes without a mark that the
// ANSI code page reads whole are read in it (Ansi); else each line is read on its own, in the
// first of two readings that takes it: UTF-8 and the code page (the ANSI one, or the legacy
// one where the ANSI code page is UTF-8), UTF-8 first where it takes most of the lines that
// hold a byte above 0x7F (Utf8WithoutMark), else the code page (Ansi or Legacy). A line that
// neither takes is read in the one that leaves fewer of its bytes untaken, each of them held
// as its escape (EscapedByte, unicode.h).
std::u16string DecodeText(std::string_view bytes, TextEncoding& encoding);
// Breaks at CR LF, lone CR and lone LF; a final break starts no line.
std::vector<std::u16string> SplitTextLines(std::u16string_view text);
// What a save writes for `text`: every line followed by CR LF, in its encoding with its
// byte-order mark (None and Ansi: the ANSI code page, with EF BB BF when that code page is
// 65001; Utf8WithoutMark and Legacy: no mark), the lines of OtherEncodingLines as their bytes.
// A byte escape is written as its byte, in every encoding but UTF-16 and UTF-8 with a mark
// (where it is U+FFFD: bytes that are not UTF-8 after the mark would stop the next start).
// Where the encoding cannot hold a character of a line, or the bytes would be read back as
// other lines, the file is written in UTF-8 with the mark instead (without it where a line
// holds a byte escape), and `text` takes that form: Encoding Utf8 (or Utf8WithoutMark), no
// OtherEncodingLines. So no character is ever written as a look-alike or as "?".
std::string EncodeTextLines(TextLines& text);
// The same for lines of one encoding.
std::string EncodeTextLines(const std::vector<std::u16string>& lines, TextEncoding encoding);

// Whole-file operations; both throw HostFileError naming `path` and the reason.
// LoadTextLines returns false (and leaves `into` alone) when `path` is not an existing file
// (absent, a directory, or a link whose target is missing).
bool LoadTextLines(const std::u16string& path, TextLines& into);
// Replaces the file in one step: the old content stays whole when anything fails. `text`
// takes the form written (see EncodeTextLines).
void SaveTextLines(const std::u16string& path, TextLines& text);
