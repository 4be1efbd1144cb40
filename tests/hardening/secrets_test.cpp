// Passwords go to the Remote Desktop client on its standard input and nowhere else: not
// into any file the program writes or touches, nor the client's arguments or environment.
// And the files that hold protected passwords or the key are private to their owner and
// never written through a link planted at their names.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "RdpCrypt.h"
#include "connect.h"
#include "hardeningtest.h"
#include "keyringsession.h"
#include "pub.h"
#include "textfile.h"

using namespace hardening;
using namespace testsupport;

namespace {

std::string Hex(const std::string& bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Every shape in which a password could be found: its UTF-8 and UTF-16 bytes, and those
// bytes as hex (a "protection" that only encodes).
std::vector<std::pair<std::string, std::string>> Shapes(const std::u16string& password)
{
    const std::string utf8 = U8(password);
    const std::string le = Utf16Bytes(password, false), be = Utf16Bytes(password, true);
    return {{"UTF-8", utf8},          {"UTF-16LE", le},          {"UTF-16BE", be},
            {"hex of UTF-8", Hex(utf8, true)}, {"hex of UTF-8", Hex(utf8, false)},
            {"hex of UTF-16LE", Hex(le, true)}, {"hex of UTF-16LE", Hex(le, false)}};
}

}  // namespace

class SecretsTest : public HardeningTest {
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        SetUserInterface(&ui_);
    }

    // Fails for every file that holds one of the passwords in any shape.
    void ExpectNoPasswordIn(const std::vector<std::string>& files, const std::vector<std::u16string>& passwords)
    {
        for (const auto& file : files) {
            const std::string bytes = ReadBytes(file);
            for (const auto& password : passwords)
                for (const auto& [shape, pattern] : Shapes(password))
                    EXPECT_EQ(bytes.find(pattern), std::string::npos)
                        << file << " holds the password \"" << U8(password) << "\" (" << shape << ")";
        }
    }

    SleepingUserInterface ui_;
};

TEST_F(SecretsTest, PasswordsReachOnlyTheClientsStandardInput)
{
    const std::u16string first = u"Zq7#秘密-first-Pw";
    const std::u16string second = u"Xv9!机密-second-Pw";
    const std::u16string third = u"Kp3%口令-third-Pw";
    WriteRecordingClient(Bin(), Record(), false);
    StartStore();

    FakeMainWindow main;
    FakeDialog add, modify;
    HostRowMap rows;
    LoadList(main, rows);

    // Two hosts added, the first one's password changed, both connected.
    AddCommand(add);
    add.Fill(u"one", u"10.0.0.1", u"3389", u"admin", first, 1);
    ConfirmAdd(add, main, rows);
    AddCommand(add);
    add.Fill(u"two", u"10.0.0.2", u"3390", u"admin", second, 0);
    ConfirmAdd(add, main, rows);
    main.Selected = 0;
    ModifyCommand(main, rows, modify);
    ASSERT_EQ(modify.BoxText(EntryBox::Password), first);
    modify.SetBoxText(EntryBox::Password, third);
    ConfirmModify(modify, main, rows);
    ASSERT_TRUE(ui_.Errors.empty());
    ASSERT_EQ(main.Rows.size(), 2u);

    ConnectCommand(main, rows);  // host one, with the third password
    main.Selected = 1;
    ConnectCommand(main, rows);  // host two, with the second password
    EXPECT_TRUE(ui_.Messages.empty());

    const auto records = ClientRecords(Record());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(ReadBytes(records[0] + "/stdin"), U8(third) + "\n");
    EXPECT_EQ(ReadBytes(records[1] + "/stdin"), U8(second) + "\n");
    // The profile was there while the client ran, and is gone now.
    EXPECT_TRUE(Exists(records[0] + "/profile"));
    EXPECT_TRUE(Profiles().empty());

    // Everything this run wrote: the program's folder, HOME (with the key folder), TMPDIR,
    // and what the clients saw: arguments, environment and the profile while it existed.
    std::vector<std::string> files;
    for (const auto& file : FilesBelow(Root())) {
        if (file.size() >= 6 && file.compare(file.size() - 6, 6, "/stdin") == 0)
            continue;
        files.push_back(file);
    }
    ASSERT_GE(files.size(), 8u) << "rdp.dat, the key and three files per client at least";
    ExpectNoPasswordIn(files, {first, second, third});
}

