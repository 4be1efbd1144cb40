// The per-user key in the desktop's keyring: made there, moved there from the key file, and
// never replaced or doubled when the keyring is gone, locked or hung. Each test runs its own
// gnome-keyring-daemon on a private bus in a temporary home; the code under test runs in
// forked children, each a fresh run of the program as far as the key is concerned.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "RdpCrypt.h"
#include "environment.h"
#include "files.h"
#include "keyringsession.h"
#include "processes.h"
#include "screen.h"
#include "unicode.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EnvironmentWith;
using testsupport::KeyringSession;
using testsupport::RunProgram;
using testsupport::SystemProgram;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

const std::string KeyringPassword = "keyring-test-password";
const std::string NotOpened = "(does not open)";

// Where a child runs: its home, its session bus (none when empty) and the folder above the
// key's folder (home/.local/share when empty).
struct Place {
    Place(fs::path home, std::string bus, fs::path dataHome = fs::path())
        : Home(std::move(home)), Bus(std::move(bus)), DataHome(std::move(dataHome))
    {
    }
    fs::path Home;
    std::string Bus;
    fs::path DataHome;
};

testsupport::Child StartInChild(const Place& place, const std::function<std::string()>& work)
{
    return testsupport::StartChild(
        [&] {
            testsupport::SetEnvironment("HOME", place.Home.string());
            testsupport::SetEnvironment(
                "XDG_DATA_HOME", (place.DataHome.empty() ? place.Home / ".local/share" : place.DataHome).string());
            if (place.Bus.empty())
                testsupport::UnsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
            else
                testsupport::SetEnvironment("DBUS_SESSION_BUS_ADDRESS", place.Bus);
            return work();
        },
        false);
}

std::string InChild(const Place& place, const std::function<std::string()>& work)
{
    return testsupport::FinishChild(StartInChild(place, work));
}

std::string Protect(const Place& place, const std::u16string& password)
{
    return InChild(place, [&] { return Utf16ToUtf8(ProtectPassword(password)); });
}

std::string Open(const Place& place, const std::string& form)
{
    return InChild(place, [&] {
        std::u16string password;
        return UnprotectPassword(Utf8ToUtf16(form), password) ? Utf16ToUtf8(password) : NotOpened;
    });
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!keyring_.Start(home_.Path().string(), &KeyringPassword, why))
            GTEST_SKIP() << "no keyring daemon here: " << why;
    }

    // Restarts the keyring on the same home: unlocked with `password`, or locked.
    void Restart(const std::string* password)
    {
        std::string why;
        keyring_.Stop();
        ASSERT_TRUE(keyring_.Start(home_.Path().string(), password, why)) << why;
    }

    Place WithKeyring() const { return {home_.Path(), keyring_.Address()}; }
    Place WithoutBus() const { return {home_.Path(), std::string()}; }
    fs::path KeyFolder() const { return home_ / ".local/share/rdpbatch"; }
    fs::path KeyFile() const { return KeyFolder() / "key"; }
    fs::path Marker() const { return KeyFolder() / "key-in-keyring"; }

    // secret-tool, the keyring's own command-line tool, on the test's bus.
    testsupport::ProgramRun SecretTool(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), SystemProgram("secret-tool"));
        return RunProgram(arguments, EnvironmentWith({{"HOME", home_.Path().c_str()},
                                                      {"DBUS_SESSION_BUS_ADDRESS", keyring_.Address().c_str()}}));
    }
    // The key as the keyring holds it (64 hex digits), empty when it holds none.
    std::string KeyInKeyring() const
    {
        return SecretTool({"lookup", "application", "rdpbatch", "purpose", "password-protection-key"}).Output;
    }
    // How many items hold a key of this program, with their labels.
    std::vector<std::string> KeyLabels() const
    {
        // secret-tool prints each item's attributes on standard error.
        const auto listing = RunProgram(
            {"/bin/sh", "-c",
             "'" + SystemProgram("secret-tool") +
                 "' search --all application rdpbatch purpose password-protection-key 2>&1"},
            EnvironmentWith({{"HOME", home_.Path().c_str()}, {"DBUS_SESSION_BUS_ADDRESS", keyring_.Address().c_str()}}));
        std::vector<std::string> labels;
        std::istringstream lines(listing.Output);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("label = ", 0) == 0)
                labels.push_back(line.substr(8));
        return labels;
    }

    TempFolder home_;
    KeyringSession keyring_;
};

