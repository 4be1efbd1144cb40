#include "Unit1.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

#include "Unit2.h"
#include "Unit3.h"
#include "securewipe.h"
#include "widetext_win.h"

TForm1* Form1 = nullptr;

namespace {

bool SameText(const HostRow& one, const HostRow& other)
{
    return one.Caption == other.Caption && one.AddressText == other.AddressText;
}

}  // namespace

TForm1::TForm1()
{
    CreateForm({WindowDesign::Form1.Window, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 0,
                nullptr, true});
    CreateControls();
    CreateColumns();
    CreateMenu();
    // Files dropped anywhere on the window, the list included, come as WM_DROPFILES.
    DragAcceptFiles(Handle, TRUE);
    CenterOn(nullptr);
    FormCreate();
}

void TForm1::CreateControls()
{
    const WindowDesign::MainWindow& design = WindowDesign::Form1;
    // No LVS_SHOWSELALWAYS: the selection is hidden while the list has no focus. The list
    // keeps no rows of its own (LVS_OWNERDATA): a catalogue of 100,000 hosts costs one count
    // to show, and no second copy of its names and addresses.
    const DWORD list = LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | LVS_OWNERDATA;
    AddControls({
        {&design.ListView1, &ListView1, WC_LISTVIEWW, list, WS_EX_CLIENTEDGE, ListView1Id},
        {&design.Button1, &Button1, WC_BUTTONW, BS_PUSHBUTTON, 0, Button1Id},
        {&design.Button2, &Button2, WC_BUTTONW, BS_PUSHBUTTON, 0, Button2Id},
        {&design.Button4, &Button4, WC_BUTTONW, BS_PUSHBUTTON, 0, Button4Id},
        {&design.Button3, &Button3, WC_BUTTONW, BS_PUSHBUTTON, 0, Button3Id},
        {&design.Label1, &Label1, WC_STATICW, SS_LEFT, 0, 0},
    });
}

