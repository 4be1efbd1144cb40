#include "Unit1.h"

#include <commctrl.h>

#include <iterator>

#include "Unit2.h"
#include "Unit3.h"
#include "securewipe.h"
#include "widetext_win.h"

TForm1* Form1 = nullptr;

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
    // No LVS_SHOWSELALWAYS: the selection is hidden while the list has no focus.
    const DWORD list = LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER;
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

void TForm1::ClearRows()
{
    SendMessageW(ListView1, LVM_DELETEALLITEMS, 0, 0);
}

void TForm1::InsertRow(int row, const HostRow& text)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<LPWSTR>(Wide(text.Caption));
    const int at = static_cast<int>(SendMessageW(ListView1, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    item.iItem = at;
    item.iSubItem = 1;
    item.pszText = const_cast<LPWSTR>(Wide(text.AddressText));
    SendMessageW(ListView1, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
}

void TForm1::RemoveRow(int row)
{
    SendMessageW(ListView1, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
}

void TForm1::SetRow(int row, const HostRow& text)
{
    LVITEMW item = {};
    item.iSubItem = 0;
    item.pszText = const_cast<LPWSTR>(Wide(text.Caption));
    SendMessageW(ListView1, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = const_cast<LPWSTR>(Wide(text.AddressText));
    SendMessageW(ListView1, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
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
    default: break;
    }
}

LRESULT TForm1::Notify(NMHDR& header, bool& handled)
{
    handled = false;
    if (header.hwndFrom == ListView1 && header.code == NM_DBLCLK) {
        ListView1DblClick();
        handled = true;
        return 0;
    }
    return 0;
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
        // From the keyboard (the menu key or Shift+F10): open at the list's corner.
        RECT list;
        GetWindowRect(ListView1, &list);
        screenPoint = {list.left + Scale(8), list.top + Scale(8)};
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
