// Loading and saving the host catalogue, measured against the floor of doing the same I/O
// plainly. Prints a table; it checks nothing.
//
//   bench_catalogue [folder]
//
// For catalogues of 1,000, 10,000 and 100,000 hosts whose passwords are already protected:
//   read+split  reading the file's bytes and cutting them at CR LF into std::strings
//   load        the store's start-up: read, decode, split into lines, protection check
//   write       writing the same bytes to a new file (fopen/fwrite/fclose)
//   write+sync  the same followed by fsync, i.e. what it takes for the bytes to be on disk
//   save        SaveHostLines: encode, temporary file, fsync, rename, fsync of the folder
// and, for two running copies on one catalogue of 10,000 hosts, what a command's save costs
// with its look at the file first: a stat when nobody else wrote it, a read and the change
// made to what it holds when the other copy did.
// Each figure is the median of several runs, in milliseconds. The key used for the
// protected forms is made in a temporary folder, never in the user's own.
//
// The allocator is told to keep freed memory (no mmap for large blocks, no trimming): in a
// virtual machine a page fault on fresh memory is dear, and whether a run meets fresh or
// recycled pages otherwise depends on glibc's sliding mmap threshold more than on the work
// measured. Both the floor and the store run under the same setting.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <malloc.h>
#include <unistd.h>
#endif

#include "RdpCrypt.h"
#include "pub.h"
#include "unicode.h"

namespace fs = std::filesystem;

