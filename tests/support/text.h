#pragma once
// Texts as the tests handle them: UTF-8 and UTF-16 both ways, a path as the core takes it,
// UTF-16 as the bytes a file holds, and bytes cut into their parts.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

std::u16string U16(const std::string& utf8);
// The path as the core takes it (also a wide string, on Windows).
std::u16string U16(const std::filesystem::path& path);
std::string U8(const std::u16string& text);

// The text's UTF-16 code units as bytes, without a byte-order mark.
std::string Utf16Bytes(const std::u16string& text, bool bigEndian = false);

// The parts of `bytes` that each end with `separator`: the arguments in /proc/<pid>/cmdline
// ('\0'), the lines of a file ('\n'). What follows the last separator is left out.
std::vector<std::string> SplitAt(const std::string& bytes, char separator);

// A connection profile's bytes decoded into its lines. `wellFormed`: UTF-16LE after its
// byte-order mark, every line (the last included) ended by CR LF and holding no other break.
std::vector<std::u16string> ProfileLines(const std::string& bytes, bool& wellFormed);
// A profile file's text as the program holds it: its lines joined by LF (a file without a CR LF
// after its last line included).
std::u16string ProfileText(const std::string& bytes);
// The bytes the program writes for a profile text (LF between lines): the byte-order mark, then
// UTF-16LE with CR LF after every line, the last one included.
std::string ProfileBytes(const std::u16string& text);

}  // namespace testsupport
