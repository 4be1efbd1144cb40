#include "hostdialog.h"

#include <commctrl.h>

#include "Unit1.h"
#include "widetext_win.h"

namespace {

DWORD BoxStyle(const WindowDesign::Control& design)
{
    const DWORD box = ES_LEFT | ES_AUTOHSCROLL;
    switch (design.Input) {
    case WindowDesign::BoxInput::DigitsOnly:
        return box | ES_NUMBER;
    case WindowDesign::BoxInput::Masked:
        return box | ES_PASSWORD;
    case WindowDesign::BoxInput::AnyText:
        break;
    }
    return box;
}

}  // namespace

THostDialog::THostDialog(const WindowDesign::HostDialog& design)
{
    // A fixed dialog frame with the system menu only; owned by the main window, so it stays
    // above it and has no taskbar button of its own.
    CreateForm({design.Window, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, WS_EX_DLGMODALFRAME,
                Form1 ? Form1->Handle : nullptr, false});
    CreateControls(design);
    for (const ResolutionChoice& choice : ResolutionTable)
        SendMessageW(ComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.Item));
    SendMessageW(ComboBox1, CB_SETCURSEL, static_cast<WPARAM>(design.ComboBox1ItemIndex), 0);
}

void THostDialog::CreateControls(const WindowDesign::HostDialog& design)
{
    const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL;
    // Each label is made just before its box: a screen reader (through the system's
    // accessibility interface, as the dialog manager does) names a box by the static text
    // that precedes it. The drop-down comes after the buttons in the Tab key's round, so its
    // label does too.
    AddControls({
        {&design.Label1, &Label1, WC_STATICW, SS_LEFT, 0, 0},
        {&design.Edit1, &Edit1, WC_EDITW, BoxStyle(design.Edit1), WS_EX_CLIENTEDGE, Edit1Id},
        {&design.Label2, &Label2, WC_STATICW, SS_LEFT, 0, 0},
        {&design.Edit2, &Edit2, WC_EDITW, BoxStyle(design.Edit2), WS_EX_CLIENTEDGE, Edit2Id},
        {&design.Label3, &Label3, WC_STATICW, SS_LEFT, 0, 0},
        {&design.Edit3, &Edit3, WC_EDITW, BoxStyle(design.Edit3), WS_EX_CLIENTEDGE, Edit3Id},
        {&design.Label4, &Label4, WC_STATICW, SS_LEFT, 0, 0},
        {&design.Edit4, &Edit4, WC_EDITW, BoxStyle(design.Edit4), WS_EX_CLIENTEDGE, Edit4Id},
        {&design.Label5, &Label5, WC_STATICW, SS_LEFT, 0, 0},
        {&design.Edit5, &Edit5, WC_EDITW, BoxStyle(design.Edit5), WS_EX_CLIENTEDGE, Edit5Id},
        {&design.Button1, &Button1, WC_BUTTONW, BS_PUSHBUTTON, 0, Button1Id},
        {&design.Button2, &Button2, WC_BUTTONW, BS_PUSHBUTTON, 0, Button2Id},
        {&design.Label6, &Label6, WC_STATICW, SS_LEFT, 0, 0},
        {&design.ComboBox1, &ComboBox1, WC_COMBOBOXW, list, 0, ComboBox1Id},
    });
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
