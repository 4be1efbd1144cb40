// What the windows' commands do, without a display: real catalogue files in a temporary
// folder, and the fake views that stand in for the windows.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "RdpCrypt.h"
#include "environment.h"
#include "fakeviews.h"
#include "files.h"
#include "hostcommands.h"
#include "pub.h"
#include "recordingui.h"
#include "storecopy.h"
#include "text.h"
#include "unicode.h"
#include "userinterface.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>

#include "processes.h"
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::FakeDialog;
using testsupport::FakeMainWindow;
using testsupport::ReadBytes;
using testsupport::RecordingUserInterface;
using testsupport::WriteBytes;

const std::string Utf8Mark = "\xEF\xBB\xBF";

class HostCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUserInterface(&ui_);
        SetHostConnector([this](const HostEntry& entry) { connected_.push_back(entry); });
    }
    void TearDown() override
    {
        StoreShutdown();
        SetHostConnector(nullptr);
        SetUserInterface(nullptr);
    }

    fs::path File() const { return folder_ / "rdp.dat"; }
    // Writes the catalogue file, starts the store on it and fills the list.
    void Start(const std::string& bytes)
    {
        WriteBytes(File(), bytes);
        StoreStartupIn(folder_.WithSeparator());
        LoadList(main_, rows_);
    }
    void StartEmpty()
    {
        StoreStartupIn(folder_.WithSeparator());
        LoadList(main_, rows_);
    }
    std::vector<std::u16string> FileLines() const
    {
        TextLines text;
        LoadTextLines(testsupport::U16(File()), text);
        return text.Lines;
    }
    std::optional<HostEntry> ConnectRow(int row)
    {
        connected_.clear();
        main_.Selected = row;
        ConnectCommand(main_, rows_);
        if (connected_.empty())
            return std::nullopt;
        return connected_.back();
    }

    testsupport::KeyHome key_;
    testsupport::TempFolder folder_;
    RecordingUserInterface ui_;
    FakeMainWindow main_;
    FakeDialog dialog_;
    HostRowMap rows_;
    std::vector<HostEntry> connected_;
};

std::vector<std::u16string> Pieces(const std::u16string& line)
{
    return SplitHostLine(line);
}

TEST_F(HostCommands, AddWithTheDesignedDefaults)
{
    StartEmpty();
    AddCommand(dialog_);
    ASSERT_TRUE(dialog_.Open);
    ConfirmAdd(dialog_, main_, rows_);

    EXPECT_FALSE(dialog_.Open);
    EXPECT_TRUE(ui_.Messages.empty());
    ASSERT_EQ(main_.Rows.size(), 1u);
    EXPECT_EQ(main_.Rows[0].Caption, u"A001");
    EXPECT_EQ(main_.Rows[0].AddressText, u"127.0.0.1:3389");

    const auto lines = FileLines();
    ASSERT_EQ(lines.size(), 1u);
    const auto pieces = Pieces(lines[0]);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], u"A001");
    EXPECT_EQ(pieces[1], u"127.0.0.1");
    EXPECT_EQ(pieces[2], u"3389");
    EXPECT_EQ(pieces[3], u"Administrator");
    EXPECT_EQ(pieces[5], u"0");
    std::u16string password = u"not opened";
    EXPECT_FALSE(pieces[4].empty()) << "the empty password is kept in protected form";
    EXPECT_TRUE(UnprotectPassword(pieces[4], password));
    EXPECT_EQ(password, u"");
    const std::string bytes = ReadBytes(File());
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

struct CheckCase {
    const char* Title;
    std::array<std::u16string, 5> Boxes;  // name, address, port, account, password
    std::u16string Message;                // empty: accepted
    EntryBox Focus;
};

