#include "hostcommands.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "RdpCrypt.h"
#include "apppath.h"
#include "connect.h"
#include "pub.h"
#include "securewipe.h"
#include "unicode.h"
#include "userinterface.h"

namespace {

// The readable name of a C++ type ("std::bad_alloc" rather than "St9bad_alloc").
std::string TypeName(const std::type_info* type)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : type->name();
    std::free(readable);
    return name;
}

HostConnector Connector;

// The catalogue line row `row` stands for, or nullptr when there is no such row or line.
const std::u16string* LineOfRow(const HostRowMap& rows, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows.RowLines.size() || !HostLines)
        return nullptr;
    if (row == rows.LeavingRow)
        return &rows.LeavingLine;
    const std::size_t line = rows.RowLines[static_cast<std::size_t>(row)];
    if (line >= HostLines->Lines.size())
        return nullptr;
    return &HostLines->Lines[line];
}

// The entry of the selected row; false for no selection or a line too short to use.
bool SelectedEntry(const MainWindowView& main, const HostRowMap& rows, HostEntry& entry)
{
    const std::u16string* line = LineOfRow(rows, main.SelectedRow());
    if (!line)
        return false;
    const auto pieces = SplitHostLine(*line);
    if (!IsUsable(pieces))
        return false;
    entry = EntryFromPieces(pieces);
    return true;
}

// Only the shown fields are looked at, and the password is neither cut out nor opened:
// filling the list touches every line of the catalogue, which may hold 100,000 hosts.
bool IsShown(const std::u16string& line)
{
    std::size_t bars[5];
    return FindFieldSeparators(line, bars);
}

// The row a usable line shows, as HostRowText gives it for the entry SplitHostLine, IsUsable
// and EntryFromPieces make of the line.
bool ShownRow(const std::u16string& line, HostRow& shown)
{
    std::size_t bars[5];
    if (!FindFieldSeparators(line, bars))
        return false;
    // name | address | port: the address text is "address:port", built in its final size.
    const std::u16string_view address(line.data() + bars[0] + 1, bars[1] - bars[0] - 1);
    const std::u16string_view port(line.data() + bars[1] + 1, bars[2] - bars[1] - 1);
    shown.Caption.assign(line, 0, bars[0]);
    shown.AddressText.reserve(address.size() + 1 + port.size());
    shown.AddressText.append(address).append(1, u':').append(port);
    // A byte of the file that no reading took shows as U+FFFD (the line keeps the byte).
    for (std::u16string* text : {&shown.Caption, &shown.AddressText})
        if (std::any_of(text->begin(), text->end(), IsEscapedByte))
            *text = ShownText(*text);
    return true;
}

// Runs the checks on the dialog's boxes and makes the entry; false (with the message shown
// and the focus moved) when a rule fails.
bool EntryFromDialog(HostDialogView& dialog, HostEntry& entry)
{
    entry.Name = dialog.BoxText(EntryBox::Name);
    entry.Address = dialog.BoxText(EntryBox::Address);
    entry.Port = dialog.BoxText(EntryBox::Port);
    entry.Account = dialog.BoxText(EntryBox::Account);
    entry.Password = dialog.BoxText(EntryBox::Password);
    const CheckOutcome outcome =
        CheckHostEntry(entry.Name, entry.Address, entry.Port, entry.Account, entry.Password);
    if (!outcome.Accepted) {
        CurrentUserInterface().ShowMessage(outcome.Message);
        if (outcome.Focus != EntryBox::None)
            dialog.FocusBox(outcome.Focus);
        return false;
    }
    const std::string selection = std::to_string(dialog.Selection());
    entry.ResolutionIndex.assign(selection.begin(), selection.end());
    return true;
}

// The stored password form of `line` when it does not open here (another user's or machine's):
// Modify shows an empty box for it. Empty otherwise.
std::u16string UnopenedForm(const std::u16string& line)
{
    const auto pieces = SplitHostLine(line);
    if (!IsUsable(pieces) || !LooksProtected(pieces[4]))
        return {};
    std::u16string opened;
    const bool opens = UnprotectPassword(pieces[4], opened);
    WipeText(opened);
    return opens ? std::u16string() : pieces[4];
}

