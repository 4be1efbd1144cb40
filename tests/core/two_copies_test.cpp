// Two running copies of the program, each a process of its own, changing one catalogue as
// fast as they can: each change is made under the lock, between the look at the file and the
// save the other copy is kept out. The window between the two is held open a random while so
// that the other copy is sure to want the file inside it. On a memory file system, and on FAT
// (the USB stick this program is carried on), whose write times have two-second steps: a
// same-size save within one step must still be seen.

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "files.h"
#include "processes.h"
#include "pub.h"
#include "text.h"
#include "textfile.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;
using testsupport::U16;

constexpr int Rounds = 200;

std::u16string LineOf(const std::string& tag, int round)
{
    return U16(tag + " " + std::to_string(round));
}

// What one copy's rounds leave: round i adds line i; an odd round modifies the line of the
// round before; every fourth round deletes the line of two rounds before (an odd one, which
// no round modifies).
std::vector<std::u16string> LeftBy(const std::string& tag)
{
    std::vector<std::u16string> lines;
    for (int round = 0; round < Rounds; ++round) {
        if (round % 4 == 1)
            continue;
        lines.push_back(LineOf(tag, round) + (round % 2 == 0 && round + 1 < Rounds ? u" changed" : u""));
    }
    return lines;
}

// One copy's rounds, in a process of its own; "" when every change found its line.
std::string ChangeRounds(const std::u16string& folder)
{
    const std::string tag = "copy " + std::to_string(::getpid());
    StoreStartupIn(folder);
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    SetLookToSaveWindowForTesting([&random] {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
    });
    const auto change = [&](HostLineChange::Kind kind, const std::u16string& old, const std::u16string& now) {
        HostLineChangeResult result;
        SaveHostLineChange({kind, FindHostLine(HostLines->Lines, 0, old), old, now}, result);
        return result.Position != HostLineChangeResult::None;
    };
    std::string lost;
    for (int round = 0; round < Rounds; ++round) {
        change(HostLineChange::Kind::Add, u"", LineOf(tag, round));
        if (round % 2 == 1 && !change(HostLineChange::Kind::Modify, LineOf(tag, round - 1), LineOf(tag, round - 1) + u" changed"))
            lost += " modify " + std::to_string(round - 1);
        if (round % 4 == 3 && !change(HostLineChange::Kind::Delete, LineOf(tag, round - 2), u""))
            lost += " delete " + std::to_string(round - 2);
    }
    SetLookToSaveWindowForTesting(nullptr);
    StoreShutdown();
    return tag + (lost.empty() ? "" : ":" + lost);
}

void CheckTwoCopiesOn(const fs::path& parent)
{
    TempFolder folder("rdpbatch-two-copies", parent);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> tags =
        // 200 rounds take about 11 s on FAT through FUSE, and up to four times that on a machine
        // busy with other tests (within the test's own limit of 120 s).
        testsupport::RunTogetherInChildren(2, [&] { return ChangeRounds(folder.WithSeparator()); },
                                           std::chrono::seconds(100));
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("two copies, %d rounds each: %lld ms\n", Rounds, static_cast<long long>(spent.count()));
    ASSERT_EQ(tags.size(), 2u);
    std::map<std::u16string, int> expected;
    for (const std::string& tag : tags) {
        ASSERT_EQ(tag.find(':'), std::string::npos) << "a change did not find its line: " << tag;
        ASSERT_EQ(tag.rfind("copy ", 0), 0u) << tag;
        for (const std::u16string& line : LeftBy(tag))
            ++expected[line];
    }
    TextLines onDisk;
    ASSERT_TRUE(LoadTextLines(U16(folder / "rdp.dat"), onDisk));
    std::map<std::u16string, int> found;
    for (const std::u16string& line : onDisk.Lines)
        ++found[line];
    EXPECT_EQ(onDisk.Lines.size(), 2 * LeftBy("x").size()) << "every change once, none twice";
    EXPECT_TRUE(found == expected) << "the file holds other lines than the changes leave";
    // Each copy's own lines stay in the order it made them.
    for (const std::string& tag : tags) {
        std::vector<std::u16string> own;
        for (const std::u16string& line : onDisk.Lines)
            if (line.rfind(U16(tag + " "), 0) == 0)
                own.push_back(line);
        EXPECT_EQ(own, LeftBy(tag));
    }
}

