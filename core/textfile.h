#pragma once
// Reading and writing the host file's text: byte-order marks, the legacy code page and
// line breaks.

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
    Utf8WithoutMark,  // UTF-8 from a file without a mark that the ANSI code page cannot read,
                      // or that no reading takes whole where the ANSI code page is UTF-8
    Legacy,           // the user's older code page (LegacyCodePage()), no mark
};

// A failure of the host file: the file failures of the platform (filesystem.h), one type, so
// that whoever catches one catches all. what() names the file and the system's reason; kind()
// is a short class name for the start-up error box ("EFOpenError", "EEncodingError", ...).
using HostFileError = FileError;

struct TextLines {
    std::vector<std::u16string> Lines;
    TextEncoding Encoding = TextEncoding::None;
};

// Decodes a whole file's bytes. Throws HostFileError for a UTF-8 mark followed by invalid
// UTF-8 and for a UTF-16 mark followed by exactly one byte. Bytes without a mark are read in
// the first of these that reads every one of them: the ANSI code page (Ansi), UTF-8
// (Utf8WithoutMark), the legacy code page (Legacy); else in the ANSI code page with every
// byte it cannot take held as its escape (EscapedByte, unicode.h): Utf8WithoutMark where the
// ANSI code page is UTF-8, else Ansi.
std::u16string DecodeText(std::string_view bytes, TextEncoding& encoding);
// Breaks at CR LF, lone CR and lone LF; a final break starts no line.
std::vector<std::u16string> SplitTextLines(std::u16string_view text);
// Every line followed by CR LF, in `encoding` with its byte-order mark (None and Ansi: the
// ANSI code page, with EF BB BF when that code page is 65001; Utf8WithoutMark and Legacy:
// no mark, unless the ANSI code page would read those bytes as other characters: then UTF-8
// with EF BB BF). A byte escape is written as its byte, in every encoding but UTF-16.
std::string EncodeTextLines(const std::vector<std::u16string>& lines, TextEncoding encoding);

// Whole-file operations; both throw HostFileError naming `path` and the reason.
// LoadTextLines returns false (and leaves `into` alone) when `path` is not an existing file
// (absent, a directory, or a link whose target is missing).
bool LoadTextLines(const std::u16string& path, TextLines& into);
// Replaces the file in one step: the old content stays whole when anything fails.
void SaveTextLines(const std::u16string& path, const TextLines& text);