TEST_F(HostCommands, ChecksReportTheFirstFailingRuleAndChangeNothing)
{
    const std::u16string separator = u"输入的内容不支持 数据分隔符 “|”";
    const CheckCase cases[] = {
        {"empty name and address", {u"", u"", u"3389", u"Administrator", u""}, u"主机名称不能为空", EntryBox::Name},
        {"empty address", {u"A", u"", u"3389", u"Administrator", u""}, u"主机地址不能为空", EntryBox::Address},
        {"empty port", {u"A", u"h", u"", u"Administrator", u""}, u"主机端口不能为空", EntryBox::Port},
        {"empty account", {u"A", u"h", u"1", u"", u"pw"}, u"管理帐号不能为空", EntryBox::Account},
        {"separator in the password", {u"A", u"h", u"1", u"u", u"p|w"}, separator, EntryBox::None},
        {"separator in the name", {u"A|B", u"h", u"1", u"u", u""}, separator, EntryBox::None},
        {"empty account before separator", {u"A|B", u"h", u"1", u"", u""}, u"管理帐号不能为空", EntryBox::Account},
        {"a name of one space is accepted", {u" ", u"h", u"1", u"u", u""}, u"", EntryBox::None},
    };
    StartEmpty();
    for (const CheckCase& check : cases) {
        SCOPED_TRACE(check.Title);
        ui_.Messages.clear();
        dialog_.Focused = EntryBox::None;
        for (int box = 0; box < 5; ++box)
            dialog_.SetBoxText(static_cast<EntryBox>(box + 1), check.Boxes[static_cast<std::size_t>(box)]);
        const std::size_t linesBefore = HostLines->Lines.size();
        const std::string fileBefore = ReadBytes(File());
        dialog_.Open = true;
        ConfirmAdd(dialog_, main_, rows_);
        if (check.Message.empty()) {
            EXPECT_TRUE(ui_.Messages.empty());
            EXPECT_FALSE(dialog_.Open);
            EXPECT_EQ(HostLines->Lines.size(), linesBefore + 1);
            continue;
        }
        ASSERT_EQ(ui_.Messages.size(), 1u);
        EXPECT_EQ(ui_.Messages[0], check.Message);
        EXPECT_EQ(dialog_.Focused, check.Focus);
        EXPECT_TRUE(dialog_.Open);
        EXPECT_EQ(HostLines->Lines.size(), linesBefore);
        EXPECT_EQ(ReadBytes(File()), fileBefore);
    }
}

// Row r stands for the line it was built from: an empty line and an unusable line get no
// row, and after a delete the later rows go on standing for their lines.
TEST_F(HostCommands, RowsStandForTheirLinesPastEmptyAndUnusableLines)
{
    Start(Utf8Mark +
          "one|10.0.0.1|3389|u1|pw1|0\r\n"
          "\r\n"
          "three|10.0.0.3|3390|u3|pw3|1\r\n"
          "five pieces|x|1|u|p\r\n"
          "five|10.0.0.5|3391|u5|pw5|2|extra\r\n");
    ASSERT_EQ(main_.Rows.size(), 3u);
    EXPECT_EQ(main_.Rows[1].Caption, u"three");
    EXPECT_EQ(main_.Rows[2].AddressText, u"10.0.0.5:3391");

    const auto third = ConnectRow(1);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->Name, u"three");
    EXPECT_EQ(third->Address, u"10.0.0.3");
    EXPECT_EQ(third->Port, u"3390");
    EXPECT_EQ(third->Account, u"u3");
    EXPECT_EQ(third->Password, u"pw3") << "the stored password was protected at start-up and opens";
    EXPECT_EQ(third->ResolutionIndex, u"1");

    // Modify row 1: the third line is replaced, the others stay as they were.
    main_.Selected = 1;
    ModifyCommand(main_, rows_, dialog_);
    EXPECT_EQ(dialog_.Showings, 1);
    EXPECT_EQ(dialog_.BoxText(EntryBox::Name), u"three");
    EXPECT_EQ(dialog_.BoxText(EntryBox::Password), u"pw3");
    EXPECT_EQ(dialog_.Selected, 1);
    dialog_.SetBoxText(EntryBox::Name, u"drei");
    dialog_.Selected = 4;
    ConfirmModify(dialog_, main_, rows_);
    EXPECT_FALSE(dialog_.Open);
    EXPECT_EQ(main_.Rows[1].Caption, u"drei");
    auto lines = FileLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], u"");
    EXPECT_EQ(Pieces(lines[2])[0], u"drei");
    EXPECT_EQ(Pieces(lines[2])[5], u"4");
    EXPECT_EQ(lines[3], u"five pieces|x|1|u|p");
    EXPECT_EQ(Pieces(lines[4]).back(), u"extra");

    // Delete row 1: its line goes, and row 1 now stands for the last line.
    main_.Selected = 1;
    DeleteCommand(main_, rows_);
    EXPECT_EQ(main_.Questions, 1);
    ASSERT_EQ(main_.Rows.size(), 2u);
    lines = FileLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], u"five pieces|x|1|u|p");
    const auto fifth = ConnectRow(1);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->Name, u"five");
    EXPECT_EQ(ConnectRow(0)->Name, u"one");
}

