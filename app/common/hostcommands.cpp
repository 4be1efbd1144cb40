#include "hostcommands.h"

#include <utility>

#include "pub.h"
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

// Saves the catalogue; on failure shows the error box and returns false, so the caller can
// put memory back the way the file still is.
bool TrySave()
{
    try {
        SaveHostLines();
        return true;
    } catch (const HostFileError& error) {
        CurrentUserInterface().ShowError(ErrorBoxText(Utf8ToUtf16(error.what())));
        return false;
    }
}

}  // namespace

void SetHostConnector(HostConnector connector)
{
    Connector = std::move(connector);
}

void LoadList(MainWindowView& main, HostRowMap& rows)
{
    main.ClearRows();
    rows.RowLines.clear();
    if (!HostLines)
        return;
    for (std::size_t line = 0; line < HostLines->Lines.size(); ++line) {
        const auto pieces = SplitHostLine(HostLines->Lines[line]);
        if (!IsUsable(pieces))
            continue;
        main.InsertRow(static_cast<int>(rows.RowLines.size()), HostRowText(EntryFromPieces(pieces)));
        rows.RowLines.push_back(line);
    }
}

void ConnectCommand(MainWindowView& main, const HostRowMap& rows)
{
    const std::u16string* line = LineOfRow(rows, main.SelectedRow());
    if (!line)
        return;
    const auto pieces = SplitHostLine(*line);
    if (!IsUsable(pieces))
        return;
    const HostEntry entry = EntryFromPieces(pieces);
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
    const std::u16string removed = HostLines->Lines[line];
    const HostRow removedRow = HostRowText(EntryFromPieces(SplitHostLine(removed)));

    main.RemoveRow(row);
    rows.RowLines.erase(rows.RowLines.begin() + row);
    for (auto& later : rows.RowLines)
        if (later > line)
            --later;
    HostLines->Lines.erase(HostLines->Lines.begin() + static_cast<std::ptrdiff_t>(line));

    if (TrySave())
        return;
    // The file still holds the line: bring memory and the list back to it.
    HostLines->Lines.insert(HostLines->Lines.begin() + static_cast<std::ptrdiff_t>(line), removed);
    for (auto& later : rows.RowLines)
        if (later >= line)
            ++later;
    rows.RowLines.insert(rows.RowLines.begin() + row, line);
    main.InsertRow(row, removedRow);
}

void ModifyCommand(MainWindowView& main, const HostRowMap& rows, HostDialogView& modifyDialog)
{
    const std::u16string* line = LineOfRow(rows, main.SelectedRow());
    if (!line)
        return;
    const auto pieces = SplitHostLine(*line);
    if (!IsUsable(pieces))
        return;
    const HostEntry entry = EntryFromPieces(pieces);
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
    if (!EntryFromDialog(dialog, entry))
        return;
    HostLines->Lines.push_back(ComposeHostLine(entry));
    if (!TrySave()) {
        HostLines->Lines.pop_back();
        return;
    }
    main.InsertRow(static_cast<int>(rows.RowLines.size()), HostRowText(entry));
    rows.RowLines.push_back(HostLines->Lines.size() - 1);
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
        const std::u16string before = line;
        line = ComposeHostLine(entry);
        if (!TrySave()) {
            line = before;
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
