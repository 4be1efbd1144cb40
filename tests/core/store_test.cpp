// The host store: start-up (load and protection of plain passwords), saving, shut-down.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "codepage.h"
#include "environment.h"
#include "files.h"
#include "hostentry.h"
#include "pub.h"
#include "storecopy.h"
#include "text.h"
#include "unicode.h"

#ifdef _WIN32
#include "filefaults_win.h"
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "processes.h"
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::ModeOf;
using testsupport::NamesIn;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::U16;
using testsupport::WriteBytes;

const std::string Utf8Mark = "\xEF\xBB\xBF";

class Store : public testing::Test {
protected:
    void TearDown() override { StoreShutdown(); }

    fs::path File() const { return app_ / "rdp.dat"; }
    void Start() { StoreStartupIn(app_.WithSeparator()); }
    std::vector<std::u16string>& Lines() { return HostLines->Lines; }

    testsupport::KeyHome key_;
    TempFolder app_;
};

TEST_F(Store, NoFileGivesAnEmptyCatalogueAndCreatesNothing)
{
    Start();
    EXPECT_EQ(AppPath, app_.WithSeparator());
    ASSERT_TRUE(HostLines);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(HostLines->Encoding, TextEncoding::None);
    EXPECT_FALSE(fs::exists(File()));

    StoreShutdown();
    EXPECT_FALSE(HostLines);
    EXPECT_TRUE(AppPath.empty());
    EXPECT_FALSE(fs::exists(File())) << "nothing is written at shut-down";
}

TEST_F(Store, DirectoryNamedLikeTheFileCountsAsAbsent)
{
    fs::create_directory(File());
    Start();
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(fs::is_directory(File()));
}

TEST_F(Store, StartUpProtectsPlainPasswordsOnly)
{
    const std::u16string ownForm = ProtectPassword(u"kept");
    const std::u16string foreignForm = u"01000000D08C9DDF0115D1118C7A00C04FC297EB0100000099AABB";
    const std::vector<std::u16string> file = {
        u"A|10.0.0.1|3389|admin|plain secret|1",
        u"B|10.0.0.2|3389|admin||0|seventh|eighth",
        u"C|10.0.0.3|3389|admin|" + ownForm + u"|2",
        u"D|10.0.0.4|3389|admin|" + foreignForm + u"|3",
        u"",
        u"not|usable|line|at|all",
        u"E|10.0.0.5|3389|admin|ABCD|4",
        // U+7C00 and U+4E7C hold the byte of "|" without being one.
        u"\x7C00\x4E7C|10.0.0.6|3389|\x7C7C|pw|0",
    };
    std::string bytes = Utf8Mark;
    for (const auto& line : file)
        bytes += Utf16ToUtf8(line) + "\r\n";
    WriteBytes(File(), bytes);

    Start();
    ASSERT_EQ(Lines().size(), file.size());
    const auto password = [&](std::size_t i) { return EntryFromPieces(SplitHostLine(Lines()[i])).Password; };
    const auto piece = [&](std::size_t i, std::size_t p) { return SplitHostLine(Lines()[i])[p]; };

    EXPECT_TRUE(LooksProtected(piece(0, 4)));
    EXPECT_EQ(password(0), u"plain secret");
    EXPECT_EQ(Lines()[0].find(u"plain secret"), std::u16string::npos);
    EXPECT_EQ(piece(0, 5), u"1");

    EXPECT_TRUE(LooksProtected(piece(1, 4)));
    EXPECT_EQ(password(1), u"");
    EXPECT_EQ(SplitHostLine(Lines()[1]).size(), 8u);
    EXPECT_EQ(piece(1, 6), u"seventh");
    EXPECT_EQ(piece(1, 7), u"eighth");

    EXPECT_EQ(Lines()[2], file[2]) << "an opening form is left as it is";
    EXPECT_EQ(password(2), u"kept");
    // Made for another user or machine: wrapping it again would ruin it for its owner too.
    EXPECT_EQ(Lines()[3], file[3]);
    EXPECT_EQ(password(3), u"");
    EXPECT_EQ(Lines()[4], u"");
    EXPECT_EQ(Lines()[5], file[5]);
    EXPECT_EQ(password(6), u"ABCD");
    EXPECT_TRUE(LooksProtected(piece(6, 4)));
    EXPECT_EQ(piece(7, 0), u"\x7C00\x4E7C");
    EXPECT_EQ(piece(7, 3), u"\x7C7C");
    EXPECT_EQ(password(7), u"pw");

    EXPECT_EQ(ReadBytes(File()), bytes) << "start-up changes memory only";

    SaveHostLines();
    const std::vector<std::u16string> saved = Lines();
    StoreShutdown();
    Start();
    EXPECT_EQ(Lines(), saved) << "after a restart nothing is protected again";
    EXPECT_EQ(HostLines->Encoding, TextEncoding::Utf8);
}

#ifndef _WIN32  // the failure is made through the Linux stand-in's key folder
TEST_F(Store, PlainPasswordStaysWhenProtectionFails)
{
    WriteBytes(File(), "A|h|1|u|plain|0\r\n");
    // Nowhere to keep a key: protection fails, and the password must not become empty.
    WriteBytes(key_.Folder() / "blocker", "");
    testsupport::SetEnvironment("XDG_DATA_HOME", (key_.Folder() / "blocker").string());
    Start();
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0], u"A|h|1|u|plain|0");
}
#endif