// The list makes a row's texts straight from its line (it visits every line of a large catalogue);
// they must be what cutting the line, making its entry and HostRowText give.
TEST_F(HostCommands, RowTextIsTheEntrysRowText)
{
    const std::u16string lines[] = {
        u"one|10.0.0.1|3389|u|p|0",
        u"|||||",
        u"a||b|c|d|e|f|g",
        u"名称|地址|端口|帐号|密码|1|",
        u" spaced | 10.0.0.9 | 3389 |u|p|0",
        u"five|pieces|only|u|p",
        u"",
        u"|",
        u"x|y|z|w|v|u|\r",
    };
    StartEmpty();
    for (const std::u16string& line : lines) {
        SCOPED_TRACE(Utf16ToUtf8(line));
        HostLines->Lines = {line};
        HostRowMap rows;
        rows.RowLines = {0};
        const HostRow shown = RowText(rows, 0);
        const auto pieces = SplitHostLine(line);
        const HostRow expected = IsUsable(pieces) ? HostRowText(EntryFromPieces(pieces)) : HostRow{};
        EXPECT_EQ(shown.Caption, expected.Caption);
        EXPECT_EQ(shown.AddressText, expected.AddressText);
    }
}

TEST_F(HostCommands, WithoutASelectionCommandsDoNothing)
{
    Start("a|h|1|u|p|0\r\n");
    main_.Selected = -1;
    ConnectCommand(main_, rows_);
    DeleteCommand(main_, rows_);
    ModifyCommand(main_, rows_, dialog_);
    EXPECT_TRUE(connected_.empty());
    EXPECT_EQ(main_.Questions, 0);
    EXPECT_EQ(dialog_.Showings, 0);
    EXPECT_EQ(HostLines->Lines.size(), 1u);

    // Confirming Modify without a selected row closes the dialog and saves nothing.
    const std::string before = ReadBytes(File());
    dialog_.Open = true;
    ConfirmModify(dialog_, main_, rows_);
    EXPECT_FALSE(dialog_.Open);
    EXPECT_EQ(ReadBytes(File()), before);
}

TEST_F(HostCommands, DeleteAsksAndOnlyOkDeletes)
{
    Start(Utf8Mark + "a|h|1|u|p|0\r\n");
    main_.Selected = 0;
    main_.AnswerOk = false;
    const std::string before = ReadBytes(File());
    DeleteCommand(main_, rows_);
    EXPECT_EQ(main_.Questions, 1);
    EXPECT_EQ(main_.Rows.size(), 1u);
    EXPECT_EQ(ReadBytes(File()), before);

    main_.AnswerOk = true;
    DeleteCommand(main_, rows_);
    EXPECT_TRUE(main_.Rows.empty());
    EXPECT_TRUE(HostLines->Lines.empty());
    EXPECT_EQ(ReadBytes(File()), Utf8Mark) << "a catalogue without lines is only the mark";
}

TEST_F(HostCommands, ModifyKeepsAnOutOfRangeResolutionUnselected)
{
    Start("a|h|1|u|p|7\r\n");
    main_.Selected = 0;
    ModifyCommand(main_, rows_, dialog_);
    EXPECT_EQ(dialog_.Selected, -1);
    ConfirmModify(dialog_, main_, rows_);
    EXPECT_EQ(Pieces(FileLines()[0])[5], u"-1");
    EXPECT_EQ(ConnectRow(0)->ResolutionIndex, u"-1");
}