void TForm1::CreateColumns()
{
    SendMessageW(ListView1, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    int index = 0;
    for (const WindowDesign::Column& design : WindowDesign::Form1.ListView1Columns) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = const_cast<LPWSTR>(Wide(design.Title));
        column.cx = Scale(design.Width);
        column.iSubItem = index;
        SendMessageW(ListView1, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
        ++index;
    }
    // The columns have fixed widths: the header offers no dividers to drag.
    HWND header = reinterpret_cast<HWND>(SendMessageW(ListView1, LVM_GETHEADER, 0, 0));
    if (header)
        SetWindowLongW(header, GWL_STYLE, GetWindowLongW(header, GWL_STYLE) | HDS_NOSIZING);
    SetWindowSubclass(ListView1, &TForm1::ListViewProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

void TForm1::CreateMenu()
{
    PopupMenu1 = CreatePopupMenu();
    // The items' ids are N1 to N6 in the design's order.
    int id = N1;
    for (const WindowDesign::MenuItem& item : WindowDesign::Form1.PopupMenu1) {
        if (item.IsSeparator())
            AppendMenuW(PopupMenu1, MF_SEPARATOR, static_cast<UINT_PTR>(id), nullptr);
        else
            AppendMenuW(PopupMenu1, MF_STRING, static_cast<UINT_PTR>(id), Wide(item.Caption));
        ++id;
    }
}

TForm1::~TForm1()
{
    if (PopupMenu1)
        DestroyMenu(PopupMenu1);
}

void TForm1::FormCreate()
{
    LoadList();
}

void TForm1::LoadList()
{
    ::LoadList(*this, Rows);
}

void TForm1::Button1Click()
{
    ConnectCommand(*this, Rows);
}

void TForm1::N1Click()
{
    ConnectCommand(*this, Rows);
}

void TForm1::ListView1DblClick()
{
    if (SelectedRow() >= 0)
        ConnectCommand(*this, Rows);
}

void TForm1::Button2Click()
{
    AddCommand(*Form2);
}

void TForm1::N3Click()
{
    AddCommand(*Form2);
}

void TForm1::Button3Click()
{
    DeleteCommand(*this, Rows);
}

void TForm1::N4Click()
{
    DeleteCommand(*this, Rows);
}

void TForm1::Button4Click()
{
    ModifyCommand(*this, Rows, *Form3);
}

void TForm1::N6Click()
{
    ModifyCommand(*this, Rows, *Form3);
}

void TForm1::ListView1Paste()
{
    std::vector<std::u16string> files;
    std::u16string text;
    if (!OpenClipboard(Handle))
        return;
    // Files copied in Explorer come as a drop's list; their text, if any, is only the paths.
    if (HANDLE copied = GetClipboardData(CF_HDROP)) {
        HDROP drop = static_cast<HDROP>(copied);
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
            DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
            files.emplace_back(path.begin(), path.end());
        }
    } else if (HANDLE copiedText = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const char16_t*>(GlobalLock(copiedText))) {
            // Bounded by the block's size: a text without its terminating zero ends there.
            const std::size_t most = GlobalSize(copiedText) / sizeof(char16_t);
            std::size_t length = 0;
            while (length < most && chars[length] != u'\0')
                ++length;
            text.assign(chars, length);
            GlobalUnlock(copiedText);
        }
    }
    // The clipboard is given back before any box opens.
    CloseClipboard();
    if (!files.empty())
        FormDropFiles(files);
    else if (!text.empty())
        PasteHostsCommand(*this, Rows, text);
    // The text may hold plain passwords.
    WipeText(text);
}

void TForm1::FormDropFiles(const std::vector<std::u16string>& paths)
{
    DropFilesCommand(*this, Rows, paths);
}

void TForm1::FilesDropped(const std::vector<std::u16string>& paths)
{
    FormDropFiles(paths);
}

int TForm1::SelectedRow() const
{
    return static_cast<int>(SendMessageW(ListView1, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

int TForm1::RowCount() const
{
    return static_cast<int>(SendMessageW(ListView1, LVM_GETITEMCOUNT, 0, 0));
}

std::pair<int, int> TForm1::RowsOnScreen() const
{
    const int top = static_cast<int>(SendMessageW(ListView1, LVM_GETTOPINDEX, 0, 0));
    // The last row may be shown in part, and counts.
    const int page = static_cast<int>(SendMessageW(ListView1, LVM_GETCOUNTPERPAGE, 0, 0)) + 1;
    return {top, std::min(top + page, RowCount())};
}

void TForm1::Repaint(int first, int last)
{
    if (first <= last)
        SendMessageW(ListView1, LVM_REDRAWITEMS, static_cast<WPARAM>(first), static_cast<LPARAM>(last));
}

void TForm1::ListView1Data(LVITEMW& item)
{
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0)
        return;
    ShownRow& shown = Shown[static_cast<std::size_t>(item.iItem) % Shown.size()];
    shown.Row = item.iItem;
    shown.Text = RowText(Rows, item.iItem);
    const std::u16string& text = item.iSubItem == 0 ? shown.Text.Caption : shown.Text.AddressText;
    // Into the caller's buffer, which may belong to another program's request (a screen
    // reader's LVM_GETITEMTEXT): nothing of this window's has to outlive the call.
    const std::size_t length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(item.cchTextMax) - 1);
    std::copy_n(text.data(), length, reinterpret_cast<char16_t*>(item.pszText));
    item.pszText[length] = L'\0';
}

// What the list's own search did with rows it held: typing the first letters of a name
// selects the next row whose name starts with them, in any case, from the row after the
// focused one on and round to the start again (LVFI_PARTIAL, LVFI_WRAP); LVM_FINDITEM with
// LVFI_STRING alone finds a whole name. Other searches (a row's data, a point) find nothing.
int TForm1::ListView1DataFind(const LVFINDINFOW& find, int start)
{
    // LVFI_SUBSTRING of Windows Vista, which the headers here lack: the same as LVFI_PARTIAL.
    constexpr UINT Substring = 0x0004;
    if (!(find.flags & (LVFI_STRING | LVFI_PARTIAL | Substring)) || !find.psz)
        return -1;
    const bool partial = find.flags & (LVFI_PARTIAL | Substring);
    const int typed = lstrlenW(find.psz);
    const int count = static_cast<int>(Rows.RowLines.size());
    if (count == 0)
        return -1;
    if (start < 0 || start >= count)
        start = 0;
    for (int step = 0; step < count; ++step) {
        int row = start + step;
        if (row >= count) {
            if (!(find.flags & LVFI_WRAP))
                break;
            row -= count;
        }
        const std::u16string name = RowText(Rows, row).Caption;
        const int compared = partial ? std::min<int>(typed, static_cast<int>(name.size())) : static_cast<int>(name.size());
        if (partial && compared < typed)
            continue;
        if (CompareStringOrdinal(Wide(name), compared, find.psz, typed, TRUE) == CSTR_EQUAL)
            return row;
    }
    return -1;
}

void TForm1::ClearRows()
{
    SendMessageW(ListView1, LVM_DELETEALLITEMS, 0, 0);
}

// The rows after the change are in `rows`; only the count is the list's. Rows on screen are
// drawn anew where their text is not what they showed, rows that came or went where they are
// on screen; nothing else.
void TForm1::ReplaceRows(const HostRowMap& rows)
{
    // The selection and the focus belonged to the rows as they were; whoever filled the list
    // selects again.
    for (const UINT which : {LVNI_SELECTED, LVNI_FOCUSED}) {
        const int row = static_cast<int>(SendMessageW(ListView1, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), which));
        if (row < 0)
            continue;
        LVITEMW item = {};
        item.stateMask = which == LVNI_SELECTED ? LVIS_SELECTED : LVIS_FOCUSED;
        SendMessageW(ListView1, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }
    const int count = static_cast<int>(rows.RowLines.size());
    std::vector<int> changed;
    const auto [first, last] = RowsOnScreen();
    for (int row = first; row < std::min(last, count); ++row) {
        const ShownRow& shown = Shown[static_cast<std::size_t>(row) % Shown.size()];
        if (shown.Row != row || !SameText(shown.Text, RowText(rows, row)))
            changed.push_back(row);
    }
    SendMessageW(ListView1, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    for (const int row : changed)
        Repaint(row, row);
}

void TForm1::InsertRow(int row, const HostRow&)
{
    const int count = RowCount();
    if (row < 0 || row > count)
        return;
    // The list draws the new row where it is on screen; rows below an insertion move down.
    const int selected = SelectedRow();
    SendMessageW(ListView1, LVM_SETITEMCOUNT, static_cast<WPARAM>(count + 1), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    if (row < count) {
        Repaint(row, count);
        if (selected >= row)
            SelectRow(selected + 1);
    }
}

void TForm1::RemoveRow(int row)
{
    // The list moves the selection and the focus of later rows up with them, and draws the
    // rows from this one on anew.
    SendMessageW(ListView1, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}

void TForm1::SetRow(int row, const HostRow&)
{
    Repaint(row, row);
}

void TForm1::SelectRow(int row)
{
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ListView1, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    SendMessageW(ListView1, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

bool TForm1::ConfirmDelete()
{
    const WindowDesign::Question& question = WindowDesign::Form1.DeleteQuestion;
    return MessageBoxW(GetActiveWindow(), Wide(question.Text), Wide(question.Title),
                       MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void TForm1::Command(int id, int code, HWND)
{
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case Button1Id: Button1Click(); break;
    case Button2Id: Button2Click(); break;
    case Button3Id: Button3Click(); break;
    case Button4Id: Button4Click(); break;
    case N1: N1Click(); break;
    case N3: N3Click(); break;
    case N4: N4Click(); break;
    case N6: N6Click(); break;
    case IDOK:
        // Enter: the dialog manager (IsDialogMessage) takes it from the list as IDOK, since no
        // button is the default. In the list it connects, as a double click does.
        if (GetFocus() == ListView1)
            ListView1DblClick();
        break;
    default: break;
    }
}

LRESULT TForm1::Notify(NMHDR& header, bool& handled)
{
    handled = false;
    if (header.hwndFrom != ListView1)
        return 0;
    switch (header.code) {
    case NM_DBLCLK:
        ListView1DblClick();
        handled = true;
        return 0;
    case LVN_GETDISPINFOW:
        ListView1Data(reinterpret_cast<NMLVDISPINFOW&>(header).item);
        handled = true;
        return 0;
    case LVN_ODFINDITEMW: {
        const auto& find = reinterpret_cast<const NMLVFINDITEMW&>(header);
        handled = true;
        return ListView1DataFind(find.lvfi, find.iStart);
    }
    default:
        return 0;
    }
}

// ListView1's own messages, ahead of the list: its columns keep their widths, whatever asks
// for another one (a divider dragged or double-clicked, Ctrl and the numeric "+" key, or a
// column width message).
LRESULT CALLBACK TForm1::ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR data)
{
    // The paste runs a command from here: what it throws must not unwind through the list's
    // own frames in the system's library.
    LRESULT result = 0;
    GuardCommand([&] { result = ListViewMessage(window, message, wParam, lParam, reinterpret_cast<TForm1*>(data)); });
    return result;
}

LRESULT TForm1::ListViewMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, TForm1* form)
{
    switch (message) {
    case LVM_SETCOLUMNWIDTH:
        return DefSubclassProc(window, message, wParam, form->FixedColumnWidth(static_cast<int>(wParam)));
    case WM_NOTIFY: {
        const auto& header = *reinterpret_cast<const NMHEADERW*>(lParam);
        switch (header.hdr.code) {
        case HDN_BEGINTRACKW:
        case HDN_BEGINTRACKA:
            return TRUE;
        case HDN_DIVIDERDBLCLICKW:
        case HDN_DIVIDERDBLCLICKA:
            return 0;
        case HDN_ITEMCHANGINGW:
        case HDN_ITEMCHANGINGA:
            if (header.pitem && (header.pitem->mask & HDI_WIDTH) &&
                header.pitem->cxy != form->FixedColumnWidth(header.iItem))
                return TRUE;
            break;
        default:
            break;
        }
        break;
    }
    case WM_PASTE:
        form->ListView1Paste();
        return 0;
    case WM_KEYDOWN:
        // The list has no paste of its own: Ctrl+V and Shift+Insert are the paste of hosts.
        if ((wParam == 'V' && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) ||
            (wParam == VK_INSERT && GetKeyState(VK_SHIFT) < 0 && GetKeyState(VK_CONTROL) >= 0)) {
            form->ListView1Paste();
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == 0x16)  // Ctrl+V's character: no search for a row by it
            return 0;
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(window, &TForm1::ListViewProc, 0);
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

int TForm1::FixedColumnWidth(int column) const
{
    const auto& columns = WindowDesign::Form1.ListView1Columns;
    const int count = static_cast<int>(std::size(columns));
    return Scale(columns[column >= 0 && column < count ? column : count - 1].Width);
}

void TForm1::ContextMenu(HWND source, POINT screenPoint)
{
    HWND header = reinterpret_cast<HWND>(SendMessageW(ListView1, LVM_GETHEADER, 0, 0));
    if (source != ListView1 && source != header)
        return;
    if (screenPoint.x == -1 && screenPoint.y == -1) {
        // From the keyboard (the menu key or Shift+F10): under the focused row, as Explorer
        // opens it (inside the list's visible part), or at the list's corner without one.
        RECT list;
        GetWindowRect(ListView1, &list);
        screenPoint = {list.left + Scale(8), list.top + Scale(8)};
        const int row = static_cast<int>(SendMessageW(ListView1, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        RECT item = {LVIR_BOUNDS, 0, 0, 0};
        if (row >= 0 && SendMessageW(ListView1, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item))) {
            POINT under = {item.left + (item.bottom - item.top), item.bottom};
            ClientToScreen(ListView1, &under);
            screenPoint = {std::clamp<LONG>(under.x, list.left, list.right - 1),
                           std::clamp<LONG>(under.y, list.top, list.bottom - 1)};
        }
        // With its first item active, so that Enter runs it: the menu's loop takes this Down
        // first.
        PostMessageW(Handle, WM_KEYDOWN, VK_DOWN, 0);
    }
    TrackPopupMenu(PopupMenu1, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screenPoint.x,
                   screenPoint.y, 0, Handle, nullptr);
}

void TForm1::CloseQuery()
{
    // Closing the main window ends the program, once whatever is running has finished.
    PostQuitMessage(0);
}

// The user comes back to the program: another copy of it may have saved the catalogue
// meanwhile.
void TForm1::Activated()
{
    FollowHostFile(*this, Rows);
}

void TForm1::DpiChanged()
{
    SetColumnWidths();
}

void TForm1::SetColumnWidths()
{
    const int count = static_cast<int>(std::size(WindowDesign::Form1.ListView1Columns));
    for (int column = 0; column < count; ++column)
        SendMessageW(ListView1, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), FixedColumnWidth(column));
}