TEST_F(Store, SavesEveryChangeInTheFilesEncoding)
{
    const struct {
        const char* Label;
        std::string Mark;
        std::string (*Encode)(const std::u16string&);
    } encodings[] = {
        {"UTF-8", Utf8Mark, [](const std::u16string& t) { return Utf16ToUtf8(t); }},
        {"UTF-16LE", "\xFF\xFE", [](const std::u16string& t) {
             std::string b;
             for (char16_t u : t) b += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
             return b;
         }},
        {"UTF-16BE", "\xFE\xFF", [](const std::u16string& t) {
             std::string b;
             for (char16_t u : t) b += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
             return b;
         }},
    };
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.Label);
        const std::u16string first = u"主机|h|1|u|" + ProtectPassword(u"p") + u"|0";
        WriteBytes(File(), encoding.Mark + encoding.Encode(first + u"\r\n"));
        Start();
        Lines().push_back(ComposeHostLine({u"新", u"h2", u"2", u"u2", u"p2", u"1"}));
        SaveHostLines();
        EXPECT_EQ(ReadBytes(File()), encoding.Mark + encoding.Encode(first + u"\r\n" + Lines()[1] + u"\r\n"));
        Lines().erase(Lines().begin());
        SaveHostLines();
        EXPECT_EQ(ReadBytes(File()), encoding.Mark + encoding.Encode(Lines()[0] + u"\r\n"));
        StoreShutdown();
    }
}

// A UTF-8 catalogue without a mark to which a line of an old GBK file was appended (the
// UTF-8 of "服务器" and "数据库" is GBK too, and its last lead byte takes the "|" after it):
// under a UTF-8 locale whose legacy code page is GBK each line is shown in its own encoding,
// and a change leaves the bytes of every line it does not touch as they were.
TEST_F(Store, CatalogueOfUtf8AndGbkLinesShowsEachLineAndKeepsTheOthersThroughAChange)
{
    if (AnsiCodePage() != 65001 || LegacyCodePage() != 936)
        GTEST_SKIP() << "code pages " << AnsiCodePage() << "/" << LegacyCodePage();
    const std::string password = Utf16ToUtf8(ProtectPassword(u"p"));
    const std::string server = "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8|10.0.0.1|3389|u|" + password + "|0\r\n";
    const std::string database = "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93|10.0.0.2|3389|u|" + password + "|0\r\n";
    const std::string gbk = "\xD6\xF7\xBB\xFA\xD2\xD2|10.0.0.3|3389|\xD3\xC3\xBB\xA7|" + password + "|1\r\n";
    WriteBytes(File(), server + database + gbk);
    Start();
    ASSERT_EQ(Lines().size(), 3u);
    const std::vector<std::u16string> names = {u"服务器", u"数据库", u"主机乙"};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(SplitHostLine(Lines()[i]).at(0), names[i]) << i;

    HostLineChangeResult result;
    const std::u16string modified = ComposeHostLine({u"数据库二", u"10.0.0.2", u"3389", u"u", u"p", u"0"});
    SaveHostLineChange({HostLineChange::Kind::Modify, 1, Lines()[1], modified}, result);
    EXPECT_EQ(result.Position, 1u);
    EXPECT_EQ(ReadBytes(File()), server + Utf16ToUtf8(Lines()[1]) + "\r\n" + gbk) << "the file's lines are UTF-8";
    StoreShutdown();

    Start();
    ASSERT_EQ(Lines().size(), 3u);
    EXPECT_EQ(SplitHostLine(Lines()[1]).at(0), u"数据库二");
    EXPECT_EQ(SplitHostLine(Lines()[2]).at(0), u"主机乙");
}

// A host named in characters the file's code page cannot hold (Korean, an emoji in a GBK
// catalogue) turns the file into UTF-8 with the mark: every name comes back as it was after a
// restart, and the row can be changed and deleted.
TEST_F(Store, NameTheCodePageCannotHoldTurnsTheFileIntoUtf8WithTheMark)
{
    if (AnsiCodePage() != 65001 || LegacyCodePage() != 936)
        GTEST_SKIP() << "code pages " << AnsiCodePage() << "/" << LegacyCodePage();
    const std::u16string gbkLine = u"主机乙|10.0.0.3|3389|u|" + ProtectPassword(u"p") + u"|1";
    WriteBytes(File(), "\xD6\xF7\xBB\xFA\xD2\xD2" + Utf16ToUtf8(gbkLine.substr(3)) + "\r\n");
    Start();
    ASSERT_EQ(HostLines->Encoding, TextEncoding::Legacy);
    const std::u16string korean = ComposeHostLine({u"서버 \xD83D\xDE00", u"10.0.0.9", u"3389", u"u", u"p", u"0"});
    HostLineChangeResult result;
    SaveHostLineChange({HostLineChange::Kind::Add, 0, {}, korean}, result);
    EXPECT_FALSE(result.Reloaded);
    EXPECT_EQ(ReadBytes(File()), Utf8Mark + Utf16ToUtf8(gbkLine + u"\r\n" + korean + u"\r\n"));
    EXPECT_EQ(HostLines->Encoding, TextEncoding::Utf8);
    StoreShutdown();

    Start();
    ASSERT_EQ(Lines(), (std::vector<std::u16string>{gbkLine, korean}));
    const std::u16string renamed = ComposeHostLine({u"서버 둘", u"10.0.0.9", u"3389", u"u", u"p", u"0"});
    SaveHostLineChange({HostLineChange::Kind::Modify, 1, korean, renamed}, result);
    EXPECT_EQ(result.Position, 1u);
    SaveHostLineChange({HostLineChange::Kind::Delete, 1, renamed, {}}, result);
    EXPECT_EQ(result.Position, 1u);
    EXPECT_EQ(Lines(), std::vector<std::u16string>{gbkLine});
}

