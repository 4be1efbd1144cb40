#include "hostdialog.h"

#include <commctrl.h>

#include "Unit1.h"
#include "widetext_win.h"

THostDialog::THostDialog(const wchar_t* caption, const wchar_t* confirmCaption)
{
    // A fixed dialog frame with the system menu only; owned by the main window, so it stays
    // above it and has no taskbar button of its own.
    CreateForm({caption, 292, 249, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                WS_EX_DLGMODALFRAME, Form1 ? Form1->Handle : nullptr, false});

    Label1 = AddControl(WC_STATICW, L"主机名称", SS_LEFT, 0, 32, 24, 48, 13, 0);
    Label2 = AddControl(WC_STATICW, L"主机地址", SS_LEFT, 0, 32, 51, 48, 13, 0);
    Label3 = AddControl(WC_STATICW, L"主机端口", SS_LEFT, 0, 32, 78, 48, 13, 0);
    Label4 = AddControl(WC_STATICW, L"管理帐号", SS_LEFT, 0, 32, 120, 48, 13, 0);
    Label5 = AddControl(WC_STATICW, L"登录密码", SS_LEFT, 0, 32, 147, 48, 13, 0);
    Label6 = AddControl(WC_STATICW, L"分辨率", SS_LEFT, 0, 44, 176, 36, 13, 0);

    // Created in tab order: Edit1 .. Edit5, Button1, Button2, ComboBox1.
    const DWORD box = ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP;
    Edit1 = AddControl(WC_EDITW, L"A001", box, WS_EX_CLIENTEDGE, 104, 21, 145, 21, Edit1Id);
    Edit2 = AddControl(WC_EDITW, L"127.0.0.1", box, WS_EX_CLIENTEDGE, 104, 48, 145, 21, Edit2Id);
    Edit3 = AddControl(WC_EDITW, L"3389", box | ES_NUMBER, WS_EX_CLIENTEDGE, 104, 75, 65, 21, Edit3Id);
    Edit4 = AddControl(WC_EDITW, L"Administrator", box, WS_EX_CLIENTEDGE, 104, 117, 145, 21, Edit4Id);
    Edit5 = AddControl(WC_EDITW, L"", box | ES_PASSWORD, WS_EX_CLIENTEDGE, 104, 144, 145, 21, Edit5Id);
    Button1 = AddControl(WC_BUTTONW, confirmCaption, BS_PUSHBUTTON | WS_TABSTOP, 0, 174, 218, 75, 25, Button1Id);
    Button2 = AddControl(WC_BUTTONW, L"取消", BS_PUSHBUTTON | WS_TABSTOP, 0, 56, 218, 75, 25, Button2Id);
    ComboBox1 = AddControl(WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 104, 172,
                           145, 21, ComboBox1Id);
    for (const ResolutionChoice& choice : ResolutionTable)
        SendMessageW(ComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.Item));
    SendMessageW(ComboBox1, CB_SETCURSEL, 0, 0);
}

void THostDialog::Button2Click()
{
    CancelDialog(*this);
}

void THostDialog::Command(int id, int code, HWND)
{
    if (code != BN_CLICKED)
        return;
    // IDOK and IDCANCEL (Enter and Esc in a box) are deliberately not answered.
    if (id == Button1Id)
        Button1Click();
    else if (id == Button2Id)
        Button2Click();
}

HWND THostDialog::Box(EntryBox box) const
{
    switch (box) {
    case EntryBox::Name: return Edit1;
    case EntryBox::Address: return Edit2;
    case EntryBox::Port: return Edit3;
    case EntryBox::Account: return Edit4;
    case EntryBox::Password: return Edit5;
    default: return nullptr;
    }
}

std::u16string THostDialog::BoxText(EntryBox box) const
{
    HWND edit = Box(box);
    if (!edit)
        return {};
    const int length = GetWindowTextLengthW(edit);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = GetWindowTextW(edit, reinterpret_cast<LPWSTR>(text.data()), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

void THostDialog::SetBoxText(EntryBox box, const std::u16string& text)
{
    if (HWND edit = Box(box))
        SetWindowTextW(edit, Wide(text));
}

int THostDialog::Selection() const
{
    return static_cast<int>(SendMessageW(ComboBox1, CB_GETCURSEL, 0, 0));
}

void THostDialog::SetSelection(int index)
{
    const int count = static_cast<int>(SendMessageW(ComboBox1, CB_GETCOUNT, 0, 0));
    SendMessageW(ComboBox1, CB_SETCURSEL, index >= 0 && index < count ? static_cast<WPARAM>(index)
                                                                      : static_cast<WPARAM>(-1), 0);
}

void THostDialog::FocusBox(EntryBox box)
{
    if (HWND edit = Box(box)) {
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
    }
}