TEST_F(KeyringTest, KeyIsMadeInTheKeyringAndNotInAFile)
{
    const std::string form = Protect(WithKeyring(), u"首次-pw");
    ASSERT_FALSE(form.empty());

    EXPECT_FALSE(fs::exists(KeyFile()));
    EXPECT_TRUE(fs::is_regular_file(Marker()));
    EXPECT_EQ(KeyLabels(), std::vector<std::string>{"rdpbatch 密码保护密钥"});
    const std::string key = KeyInKeyring();
    EXPECT_EQ(key.size(), 64u) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;

    // A later run fetches the same key.
    EXPECT_EQ(Open(WithKeyring(), form), "首次-pw");
    EXPECT_FALSE(Protect(WithKeyring(), u"second").empty());
    EXPECT_EQ(KeyInKeyring(), key) << "the key was replaced";
    EXPECT_EQ(KeyLabels().size(), 1u);
}

TEST_F(KeyringTest, KeyFileMovesIntoTheKeyringAndOldFormsStillOpen)
{
    const std::string before = Protect(WithoutBus(), u"made-before");
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(fs::is_regular_file(KeyFile()));
    const std::string fileKey = ReadBytes(KeyFile());
    ASSERT_EQ(fileKey.size(), 32u);
    EXPECT_TRUE(KeyInKeyring().empty());

    // Opening is enough to move it: the same bytes, then the file goes.
    EXPECT_EQ(Open(WithKeyring(), before), "made-before");
    EXPECT_EQ(KeyInKeyring(), Hex(fileKey));
    EXPECT_FALSE(fs::exists(KeyFile()));
    EXPECT_TRUE(fs::is_regular_file(Marker()));

    EXPECT_EQ(Open(WithKeyring(), before), "made-before");
    const std::string after = Protect(WithKeyring(), u"made-after");
    EXPECT_EQ(Open(WithKeyring(), after), "made-after");
    EXPECT_EQ(KeyLabels().size(), 1u);
}

// A run killed between linking a new key file and removing its temporary name leaves a second
// name of the key. When the key moves into the keyring, that name goes with the file.
TEST_F(KeyringTest, SecondNameOfTheKeyFileGoesWhenTheKeyMoves)
{
    const std::string form = Protect(WithoutBus(), u"pw");
    ASSERT_FALSE(form.empty());
    const fs::path second = KeyFolder() / "key.new.0a1b2c3d4e5f6071";
    fs::create_hard_link(KeyFile(), second);
    const timespec aged[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, second.c_str(), aged, 0), 0);
    const std::string fileKey = ReadBytes(KeyFile());

    EXPECT_EQ(Open(WithKeyring(), form), "pw");
    EXPECT_EQ(KeyInKeyring(), Hex(fileKey));
    EXPECT_FALSE(fs::exists(KeyFile()));
    EXPECT_FALSE(fs::exists(second)) << "the key stays on disk under its temporary name";
}

