// The Linux stand-in for the data-protection service: where its key lives and how it is made.

#include <gtest/gtest.h>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RdpCrypt.h"
#include "environment.h"
#include "files.h"
#include "processes.h"
#include "unicode.h"

namespace {

namespace fs = std::filesystem;
using testsupport::KeyHome;
using testsupport::ModeOf;
using testsupport::ReadBytes;
using testsupport::RunInChild;
using testsupport::TempFolder;
using testsupport::WriteBytes;

TEST(UserKey, MadeOnFirstProtectionWithPrivateModes)
{
    KeyHome home;
    const mode_t oldMask = ::umask(0);  // the modes must not depend on a friendly umask
    const std::u16string form = ProtectPassword(u"pw");
    ::umask(oldMask);
    ASSERT_FALSE(form.empty());
    ASSERT_TRUE(fs::is_regular_file(home.KeyFile()));
    EXPECT_EQ(fs::file_size(home.KeyFile()), 32u);
    EXPECT_EQ(ModeOf(home.KeyFile()), 0600u);
    EXPECT_EQ(ModeOf(home.KeyFile().parent_path()), 0700u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.KeyFile().parent_path()), fs::directory_iterator()), 1);

    const std::string key = ReadBytes(home.KeyFile());
    EXPECT_FALSE(ProtectPassword(u"more").empty());
    EXPECT_EQ(ReadBytes(home.KeyFile()), key);
}

TEST(UserKey, DefaultsToTheHomeFolder)
{
    TempFolder home;
    testsupport::UnsetEnvironment("XDG_DATA_HOME");
    const std::u16string form = [&] {
        testsupport::ScopedEnvironment homeVariable("HOME", home.Path().c_str());
        return ProtectPassword(u"pw");
    }();
    ASSERT_FALSE(form.empty());
    EXPECT_TRUE(fs::is_regular_file(home / ".local/share/rdpbatch/key"));
}

TEST(UserKey, MissingKeyOpensNothingAndIsNotMade)
{
    std::u16string form;
    {
        KeyHome first;
        form = ProtectPassword(u"pw");
        ASSERT_FALSE(form.empty());
    }
    KeyHome second;
    std::u16string opened;
    EXPECT_FALSE(UnprotectPassword(form, opened));
    EXPECT_FALSE(fs::exists(second.KeyFile()));
    EXPECT_TRUE(LooksProtected(form)) << "still recognised as a protected form";
}

TEST(UserKey, FormOfAnotherKeyDoesNotOpen)
{
    std::u16string form;
    {
        KeyHome other;
        form = ProtectPassword(u"pw");
    }
    KeyHome mine;
    ASSERT_FALSE(ProtectPassword(u"mine").empty());
    std::u16string opened;
    EXPECT_FALSE(UnprotectPassword(form, opened));
}