TEST_F(Store, CatalogueGrownFromNothingIsWrittenInTheLegacyCodePage)
{
    Start();
    Lines().push_back(u"A001|127.0.0.1|3389|Administrator|AB|0");
    SaveHostLines();
    EXPECT_EQ(ReadBytes(File()), (AnsiCodePage() == 65001 ? Utf8Mark : "") + "A001|127.0.0.1|3389|Administrator|AB|0\r\n");
}

// A save killed half way leaves its temporary file beside the catalogue: a copy of it. The
// next start removes such files once they are older than any save takes; a fresh one may be
// another running copy's save in progress, and anything else of a similar name is not ours.
TEST_F(Store, StartUpRemovesOldTemporaryFilesOfASaveOnly)
{
#ifdef _WIN32
    const std::string old = "rdp.dat.4242-0.tmp", fresh = "rdp.dat.4243-1.tmp";
    const std::vector<std::string> others = {"rdp.dat.tmp", "rdp.dat.42-.tmp", "rdp.dat.x-1.tmp",
                                             "rdp.dat.42-1.bak", "other.dat.42-0.tmp"};
#else
    const std::string old = ".rdp.dat.a1B2c3", fresh = ".rdp.dat.Zz9Yy8";
    const std::vector<std::string> others = {".rdp.dat.abcde", ".rdp.dat.abcdefg", ".rdp.dat.ab-def",
                                             "rdp.dat.abcdef", ".other.dat.abcdef", ".rdp.dat.abcdef~"};
#endif
    const auto aged = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    WriteBytes(File(), Utf8Mark + "a|b|c|d||0\r\n");
    for (const std::string& name : others) {
        WriteBytes(app_ / name, "not ours");
        fs::last_write_time(app_ / name, aged);
    }
    WriteBytes(app_ / old, "copy of the catalogue");
    fs::last_write_time(app_ / old, aged);
    WriteBytes(app_ / fresh, "a save in progress");

    Start();
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_FALSE(fs::exists(app_ / old));
    EXPECT_TRUE(fs::exists(app_ / fresh));
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(app_ / name)) << name;
}

// A catalogue that is missing while saves that never finished left its text beside it (a save
// killed half way; on Windows a replace stopped between its two renames, the old file under
// the backup name) is restored from the newest whole leftover, never started as empty; older
// ones go once the file is back, and one cut short is never taken. Without a whole one the
// start is empty and every leftover stays.
TEST_F(Store, MissingCatalogueIsRestoredFromTheNewestWholeLeftover)
{
#ifdef _WIN32
    const std::string oldest = "rdp.dat.4242-1.tmp", newer = "rdp.dat.4242-0.tmp", torn = "rdp.dat.4243-0.tmp";
#else
    const std::string oldest = ".rdp.dat.Old111", newer = ".rdp.dat.New222", torn = ".rdp.dat.Torn33";
#endif
    const std::string older = Utf8Mark + "old\r\n";
    const std::string whole = Utf8Mark + "new\r\nnew 2\r\n";
    const std::string cut = Utf8Mark + "newest\r\nnewest 2";
    const auto now = fs::file_time_type::clock::now();
    // Written a minute or more ago each, so that the sweep after the start would take them.
    const struct {
        const char* What;
        std::vector<std::pair<std::string, std::string>> Leftovers;  // name, content; oldest first
        std::vector<std::u16string> Lines;
        std::vector<std::string> Kept;
    } cases[] = {
        {"the newest whole one, a cut one newer still",
         {{oldest, older}, {newer, whole}, {torn, cut}},
         {u"new", u"new 2"},
         {}},
        {"only one cut short", {{torn, cut}}, {}, {torn}},
        {"UTF-16 to its last line break",
         {{newer, std::string("\xFF\xFEn\0e\0w\0\r\0\n\0", 12)}},
         {u"new"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TempFolder folder;
        int age = static_cast<int>(c.Leftovers.size()) + 1;
        for (const auto& [name, content] : c.Leftovers) {
            WriteBytes(folder / name, content);
            fs::last_write_time(folder / name, now - std::chrono::minutes(age--));
        }
        StoreStartupIn(folder.WithSeparator());
        EXPECT_EQ(Lines(), c.Lines);
        for (const auto& [name, content] : c.Leftovers) {
            const bool kept = std::find(c.Kept.begin(), c.Kept.end(), name) != c.Kept.end();
            EXPECT_EQ(fs::exists(folder / name), kept) << name;
            if (kept) {
                EXPECT_EQ(ReadBytes(folder / name), content) << name;
            }
        }
        if (!c.Lines.empty()) {
            EXPECT_EQ(ReadBytes(folder / "rdp.dat"), c.Leftovers.size() == 1 ? c.Leftovers[0].second : whole);
        } else {
            EXPECT_FALSE(fs::exists(folder / "rdp.dat"));
        }
        StoreShutdown();
    }
}

// The catalogue gone while the program runs (a replace stopped between its renames whose old
// file could not take its name again, a sync tool moving the file aside), a whole leftover of
// a save beside it: the next change is made to the leftover's lines, as the next start would
// have them, not to an empty catalogue that would leave one host of three.
TEST_F(Store, ChangeToAVanishedCatalogueIsMadeToItsNewestWholeLeftover)
{
#ifdef _WIN32
    const std::string leftover = "rdp.dat.4242-0.tmp", cut = "rdp.dat.4243-0.tmp";
#else
    const std::string leftover = ".rdp.dat.Kept11", cut = ".rdp.dat.Torn33";
#endif
    const std::string three = Utf8Mark + "a|1|3389|u||0\r\nb|2|3389|u||0\r\nc|3|3389|u||0\r\n";
    WriteBytes(File(), three);
    Start();
    ASSERT_EQ(Lines().size(), 3u);
    fs::rename(File(), app_ / leftover);
    WriteBytes(app_ / cut, Utf8Mark + "a|1|3389|u||0\r\nb|2|33");
    HostLineChangeResult result;
    SaveHostLineChange({HostLineChange::Kind::Add, 0, u"", u"d|4|3389|u||0"}, result);
    EXPECT_EQ(result.Position, 3u);
    TextLines saved;
    ASSERT_TRUE(LoadTextLines(U16(File()), saved));
    ASSERT_EQ(saved.Lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(saved.Lines[i].substr(0, 2), std::u16string(1, u"abcd"[i]) + u"|");
    EXPECT_EQ(saved.Lines, Lines());
    EXPECT_FALSE(fs::exists(app_ / leftover)) << "the leftover took the catalogue's name again";
    StoreShutdown();
    Start();
    EXPECT_EQ(Lines().size(), 4u);
}

#ifdef _WIN32
// A replace that stops half way (the old file under the backup name) and can put neither file
// back under the catalogue's name leaves two leftovers and no catalogue. The next start takes
// the newest, the new content the save was writing.
TEST_F(Store, ReplaceStoppedBetweenItsRenamesIsRestoredAtTheNextStart)
{
    WriteBytes(File(), Utf8Mark + "alpha\r\n");
    Start();
    SetFileFault(FileCall::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1);
    SetFileFault(FileCall::Move, ERROR_WRITE_PROTECT, 2);
    HostLineChangeResult result;
    EXPECT_THROW(SaveHostLineChange({HostLineChange::Kind::Add, 0, u"", u"beta"}, result),
                 HostFileError);
    ClearFileFaults();
    ASSERT_FALSE(fs::exists(File())) << "the fault left no catalogue";
    StoreShutdown();
    Start();
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"alpha", u"beta"}));
    EXPECT_TRUE(fs::exists(File()));
}
#endif

