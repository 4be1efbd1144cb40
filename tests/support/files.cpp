/*
 * Gives tests temporary folders that vanish with their object, and small helpers to write, read,
 * inspect and list files. A folder's constructor claims a new random name and its destructor
 * removes the whole tree. The listings return sorted names, so tests can compare them directly,
 * while writing throws on failure so that a broken setup does not pass unnoticed.
 */
#include "files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "unicode.h"

namespace testsupport {

TempFolder::TempFolder(const fs::path& stem, const fs::path& parent)
{
    // The clock as well: some random_device implementations give the same numbers in every
    // process, and tests run in parallel.
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = parent / stem;
        candidate += "-" + std::to_string(random() % 1000000000000ULL);
        std::error_code error;
        // False without an error when the name already exists, so a folder made by another process
        // is never shared; the loop then tries another number.
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder below " + parent.string());
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // A test may have left a folder read-only or unreadable: everything is opened up first,
    // each folder before it is entered.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    // Removes symbolic links themselves, not their targets; the error code keeps the destructor
    // from throwing.
    fs::remove_all(path_, ignored);
}

std::u16string TempFolder::WithSeparator() const
{
    // Appending an empty component ends the path with a separator.
    return Utf8ToUtf16((path_ / "").u8string());
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, just like an empty one.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, so that a failed flush of buffered bytes is noticed too.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void WriteBytes(const fs::path& path, const std::string& bytes, unsigned mode)
{
    WriteBytes(path, bytes);
    // Set after writing, so a mode without write permission, such as 0400, still gets its
    // contents.
    fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

bool Exists(const fs::path& path)
{
    std::error_code ignored;
    // The link itself is examined, so a dangling symbolic link counts as existing.
    return fs::exists(fs::symlink_status(path, ignored));
}

unsigned ModeOf(const fs::path& path)
{
    std::error_code ignored;
    // Follows links; for a missing path the result is perms::unknown (0xFFFF), not 0.
    return static_cast<unsigned>(fs::status(path, ignored).permissions());
}

fs::path DeepFolder(const fs::path& parent, std::size_t length)
{
    fs::path folder = parent;
    while (folder.native().size() < length) {
        // Names of 50 characters, the last one to the length. (Wine starts no program whose
        // short path runs through names much longer.)
        const std::size_t left = length - folder.native().size() - 1;
        // From 20 characters to 100: 79 are left after the separator, so 50 are taken, giving 71;
        // then the last 28 reach 100. Up to 60 go into one name, which avoids a tiny remainder.
        const std::size_t size = left > 50 + 10 ? 50 : left;
        folder /= std::string(std::max<std::size_t>(size, 1), 'd');
        fs::create_directory(folder);
    }
    return folder;
}

std::vector<std::string> NamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // A folder that is missing or unreadable gives an empty list.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ProfilesIn(const fs::path& folder)
{
    std::vector<std::string> profiles;
    for (const std::string& name : NamesIn(folder))
        if (name.rfind("temprdp", 0) == 0 && name.size() >= 4 && name.compare(name.size() - 4, 4, ".rdp") == 0)
            profiles.push_back(name);
    return profiles;
}

std::vector<std::string> FilesBelow(const fs::path& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    // Links are tested separately because is_regular_file follows them to their target.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && !it->is_symlink(error))
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace testsupport
