#pragma once
// Shared pieces of the fuzz targets: turning input bytes into texts, a private key folder so
// that password protection works without touching the real user's key, and a check that
// aborts (so libFuzzer keeps the input) with a readable reason.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "textfile.h"
#include "unicode.h"

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzz {

// Every two bytes one UTF-16 code unit, low byte first; a last odd byte is dropped. Reaches
// texts no UTF-8 file can hold (lone surrogates, U+0000).
inline std::u16string Utf16FromPairs(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    text.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

// Every byte one code unit (Latin-1): keeps hex texts as short inputs the mutator can edit.
inline std::u16string Utf16FromBytes(const std::uint8_t* data, std::size_t size)
{
    return std::u16string(data, data + size);
}

// Points the per-user key folder (and HOME, in case anything falls back to it) at a fresh
// temporary folder for this run, removed again at exit.
inline void UsePrivateKeyFolder()
{
    static std::string folder;
    if (!folder.empty())
        return;
    char pattern[] = "/tmp/rdpbatch-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::abort();
    }
    folder = pattern;
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

// Loads `bytes` through the program's own file path (LoadTextLines), from an in-memory file
// reached by its /proc/self/fd name: the load the program really does at start-up, which
// cuts the bytes into lines before decoding them, without a disk file per input.
inline void LoadThroughFile(std::string_view bytes, TextLines& into)
{
    static const int fd = [] {
        const int made = memfd_create("rdp.dat", MFD_CLOEXEC);
        if (made < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return made;
    }();
    static const std::u16string path = Utf8ToUtf16("/proc/self/fd/" + std::to_string(fd));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::perror("memfd write");
        std::abort();
    }
    if (!LoadTextLines(path, into)) {
        std::fprintf(stderr, "the in-memory file was not found\n");
        std::abort();
    }
}

inline bool IsHexText(std::u16string_view text)
{
    for (char16_t c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

}  // namespace fuzz