#ifndef _WIN32

TEST_F(Store, NewFileIsPrivateAndExistingKeepsItsMode)
{
    const mode_t oldMask = ::umask(0);
    Start();
    Lines().push_back(u"a");
    SaveHostLines();
    EXPECT_EQ(ModeOf(File()), 0600u);
    fs::permissions(File(), static_cast<fs::perms>(0640));
    Lines().push_back(u"b");
    SaveHostLines();
    ::umask(oldMask);
    EXPECT_EQ(ModeOf(File()), 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(app_.Path()), fs::directory_iterator()), 2)
        << "no temporary file is left behind, only the lock file";
    EXPECT_EQ(ModeOf(app_ / "rdp.dat.lock"), 0600u);
}

// A catalogue shared by several users (its permissions let others change it): whoever saved
// first made the lock file, and another user's copy takes the very same lock all the same,
// waits for it, and when it cannot have it says in the user's language that another copy is
// saving.
TEST_F(Store, AnotherUserOfASharedCatalogueTakesTheSameLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    fs::permissions(app_.Path(), fs::perms::all);
    WriteBytes(File(), Utf8Mark + "a\r\n", 0666);
    Start();
    Lines().push_back(u"b");
    SaveHostLines();
    StoreShutdown();
    const std::u16string path = U16(File());
    FileLock held(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(held.Held());
    const std::string blocked = testsupport::RunInChild(
        [&] {
            FileLock other(path, std::chrono::milliseconds(200));
            return std::string(other.Held() ? "held" : "no lock");
        },
        /*unprivileged=*/true);
    EXPECT_NE(blocked.find("exception: "), std::string::npos) << blocked;
    EXPECT_NE(blocked.find("另一个副本正在保存"), std::string::npos) << blocked;
}

TEST_F(Store, SaveThroughALinkUpdatesItsTarget)
{
    TempFolder elsewhere;
    WriteBytes(elsewhere / "hosts.dat", Utf8Mark + "a\r\n");
    fs::create_symlink(elsewhere / "hosts.dat", File());
    Start();
    ASSERT_EQ(Lines(), std::vector<std::u16string>{u"a"});
    Lines().push_back(u"b");
    SaveHostLines();
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(ReadBytes(elsewhere / "hosts.dat"), Utf8Mark + "a\r\nb\r\n");
}

TEST_F(Store, DanglingLinkCountsAsAbsent)
{
    TempFolder elsewhere;
    fs::create_symlink(elsewhere / "later.dat", File());
    Start();
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(fs::exists(elsewhere / "later.dat"));
}

TEST_F(Store, StartUpRemovesOnlyPlainOldTemporaryFilesOfThisUser)
{
    const auto age = [](const fs::path& path) {
        const timespec times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    // Named like ours, old, but a link (its target is someone's file) or a folder.
    TempFolder elsewhere;
    WriteBytes(elsewhere / "target", "someone's file");
    age(elsewhere / "target");
    fs::create_symlink(elsewhere / "target", app_ / ".rdp.dat.LinkAa");
    age(app_ / ".rdp.dat.LinkAa");
    fs::create_directory(app_ / ".rdp.dat.Folder");
    age(app_ / ".rdp.dat.Folder");
    // Another user's.
    const bool root = ::geteuid() == 0;
    if (root) {
        WriteBytes(app_ / ".rdp.dat.Nobody", "another user's");
        ASSERT_EQ(::chown((app_ / ".rdp.dat.Nobody").c_str(), testsupport::Nobody, testsupport::Nobody), 0);
        age(app_ / ".rdp.dat.Nobody");
    }
    // A catalogue reached through a link saves beside the link's target: its leftovers lie
    // there.
    WriteBytes(elsewhere / "hosts.dat", Utf8Mark + "a|b|c|d||0\r\n");
    fs::create_symlink(elsewhere / "hosts.dat", File());
    WriteBytes(elsewhere / ".hosts.dat.Old123", "copy of the catalogue");
    age(elsewhere / ".hosts.dat.Old123");

    Start();
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_FALSE(fs::exists(elsewhere / ".hosts.dat.Old123"));
    EXPECT_TRUE(fs::is_symlink(app_ / ".rdp.dat.LinkAa"));
    EXPECT_EQ(ReadBytes(elsewhere / "target"), "someone's file");
    EXPECT_TRUE(fs::is_directory(app_ / ".rdp.dat.Folder"));
    if (root) {
        EXPECT_TRUE(fs::exists(app_ / ".rdp.dat.Nobody"));
    }
}
// A save that fails leaves the old file whole and reports the file and the reason.
std::string FailedSave(const fs::path& file)
{
    TextLines text;
    text.Encoding = TextEncoding::Utf8;
    text.Lines.assign(2000, std::u16string(60, u'x'));
    try {
        SaveTextLines(testsupport::U16(file), text);
        return "saved";
    } catch (const HostFileError& error) {
        return error.kind() + ": " + error.what();
    }
}

TEST_F(Store, FailedSaveInReadOnlyFolderKeepsTheOldFile)
{
    const std::string old = Utf8Mark + "old|line|1|u|AB|0\r\n";
    WriteBytes(File(), old);
    fs::permissions(File(), static_cast<fs::perms>(0666));
    fs::permissions(app_.Path(), static_cast<fs::perms>(0555));
    const std::string result = testsupport::RunInChild([&] { return FailedSave(File()); }, true);
    fs::permissions(app_.Path(), static_cast<fs::perms>(0755));
    EXPECT_EQ(result, "EFCreateError: Cannot create file \"" + File().string() + "\". Permission denied");
    EXPECT_EQ(ReadBytes(File()), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(app_.Path()), fs::directory_iterator()), 1);
}

TEST_F(Store, FailedSaveOfReadOnlyFileKeepsIt)
{
    const std::string old = Utf8Mark + "old\r\n";
    WriteBytes(File(), old);
    fs::permissions(File(), static_cast<fs::perms>(0444));
    fs::permissions(app_.Path(), static_cast<fs::perms>(0777));
    const std::string result = testsupport::RunInChild([&] { return FailedSave(File()); }, true);
    EXPECT_EQ(result, "EFCreateError: Cannot create file \"" + File().string() + "\". Permission denied");
    EXPECT_EQ(ReadBytes(File()), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(app_.Path()), fs::directory_iterator()), 1);
}

