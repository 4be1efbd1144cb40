// Where the program keeps its files: the probe of the program's folder, and the store of a
// program whose folder cannot be written (installed), with the catalogue in the user's data
// folder, seeded from a list prepared beside the program.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "environment.h"
#include "pub.h"
#include "text.h"
#include "textfile.h"
#include "unicode.h"
#include "userfolders.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <unistd.h>

#include "processes.h"
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::Exists;
using testsupport::NamesIn;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

std::u16string Folder(const fs::path& path)
{
    return Utf8ToUtf16((path / "").u8string());
}

TEST(ProgramFolder, AWritableFolderIsSeenSoAndKeepsNothing)
{
    TempFolder folder;
    EXPECT_TRUE(FolderIsWritable(folder.WithSeparator()));
    EXPECT_TRUE(NamesIn(folder.Path()).empty()) << "the probe's file is gone";
    EXPECT_FALSE(FolderIsWritable(Folder(folder.Path() / "missing")));
}

#ifndef _WIN32
// A probe killed between its create and its unlink leaves a save's temporary name, which the
// next start sweeps once it is a minute old.
TEST(ProgramFolder, AKilledProbesFileIsSweptAtTheNextStart)
{
    TempFolder folder;
    const fs::path leftover = folder.Path() / ".rdp.dat.Pr0be1";
    WriteBytes(leftover, "");
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    StoreStartupIn(folder.WithSeparator());
    StoreShutdown();
    EXPECT_FALSE(Exists(leftover));
}

// Only "not allowed" makes a folder read-only. A try that fails for another reason (here no
// descriptor left; as well no inodes, a quota, an I/O error) says nothing about the right to
// write: it is a failure with the catalogue's name and the system's reason, and a portable
// copy does not move its catalogue to the user's folder for it.
TEST(ProgramFolder, AFailedTryIsNoReadOnlyFolder)
{
    TempFolder folder;
    const std::u16string path = folder.WithSeparator();
    const std::string probed = testsupport::RunInChild([&] {
        // Every descriptor in use: a small limit, and the ones below it taken.
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return std::string("no limit");
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        std::string reason;
        const FolderAccess access = ProbeFolder(path, reason);
        const char* said = access == FolderAccess::Failed     ? "failed: "
                           : access == FolderAccess::Writable ? "writable: "
                                                              : "not allowed: ";
        return said + reason;
    });
    EXPECT_EQ(probed.rfind("failed: ", 0), 0u) << probed;
    EXPECT_NE(probed.find(Utf16ToUtf8(path) + "rdp.dat"), std::string::npos) << probed;
    EXPECT_NE(probed.find(std::strerror(EMFILE)), std::string::npos) << probed;
    std::string reason;
    EXPECT_EQ(ProbeFolder(Folder(folder.Path() / "missing"), reason), FolderAccess::NotAllowed);
}