// The catalogue line for the dialog's entry, its password in protected form. A password that
// cannot be protected here is never stored as an empty field (a later rename would erase it):
// the save is refused with the reason, and the line stays as it was. `unopened` (Modify): the
// line's stored form that does not open here; a password box left empty keeps it byte for byte.
bool LineForEntry(const HostEntry& entry, const std::u16string& unopened, std::u16string& line)
{
    if (!unopened.empty() && entry.Password.empty()) {
        line = ComposeHostLineWithStoredForm(entry, unopened);
        return true;
    }
    const std::u16string form = ProtectPassword(entry.Password);
    if (form.empty() && !entry.Password.empty()) {
        CurrentUserInterface().ShowMessage(u"无法保护密码，主机未保存。\n" + WhyProtectionFailed());
        return false;
    }
    line = ComposeHostLineWithStoredForm(entry, form);
    return true;
}

// A field the dialog shows as it was (bytes that no reading took show as U+FFFD) is taken
// from the line as it stands, so that a Modify of another field keeps its every byte.
void KeepUnchangedFields(const std::u16string& line, HostEntry& entry)
{
    const auto pieces = SplitHostLine(line);
    if (!IsUsable(pieces))
        return;
    // The first four pieces are name, address, port and account.
    std::u16string* const fields[] = {&entry.Name, &entry.Address, &entry.Port, &entry.Account};
    for (std::size_t piece = 0; piece < 4; ++piece)
        if (*fields[piece] != pieces[piece] && *fields[piece] == ShownText(pieces[piece]))
            *fields[piece] = pieces[piece];
}

constexpr std::size_t NoLine = HostLineChangeResult::None;
static_assert(FoundLine::NoLine == NoLine);

// The row that stands for catalogue line `line`, or -1. The rows stand for lines in order.
int RowOfLine(const HostRowMap& rows, std::size_t line)
{
    const auto found = std::lower_bound(rows.RowLines.begin(), rows.RowLines.end(), line);
    if (found == rows.RowLines.end() || *found != line)
        return -1;
    return static_cast<int>(found - rows.RowLines.begin());
}

// The selected row's line: kept so that the row that shows it can be selected again once the
// list is filled anew from lines read again, and the line a Modify dialog is opened on.
FoundLine SelectedLine(const MainWindowView& main, const HostRowMap& rows)
{
    FoundLine found;
    const int row = main.SelectedRow();
    if (const std::u16string* line = LineOfRow(rows, row)) {
        found.Position = rows.RowLines[static_cast<std::size_t>(row)];
        found.Text = *line;
    }
    return found;
}

// Where `line` stands in HostLines now; NoLine when it is gone (or was none).
std::size_t FindAgain(const FoundLine& line)
{
    return line.Position == NoLine ? NoLine : FindHostLine(HostLines->Lines, line.Position, line.Text);
}

// Fills the list anew from HostLines and selects the row of line `selected` (NoLine: none).
void ShowAgain(MainWindowView& main, HostRowMap& rows, std::size_t selected)
{
    LoadList(main, rows);
    const int row = selected == NoLine ? -1 : RowOfLine(rows, selected);
    if (row >= 0)
        main.SelectRow(row);
}