TEST_F(Store, FailedSaveOverTheFileSizeLimitKeepsTheOldFile)
{
    const std::string old = Utf8Mark + "old|line|1|u|AB|0\r\n";
    WriteBytes(File(), old);
    const std::string result = testsupport::RunInChild(
        [&] {
            // Past the limit write() fails with EFBIG instead of the process being killed.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return std::string("setrlimit failed");
            return FailedSave(File());
        },
        false);
    EXPECT_EQ(result, "EWriteError: Cannot write file \"" + File().string() + "\". File too large");
    EXPECT_EQ(ReadBytes(File()), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(app_.Path()), fs::directory_iterator()), 1)
        << "the partial temporary file is removed";
}

TEST_F(Store, FileThatCannotBeOpenedStopsTheStart)
{
    const std::string old = Utf8Mark + "a\r\n";
    WriteBytes(File(), old);
    fs::permissions(File(), fs::perms::none);
    fs::permissions(app_.Path(), static_cast<fs::perms>(0755));
    const std::string result = testsupport::RunInChild(
        [&] {
            try {
                StoreStartupIn(app_.WithSeparator());
                return std::string("started");
            } catch (const HostFileError& error) {
                return error.kind() + ": " + error.what();
            }
        },
        true);
    EXPECT_EQ(result, "EFOpenError: Cannot open file \"" + File().string() + "\". Permission denied");
    EXPECT_EQ(ReadBytes(File()), old);
}

#endif

// Two running copies of the program on one catalogue: each holds the lines it read and
// saves after every change, and neither may undo what the other saved.
class TwoCopies : public testing::Test {
protected:
    using Kind = HostLineChange::Kind;