// Pieces after the sixth (a note a user added by hand) are no field of the dialog: a Modify
// keeps them as they stand, as the start-up protection of passwords does.
TEST_F(HostCommands, ModifyKeepsThePiecesAfterTheSixth)
{
    Start("a|h|1|u|p|0|note by hand||more\r\n");
    main_.Selected = 0;
    ModifyCommand(main_, rows_, dialog_);
    dialog_.SetBoxText(EntryBox::Port, u"3390");
    ConfirmModify(dialog_, main_, rows_);
    const auto pieces = Pieces(FileLines()[0]);
    ASSERT_EQ(pieces.size(), 9u);
    EXPECT_EQ(pieces[2], u"3390");
    EXPECT_EQ(pieces[6], u"note by hand");
    EXPECT_EQ(pieces[7], u"");
    EXPECT_EQ(pieces[8], u"more");
}

// A catalogue of a UTF-8 line and a GBK line under a locale whose older code page is GBK: each
// shows as it is, and a change keeps the other line's bytes.
TEST_F(HostCommands, LinesOfTwoEncodingsShowAsTheyAreAndSurviveAModify)
{
    const std::string gbk = "\xD6\xF7\xBB\xFA";
    const std::string password = Utf16ToUtf8(ProtectPassword(u"pw"));
    // "主 A" in UTF-8 (BB 20 is no GBK character: no reading takes the whole file).
    const std::string utf8Line = "\xE4\xB8\xBB A|10.0.0.1|3389|u|" + password + "|0\r\n";
    Start(utf8Line + gbk + "|10.0.0.2|3389|" + gbk + "|" + password + "|0\r\n");
    ASSERT_EQ(main_.Rows.size(), 2u);
    EXPECT_EQ(main_.Rows[0].Caption, u"主 A");
    EXPECT_EQ(main_.Rows[1].Caption, u"主机");
    EXPECT_EQ(RowText(rows_, 1).Caption, u"主机");

    main_.Selected = 1;
    ModifyCommand(main_, rows_, dialog_);
    EXPECT_EQ(dialog_.BoxText(EntryBox::Name), u"主机");
    EXPECT_EQ(dialog_.BoxText(EntryBox::Account), u"主机");
    dialog_.SetBoxText(EntryBox::Port, u"3390");
    ConfirmModify(dialog_, main_, rows_);
    std::string bytes = ReadBytes(File());
    EXPECT_EQ(bytes.substr(0, utf8Line.size()), utf8Line) << "the untouched line, byte for byte";
    const std::string modified = gbk + "|10.0.0.2|3390|" + gbk + "|";
    EXPECT_EQ(bytes.substr(utf8Line.size(), modified.size()), modified) << "in the file's code page";
    EXPECT_EQ(main_.Rows[1].Caption, u"主机");

    main_.Selected = 1;
    ModifyCommand(main_, rows_, dialog_);
    dialog_.SetBoxText(EntryBox::Name, u"新");
    ConfirmModify(dialog_, main_, rows_);
    bytes = ReadBytes(File());
    EXPECT_EQ(bytes.substr(0, utf8Line.size()), utf8Line);
    const std::string renamed = "\xD0\xC2|10.0.0.2|3390|" + gbk + "|";
    EXPECT_EQ(bytes.substr(utf8Line.size(), renamed.size()), renamed);
}