namespace {

struct Figure {
    double Wall = 0;  // elapsed milliseconds
    double Cpu = 0;   // milliseconds of this process's CPU time (user and system)
};

double CpuMilliseconds()
{
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Medians over `runs` runs, each after `prepare` (not measured). The machine may be shared:
// the CPU time is the steadier figure for work that does not wait for the disk.
Figure Measure(const std::function<void()>& work, int runs, const std::function<void()>& prepare = {})
{
    std::vector<double> walls, cpus;
    for (int run = 0; run < runs; ++run) {
        if (prepare)
            prepare();
        const double cpuStart = CpuMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        cpus.push_back(CpuMilliseconds() - cpuStart);
        walls.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return Figure{walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

std::string ReadPlain(const fs::path& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file)
        return bytes;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

// Cuts at the encoding's CR LF, every line ending with one as the store writes them.
std::vector<std::string> SplitPlain(const std::string& bytes, bool utf16)
{
    const std::string breakBytes = utf16 ? std::string("\r\0\n\0", 4) : std::string("\r\n");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = bytes.find(breakBytes, start);
        while (utf16 && end != std::string::npos && (end - start) % 2 != 0)
            end = bytes.find(breakBytes, end + 1);
        if (end == std::string::npos)
            break;
        lines.emplace_back(bytes, start, end - start);
        start = end + breakBytes.size();
    }
    return lines;
}

void WritePlain(const fs::path& path, const std::string& bytes, bool sync)
{
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
#ifndef _WIN32
    if (sync)
        (void)::fsync(::fileno(file));
#else
    (void)sync;
#endif
    std::fclose(file);
}

std::u16string Text(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// A catalogue of `hosts` lines with protected passwords, some names in Chinese.
std::vector<std::u16string> MakeCatalogue(std::size_t hosts)
{
    std::vector<std::u16string> lines;
    lines.reserve(hosts);
    for (std::size_t i = 0; i < hosts; ++i) {
        const std::string number = std::to_string(i);
        std::u16string name = (i % 3 == 0 ? u"机房服务器-" : u"server-") + Text(number);
        lines.push_back(name + u"|10." + Text(std::to_string(i / 65536 % 256)) + u"." +
                        Text(std::to_string(i / 256 % 256)) + u"." + Text(std::to_string(i % 256)) +
                        u"|3389|Administrator|" + ProtectPassword(u"Passw0rd-" + Text(number)) + u"|" +
                        Text(std::to_string(i % 5)));
    }
    return lines;
}

void SetEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path folder = base / ("rdpbatch-bench-" + std::to_string(std::random_device()()));
    fs::create_directories(folder / "app");
    SetEnvironment("XDG_DATA_HOME", (folder / "key").string());
    const std::u16string appPath = Utf8ToUtf16((folder / "app" / "").u8string());
    const fs::path store = folder / "app" / "rdp.dat";

    std::printf("Catalogue load and save, median milliseconds (folder %s)\n\n", folder.string().c_str());
    std::printf("%-8s %7s %6s | %-17s %-17s %-11s | %7s %10s %7s %5s %6s\n", "", "", "", "read+split", "load", "load/floor",
                "write", "write+sync", "save", "save/", "save/");
    std::printf("%-8s %7s %6s | %8s %8s %8s %8s %5s %5s | %7s %10s %7s %5s %6s\n", "encoding", "hosts", "MiB", "wall",
                "cpu", "wall", "cpu", "wall", "cpu", "wall", "wall", "wall", "write", "w+sync");

    const struct {
        const char* Name;
        TextEncoding Encoding;
    } encodings[] = {{"UTF-8", TextEncoding::Utf8}, {"UTF-16LE", TextEncoding::Utf16LE}};

    for (std::size_t hosts : {1000u, 10000u, 100000u}) {
        const std::vector<std::u16string> catalogue = MakeCatalogue(hosts);
        const int runs = hosts >= 100000 ? 9 : 21;
        for (const auto& encoding : encodings) {
            TextLines text;
            text.Lines = catalogue;
            text.Encoding = encoding.Encoding;
            SaveTextLines(Utf8ToUtf16(store.u8string()), text);
            const std::string bytes = ReadPlain(store);

            std::size_t sink = 0;
            const Figure floorRead = Measure([&] { sink += SplitPlain(ReadPlain(store), encoding.Encoding == TextEncoding::Utf16LE).size(); }, runs);
            const Figure load = Measure(
                [&] {
                    StoreStartupIn(appPath);
                    sink += HostLines->Lines.size();
                },
                runs);
            // The store stays loaded for the saves.
            const Figure floorWrite = Measure([&] { WritePlain(folder / "plain.dat", bytes, false); }, runs);
            const Figure floorSync = Measure([&] { WritePlain(folder / "plain.dat", bytes, true); }, runs);
            const Figure save = Measure([&] { SaveHostLines(); }, runs);
            StoreShutdown();
            if (ReadPlain(store) != bytes || sink == 0)
                std::printf("warning: the saved catalogue differs from the loaded one\n");

            std::printf("%-8s %7zu %6.2f | %8.2f %8.2f %8.2f %8.2f %5.2f %5.2f | %7.2f %10.2f %7.2f %5.2f %6.2f\n",
                        encoding.Name, hosts, static_cast<double>(bytes.size()) / (1024.0 * 1024.0), floorRead.Wall,
                        floorRead.Cpu, load.Wall, load.Cpu, load.Wall / floorRead.Wall, load.Cpu / floorRead.Cpu,
                        floorWrite.Wall, floorSync.Wall, save.Wall, save.Wall / floorWrite.Wall,
                        save.Wall / floorSync.Wall);
        }
    }

    // Two running copies: this one (the store) and another (a Catalogue of its own), each
    // changing a line of its own by turns.
    {
        const std::size_t hosts = 10000;
        TextLines text;
        text.Lines = MakeCatalogue(hosts);
        text.Encoding = TextEncoding::Utf8;
        const std::u16string storePath = Utf8ToUtf16(store.u8string());
        SaveTextLines(storePath, text);
        StoreStartupIn(appPath);
        Catalogue other(storePath);
        TextLines otherLines;
        other.Load(otherLines);
        std::size_t sink = 0;
        // Modify of line `line`, to one text and back by turns, as a command makes it.
        const auto modify = [&](TextLines& lines, std::size_t line, int& turn) {
            const std::u16string now = text.Lines[line] + (turn++ % 2 ? u"" : u"-renamed");
            return HostLineChange{HostLineChange::Kind::Modify, line, lines.Lines[line], now};
        };
        int mine = 0, theirs = 0;
        HostLineChangeResult result;
        const Figure look = Measure([&] { sink += ReloadChangedHostLines(); }, 101);
        const Figure whole = Measure([&] { SaveHostLines(); }, 21);
        const Figure alone = Measure([&] { SaveHostLineChange(modify(*HostLines, hosts - 1, mine), result); }, 21);
        sink += result.Reloaded;
        const Figure afterOther = Measure(
            [&] {
                SaveHostLineChange(modify(*HostLines, hosts - 1, mine), result);
                sink += result.Reloaded;
            },
            21, [&] { other.SaveChange(otherLines, modify(otherLines, 0, theirs), result); });
        StoreShutdown();
        if (sink != 21)
            std::printf("warning: the other copy's saves were not all seen\n");
        std::printf("\nTwo running copies on one catalogue of %zu hosts (UTF-8), median ms (cpu):\n", hosts);
        std::printf("  look at a file nobody else wrote (window activated)  %8.3f (%.3f)\n", look.Wall, look.Cpu);
        std::printf("  SaveHostLines, the whole list without a look         %8.2f (%.2f)\n", whole.Wall, whole.Cpu);
        std::printf("  a command's save, nobody else wrote the file         %8.2f (%.2f)\n", alone.Wall, alone.Cpu);
        std::printf("  a command's save after the other copy saved          %8.2f (%.2f)\n", afterOther.Wall,
                    afterOther.Cpu);
    }

    // For comparison: the first start after passwords were typed into the file by hand, where
    // every one of them is protected at start-up.
    {
        const std::size_t hosts = 10000;
        TextLines text;
        text.Encoding = TextEncoding::Utf8;
        for (std::size_t i = 0; i < hosts; ++i)
            text.Lines.push_back(u"server-" + Text(std::to_string(i)) + u"|10.0.0.1|3389|Administrator|plain-" +
                                 Text(std::to_string(i)) + u"|0");
        // Start-up changes memory only, so every run meets the same plain file.
        SaveTextLines(Utf8ToUtf16(store.u8string()), text);
        const Figure load = Measure(
            [&] {
                StoreStartupIn(appPath);
                StoreShutdown();
            },
            5);
        std::printf("\nFirst start with %zu plain passwords, each protected at start-up: %.2f ms (cpu %.2f ms)\n",
                    hosts, load.Wall, load.Cpu);
    }

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