    struct Copy : testsupport::StoreCopy {
        explicit Copy(const fs::path& file) : StoreCopy(U16(file)) {}
    };

    // A host line with its password protected; the same name gives the same line in a test.
    const std::u16string& Line(const std::string& name)
    {
        auto found = lines_.find(name);
        if (found == lines_.end())
            found = lines_.emplace(name, ComposeHostLine({U16(name), u"10.0.0.1", u"3389", u"admin",
                                                          U16("pw " + name), u"0"})).first;
        return found->second;
    }
    // The catalogue of these lines by name ("" an empty line), as the program writes it.
    std::string FileOf(const std::vector<std::string>& names)
    {
        std::string bytes = Utf8Mark;
        for (const std::string& name : names)
            bytes += (name.empty() ? std::string() : Utf16ToUtf8(Line(name))) + "\r\n";
        return bytes;
    }

    fs::path File() const { return app_ / "rdp.dat"; }

    testsupport::KeyHome key_;
    TempFolder app_;
    std::map<std::string, std::u16string> lines_;
};

// Every pair of changes, one in each copy: the file holds both, in order, and every other
// byte as it was. The first copy's change comes first and moves lines the second copy's change
// was made on, so the second finds its line by its text. Lines no row shows (an empty one, a
// line with a seventh piece) stay as they are.
TEST_F(TwoCopies, EveryPairOfChangesReachesTheFileInOrder)
{
    const std::vector<std::string> start = {"alpha", "", "beta", "gamma", "delta"};
    struct Made {
        Kind What;
        std::string Old, New;
    };
    const Made firsts[] = {{Kind::Add, "", "first added"}, {Kind::Delete, "alpha", ""},
                           {Kind::Modify, "alpha", "alpha modified"}};
    const Made seconds[] = {{Kind::Add, "", "second added"}, {Kind::Delete, "gamma", ""},
                            {Kind::Modify, "gamma", "gamma modified"}};
    // What a change does to the list of names.
    const auto apply = [](std::vector<std::string> names, const Made& made) {
        const auto at = std::find(names.begin(), names.end(), made.Old);
        if (made.What == Kind::Add)
            names.push_back(made.New);
        else if (made.What == Kind::Delete)
            names.erase(at);
        else
            *at = made.New;
        return names;
    };
    for (const Made& first : firsts) {
        for (const Made& second : seconds) {
            SCOPED_TRACE(first.New + first.Old + " then " + second.New + second.Old);
            WriteBytes(File(), FileOf(start));
            Copy one(File()), two(File());

            const auto oldLine = [&](const Made& made) { return made.Old.empty() ? std::u16string() : Line(made.Old); };
            const auto newLine = [&](const Made& made) { return made.New.empty() ? std::u16string() : Line(made.New); };
            const HostLineChangeResult mine = one.Change(first.What, oldLine(first), newLine(first));
            EXPECT_FALSE(mine.Reloaded) << "nobody else wrote the file";
            EXPECT_EQ(ReadBytes(File()), FileOf(apply(start, first)));

            const HostLineChangeResult theirs = two.Change(second.What, oldLine(second), newLine(second));
            EXPECT_TRUE(theirs.Reloaded);
            const std::vector<std::string> both = apply(apply(start, first), second);
            EXPECT_EQ(ReadBytes(File()), FileOf(both));
            if (second.What != Kind::Delete) {
                ASSERT_LT(theirs.Position, two.Text.Lines.size());
                EXPECT_EQ(two.Text.Lines[theirs.Position], newLine(second));
            }

            // Each copy holds the file as it now is once it has looked at it.
            TextLines onDisk;
            ASSERT_TRUE(LoadTextLines(U16(File()), onDisk));
            EXPECT_EQ(two.Text.Lines, onDisk.Lines);
            EXPECT_FALSE(two.File.ReloadWhenChanged(two.Text)) << "its own save is what the file holds";
            EXPECT_TRUE(one.File.ReloadWhenChanged(one.Text));
            EXPECT_EQ(one.Text.Lines, onDisk.Lines);
        }
    }
}