TEST(TwoCopiesInTwoProcesses, EveryChangeReachesTheFileOnceOnAMemoryFileSystem)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm here";
    CheckTwoCopiesOn("/dev/shm");
}

// A FAT image in a file, mounted by the kernel through a loop device (that needs root and a
// system that lends loop devices), else through FUSE's FAT driver (fusefat): a container's
// kernel often has no FAT driver of its own. Both keep FAT's two-second write times.
class FatImage {
public:
    FatImage()
    {
        const std::string mkfs = testsupport::SystemProgram("mkfs.vfat");
        if (mkfs.empty()) {
            why_ = "mkfs.vfat is missing (dosfstools; scripts/install-deps.sh test installs it)";
            return;
        }
        const std::string image = (folder_ / "fat.img").string();
        const auto made = Run({"truncate", "-s", "16M", image});
        const auto formatted = Run({mkfs, image});
        if (made.ExitCode != 0 || formatted.ExitCode != 0) {
            why_ = "cannot make a FAT image: " + made.Errors + formatted.Errors;
            return;
        }
        fs::create_directory(mountPoint_);
        if (::geteuid() == 0) {
            const auto attached = Run({"losetup", "--find", "--show", image});
            if (attached.ExitCode == 0) {
                device_ = attached.Output.substr(0, attached.Output.find('\n'));
                if (::mount(device_.c_str(), mountPoint_.c_str(), "vfat", 0, "") == 0) {
                    how_ = Mount::Kernel;
                    return;
                }
                why_ = "the kernel cannot mount " + device_ + " (" + std::strerror(errno) + "); ";
            } else {
                why_ = "no loop device: " + attached.Errors + "; ";
            }
        }
        const std::string fusefat = testsupport::SystemProgram("fusefat");
        if (fusefat.empty()) {
            why_ += "fusefat is missing (scripts/install-deps.sh test installs it)";
            return;
        }
        const auto fused = Run({fusefat, "-o", "rw+", image, mountPoint_.string()});
        if (fused.ExitCode != 0) {
            why_ += "fusefat cannot mount the image: " + fused.Errors;
            return;
        }
        how_ = Mount::Fuse;
    }
    ~FatImage()
    {
        if (how_ == Mount::Kernel)
            ::umount(mountPoint_.c_str());
        else if (how_ == Mount::Fuse)
            Run({"fusermount", "-u", mountPoint_.string()});
        if (!device_.empty())
            Run({"losetup", "--detach", device_});
    }
    bool Mounted() const { return how_ != Mount::None; }
    const char* How() const { return how_ == Mount::Kernel ? "the kernel's FAT driver" : "fusefat"; }
    const std::string& WhyNot() const { return why_; }
    const fs::path& MountPoint() const { return mountPoint_; }

private:
    enum class Mount { None, Kernel, Fuse };
    static testsupport::ProgramRun Run(const std::vector<std::string>& arguments)
    {
        return testsupport::RunProgram(arguments, testsupport::EnvironmentWith({}), std::chrono::seconds(30));
    }

    TempFolder folder_{"rdpbatch-fat"};
    fs::path mountPoint_ = folder_ / "mounted";
    std::string device_;
    Mount how_ = Mount::None;
    std::string why_;
};

TEST(TwoCopiesInTwoProcesses, EveryChangeReachesTheFileOnceOnFat)
{
    FatImage fat;
    if (!fat.Mounted())
        GTEST_SKIP() << fat.WhyNot();
    std::printf("FAT mounted through %s\n", fat.How());
    CheckTwoCopiesOn(fat.MountPoint());
}

}  // namespace
