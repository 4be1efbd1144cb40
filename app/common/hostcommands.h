#pragma once
// What the main window's and the dialogs' commands do, below any toolkit: which catalogue
// line a row stands for, and in which order each command checks, changes, saves and updates.
// The windows of both editions implement the two views and forward their events here.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hostentry.h"
#include "hostimport.h"

// Row r of the main list stands for catalogue line RowLines[r].
struct HostRowMap {
    std::vector<std::size_t> RowLines;
    // While a deleted line's row is being removed from a view: that row, and the line it
    // stood for, which the catalogue no longer holds (-1: none).
    int LeavingRow = -1;
    std::u16string LeavingLine;
};

// A catalogue line as a command found it: where it stood and what it said, so that it can be
// found again after the catalogue was read anew (Position NoLine: none).
struct FoundLine {
    static constexpr std::size_t NoLine = static_cast<std::size_t>(-1);
    std::size_t Position = NoLine;
    std::u16string Text;
};

// The text row `row` shows: name, and address with port, of the catalogue line it stands for;
// empty for a row without a usable line.
HostRow RowText(const HostRowMap& rows, int row);

class MainWindowView {
public:
    virtual ~MainWindowView() = default;
    virtual int SelectedRow() const = 0;  // -1 when no row is selected
    virtual void ClearRows() = 0;
    // A row comes or goes in two steps. AboutTo... is called while the catalogue and the row
    // map still hold the old state, InsertRow and RemoveRow once they hold the new one: a view
    // that makes a row's text from them when asked (RowText), as Qt's models do, announces
    // the change in the first step and ends it in the second. Others need only the second.
    virtual void AboutToInsertRow(int /*row*/) {}
    virtual void AboutToRemoveRow(int /*row*/) {}
    virtual void InsertRow(int row, const HostRow& text) = 0;  // row == count appends
    virtual void RemoveRow(int row) = 0;
    virtual void SetRow(int row, const HostRow& text) = 0;
    virtual void SelectRow(int row) = 0;
    // The delete question of the window design (windowdesign.h); true for OK.
    virtual bool ConfirmDelete() = 0;
    // Bracket a refill of the whole list, so a view can hold back drawing and
    // notifications until every row is in (a catalogue may hold 100,000 hosts).
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    // Replaces every row with those `rows` stands for. By default each is inserted with its
    // text; a view that makes a row's text only when it draws the row (RowText) takes the
    // count alone, and a catalogue of 100,000 hosts costs no second copy of its texts.
    virtual void ReplaceRows(const HostRowMap& rows);
};

class HostDialogView {
public:
    virtual ~HostDialogView() = default;
    // The catalogue line a Modify dialog was opened on, as ModifyCommand found it: its confirm
    // replaces this line, wherever it stands by then.
    FoundLine OpenedOn;

    virtual std::u16string BoxText(EntryBox box) const = 0;  // Name .. Password
    virtual void SetBoxText(EntryBox box, const std::u16string& text) = 0;
    virtual int Selection() const = 0;  // the drop-down's position, -1 when none
    virtual void SetSelection(int index) = 0;  // outside the items: none selected
    virtual void FocusBox(EntryBox box) = 0;
    virtual void ShowModal() = 0;  // returns when the dialog is closed
    virtual void Close() = 0;
};

// Connect hands the selected host here; ConnectHost unless replaced (tests record instead).
using HostConnector = std::function<void(const HostEntry&)>;
void SetHostConnector(HostConnector connector);

void LoadList(MainWindowView& main, HostRowMap& rows);
// Once the main window is shown: what the store had to say at start-up (TakeStoreNotice), in
// the plain message box; nothing when it had nothing to say.
void ShowStoreNotice();
// When the main window is activated: shows the catalogue as the file holds it when another
// program changed the file, the selection kept on its line where that line is still there.
void FollowHostFile(MainWindowView& main, HostRowMap& rows);
void ConnectCommand(MainWindowView& main, const HostRowMap& rows);
void AddCommand(HostDialogView& addDialog);
void DeleteCommand(MainWindowView& main, HostRowMap& rows);
void ModifyCommand(MainWindowView& main, const HostRowMap& rows, HostDialogView& modifyDialog);
void ConfirmAdd(HostDialogView& dialog, MainWindowView& main, HostRowMap& rows);
void ConfirmModify(HostDialogView& dialog, MainWindowView& main, HostRowMap& rows);
void CancelDialog(HostDialogView& dialog);
// Ctrl+V with the list focused: the hosts of the clipboard's text, one a line (hostimport.h).
void PasteHostsCommand(MainWindowView& main, HostRowMap& rows, std::u16string_view text);
// Files dropped on the main window, or copied and pasted into the list: .rdp profiles and
// text files of host lines.
void DropFilesCommand(MainWindowView& main, HostRowMap& rows, const std::vector<std::u16string>& paths);
// What both do with what they read: the hosts are added as one change, through the same save
// as an Add, leaving out those the catalogue holds already; the first of them is selected.
// Then one box says how many were added and which lines or files were left out, and why.
// Nothing is added when the save fails: the error box says why. Nothing read, nothing shown.
void ImportHostsCommand(MainWindowView& main, HostRowMap& rows, HostImport& import);
// The box's text: the number added, then each line or file left out with its reason, in the
// order they were read, the first SummaryNamed of them by name; `unlisted` more left out are
// counted only (they come after every one in `skipped`).
inline constexpr std::size_t SummaryNamed = 20;
static_assert(SummaryNamed <= HostImport::SkippedKept);
std::u16string ImportSummaryText(std::size_t added, const std::vector<SkippedImport>& skipped,
                                 std::size_t unlisted = 0);

// The error box's text: a full stop is added when the last character sorts after ".".
std::u16string ErrorBoxText(const std::u16string& message);
// The last guard around every handler of the windows: whatever a command throws (no memory, a
// failure no command expected) ends that command and is shown in the error box with its text,
// and the program goes on. Call it inside a catch block.
void ReportCommandFailure();
template <typename Handler>
void GuardCommand(Handler&& handler)
{
    try {
        handler();
    } catch (...) {
        ReportCommandFailure();
    }
}
// What stopped the start: the error's kind (a catalogue error's own kind, the type of any other
// exception) and its text.
struct StartupError {
    std::string Kind;
    std::string Message;
};
// The start-up error of the exception being handled. Call it inside a catch block.
StartupError CurrentStartupError();
// The text of the run-time's "Application Error" box for a failure while the store starts:
// "Exception <kind> in module <program file>." and the error's text on the next line.
std::u16string StartupErrorText(const StartupError& error, const std::u16string& executablePath);

// The application's title: the executable's name up to its first dot, the rest after the
// first character in lower case ("RDPBATCH.exe" gives "Rdpbatch").
std::u16string ApplicationTitle(const std::u16string& executablePath);