// A paste of many lines: one box, the first 20 left out named in the order they came, the
// rest counted; the list filled anew with the first new host selected.
TEST_F(HostCommands, PasteSaysWhatItAddedAndNamesTheFirstTwentyLeftOut)
{
    Start("kept|10.0.0.1|3389|Administrator||0\r\n");
    std::u16string text = u"10.0.0.1\n";
    for (int i = 0; i < 24; ++i)
        text += u"bad|h|x" + testsupport::U16(std::to_string(i)) + u"\n";
    text += u"new|10.0.0.2\n10.0.0.2\n";
    PasteHostsCommand(main_, rows_, text);
    ASSERT_EQ(ui_.Messages.size(), 1u);
    std::u16string expected = u"已添加 1 台主机。\n跳过 26 项：\n第 1 行：已有地址、端口和帐号都相同的主机";
    for (int line = 2; line <= 20; ++line)
        expected += u"\n第 " + testsupport::U16(std::to_string(line)) + u" 行：主机端口只能是数字";
    expected += u"\n……另有 6 项未列出。";
    EXPECT_EQ(ui_.Messages[0], expected);
    EXPECT_TRUE(ui_.Errors.empty());
    ASSERT_EQ(main_.Rows.size(), 2u);
    EXPECT_EQ(main_.Rows[1].Caption, u"new");
    EXPECT_EQ(main_.Selected, 1);
    EXPECT_EQ(FileLines().size(), 2u);

    // Nothing to add, nothing written; a paste of blank lines says nothing at all.
    const std::string before = ReadBytes(File());
    PasteHostsCommand(main_, rows_, u"new|10.0.0.2|3389\n");
    ASSERT_EQ(ui_.Messages.size(), 2u);
    EXPECT_EQ(ui_.Messages[1], u"已添加 0 台主机。\n跳过 1 项：\n第 1 行：已有地址、端口和帐号都相同的主机");
    EXPECT_EQ(ReadBytes(File()), before);
    PasteHostsCommand(main_, rows_, u"\r\n  \r\n");
    EXPECT_EQ(ui_.Messages.size(), 2u);
}

TEST_F(HostCommands, ErrorBoxTextAddsAFullStopAfterCharactersBeyondIt)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"Cannot create file \"/x/rdp.dat\". Permission denied", u"Cannot create file \"/x/rdp.dat\". Permission denied."},
        {u"Done.", u"Done."},
        {u"Odd!", u"Odd!"},      // '!' comes before '.'
        {u"Odd-", u"Odd-"},      // so does '-'
        {u"Slash/", u"Slash/."},
        {u"错误", u"错误."},
        {u"", u""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(ErrorBoxText(message), shown) << Utf16ToUtf8(message);
}

TEST_F(HostCommands, StartupErrorNamesTheErrorsKindAndText)
{
    struct Case {
        std::function<void()> Throw;
        std::u16string Text;
    };
    const Case cases[] = {
        {[] { throw HostFileError("EEncodingError", "Cannot read file \"/opt/r/rdp.dat\""); },
         u"Exception EEncodingError in module rdpbatch.\nCannot read file \"/opt/r/rdp.dat\""},
        {[] { throw std::length_error("basic_string::_M_create"); },
         u"Exception std::length_error in module rdpbatch.\nbasic_string::_M_create."},
        {[] { throw 7; }, u"Exception int in module rdpbatch.\nUnknown error."},
    };
    for (const Case& c : cases) {
        try {
            c.Throw();
            FAIL() << "nothing thrown";
        } catch (...) {
            EXPECT_EQ(Utf16ToUtf8(StartupErrorText(CurrentStartupError(), u"/opt/r/rdpbatch")),
                      Utf16ToUtf8(c.Text));
        }
    }
}

TEST_F(HostCommands, ApplicationTitleIsTheNameUpToItsFirstDot)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"/usr/local/bin/rdpbatch", u"rdpbatch"},
#ifdef _WIN32
        {u"C:\\Tools\\RDPBATCH.EXE", u"Rdpbatch"},
        {u"C:RdpBatch.exe", u"Rdpbatch"},
#else
        // "\" and ":" are ordinary characters in a Linux file name.
        {u"/opt/a\\b/Rdp:Batch", u"Rdp:batch"},
#endif
        {u"/opt/My.Tool.bin", u"My"},
        {u"/home/u/RdpBatch", u"Rdpbatch"},
        {u"rdpbatch", u"rdpbatch"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(ApplicationTitle(path), title) << Utf16ToUtf8(path);
}

// Another copy of the program runs on the same catalogue and saves between this copy's
// commands, or while this copy's question or dialog is open (the user switched to it).
class BesideAnotherCopy : public HostCommands {
protected:
    using Kind = HostLineChange::Kind;