// Saves `change` and brings the list up to date with it. False when the file could not be
// read or written: the error is shown once the list, HostLines and "rdp.dat" agree again
// (the change is not in them).
bool SaveChange(MainWindowView& main, HostRowMap& rows, const HostLineChange& change,
                HostLineChangeResult* saved = nullptr)
{
    const FoundLine selected = SelectedLine(main, rows);
    HostLineChangeResult own;
    HostLineChangeResult& result = saved ? *saved : own;
    try {
        SaveHostLineChange(change, result);
    } catch (const HostFileError& failure) {
        if (result.Reloaded)
            ShowAgain(main, rows, FindAgain(selected));
        CurrentUserInterface().ShowError(ErrorBoxText(Utf8ToUtf16(failure.what())));
        return false;
    }
    const std::size_t line = result.Position;
    using Kind = HostLineChange::Kind;
    if (change.What == Kind::AddMany) {
        // Many rows at once: the list is filled anew (as cheap as at start-up), with the first
        // new host selected, so that the user sees where they begin.
        if (line != NoLine || result.Reloaded)
            ShowAgain(main, rows, line != NoLine ? line : FindAgain(selected));
        return true;
    }
    // While the lines are the ones the rows were made from, the rows follow the change one
    // by one (a Modify of a line that was gone appended one no row stands for); otherwise the
    // list is filled anew.
    const int row = change.What == Kind::Add ? static_cast<int>(rows.RowLines.size()) : RowOfLine(rows, line);
    if (result.Reloaded || line == NoLine || row < 0) {
        if (!result.Reloaded && line == NoLine)
            return true;  // nothing changed here, and the list shows the lines already
        // The selection stays on the line it was on, or on the modified line; a deleted
        // line's row is gone with it.
        std::size_t keep = NoLine;
        if (change.What == Kind::Add)
            keep = FindAgain(selected);
        else if (change.What == Kind::Modify)
            keep = line;
        ShowAgain(main, rows, keep);
        return true;
    }
    switch (change.What) {
    case Kind::Add:
        // The appended line belongs to no row yet, so the rows read what they read before.
        main.AboutToInsertRow(row);
        rows.RowLines.push_back(line);
        main.InsertRow(row, RowText(rows, row));
        break;
    case Kind::Delete:
        // The view hears of the removal while every row still reads the line it stands for:
        // rows of later lines at their new positions, one up, the leaving row the line the
        // catalogue gave back.
        for (auto& later : rows.RowLines)
            if (later > line)
                --later;
        rows.LeavingRow = row;
        rows.LeavingLine = std::move(result.Removed);
        main.AboutToRemoveRow(row);
        rows.RowLines.erase(rows.RowLines.begin() + row);
        rows.LeavingRow = -1;
        rows.LeavingLine.clear();
        main.RemoveRow(row);
        break;
    case Kind::Modify:
        main.SetRow(row, RowText(rows, row));
        break;
    case Kind::AddMany:
        break;
    }
    return true;
}

}  // namespace

void SetHostConnector(HostConnector connector)
{
    Connector = std::move(connector);
}

HostRow RowText(const HostRowMap& rows, int row)
{
    HostRow shown;
    const std::u16string* line = LineOfRow(rows, row);
    if (!line || !ShownRow(*line, shown))
        return {};
    return shown;
}

void MainWindowView::ReplaceRows(const HostRowMap& rows)
{
    ClearRows();
    for (std::size_t row = 0; row < rows.RowLines.size(); ++row)
        InsertRow(static_cast<int>(row), RowText(rows, static_cast<int>(row)));
}

void LoadList(MainWindowView& main, HostRowMap& rows)
{
    main.BeginUpdate();
    rows.RowLines.clear();
    if (HostLines) {
        rows.RowLines.reserve(HostLines->Lines.size());
        for (std::size_t line = 0; line < HostLines->Lines.size(); ++line)
            if (IsShown(HostLines->Lines[line]))
                rows.RowLines.push_back(line);
    }
    main.ReplaceRows(rows);
    main.EndUpdate();
}

void ShowStoreNotice()
{
    const std::u16string notice = TakeStoreNotice();
    if (!notice.empty())
        CurrentUserInterface().ShowMessage(notice);
}

void FollowHostFile(MainWindowView& main, HostRowMap& rows)
{
    const FoundLine selected = SelectedLine(main, rows);
    try {
        if (!ReloadChangedHostLines())
            return;
    } catch (const HostFileError&) {
        // A file that cannot be read now keeps its list; the next save reports why and leaves
        // the file as it is.
        return;
    }
    ShowAgain(main, rows, FindAgain(selected));
}