// Decided by trying: the administrator writes in a folder whose bits say no one may, and no
// one writes on a read-only mount whatever the bits say.
TEST(ProgramFolder, WritableIsDecidedByTryingNotByTheBits)
{
    TempFolder folder;
    fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::u16string path = folder.WithSeparator();
    const auto probe = [&path] { return std::string(FolderIsWritable(path) ? "writable" : "not writable"); };
    if (::geteuid() == 0) {
        EXPECT_EQ(probe(), "writable") << "root writes in a folder of mode 0555";
        EXPECT_EQ(testsupport::RunInChild(probe, /*unprivileged=*/true), "not writable");
    } else {
        EXPECT_EQ(probe(), "not writable");
    }
    fs::permissions(folder.Path(), fs::perms::owner_all);

    // A read-only bind mount of the folder, in a mount namespace of the child's own.
    const std::string mounted = testsupport::RunInChild([&] {
        const std::string native = folder.Path().string();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(native.c_str(), native.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, native.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("no mount: ") + std::strerror(errno);
        return probe();
    });
    if (mounted.rfind("no mount", 0) == 0)
        GTEST_SKIP() << "a read-only bind mount needs root: " << mounted;
    EXPECT_EQ(mounted, "not writable");
    EXPECT_TRUE(NamesIn(folder.Path()).empty());
}
#endif

// The store of a program in a folder it cannot write (made so by the test's own choice: the
// folders are given), with the catalogue in the user's data folder.
class InstalledStore : public testing::Test {
protected:
    void TearDown() override { StoreShutdown(); }

    void Start(const std::u16string& profiles = {})
    {
        StoreStartupInstalled(program_.WithSeparator(), Folder(Data()), profiles);
    }
    fs::path Data() const { return user_.Path() / "data" / "rdpbatch"; }
    fs::path Prepared() const { return program_.Path() / "rdp.dat"; }
    fs::path Catalogue() const { return Data() / "rdp.dat"; }
    static void Add(const std::u16string& line)
    {
        HostLineChange change;
        change.NewLine = line;
        HostLineChangeResult result;
        SaveHostLineChange(change, result);
    }

    testsupport::KeyHome key_;
    TempFolder program_;
    TempFolder user_;
};

TEST_F(InstalledStore, APreparedListSeedsTheUserCatalogueOnceByteForByte)
{
    // A list in UTF-8 with its mark, a line without a break at the end and a plain password,
    // which the store protects in memory: the copy is the file's bytes all the same.
    const std::string prepared = "\xEF\xBB\xBF" "机房A|10.0.0.1|3389|admin|plain|0\r\nB|10.0.0.2|3389|root||2";
    WriteBytes(Prepared(), prepared);
    Start();
    EXPECT_EQ(AppPath, program_.WithSeparator());
    EXPECT_EQ(CatalogueFolder, Folder(Data()));
    EXPECT_EQ(ReadBytes(Catalogue()), prepared);
    ASSERT_EQ(HostLines->Lines.size(), 2u);
    EXPECT_EQ(HostLines->Encoding, TextEncoding::Utf8);
#ifndef _WIN32
    EXPECT_EQ(testsupport::ModeOf(Data()), 0700u);
    EXPECT_EQ(testsupport::ModeOf(Catalogue()), 0600u);
#endif

    Add(u"C|10.0.0.3|3389|u||1");
    EXPECT_EQ(ReadBytes(Prepared()), prepared) << "the prepared list is never written";
    const std::string saved = ReadBytes(Catalogue());
    EXPECT_NE(saved.find("C|10.0.0.3|3389|u||1\r\n"), std::string::npos);
    EXPECT_EQ(saved.find("|plain|"), std::string::npos) << "the copy's password is saved protected";
    StoreShutdown();

    // A list the administrator changes later is not read again: the user's catalogue is.
    WriteBytes(Prepared(), "D|10.0.0.4|3389|u||0\r\n");
    Start();
    EXPECT_EQ(ReadBytes(Catalogue()), saved);
    ASSERT_EQ(HostLines->Lines.size(), 3u);
    EXPECT_EQ(HostLines->Lines[2].rfind(u"C|10.0.0.3|3389|u|", 0), 0u);
}

// The user's catalogue missing but a whole leftover of one of its saves there (written long
// enough ago for the sweep): that is the user's catalogue, restored; the prepared list is not
// copied over it.
TEST_F(InstalledStore, AUserCatalogueLeftUnderATemporaryNameIsRestoredNotSeeded)
{
#ifdef _WIN32
    const std::string leftover = "rdp.dat.4242-0.tmp";
#else
    const std::string leftover = ".rdp.dat.Kept11";
#endif
    const std::string own = "\xEF\xBB\xBF" "mine|10.0.0.9|3389|u||0\r\nmine 2|10.0.0.8|3389|u||0\r\n";
    fs::create_directories(Data());
    WriteBytes(Data() / leftover, own);
    fs::last_write_time(Data() / leftover, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    WriteBytes(Prepared(), "prepared|10.0.0.1|3389|u||0\r\n");
    Start();
    ASSERT_EQ(HostLines->Lines.size(), 2u);
    EXPECT_EQ(HostLines->Lines[0].rfind(u"mine|10.0.0.9|3389|u|", 0), 0u);
    EXPECT_EQ(ReadBytes(Catalogue()), own);
    EXPECT_EQ(NamesIn(Data()), (std::vector<std::string>{"rdp.dat", "rdp.dat.lock"}));
}

// A prepared list that could not be copied at the first start (a full home folder) is no
// empty catalogue for good: the user hears of it, and the list is copied at the first change
// or the next start, while the user has no catalogue of their own.
TEST_F(InstalledStore, APreparedListThatCouldNotBeCopiedIsReportedAndCopiedLater)
{
    // A file where the data folder's parent would be: nothing can be made there for now.
    WriteBytes(user_.Path() / "data", "a file");
    WriteBytes(Prepared(), "A|10.0.0.1|3389|u||0\r\n");
    Start();
    EXPECT_TRUE(HostLines->Lines.empty());
    const std::u16string notice = TakeStoreNotice();
    EXPECT_NE(notice.find(Utf8ToUtf16(Catalogue().u8string())), std::u16string::npos) << Utf16ToUtf8(notice);
    EXPECT_TRUE(TakeStoreNotice().empty()) << "said once";

    // The folder can be made again: the first change copies the list, then is made to it.
    fs::remove(user_.Path() / "data");
    Add(u"B|10.0.0.2|3389|u||0");
    TextLines saved;
    ASSERT_TRUE(LoadTextLines(Utf8ToUtf16(Catalogue().u8string()), saved));
    ASSERT_EQ(saved.Lines.size(), 2u);
    EXPECT_EQ(saved.Lines[0].rfind(u"A|10.0.0.1|3389|u|", 0), 0u);
    EXPECT_EQ(saved.Lines[1], u"B|10.0.0.2|3389|u||0");
    EXPECT_EQ(HostLines->Lines, saved.Lines);
}

TEST_F(InstalledStore, WithoutAPreparedListTheFirstSaveCreatesTheUserCatalogue)
{
    Start();
    EXPECT_TRUE(HostLines->Lines.empty());
    EXPECT_FALSE(Exists(Catalogue()));
    Add(u"A|10.0.0.1|3389|u||0");
    EXPECT_NE(ReadBytes(Catalogue()).find("A|10.0.0.1|3389|u||0\r\n"), std::string::npos);
    EXPECT_TRUE(NamesIn(program_.Path()).empty()) << "nothing beside the program";
}

TEST_F(InstalledStore, ADataFolderThatCannotBeMadeFailsTheSaveNamingItsFile)
{
    // A file where the data folder's parent would be: no folder can be made there.
    WriteBytes(user_.Path() / "data", "a file");
    WriteBytes(Prepared(), "A|10.0.0.1|3389|u||0\r\n");
    Start();
    try {
        Add(u"B|10.0.0.2|3389|u||0");
        ADD_FAILURE() << "the save succeeded";
    } catch (const HostFileError& error) {
        EXPECT_NE(std::string(error.what()).find(Catalogue().u8string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(NamesIn(program_.Path()), std::vector<std::string>{"rdp.dat"});
    EXPECT_EQ(ReadBytes(Prepared()), "A|10.0.0.1|3389|u||0\r\n");
}

TEST_F(InstalledStore, ProfilesGoToTheRuntimeFolderOrElseToTheDataFolder)
{
    TempFolder runtime;
    WriteBytes(runtime.Path() / "a file", "");
    struct Case {
        const char* What;
        std::u16string Given;
        std::u16string Expected;
    };
    const std::vector<Case> cases = {
        {"a runtime folder, made", Folder(runtime.Path() / "rdpbatch"), Folder(runtime.Path() / "rdpbatch")},
        {"none named", u"", Folder(Data())},
        {"one that cannot be made", Folder(runtime.Path() / "a file" / "rdpbatch"), Folder(Data())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Start(c.Given);
        EXPECT_EQ(ProfileFolder, c.Expected);
        EXPECT_TRUE(fs::is_directory(fs::u8path(Utf16ToUtf8(ProfileFolder))));
#ifndef _WIN32
        EXPECT_EQ(testsupport::ModeOf(fs::u8path(Utf16ToUtf8(ProfileFolder))), 0700u);
#endif
        StoreShutdown();
    }
}

#ifndef _WIN32
TEST(UserFolders, FollowTheBaseDirectoryRules)
{
    struct Case {
        const char* DataHome;
        const char* RuntimeDir;
        const char16_t* Data;
        const char16_t* Profiles;
    };
    const Case cases[] = {
        {"/x/data", "/run/user/7", u"/x/data/rdpbatch/", u"/run/user/7/rdpbatch/"},
        {nullptr, nullptr, u"/home/u/.local/share/rdpbatch/", u""},
        {"relative", "relative", u"/home/u/.local/share/rdpbatch/", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.DataHome ? c.DataHome : "unset");
        testsupport::ScopedEnvironment home("HOME", "/home/u");
        testsupport::ScopedEnvironment data("XDG_DATA_HOME", c.DataHome);
        testsupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.RuntimeDir);
        EXPECT_EQ(UserDataFolder(), c.Data);
        EXPECT_EQ(UserProfileFolder(), c.Profiles);
    }
}
#endif

}  // namespace