// A key file beside a key in the keyring: a copy of the same key is a leftover and goes; a
// file with another key is never used, and is left alone as the only way to its forms.
TEST_F(KeyringTest, LeftoverKeyFileBesideTheKeyring)
{
    const std::string form = Protect(WithKeyring(), u"pw");
    ASSERT_FALSE(form.empty());
    const std::string key = KeyInKeyring();
    ASSERT_EQ(key.size(), 64u);
    std::string keyBytes;
    for (std::size_t i = 0; i < key.size(); i += 2)
        keyBytes += static_cast<char>(std::stoi(key.substr(i, 2), nullptr, 16));

    WriteBytes(KeyFile(), keyBytes);
    fs::permissions(KeyFile(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Open(WithKeyring(), form), "pw");
    EXPECT_FALSE(fs::exists(KeyFile())) << "a copy of the keyring's key stayed on disk";

    const std::string otherKey(32, '\x5a');
    WriteBytes(KeyFile(), otherKey);
    fs::permissions(KeyFile(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string made = Protect(WithKeyring(), u"new");
    EXPECT_EQ(Open(WithKeyring(), made), "new");
    EXPECT_EQ(ReadBytes(KeyFile()), otherKey);
    EXPECT_EQ(KeyInKeyring(), key);
    // The form was made under the keyring's key, not the file's.
    TempFolder other;
    fs::create_directories(other / ".local/share/rdpbatch");
    WriteBytes(other / ".local/share/rdpbatch/key", otherKey);
    fs::permissions(other / ".local/share/rdpbatch/key", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Open({other.Path(), std::string()}, made), NotOpened);
}

// Once the key lives in the keyring, a run that cannot reach the keyring fails protection:
// it makes no key file, and the keyring's key is still there when it comes back.
TEST_F(KeyringTest, KeyringGoneAgainFailsAndReplacesNothing)
{
    const std::string form = Protect(WithKeyring(), u"kept");
    ASSERT_FALSE(form.empty());
    const std::string key = KeyInKeyring();

    keyring_.StopService();  // the bus stays, nothing answers for the keyring
    const std::string deadBus = keyring_.Address();
    EXPECT_EQ(Protect({home_.Path(), deadBus}, u"pw"), "");
    EXPECT_EQ(Open({home_.Path(), deadBus}, form), NotOpened);
    keyring_.Stop();  // and now the bus is gone too
    for (const Place& place : {Place{home_.Path(), deadBus}, WithoutBus()}) {
        EXPECT_EQ(Protect(place, u"pw"), "") << place.Bus;
        EXPECT_EQ(Open(place, form), NotOpened) << place.Bus;
    }
    EXPECT_FALSE(fs::exists(KeyFile()));

    Restart(&KeyringPassword);
    EXPECT_EQ(KeyInKeyring(), key);
    EXPECT_EQ(Open(WithKeyring(), form), "kept");
}

TEST_F(KeyringTest, LockedKeyringFailsWithoutAskingOrReplacing)
{
    const std::string form = Protect(WithKeyring(), u"locked-away");
    ASSERT_FALSE(form.empty());
    const std::string key = KeyInKeyring();

    Restart(nullptr);  // locked; its unlock prompt cannot appear on this bus
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(WithKeyring(), form), NotOpened);
    EXPECT_EQ(Protect(WithKeyring(), u"pw"), "");
    // The same from a key folder that has never seen the key: the locked keyring still shows
    // that it holds one, so no second key is made.
    const Place elsewhere{home_.Path(), keyring_.Address(), home_ / "other-data"};
    EXPECT_EQ(Protect(elsewhere, u"pw"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(KeyFile()));
    EXPECT_FALSE(fs::exists(home_ / "other-data/rdpbatch/key"));

    Restart(&KeyringPassword);
    EXPECT_EQ(KeyInKeyring(), key);
    EXPECT_EQ(KeyLabels().size(), 1u);
    EXPECT_EQ(Open(WithKeyring(), form), "locked-away");
}

// A locked keyring shows its own unlock prompt, here on an Xvfb of the test's own. While it
// is open the program waits for the user, longer than it waits for the service's answers,
// and asks for no password itself; a dismissed prompt fails protection at once.
TEST_F(KeyringTest, LockedKeyringAsksInItsOwnPrompt)
{
    const std::string form = Protect(WithKeyring(), u"behind-the-prompt");
    ASSERT_FALSE(form.empty());
    testsupport::Xvfb screen;
    const std::string xdotool = SystemProgram("xdotool");
    if (screen.Display().empty() || xdotool.empty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    const auto environment = EnvironmentWith({{"DISPLAY", screen.Display().c_str()}});
    const auto drive = [&](std::initializer_list<const char*> arguments) {
        std::vector<std::string> argv{xdotool};
        for (const char* argument : arguments)
            argv.push_back(argument);
        return RunProgram(argv, environment, std::chrono::seconds(20));
    };
    const auto restartLockedWithPrompts = [&] {
        std::string why;
        keyring_.Stop();
        return keyring_.Start(home_.Path().string(), nullptr, why, screen.Display()) ? std::string() : why;
    };
    const std::string why = restartLockedWithPrompts();
    if (!why.empty())
        GTEST_SKIP() << why;

    // The user types the keyring's password after longer than the service may take.
    auto start = std::chrono::steady_clock::now();
    auto child = StartInChild(WithKeyring(), [&] {
        std::u16string password;
        return UnprotectPassword(Utf8ToUtf16(form), password) ? Utf16ToUtf8(password) : NotOpened;
    });
    const auto window = drive({"search", "--sync", "--onlyvisible", "--name", "."});
    EXPECT_TRUE(window.Finished && !window.Output.empty()) << "no prompt appeared";
    std::this_thread::sleep_until(start + std::chrono::seconds(7));
    pollfd result{child.Output, POLLIN, 0};
    EXPECT_EQ(::poll(&result, 1, 0), 0) << "gave up before the user typed";
    drive({"type", "--delay", "20", KeyringPassword.c_str()});
    drive({"key", "Return"});
    EXPECT_EQ(testsupport::FinishChild(child), "behind-the-prompt");

    // The prompt dismissed: nothing opens, nothing is made, and no second prompt follows.
    ASSERT_EQ(restartLockedWithPrompts(), "");
    start = std::chrono::steady_clock::now();
    child = StartInChild(WithKeyring(), [&] {
        std::u16string password;
        const bool opened = UnprotectPassword(Utf8ToUtf16(form), password);
        return std::string(opened ? "opened" : NotOpened) + " / " + Utf16ToUtf8(ProtectPassword(u"pw"));
    });
    EXPECT_FALSE(drive({"search", "--sync", "--onlyvisible", "--name", "."}).Output.empty()) << "no prompt appeared";
    drive({"key", "Escape"});
    EXPECT_EQ(testsupport::FinishChild(child), NotOpened + " / ");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_FALSE(fs::exists(KeyFile()));

    Restart(&KeyringPassword);
    EXPECT_EQ(KeyLabels().size(), 1u);
    EXPECT_EQ(Open(WithKeyring(), form), "behind-the-prompt");
}

// A key file and a locked keyring that holds no key: the file goes on serving until the
// keyring can take the key.
TEST_F(KeyringTest, LockedKeyringLeavesTheKeyFileInUse)
{
    const std::string before = Protect(WithoutBus(), u"file-key");
    const std::string fileKey = ReadBytes(KeyFile());
    ASSERT_EQ(fileKey.size(), 32u);

    Restart(nullptr);
    EXPECT_EQ(Open(WithKeyring(), before), "file-key");
    const std::string during = Protect(WithKeyring(), u"while-locked");
    EXPECT_EQ(Open(WithKeyring(), during), "while-locked");
    EXPECT_EQ(ReadBytes(KeyFile()), fileKey);
    EXPECT_FALSE(fs::exists(Marker()));

    Restart(&KeyringPassword);
    EXPECT_EQ(Open(WithKeyring(), during), "while-locked");
    EXPECT_EQ(KeyInKeyring(), Hex(fileKey));
    EXPECT_FALSE(fs::exists(KeyFile()));
}

// A keyring service with no keyring to put the key in, whose prompt to make one cannot
// appear (a headless machine with gnome-keyring installed): the key file serves as before,
// and moves into the keyring once there is one.
TEST(KeyringWithoutKeyrings, KeyFileServesUntilThereIsAKeyring)
{
    TempFolder home;
    KeyringSession keyring;
    std::string why;
    if (!keyring.Start(home.Path().string(), nullptr, why))
        GTEST_SKIP() << "no keyring daemon here: " << why;
    const fs::path keyFile = home / ".local/share/rdpbatch/key";
    const std::string form = Protect({home.Path(), keyring.Address()}, u"headless");
    EXPECT_EQ(Open({home.Path(), keyring.Address()}, form), "headless");
    EXPECT_TRUE(fs::is_regular_file(keyFile));
    EXPECT_FALSE(fs::exists(home / ".local/share/rdpbatch/key-in-keyring"));

    keyring.Stop();
    ASSERT_TRUE(keyring.Start(home.Path().string(), &KeyringPassword, why)) << why;
    EXPECT_EQ(Open({home.Path(), keyring.Address()}, form), "headless");
    EXPECT_FALSE(fs::exists(keyFile));
}

// A keyring that stops answering costs a bounded wait, then protection fails as any failed
// protection does, and nothing is made anywhere.
TEST_F(KeyringTest, HungKeyringIsGivenUpOnInBoundedTime)
{
    keyring_.Pause();
    const auto start = std::chrono::steady_clock::now();
    const std::string form = Protect(WithKeyring(), u"pw");
    const auto waited = std::chrono::steady_clock::now() - start;
    keyring_.Resume();
    EXPECT_EQ(form, "");
    EXPECT_LT(waited, std::chrono::seconds(9));
    EXPECT_FALSE(fs::exists(KeyFile()));
    EXPECT_FALSE(fs::exists(Marker()));

    const std::string later = Protect(WithKeyring(), u"pw");
    EXPECT_EQ(Open(WithKeyring(), later), "pw");
    EXPECT_EQ(KeyLabels().size(), 1u);
}

// A bus address whose socket accepts and never speaks: even connecting must not hang.
TEST_F(KeyringTest, SilentBusIsGivenUpOnInBoundedTime)
{
    TempFolder folder;
    const std::string socketPath = (folder / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Protect({home_.Path(), "unix:path=" + socketPath}, u"pw"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_FALSE(fs::exists(KeyFile()));
    ::close(listener);
}

TEST_F(KeyringTest, ProcessesStartingTogetherShareOneKey)
{
    const Place place = WithKeyring();
    const std::vector<std::string> forms = testsupport::RunTogetherInChildren(3, [&] {
        testsupport::SetEnvironment("HOME", place.Home.string());
        testsupport::SetEnvironment("XDG_DATA_HOME", (place.Home / ".local/share").string());
        testsupport::SetEnvironment("DBUS_SESSION_BUS_ADDRESS", place.Bus);
        return Utf16ToUtf8(ProtectPassword(u"together"));
    });
    for (const std::string& form : forms) {
        EXPECT_EQ(Open(place, form), "together") << form;
    }
    EXPECT_EQ(KeyLabels().size(), 1u);
    EXPECT_FALSE(fs::exists(KeyFile()));
}

// What this is all for: a copy of the home folder (a backup, a stolen disk) holds the
// keyring's files and the catalogue's forms, and still does not open them without the
// keyring's password.
TEST_F(KeyringTest, CopyOfTheHomeFolderDoesNotOpenWithoutTheKeyringPassword)
{
    const std::string form = Protect(WithKeyring(), u"stolen?");
    ASSERT_FALSE(form.empty());
    keyring_.Stop();

    TempFolder copy;
    fs::copy(home_.Path(), copy.Path(), fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(copy / ".local/share/keyrings"));
    ASSERT_TRUE(fs::exists(copy / ".local/share/rdpbatch"));

    EXPECT_EQ(Open({copy.Path(), std::string()}, form), NotOpened) << "without a keyring";
    const std::string wrong = "guessed-password";
    for (const std::string* password : {static_cast<const std::string*>(nullptr), &wrong}) {
        KeyringSession thief;
        std::string why;
        ASSERT_TRUE(thief.Start(copy.Path().string(), password, why)) << why;
        EXPECT_EQ(Open({copy.Path(), thief.Address()}, form), NotOpened)
            << (password ? "with a wrong password" : "locked");
    }
    EXPECT_FALSE(fs::exists(copy / ".local/share/rdpbatch/key"));

    // The copy does hold the key, sealed by the keyring's password.
    KeyringSession owner;
    std::string why;
    ASSERT_TRUE(owner.Start(copy.Path().string(), &KeyringPassword, why)) << why;
    EXPECT_EQ(Open({copy.Path(), owner.Address()}, form), "stolen?");
}

// Without a session bus the key file serves as before, and nothing tries to start a bus:
// a recording dbus-launch on PATH shows whether anything did.
TEST(KeyringAbsent, NoSessionBusMeansTheKeyFileAndNoBusStarted)
{
    TempFolder home, bin;
    const fs::path record = bin / "dbus-launch-ran";
    WriteBytes(bin / "dbus-launch", "#!/bin/sh\necho \"$@\" >> '" + record.string() + "'\nexit 1\n");
    fs::permissions(bin / "dbus-launch", fs::perms::owner_all);

    for (const char* address : {static_cast<const char*>(nullptr), "", "autolaunch:"}) {
        const std::string result = testsupport::RunInChild(
            [&] {
                testsupport::SetEnvironment("HOME", home.Path().string());
                testsupport::SetEnvironment("XDG_DATA_HOME", (home / ".local/share").string());
                testsupport::SetEnvironment("PATH", bin.Path().string());
                testsupport::UnsetEnvironment("XDG_RUNTIME_DIR");
                testsupport::SetEnvironment("DISPLAY", ":99");
                if (address)
                    testsupport::SetEnvironment("DBUS_SESSION_BUS_ADDRESS", address);
                else
                    testsupport::UnsetEnvironment("DBUS_SESSION_BUS_ADDRESS");
                const std::u16string form = ProtectPassword(u"pw");
                std::u16string opened;
                return UnprotectPassword(form, opened) ? Utf16ToUtf8(opened) : std::string("failed");
            },
            false);
        EXPECT_EQ(result, "pw") << (address ? address : "(unset)");
        EXPECT_TRUE(fs::is_regular_file(home / ".local/share/rdpbatch/key"));
        EXPECT_FALSE(fs::exists(home / ".local/share/rdpbatch/key-in-keyring"));
        EXPECT_FALSE(fs::exists(record)) << ReadBytes(record);
    }
}

}  // namespace