void ConnectCommand(MainWindowView& main, const HostRowMap& rows)
{
    HostEntry entry;
    if (!SelectedEntry(main, rows, entry))
        return;
    if (Connector)
        Connector(entry);
    else
        ConnectHost(entry.Address, entry.Port, entry.Account, entry.Password, entry.ResolutionIndex);
}

void AddCommand(HostDialogView& addDialog)
{
    addDialog.ShowModal();
}

void DeleteCommand(MainWindowView& main, HostRowMap& rows)
{
    const int row = main.SelectedRow();
    const std::u16string* line = LineOfRow(rows, row);
    if (!line)
        return;
    // Taken before the question: while it is open the list may be filled anew (the window
    // activated after another program changed the file).
    const HostLineChange change{HostLineChange::Kind::Delete, rows.RowLines[static_cast<std::size_t>(row)], *line, {}};
    if (!main.ConfirmDelete())
        return;
    SaveChange(main, rows, change);
}

void ModifyCommand(MainWindowView& main, const HostRowMap& rows, HostDialogView& modifyDialog)
{
    HostEntry entry;
    if (!SelectedEntry(main, rows, entry))
        return;
    modifyDialog.OpenedOn = SelectedLine(main, rows);
    modifyDialog.SetBoxText(EntryBox::Name, ShownText(entry.Name));
    modifyDialog.SetBoxText(EntryBox::Address, ShownText(entry.Address));
    modifyDialog.SetBoxText(EntryBox::Port, ShownText(entry.Port));
    modifyDialog.SetBoxText(EntryBox::Account, ShownText(entry.Account));
    modifyDialog.SetBoxText(EntryBox::Password, entry.Password);
    modifyDialog.SetSelection(ResolutionSelection(entry.ResolutionIndex));
    modifyDialog.ShowModal();
}

void ConfirmAdd(HostDialogView& dialog, MainWindowView& main, HostRowMap& rows)
{
    HostEntry entry;
    std::u16string line;
    if (!HostLines || !EntryFromDialog(dialog, entry) || !LineForEntry(entry, u"", line))
        return;
    if (SaveChange(main, rows, {HostLineChange::Kind::Add, 0, {}, std::move(line)}))
        dialog.Close();
}

void ConfirmModify(HostDialogView& dialog, MainWindowView& main, HostRowMap& rows)
{
    HostEntry entry;
    if (!EntryFromDialog(dialog, entry))
        return;
    const FoundLine& line = dialog.OpenedOn;
    if (HostLines && line.Position != NoLine) {
        KeepUnchangedFields(line.Text, entry);
        std::u16string composed;
        if (!LineForEntry(entry, UnopenedForm(line.Text), composed))
            return;
        composed += PiecesAfterSixth(line.Text);
        if (!SaveChange(main, rows, {HostLineChange::Kind::Modify, line.Position, line.Text, std::move(composed)}))
            return;
        dialog.OpenedOn = {};
    }
    dialog.Close();
}

void CancelDialog(HostDialogView& dialog)
{
    dialog.Close();
}

void PasteHostsCommand(MainWindowView& main, HostRowMap& rows, std::u16string_view text)
{
    if (!HostLines)
        return;
    HostImport import;
    LeaveOutHostsOf(HostLines->Lines, import);
    ImportPastedText(text, import);
    ImportHostsCommand(main, rows, import);
}

void DropFilesCommand(MainWindowView& main, HostRowMap& rows, const std::vector<std::u16string>& paths)
{
    if (!HostLines)
        return;
    HostImport import;
    LeaveOutHostsOf(HostLines->Lines, import);
    ImportFiles(paths, import);
    ImportHostsCommand(main, rows, import);
}