// A password typed at the prompt (the host has none stored) is used for that connect only: it
// reaches the client's standard input and no file, and the catalogue keeps what it had.
TEST_F(SecretsTest, TypedPasswordReachesOnlyTheClientsStandardInput)
{
    struct PromptAnswering : SleepingUserInterface {
        std::u16string Typed;
        int Asked = 0;
        bool AskPassword(const std::u16string&, const std::u16string&, const std::u16string&,
                         std::u16string& password) override
        {
            ++Asked;
            password = Typed;
            return true;
        }
    } ui;
    ui.Typed = u"Tp5&键入-typed-Pw";
    SetUserInterface(&ui);
    WriteRecordingClient(Bin(), Record(), false);
    StartStore();
    FakeMainWindow main;
    FakeDialog add;
    HostRowMap rows;
    LoadList(main, rows);
    AddCommand(add);
    add.Fill(u"one", u"10.0.0.1", u"3389", u"admin", u"", 1);
    ConfirmAdd(add, main, rows);
    const std::string catalogue = ReadBytes(HostFile());

    main.Selected = 0;
    ConnectCommand(main, rows);
    EXPECT_EQ(ui.Asked, 1);
    const auto records = ClientRecords(Record());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ReadBytes(records[0] + "/stdin"), U8(ui.Typed) + "\n");
    EXPECT_EQ(ReadBytes(HostFile()), catalogue) << "the catalogue is not touched";

    std::vector<std::string> files;
    for (const auto& file : FilesBelow(Root()))
        if (file.size() < 6 || file.compare(file.size() - 6, 6, "/stdin") != 0)
            files.push_back(file);
    ExpectNoPasswordIn(files, {ui.Typed});
    SetUserInterface(&ui_);
}

TEST_F(SecretsTest, NewFilesArePrivate)
{
    ::umask(0);  // nothing may rely on the user's umask to keep these private
    WriteRecordingClient(Bin(), Record(), false);
    StartStore();
    EXPECT_FALSE(Exists(HostFile())) << "nothing is created at start-up";
    EXPECT_FALSE(Exists(KeyFolder()));
    HostLines->Lines.push_back(ComposeHostLine({u"h", u"10.0.0.9", u"3389", u"admin", u"pw", u"0"}));
    SaveHostLines();

    EXPECT_EQ(ModeOf(HostFile()), 0600u);
    EXPECT_EQ(ModeOf(KeyFolder()), 0700u);
    for (const auto& name : NamesIn(KeyFolder()))
        EXPECT_EQ(ModeOf(KeyFolder() + "/" + name), 0600u) << name;
    EXPECT_EQ(NamesIn(KeyFolder()), std::vector<std::string>{"key"});

    ConnectHost(u"10.0.0.9", u"3389", u"admin", u"pw", u"0");
    const auto records = ClientRecords(Record());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ReadBytes(records[0] + "/profile-mode"), "600\n");
}

TEST_F(SecretsTest, ExistingCatalogueKeepsItsPermissions)
{
    WriteBytes(HostFile(), "h|a|1|u||0\r\n", 0640);
    StartStore();
    SaveHostLines();
    EXPECT_EQ(ModeOf(HostFile()), 0640u);
}