    // Starts this copy and the other one on a catalogue of these hosts.
    void StartBoth(const std::vector<std::string>& names)
    {
        std::string bytes = Utf8Mark;
        for (const std::string& name : names)
            bytes += Utf16ToUtf8(Line(name)) + "\r\n";
        Start(bytes);
        other_ = std::make_unique<testsupport::StoreCopy>(testsupport::U16(File()));
    }
    const std::u16string& Line(const std::string& name)
    {
        auto found = lines_.find(name);
        if (found == lines_.end())
            found = lines_.emplace(name, ComposeHostLine({testsupport::U16(name), u"10.0.0.1", u"3389", u"admin",
                                                          u"secret", u"0"})).first;
        return found->second;
    }
    void OtherAdds(const std::string& name) { other_->Change(Kind::Add, u"", Line(name)); }
    void OtherDeletes(const std::string& name) { other_->Change(Kind::Delete, Line(name), u""); }

    std::vector<std::string> RowNames() const
    {
        std::vector<std::string> names;
        for (const HostRow& row : main_.Rows)
            names.push_back(Utf16ToUtf8(row.Caption));
        return names;
    }
    std::vector<std::string> FileNames() const
    {
        std::vector<std::string> names;
        for (const std::u16string& line : FileLines())
            names.push_back(Utf16ToUtf8(Pieces(line)[0]));
        return names;
    }
    // What the list shows is what a list filled afresh from the file shows.
    void ExpectTheListShowsTheFile()
    {
        testsupport::ExpectListShowsHostLines(main_, rows_);
        EXPECT_EQ(HostLines->Lines, FileLines());
    }

    std::unique_ptr<testsupport::StoreCopy> other_;
    std::map<std::string, std::u16string> lines_;
};

TEST_F(BesideAnotherCopy, AddKeepsWhatTheOtherSavedAndShowsTheFile)
{
    StartBoth({"one", "two", "three"});
    main_.Selected = 1;
    OtherDeletes("one");
    OtherAdds("theirs");
    dialog_.Open = true;
    dialog_.SetBoxText(EntryBox::Name, u"mine");
    ConfirmAdd(dialog_, main_, rows_);
    EXPECT_FALSE(dialog_.Open);
    EXPECT_TRUE(ui_.Errors.empty());
    EXPECT_EQ(FileNames(), (std::vector<std::string>{"two", "three", "theirs", "mine"}));
    EXPECT_EQ(RowNames(), FileNames());
    EXPECT_EQ(main_.Selected, 0) << "the selection stays on its host";
    ExpectTheListShowsTheFile();
}

// A paste while the other copy added one of the pasted hosts: it is left out, and the list
// shows the file with both copies' hosts.
TEST_F(BesideAnotherCopy, PasteLeavesOutWhatTheOtherCopyAddedMeanwhile)
{
    StartBoth({"one"});
    other_->Change(Kind::Add, u"", u"theirs|10.7.0.1|3389|admin||0");
    PasteHostsCommand(main_, rows_, u"x\t10.7.0.1:3389\t\tadmin\nmine\t10.7.0.2\t\tadmin");
    ASSERT_EQ(ui_.Messages.size(), 1u);
    EXPECT_EQ(ui_.Messages[0], u"已添加 1 台主机。\n跳过 1 项：\n第 1 行：已有地址、端口和帐号都相同的主机");
    EXPECT_EQ(FileNames(), (std::vector<std::string>{"one", "theirs", "mine"}));
    EXPECT_EQ(RowNames(), FileNames());
    ExpectTheListShowsTheFile();
}

// Activating the window shows what the other copy saved; the selection stays on its line and
// goes when the line is gone. A file nobody changed is not shown again.
TEST_F(BesideAnotherCopy, TheListFollowsTheFileWhenTheWindowIsActivated)
{
    StartBoth({"one", "two", "three"});
    main_.Selected = 2;
    main_.Rows[0].Caption = u"not refilled";
    FollowHostFile(main_, rows_);
    EXPECT_EQ(main_.Rows[0].Caption, u"not refilled");
    EXPECT_EQ(main_.Selected, 2);

    OtherDeletes("one");
    OtherAdds("four");
    FollowHostFile(main_, rows_);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"two", "three", "four"}));
    EXPECT_EQ(main_.Selected, 1);
    ExpectTheListShowsTheFile();

    OtherDeletes("three");
    FollowHostFile(main_, rows_);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"two", "four"}));
    EXPECT_EQ(main_.Selected, -1);
    EXPECT_TRUE(ui_.Errors.empty());
}

