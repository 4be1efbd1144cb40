#pragma once
// Files as the tests handle them, on every platform: a temporary folder of the test's own,
// whole files as bytes, and what is in a folder.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder, readable by its owner only, removed with everything in it when the object
// goes (also what a test left read-only). Its name is `stem` and a random part; a stem may
// hold spaces and other characters a path has to cope with.
class TempFolder {
public:
    explicit TempFolder(const fs::path& stem = "rdpbatch-test", const fs::path& parent = fs::temp_directory_path());
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& Path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }
    // The folder as the store takes it: UTF-16, with its trailing separator.
    std::u16string WithSeparator() const;

private:
    fs::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string ReadBytes(const fs::path& path);
// Writes the file whole (created or truncated); throws when that fails.
void WriteBytes(const fs::path& path, const std::string& bytes);
// The same, and then the permission bits `mode` (as chmod takes them) whatever the umask.
void WriteBytes(const fs::path& path, const std::string& bytes, unsigned mode);

// Whether anything is at the path, a link counting as itself (not its target).
bool Exists(const fs::path& path);
// The permission bits of what is at the path (a link's target), 0xFFFF when nothing is.
unsigned ModeOf(const fs::path& path);
// A folder below `parent`, made of nested folders, whose full path is `length` characters long
// (at most one more): deeper than the 260 characters (MAX_PATH) of a classic Windows path when
// asked for. Made with the ordinary calls, which Wine takes at any length. Removed with
// `parent`.
fs::path DeepFolder(const fs::path& parent, std::size_t length);

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder);
// The connection profiles a connect wrote in a folder and has not removed ("temprdp*.rdp"),
// sorted.
std::vector<std::string> ProfilesIn(const fs::path& folder);
// The regular files below a folder, at any depth, sorted; links are not followed.
std::vector<std::string> FilesBelow(const fs::path& folder);

}  // namespace testsupport
