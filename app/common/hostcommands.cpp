#include "hostcommands.h"

#include <string>
#include <string_view>
#include <utility>

#include "RdpCrypt.h"
#include "connect.h"
#include "pub.h"
#include "securewipe.h"
#include "unicode.h"
#include "userinterface.h"

namespace {

HostConnector Connector;

// The catalogue line row `row` stands for, or nullptr when there is no such row or line.
const std::u16string* LineOfRow(const HostRowMap& rows, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= rows.RowLines.size() || !HostLines)
        return nullptr;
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

// Saves the catalogue. On failure returns false and leaves the error's text in `error`; the
// caller first puts memory back the way the file still is and then shows the error, so the
// list, HostLines and "rdp.dat" agree again before the user sees the box.
bool TrySave(std::u16string& error)
{
    try {
        SaveHostLines();
        return true;
    } catch (const HostFileError& failure) {
        error = ErrorBoxText(Utf8ToUtf16(failure.what()));
        return false;
    }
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
    if (!LineOfRow(rows, row))
        return;
    if (!main.ConfirmDelete())
        return;
    const std::size_t line = rows.RowLines[static_cast<std::size_t>(row)];
    const auto at = [line] { return HostLines->Lines.begin() + static_cast<std::ptrdiff_t>(line); };

    // The file is written first, from the catalogue without the line, and the line goes back
    // at once: the view must hear of the removal while every row still reads the line it
    // stands for (see AboutToRemoveRow), and a failed save must change nothing at all, since
    // the file still holds the line.
    std::u16string removed = std::move(*at());
    HostLines->Lines.erase(at());
    std::u16string error;
    const bool saved = TrySave(error);
    HostLines->Lines.insert(at(), std::move(removed));
    if (!saved) {
        CurrentUserInterface().ShowError(error);
        return;
    }

    main.AboutToRemoveRow(row);
    HostLines->Lines.erase(at());
    rows.RowLines.erase(rows.RowLines.begin() + row);
    // Rows of later lines go on standing for the same lines, now one position up.
    for (auto& later : rows.RowLines)
        if (later > line)
            --later;
    main.RemoveRow(row);
}

void ModifyCommand(MainWindowView& main, const HostRowMap& rows, HostDialogView& modifyDialog)
{
    HostEntry entry;
    if (!SelectedEntry(main, rows, entry))
        return;
    modifyDialog.SetBoxText(EntryBox::Name, entry.Name);
    modifyDialog.SetBoxText(EntryBox::Address, entry.Address);
    modifyDialog.SetBoxText(EntryBox::Port, entry.Port);
    modifyDialog.SetBoxText(EntryBox::Account, entry.Account);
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
    HostLines->Lines.push_back(std::move(line));
    std::u16string error;
    if (!TrySave(error)) {
        // Without this a second confirm would append the host again: a hidden duplicate.
        HostLines->Lines.pop_back();
        CurrentUserInterface().ShowError(error);
        return;
    }
    // The appended line belongs to no row yet, so the rows read what they read before.
    const int row = static_cast<int>(rows.RowLines.size());
    main.AboutToInsertRow(row);
    rows.RowLines.push_back(HostLines->Lines.size() - 1);
    main.InsertRow(row, HostRowText(entry));
    dialog.Close();
}

void ConfirmModify(HostDialogView& dialog, MainWindowView& main, const HostRowMap& rows)
{
    HostEntry entry;
    if (!EntryFromDialog(dialog, entry))
        return;
    const int row = main.SelectedRow();
    if (LineOfRow(rows, row)) {
        std::u16string& line = HostLines->Lines[rows.RowLines[static_cast<std::size_t>(row)]];
        std::u16string composed;
        if (!LineForEntry(entry, UnopenedForm(line), composed))
            return;
        std::u16string before = std::move(line);
        line = std::move(composed);
        std::u16string error;
        if (!TrySave(error)) {
            line = std::move(before);
            CurrentUserInterface().ShowError(error);
            return;
        }
        main.SetRow(row, HostRowText(entry));
    }
    dialog.Close();
}

void CancelDialog(HostDialogView& dialog)
{
    dialog.Close();
}

std::u16string ErrorBoxText(const std::u16string& message)
{
    if (!message.empty() && message.back() > u'.')
        return message + u".";
    return message;
}

std::u16string ApplicationTitle(const std::u16string& executablePath)
{
    const std::size_t slash = executablePath.find_last_of(u"/\\:");
    std::u16string title =
        slash == std::u16string::npos ? executablePath : executablePath.substr(slash + 1);
    const std::size_t dot = title.find(u'.');
    if (dot != std::u16string::npos)
        title.erase(dot);
    for (std::size_t i = 1; i < title.size(); ++i)
        if (title[i] >= u'A' && title[i] <= u'Z')
            title[i] = static_cast<char16_t>(title[i] - u'A' + u'a');
    return title;
}