// A line the other copy deleted, or changed, is gone: a Delete removes nothing and writes
// nothing, a Modify keeps the user's edit as a new line at the end.
TEST_F(TwoCopies, ChangesToALineTheOtherCopyTookAway)
{
    const struct {
        const char* Title;
        Kind First;
        Kind Second;
        std::vector<std::string> Expected;
    } cases[] = {
        {"delete what the other deleted", Kind::Delete, Kind::Delete, {"alpha", "gamma"}},
        {"modify what the other deleted", Kind::Delete, Kind::Modify, {"alpha", "gamma", "beta 2"}},
        {"modify what the other modified", Kind::Modify, Kind::Modify, {"alpha", "beta 1", "gamma", "beta 2"}},
        {"delete what the other modified", Kind::Modify, Kind::Delete, {"alpha", "beta 1", "gamma"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        WriteBytes(File(), FileOf({"alpha", "beta", "gamma"}));
        Copy one(File()), two(File());
        one.Change(c.First, Line("beta"), c.First == Kind::Modify ? Line("beta 1") : u"");
        const std::string between = ReadBytes(File());
        const HostLineChangeResult result = two.Change(c.Second, Line("beta"), c.Second == Kind::Modify ? Line("beta 2") : u"");
        EXPECT_TRUE(result.Reloaded);
        EXPECT_EQ(ReadBytes(File()), FileOf(c.Expected));
        if (c.Second == Kind::Delete) {
            EXPECT_EQ(result.Position, HostLineChangeResult::None);
            EXPECT_EQ(ReadBytes(File()), between);
        } else {
            EXPECT_EQ(result.Position, c.Expected.size() - 1);
        }
    }
}

// A password typed into the file by hand is protected by each copy at its start, each in a
// random form of its own. Once one copy has saved, the other's line reads differently in the
// file but is the same host: its Delete removes it, its Modify replaces it (not a second
// copy of the host at the end). A line with another password is another host.
TEST_F(TwoCopies, LineWhosePasswordTheOtherCopyProtectedIsTheSameHost)
{
    const std::string plain = "\xE4\xB8\xBB|10.0.0.1|3389|admin|typed by hand|0";
    for (const Kind second : {Kind::Delete, Kind::Modify}) {
        SCOPED_TRACE(second == Kind::Delete ? "delete" : "modify");
        WriteBytes(File(), Utf8Mark + plain + "\r\n" + Utf16ToUtf8(Line("alpha")) + "\r\n");
        Copy one(File()), two(File());
        ASSERT_NE(one.Text.Lines[0], two.Text.Lines[0]) << "each copy protects the password its own way";
        const std::u16string byOne = one.Text.Lines[0], byTwo = two.Text.Lines[0];
        EXPECT_TRUE(SameHostLine(byOne, byTwo));
        EXPECT_FALSE(SameHostLine(byOne, ComposeHostLine({u"主", u"10.0.0.1", u"3389", u"admin", u"other", u"0"})));
        EXPECT_FALSE(SameHostLine(byOne, ComposeHostLine({u"主", u"10.0.0.1", u"3390", u"admin", u"typed by hand", u"0"})));

        one.Change(Kind::Add, u"", Line("beta"));
        const HostLineChangeResult result = two.Change(second, byTwo, second == Kind::Modify ? Line("gamma") : u"");
        EXPECT_TRUE(result.Reloaded);
        EXPECT_EQ(result.Position, 0u);
        TextLines onDisk;
        ASSERT_TRUE(LoadTextLines(U16(File()), onDisk));
        std::vector<std::u16string> expected = {Line("alpha"), Line("beta")};
        if (second == Kind::Modify)
            expected.insert(expected.begin(), Line("gamma"));
        EXPECT_EQ(onDisk.Lines, expected);
    }
}

// A hand edit between two saves of one copy: another encoding, other line breaks, lines
// taken away and added. The next change is made to the edited catalogue, in its encoding.
TEST_F(TwoCopies, HandEditBetweenTwoSavesIsKept)
{
    WriteBytes(File(), FileOf({"alpha", "beta"}));
    Copy copy(File());
    EXPECT_FALSE(copy.Change(Kind::Add, u"", Line("gamma")).Reloaded);

    const auto utf16 = [](const std::u16string& text) {
        std::string bytes = "\xFF\xFE";
        for (const char16_t unit : text)
            bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        return bytes;
    };
    WriteBytes(File(), utf16(Line("gamma") + u"\n" + Line("by hand") + u"\n" + Line("alpha") + u"\n"));

    const HostLineChangeResult result = copy.Change(Kind::Modify, Line("alpha"), Line("alpha 2"));
    EXPECT_TRUE(result.Reloaded);
    EXPECT_EQ(result.Position, 2u);
    EXPECT_EQ(ReadBytes(File()), utf16(Line("gamma") + u"\r\n" + Line("by hand") + u"\r\n" + Line("alpha 2") + u"\r\n"));
}

// A change made where the look found no file meets one that another program created before
// the save (a copy that could take no lock, the user copying a catalogue in): that file is
// read and the change made to it, not replaced by a file without its lines.
TEST_F(TwoCopies, FirstSaveKeepsAFileCreatedMeanwhile)
{
    Copy copy(File());
    ASSERT_TRUE(copy.Text.Lines.empty());
    int pauses = 0;
    SetLookToSaveWindowForTesting([&] {
        if (pauses++ == 0)
            WriteBytes(File(), FileOf({"alpha", "beta"}));
    });
    const HostLineChangeResult result = copy.Change(Kind::Add, u"", Line("gamma"));
    SetLookToSaveWindowForTesting(nullptr);
    EXPECT_EQ(pauses, 2) << "looked at the file once more";
    EXPECT_TRUE(result.Reloaded);
    EXPECT_EQ(result.Position, 2u);
    EXPECT_EQ(ReadBytes(File()), FileOf({"alpha", "beta", "gamma"}));
    EXPECT_EQ(NamesIn(app_.Path()), (std::vector<std::string>{"rdp.dat", "rdp.dat.lock"}));
    EXPECT_FALSE(copy.File.ReloadWhenChanged(copy.Text));
}

#ifdef _WIN32
// A save reported failed that did put the new file in place (a replace stopped half way whose
// old file could not take its name again, so the new one took it) is a change made: the copy
// holds it, and the user's next change does not add the host a second time.
TEST_F(TwoCopies, SaveThatPutTheNewFileInPlaceDespiteAFailureCountsOnce)
{
    WriteBytes(File(), FileOf({"alpha"}));
    Copy copy(File());
    SetFileFault(FileCall::Replace, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 1);
    SetFileFault(FileCall::Move, ERROR_WRITE_PROTECT, 1);
    HostLineChangeResult result;
    try {
        result = copy.Change(Kind::Add, u"", Line("beta"));
    } catch (const HostFileError&) {
        // As the user would: the same host again.
        result = copy.Change(Kind::Add, u"", Line("beta"));
    }
    ClearFileFaults();
    EXPECT_EQ(result.Position, 1u);
    EXPECT_EQ(ReadBytes(File()), FileOf({"alpha", "beta"}));
    copy.Change(Kind::Add, u"", Line("gamma"));
    EXPECT_EQ(ReadBytes(File()), FileOf({"alpha", "beta", "gamma"}));
    EXPECT_EQ(NamesIn(app_.Path()), (std::vector<std::string>{"rdp.dat", "rdp.dat.lock"}));
}
#endif

// One copy alone never takes the file for changed: not after its own saves, and not when
// the file was only touched, or written again with the same text by another program.
TEST_F(TwoCopies, OneCopyAloneKeepsItsLines)
{
    WriteBytes(File(), FileOf({"alpha", "beta"}));
    Copy copy(File());
    EXPECT_FALSE(copy.File.ReloadWhenChanged(copy.Text));
    fs::last_write_time(File(), fs::last_write_time(File()) + std::chrono::seconds(5));
    EXPECT_FALSE(copy.File.ReloadWhenChanged(copy.Text));
    for (const char* name : {"one", "two"})
        EXPECT_FALSE(copy.Change(Kind::Add, u"", Line(name)).Reloaded);
    EXPECT_FALSE(copy.Change(Kind::Delete, Line("one"), u"").Reloaded);
    const std::string bytes = FileOf({"alpha", "beta", "two"});
    EXPECT_EQ(ReadBytes(File()), bytes);
    fs::remove(File());
    WriteBytes(File(), bytes);
    EXPECT_FALSE(copy.File.ReloadWhenChanged(copy.Text));
    EXPECT_FALSE(copy.Change(Kind::Add, u"", Line("three")).Reloaded);

    // Passwords typed into the file by hand are protected in memory only; read again they
    // would be protected afresh, and a line a command took would not be found any more.
    WriteBytes(File(), Utf8Mark + "typed|10.0.0.9|3389|admin|by hand|0\r\n");
    Copy typed(File());
    const std::u16string protectedInMemory = typed.Text.Lines[0];
    fs::last_write_time(File(), fs::last_write_time(File()) + std::chrono::seconds(5));
    EXPECT_FALSE(typed.File.ReloadWhenChanged(typed.Text));
    EXPECT_FALSE(typed.Change(Kind::Delete, protectedInMemory, u"").Reloaded);
    EXPECT_EQ(ReadBytes(File()), Utf8Mark);
}

#ifndef _WIN32

// An edit in place that keeps the size and puts the old modification time back (as a restore
// from a backup may) is still seen: the file's change time moved.
TEST_F(TwoCopies, EditInPlaceWithTheOldTimeIsSeen)
{
    WriteBytes(File(), FileOf({"alpha", "beta"}));
    Copy copy(File());
    std::string bytes = ReadBytes(File());
    const fs::file_time_type written = fs::last_write_time(File());
    bytes.replace(bytes.find("10.0.0.1"), 8, "10.0.0.2");
    {
        std::fstream inPlace(File(), std::ios::in | std::ios::out | std::ios::binary);
        inPlace.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::last_write_time(File(), written);
    copy.Change(Kind::Add, u"", Line("gamma"));
    EXPECT_EQ(ReadBytes(File()), bytes + Utf16ToUtf8(Line("gamma")) + "\r\n");
}

// A save that fails after the file was read again leaves the copy holding what the file
// holds; the next save still makes the change to the file as it is, and nothing is lost.
TEST_F(TwoCopies, FailedSaveAfterAReloadLosesNothing)
{
    WriteBytes(File(), FileOf({"alpha"}));
    Copy one(File()), two(File());
    one.Change(Kind::Add, u"", Line("first"));
    const std::u16string second = Line("second");
    const std::string report = testsupport::RunInChild(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = 1;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            HostLineChange change{Kind::Add, 0, u"", second};
            HostLineChangeResult result;
            std::string failed = "saved";
            try {
                two.File.SaveChange(two.Text, change, result);
            } catch (const HostFileError& error) {
                failed = error.kind();
            }
            const bool holdsTheFile = two.Text.Lines == std::vector<std::u16string>{Line("alpha"), Line("first")};
            limit.rlim_cur = unlimited;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            two.File.SaveChange(two.Text, change, result);
            return failed + (holdsTheFile ? " holds the file" : " holds something else") +
                   (result.Reloaded ? ", read again" : ", not read again");
        },
        false);
    EXPECT_EQ(report, "EWriteError holds the file, not read again");
    EXPECT_EQ(ReadBytes(File()), FileOf({"alpha", "first", "second"}));
}

#endif

TEST_F(Store, BadUtf8AfterTheMarkStopsTheStart)
{
    const std::string bytes = Utf8Mark + "a|b|c|d|e|f\r\n\xC3(\r\n";
    WriteBytes(File(), bytes);
    try {
        Start();
        FAIL() << "started";
    } catch (const HostFileError& error) {
        EXPECT_EQ(error.kind(), "EEncodingError");
        EXPECT_NE(std::string(error.what()).find(File().u8string()), std::string::npos);
    }
    EXPECT_EQ(ReadBytes(File()), bytes);
}

}  // namespace