TEST(UserKey, ReplacedKeyFileIsNoticed)
{
    KeyHome home;
    const std::u16string form = ProtectPassword(u"pw");
    ASSERT_FALSE(form.empty());
    fs::remove(home.KeyFile());
    std::u16string opened;
    EXPECT_FALSE(UnprotectPassword(form, opened)) << "the key is gone";
    WriteBytes(home.KeyFile(), std::string(32, '\x42'));
    fs::permissions(home.KeyFile(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(UnprotectPassword(form, opened)) << "another key at the same path";
}

TEST(UserKey, UnusableKeyFileIsNeverOverwritten)
{
    KeyHome home;
    fs::create_directories(home.KeyFile().parent_path());
    for (const std::string& content : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
        WriteBytes(home.KeyFile(), content);
        EXPECT_EQ(ProtectPassword(u"pw"), u"") << content.size() << " bytes";
        EXPECT_EQ(ReadBytes(home.KeyFile()), content);
    }
}

TEST(UserKey, LinkPlantedAtTheKeyPathIsNotFollowed)
{
    KeyHome home;
    TempFolder elsewhere;
    fs::create_directories(home.KeyFile().parent_path());

    // A dangling link: following it would create a key where someone else chose.
    fs::create_symlink(elsewhere / "stolen", home.KeyFile());
    EXPECT_EQ(ProtectPassword(u"pw"), u"");
    EXPECT_FALSE(fs::exists(elsewhere / "stolen"));

    // A link to a 32-byte file someone else prepared: not taken as the key.
    fs::remove(home.KeyFile());
    WriteBytes(elsewhere / "known", std::string(32, 'k'));
    fs::create_symlink(elsewhere / "known", home.KeyFile());
    EXPECT_EQ(ProtectPassword(u"pw"), u"");
    EXPECT_EQ(ReadBytes(elsewhere / "known"), std::string(32, 'k'));
    EXPECT_TRUE(fs::is_symlink(home.KeyFile()));
}

TEST(UserKey, FolderThatCannotBeMadeFailsProtection)
{
    TempFolder folder;
    WriteBytes(folder / "file", "x");
    testsupport::SetEnvironment("XDG_DATA_HOME", (folder / "file").string());
    EXPECT_EQ(ProtectPassword(u"pw"), u"");
    testsupport::UnsetEnvironment("XDG_DATA_HOME");
}

TEST(UserKey, ProcessesStartingTogetherShareOneKey)
{
    KeyHome home;
    // Several processes make the key at the same moment; link() lets exactly one win and the
    // others must use that one, so every form opens in every process.
    const std::vector<std::string> results =
        testsupport::RunTogetherInChildren(4, [] { return Utf16ToUtf8(ProtectPassword(u"together")); });
    for (const std::string& result : results) {
        std::u16string opened;
        EXPECT_TRUE(UnprotectPassword(Utf8ToUtf16(result), opened)) << result;
        EXPECT_EQ(opened, u"together");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(home.KeyFile().parent_path()), fs::directory_iterator()), 1);
}

// A run killed while making the key leaves "key.new.<hex>": a key that never became the key,
// or a second name of the key itself (killed between the link and the unlink). Old ones of
// this user go whenever the key's folder is opened; nothing else is touched.
TEST(UserKey, LeftoversOfKilledKeyCreationsAreRemoved)
{
    KeyHome home;
    const fs::path folder = home.KeyFile().parent_path();
    const auto age = [](const fs::path& path) {
        const timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    fs::create_directories(folder);
    WriteBytes(folder / "key.new.0123456789abcdef", std::string(32, 'a'), 0600);
    age(folder / "key.new.0123456789abcdef");
    WriteBytes(folder / "key.new.fedcba9876543210", std::string(32, 'b'), 0600);  // being made now
    TempFolder elsewhere;
    WriteBytes(elsewhere / "target", "someone's file");
    const std::vector<std::string> others = {"key.new.0123456789ABCDEF", "key.new.0123456789abcde",
                                             "key.new.0123456789abcdef0", "key.old.0123456789abcdef",
                                             "key.new.aaaaaaaaaaaaaaaa", "key.new.bbbbbbbbbbbbbbbb"};
    for (const std::string& name : others) {
        if (name == "key.new.aaaaaaaaaaaaaaaa")
            fs::create_symlink(elsewhere / "target", folder / name);
        else if (name == "key.new.bbbbbbbbbbbbbbbb")
            fs::create_directory(folder / name);
        else
            WriteBytes(folder / name, "not ours");
        age(folder / name);
    }

    const std::u16string form = ProtectPassword(u"pw");
    ASSERT_FALSE(form.empty());
    EXPECT_FALSE(fs::exists(folder / "key.new.0123456789abcdef"));
    EXPECT_TRUE(fs::exists(folder / "key.new.fedcba9876543210"));
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;
    EXPECT_EQ(ReadBytes(elsewhere / "target"), "someone's file");

    // A second name of the live key goes, the key stays and opens what it protected.
    const std::string key = ReadBytes(home.KeyFile());
    fs::create_hard_link(home.KeyFile(), folder / "key.new.1111111111111111");
    age(folder / "key.new.1111111111111111");
    const std::string opened = RunInChild([&] {
        std::u16string password;
        return UnprotectPassword(form, password) ? Utf16ToUtf8(password) : std::string("(does not open)");
    });
    EXPECT_EQ(opened, "pw");
    EXPECT_FALSE(fs::exists(folder / "key.new.1111111111111111"));
    EXPECT_EQ(ReadBytes(home.KeyFile()), key);
}

TEST(UserKey, AnotherUserCannotOpenTheForm)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    TempFolder shared;
    fs::permissions(shared.Path(), fs::perms::all);
    const std::u16string form = [&] {
        testsupport::SetEnvironment("XDG_DATA_HOME", (shared / "root").string());
        const std::u16string made = ProtectPassword(u"pw");
        testsupport::UnsetEnvironment("XDG_DATA_HOME");
        return made;
    }();
    ASSERT_FALSE(form.empty());
    const std::string result = RunInChild(
        [&] {
            // The other user has a key of their own, in a place they own.
            testsupport::SetEnvironment("XDG_DATA_HOME", (shared / "nobody").string());
            if (ProtectPassword(u"theirs").empty())
                return std::string("could not make a key");
            std::u16string opened;
            return std::string(UnprotectPassword(form, opened) ? "opened" : "refused");
        },
        true);
    EXPECT_EQ(result, "refused");
}

}  // namespace