// A link planted at the key's path: the key is neither written through it nor read from it.
TEST_F(SecretsTest, KeyIsNotWrittenOrReadThroughPlantedLink)
{
    ::mkdir((Home() + "/.local").c_str(), 0700);
    ::mkdir(DataHome().c_str(), 0700);
    ASSERT_EQ(::mkdir(KeyFolder().c_str(), 0700), 0);
    const std::string key = KeyFolder() + "/key";

    // A dangling link: protecting must not create its target.
    const std::string missing = Root() + "/planted-key";
    ASSERT_EQ(::symlink(missing.c_str(), key.c_str()), 0);
    RunInChild([] { return U8(ProtectPassword(u"secret")); });
    EXPECT_FALSE(Exists(missing)) << "the key was written through a link";

    // A link to a key-sized file the planter knows: if protection works at all, it must not
    // use that file, so changing the file must not change whether a form opens.
    ::unlink(key.c_str());
    const std::string known = Root() + "/known-key";
    WriteBytes(known, std::string(32, 'k'), 0600);
    ASSERT_EQ(::symlink(known.c_str(), key.c_str()), 0);
    const std::string form = RunInChild([] { return U8(ProtectPassword(u"secret")); });
    EXPECT_EQ(ReadBytes(known), std::string(32, 'k'));
    if (!form.empty()) {
        const std::string opened = RunInChild([&] {
            std::u16string password;
            return UnprotectPassword(U16(form), password) ? U8(password) : std::string("(fails)");
        });
        WriteBytes(known, std::string(32, 'q'), 0600);
        const std::string reopened = RunInChild([&] {
            std::u16string password;
            return UnprotectPassword(U16(form), password) ? U8(password) : std::string("(fails)");
        });
        EXPECT_EQ(opened, reopened) << "the key was read through the planted link";
    }
}

// With the key in the desktop's keyring, its bytes are in no file: not below the home folder
// (the keyring's own files included), the program's folder or anywhere else this run wrote.
class KeyInKeyringTest : public SecretsTest {
protected:
    void SetUp() override
    {
        SecretsTest::SetUp();
        std::string why;
        if (!keyring_.Start(Home(), &KeyringPassword, why))
            GTEST_SKIP() << "no keyring daemon here: " << why;
    }

    // In a child on the keyring's bus: a catalogue with a password, saved, and `form` opened.
    std::string UseTheKeyring(const std::string& form)
    {
        return RunInChild([&] {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring_.Address().c_str(), 1);
            StartStore();
            HostLines->Lines.push_back(ComposeHostLine({u"h", u"10.0.0.9", u"3389", u"admin", u"Pw-秘密-9", u"0"}));
            SaveHostLines();
            std::u16string opened;
            return UnprotectPassword(U16(form), opened) ? U8(opened) : std::string("(does not open)");
        });
    }

    std::string KeyInKeyring()
    {
        return RunProgram({SystemProgram("secret-tool"), "lookup", "application", "rdpbatch", "purpose",
                           "password-protection-key"},
                          EnvironmentWith({{"DBUS_SESSION_BUS_ADDRESS", keyring_.Address().c_str()}}))
            .Output;
    }

    void ExpectInNoFile(const std::string& key)
    {
        ASSERT_EQ(key.size(), 32u);
        const std::vector<std::string> files = FilesBelow(Root());
        ASSERT_NE(std::find(files.begin(), files.end(), HostFile()), files.end());
        ASSERT_NE(std::find(files.begin(), files.end(), DataHome() + "/keyrings/login.keyring"), files.end());
        for (const auto& file : files) {
            const std::string bytes = ReadBytes(file);
            for (const std::string& shape : {key, Hex(key, true), Hex(key, false)})
                EXPECT_EQ(bytes.find(shape), std::string::npos) << file << " holds the key";
        }
    }

    static const std::string KeyringPassword;
    KeyringSession keyring_;
};

const std::string KeyInKeyringTest::KeyringPassword = "keyring-test-password";

TEST_F(KeyInKeyringTest, KeyMadeInTheKeyring)
{
    const std::string form = RunInChild([&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring_.Address().c_str(), 1);
        return U8(ProtectPassword(u"made"));
    });
    EXPECT_EQ(UseTheKeyring(form), "made");
    const std::string hex = KeyInKeyring();
    ASSERT_EQ(hex.size(), 64u);
    std::string key;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ExpectInNoFile(key);
}

TEST_F(KeyInKeyringTest, KeyMovedFromItsFile)
{
    // Made without the keyring (this process has no session bus), so first in a file.
    const std::string form = RunInChild([] { return U8(ProtectPassword(u"moved")); });
    const std::string key = ReadBytes(KeyFolder() + "/key");
    EXPECT_EQ(UseTheKeyring(form), "moved");
    EXPECT_EQ(KeyInKeyring(), Hex(key, false));
    EXPECT_EQ(NamesIn(KeyFolder()), std::vector<std::string>{"key-in-keyring"});
    ExpectInNoFile(key);
}