// The delete question is open while the other copy saves and the window is activated: the
// host the user chose is the one deleted, wherever it stands by then, and a host the other
// copy deleted already is no error.
TEST_F(BesideAnotherCopy, DeleteAppliesToTheChosenHostAfterTheQuestion)
{
    const struct {
        const char* Title;
        std::function<void()> Meanwhile;
        std::vector<std::string> Expected;
    } cases[] = {
        {"lines before it moved", [this] {
             OtherDeletes("one");
             OtherAdds("x");
         },
         {"three", "x"}},
        {"deleted by the other copy", [this] { OtherDeletes("two"); }, {"one", "three"}},
    };
    for (const auto& c : cases) {
        for (const bool activated : {true, false}) {
            SCOPED_TRACE(std::string(c.Title) + (activated ? ", window activated" : ""));
            StoreShutdown();
            StartBoth({"one", "two", "three"});
            main_.Selected = 1;
            main_.WhileAsking = [&] {
                c.Meanwhile();
                if (activated)
                    FollowHostFile(main_, rows_);
            };
            DeleteCommand(main_, rows_);
            EXPECT_EQ(FileNames(), c.Expected);
            EXPECT_EQ(RowNames(), c.Expected);
            ExpectTheListShowsTheFile();
            EXPECT_TRUE(ui_.Errors.empty());
        }
    }
}

// The Modify dialog is open while the other copy deletes its host: the edit is kept, as a
// new host at the end, and selected.
TEST_F(BesideAnotherCopy, ModifyOfAHostTheOtherCopyDeletedIsKept)
{
    for (const bool activated : {true, false}) {
        SCOPED_TRACE(activated ? "window activated meanwhile" : "");
        StoreShutdown();
        StartBoth({"one", "two"});
        main_.Selected = 0;
        ModifyCommand(main_, rows_, dialog_);
        OtherDeletes("one");
        if (activated) {
            FollowHostFile(main_, rows_);
            EXPECT_EQ(main_.Selected, -1);
            EXPECT_TRUE(dialog_.Open);
        }
        dialog_.SetBoxText(EntryBox::Name, u"one changed");
        ConfirmModify(dialog_, main_, rows_);
        EXPECT_FALSE(dialog_.Open);
        EXPECT_EQ(FileNames(), (std::vector<std::string>{"two", "one changed"}));
        EXPECT_EQ(RowNames(), FileNames());
        EXPECT_EQ(main_.Selected, 1);
        ExpectTheListShowsTheFile();
    }
}

// A file another program left unreadable keeps the list as it is when the window is
// activated; a save then says why and leaves the file alone.
TEST_F(BesideAnotherCopy, UnreadableFileIsReportedAtTheSaveAndLeftAlone)
{
    StartBoth({"one"});
    const std::string broken = Utf8Mark + "one|h|1|u|p|0\r\n\xC3(\r\n";
    WriteBytes(File(), broken);
    FollowHostFile(main_, rows_);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"one"}));
    EXPECT_TRUE(ui_.Errors.empty());

    dialog_.Open = true;
    ConfirmAdd(dialog_, main_, rows_);
    ASSERT_EQ(ui_.Errors.size(), 1u);
    EXPECT_NE(ui_.Errors[0].find(testsupport::U16(File())), std::u16string::npos);
    EXPECT_TRUE(dialog_.Open);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"one"}));
    EXPECT_EQ(HostLines->Lines.size(), 1u);
    EXPECT_EQ(ReadBytes(File()), broken);
}

#ifndef _WIN32

// Every command whose save fails puts memory back, so list, HostLines and file agree, and
// a retry after the failure adds exactly one host. The failures are real: a file-size limit,
// and a folder the (unprivileged) process cannot write.
enum class SaveFailure { FileSizeLimit, ReadOnlyFolder };