void ImportHostsCommand(MainWindowView& main, HostRowMap& rows, HostImport& import)
{
    if (!HostLines || (import.Hosts.empty() && import.Skipped.empty()))
        return;
    std::vector<SkippedImport> skipped = std::move(import.Skipped);
    const std::size_t unlisted = import.SkippedUnlisted;
    std::vector<const ImportedHost*> composed;
    HostLineChange change;
    change.What = HostLineChange::Kind::AddMany;
    change.NewLines.reserve(import.Hosts.size());
    for (ImportedHost& host : import.Hosts) {
        std::u16string form = host.StoredForm;
        if (form.empty()) {
            form = ProtectPassword(host.Entry.Password);
            // A password that cannot be protected is never stored as an empty field.
            if (form.empty() && !host.Entry.Password.empty()) {
                skipped.push_back({host.Source, u"无法保护密码：" + WhyProtectionFailed(), host.Order});
                continue;
            }
        }
        WipeText(host.Entry.Password);
        change.NewLines.push_back(ComposeHostLineWithStoredForm(host.Entry, form));
        composed.push_back(&host);
    }
    HostLineChangeResult result;
    if (!change.NewLines.empty() && !SaveChange(main, rows, change, &result))
        return;
    for (std::size_t leftOut : result.LeftOut) {
        const ImportedHost& host = *composed[leftOut];
        skipped.push_back({host.Source, u"已有地址、端口和帐号都相同的主机", host.Order});
    }
    std::stable_sort(skipped.begin(), skipped.end(),
                     [](const SkippedImport& a, const SkippedImport& b) { return a.Order < b.Order; });
    CurrentUserInterface().ShowMessage(
        ImportSummaryText(change.NewLines.size() - result.LeftOut.size(), skipped, unlisted));
}

std::u16string ImportSummaryText(std::size_t added, const std::vector<SkippedImport>& skipped, std::size_t unlisted)
{
    const auto number = [](std::size_t value) {
        const std::string digits = std::to_string(value);
        return std::u16string(digits.begin(), digits.end());
    };
    std::u16string text = u"已添加 " + number(added) + u" 台主机。";
    const std::size_t total = skipped.size() + unlisted;
    if (total == 0)
        return text;
    text += u"\n跳过 " + number(total) + u" 项：";
    for (std::size_t i = 0; i < skipped.size() && i < SummaryNamed; ++i)
        text += u"\n" + skipped[i].Source + u"：" + skipped[i].Reason;
    const std::size_t named = std::min(skipped.size(), SummaryNamed);
    if (total > named)
        text += u"\n……另有 " + number(total - named) + u" 项未列出。";
    return text;
}

std::u16string ErrorBoxText(const std::u16string& message)
{
    if (!message.empty() && message.back() > u'.')
        return message + u".";
    return message;
}

void ReportCommandFailure()
{
    std::u16string text;
    try {
        throw;
    } catch (const std::exception& error) {
        text = Utf8ToUtf16(error.what());
    } catch (...) {
    }
    if (text.empty())
        text = u"未知错误";
    // The box itself may fail (no memory left): nothing more can be said then, and the
    // program still goes on.
    try {
        CurrentUserInterface().ShowError(ErrorBoxText(text));
    } catch (...) {
    }
}

StartupError CurrentStartupError()
{
    try {
        throw;
    } catch (const HostFileError& error) {
        return {error.kind(), error.what()};
    } catch (const std::exception& error) {
        return {TypeName(&typeid(error)), error.what()};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type ? TypeName(type) : std::string("Exception"), "Unknown error"};
    }
}

std::u16string StartupErrorText(const StartupError& error, const std::u16string& executablePath)
{
    return u"Exception " + Utf8ToUtf16(error.Kind) + u" in module " + NameOfPath(executablePath) +
           u".\n" + ErrorBoxText(Utf8ToUtf16(error.Message));
}

std::u16string ApplicationTitle(const std::u16string& executablePath)
{
    std::u16string title = NameOfPath(executablePath);
    const std::size_t dot = title.find(u'.');
    if (dot != std::u16string::npos)
        title.erase(dot);
    for (std::size_t i = 1; i < title.size(); ++i)
        if (title[i] >= u'A' && title[i] <= u'Z')
            title[i] = static_cast<char16_t>(title[i] - u'A' + u'a');
    return title;
}
