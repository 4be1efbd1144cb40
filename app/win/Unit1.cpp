#include "Unit1.h"

#include <commctrl.h>

#include "Unit2.h"
#include "Unit3.h"
#include "widetext_win.h"

TForm1* Form1 = nullptr;

namespace {

const int NameColumnWidth = 150;
const int AddressColumnWidth = 200;

}  // namespace

TForm1::TForm1()
{
    CreateForm({L"岚隼3389批量管理工具 1.0.1.147", 536, 273,
                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, nullptr,
                true});

    // Created in tab order: Button1, ListView1, Button2, Button3, Button4.
    Button1 = AddControl(WC_BUTTONW, L"连接", BS_PUSHBUTTON | WS_TABSTOP, 0, 399, 8, 130, 25, Button1Id);
    // No LVS_SHOWSELALWAYS: the selection is hidden while the list has no focus.
    ListView1 = AddControl(WC_LISTVIEWW, L"",
                           LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_TABSTOP,
                           WS_EX_CLIENTEDGE, 0, 0, 393, 265, ListView1Id);
    Button2 = AddControl(WC_BUTTONW, L"添加", BS_PUSHBUTTON | WS_TABSTOP, 0, 399, 112, 130, 25, Button2Id);
    Button3 = AddControl(WC_BUTTONW, L"删除", BS_PUSHBUTTON | WS_TABSTOP, 0, 399, 210, 130, 25, Button3Id);
    Button4 = AddControl(WC_BUTTONW, L"修改", BS_PUSHBUTTON | WS_TABSTOP, 0, 399, 143, 130, 25, Button4Id);
    Label1 = AddControl(WC_STATICW, L"岚隼 出品\n远程桌面批量管理", SS_LEFT, 0, 408, 56, 110, 26, 0);

    SendMessageW(ListView1, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<LPWSTR>(L"名称");
    column.cx = Scale(NameColumnWidth);
    column.iSubItem = 0;
    SendMessageW(ListView1, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    column.pszText = const_cast<LPWSTR>(L"地址");
    column.cx = Scale(AddressColumnWidth);
    column.iSubItem = 1;
    SendMessageW(ListView1, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
    // The columns have fixed widths: the header offers no dividers to drag.
    HWND header = reinterpret_cast<HWND>(SendMessageW(ListView1, LVM_GETHEADER, 0, 0));
    if (header)
        SetWindowLongW(header, GWL_STYLE, GetWindowLongW(header, GWL_STYLE) | HDS_NOSIZING);
    SetWindowSubclass(ListView1, &TForm1::ListViewProc, 0, reinterpret_cast<DWORD_PTR>(this));

    PopupMenu1 = CreatePopupMenu();
    AppendMenuW(PopupMenu1, MF_STRING, N1, L"连接");
    AppendMenuW(PopupMenu1, MF_SEPARATOR, N2, nullptr);
    AppendMenuW(PopupMenu1, MF_STRING, N3, L"添加");
    AppendMenuW(PopupMenu1, MF_STRING, N4, L"删除");
    AppendMenuW(PopupMenu1, MF_SEPARATOR, N5, nullptr);
    AppendMenuW(PopupMenu1, MF_STRING, N6, L"修改");

    CenterOn(nullptr);
    FormCreate();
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

bool TForm1::ConfirmDelete()
{
    return MessageBoxW(GetActiveWindow(), L"你确定要删除当前所选主机吗？", L"提示",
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
    auto* form = reinterpret_cast<TForm1*>(data);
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
    return Scale(column == 0 ? NameColumnWidth : AddressColumnWidth);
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

void TForm1::DpiChanged()
{
    SetColumnWidths();
}

void TForm1::SetColumnWidths()
{
    SendMessageW(ListView1, LVM_SETCOLUMNWIDTH, 0, Scale(NameColumnWidth));
    SendMessageW(ListView1, LVM_SETCOLUMNWIDTH, 1, Scale(AddressColumnWidth));
}