class FailedSave : public HostCommands, public ::testing::WithParamInterface<SaveFailure> {
protected:
    // Runs in a child process: makes saving fail, runs `work`, lifts the failure again.
    std::string InChild(const std::function<std::string()>& work)
    {
        const bool readOnly = GetParam() == SaveFailure::ReadOnlyFolder;
        if (readOnly && ::geteuid() == 0) {
            // The child drops to "nobody": the folder must be its own to make it writable again.
            ::chown(folder_.Path().c_str(), testsupport::Nobody, testsupport::Nobody);
            ::chown(File().c_str(), testsupport::Nobody, testsupport::Nobody);
        }
        return testsupport::RunInChild(
            [&]() -> std::string {
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit {};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                const rlim_t unlimited = limit.rlim_cur;
                if (readOnly) {
                    fs::permissions(folder_.Path(), static_cast<fs::perms>(0555));
                } else {
                    limit.rlim_cur = 1;
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                std::string report = work();
                if (readOnly) {
                    fs::permissions(folder_.Path(), static_cast<fs::perms>(0755));
                } else {
                    limit.rlim_cur = unlimited;
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                return report + " | " + Retry();
            },
            readOnly);
    }
    // What the test does once saving works again; set by each test.
    std::function<std::string()> Retry = [] { return std::string(); };

    std::string State() const
    {
        return "rows " + std::to_string(main_.Rows.size()) + ", lines " +
               std::to_string(HostLines->Lines.size()) + ", errors " +
               std::to_string(ui_.Errors.size()) + ", open " + std::to_string(dialog_.Open);
    }
    std::string ErrorsEndInAFullStop() const
    {
        for (const auto& error : ui_.Errors)
            if (error.empty() || error.back() != u'.' ||
                error.find(u"rdp.dat") == std::u16string::npos)
                return "bad error text: " + Utf16ToUtf8(error);
        return "error texts ok";
    }
};

TEST_P(FailedSave, AddIsUndoneAndARetryAddsExactlyOneHost)
{
    Start("kept|h|1|u|p|0\r\n");
    const std::string before = ReadBytes(File());
    Retry = [this] {
        ConfirmAdd(dialog_, main_, rows_);
        return State();
    };
    const std::string report = InChild([this] {
        dialog_.Open = true;
        ConfirmAdd(dialog_, main_, rows_);
        ConfirmAdd(dialog_, main_, rows_);
        return State() + ", " + ErrorsEndInAFullStop();
    });
    EXPECT_EQ(report, "rows 1, lines 1, errors 2, open 1, error texts ok | rows 2, lines 2, errors 2, open 0");
    const auto lines = FileLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Pieces(lines[0])[0], u"kept");
    EXPECT_EQ(Pieces(lines[1])[0], u"A001");
    EXPECT_NE(before, ReadBytes(File()));
}

TEST_P(FailedSave, DeleteAndModifyAreUndone)
{
    Start("one|h|1|u|p|0\r\ntwo|h|2|u|p|0\r\n");
    const std::string before = ReadBytes(File());
    const std::string report = InChild([this] {
        main_.Selected = 0;
        DeleteCommand(main_, rows_);
        std::string result = State() + ", first row " + Utf16ToUtf8(main_.Rows[0].Caption) +
                             ", line " + Utf16ToUtf8(Pieces(HostLines->Lines[0])[0]);
        main_.Selected = 1;
        ModifyCommand(main_, rows_, dialog_);
        dialog_.SetBoxText(EntryBox::Name, u"changed");
        ConfirmModify(dialog_, main_, rows_);
        result += "; " + State() + ", second row " + Utf16ToUtf8(main_.Rows[1].Caption) +
                  ", line " + Utf16ToUtf8(Pieces(HostLines->Lines[1])[0]);
        return result;
    });
    EXPECT_EQ(report,
              "rows 2, lines 2, errors 1, open 0, first row one, line one; "
              "rows 2, lines 2, errors 2, open 1, second row two, line two | ");
    EXPECT_EQ(ReadBytes(File()), before);
}

INSTANTIATE_TEST_SUITE_P(, FailedSave,
                         ::testing::Values(SaveFailure::FileSizeLimit, SaveFailure::ReadOnlyFolder),
                         [](const auto& tested) {
                             return tested.param == SaveFailure::FileSizeLimit ? "FileSizeLimit"
                                                                             : "ReadOnlyFolder";
                         });

#endif

}  // namespace
