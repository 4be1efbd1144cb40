#pragma once
// The three windows as they were designed: every rectangle, caption, initial text, tab
// position, list column and menu item, in design pixels (96 dots per inch). Plain data below
// any toolkit: the Qt and the Win32 edition build their windows from these tables and add only
// what their toolkit needs (window styles and flags, validators, delegates).
//
// The component names are the designer's (Button1, ListView1, N1, ...). The resolution
// drop-down's items are the resolution table's (hostentry.h).

namespace WindowDesign {

struct Rect {
    int Left, Top, Width, Height;
};

// Where a control stands in the Tab key's round: 0 first. Static texts take no focus.
constexpr int NoTabStop = -1;

// How a one-line box takes what is typed.
enum class BoxInput {
    AnyText,
    DigitsOnly,  // from the keyboard only digits; pasting is not filtered
    Masked,      // shows a mask character for each character
};

struct Control {
    const char* Name;
    Rect Place;
    // The caption, or a box's initial text; u"" for none. The list shows none: its text is the
    // name a screen reader gives it (the window text on Windows, the accessible name in Qt).
    const char16_t* Text;
    int TabOrder;
    BoxInput Input = BoxInput::AnyText;
};

// A list column; the user cannot change its width.
struct Column {
    const char16_t* Title;
    int Width;
};

struct MenuItem {
    const char* Name;
    const char16_t* Caption;  // u"-" for a separator line

    bool IsSeparator() const { return Caption[0] == u'-' && Caption[1] == u'\0'; }
};

// A window with a single, fixed border and the system menu.
struct Form {
    const char16_t* Caption;
    int ClientWidth, ClientHeight;
    bool MinimizeBox;  // never a maximize box: the windows do not change size
};

// A question asked in the platform's standard box: question icon, OK and Cancel.
struct Question {
    const char16_t* Text;
    const char16_t* Title;
};

// The face the windows are laid out for, and its height in pixels at 96 dots per inch
// (8 points).
struct Font {
    const char16_t* Face;
    int PixelHeight;
};

struct MainWindow {
    Form Window;
    // Report style, whole rows selected, one at a time, in the catalogue's order.
    Control ListView1;
    Column ListView1Columns[2];
    Control Button1, Button2, Button4, Button3;
    Control Label1;  // the two-line credit text
    MenuItem PopupMenu1[6];  // opens on a right click in ListView1
    Question DeleteQuestion;  // before a host is deleted; only OK deletes
};

// The Add and the Modify dialog share this layout and differ in their caption and the caption
// of Button1, the confirm button. Neither button is the default or the cancel button.
struct HostDialog {
    Form Window;
    Control Label1, Label2, Label3, Label4, Label5, Label6;
    Control Edit1, Edit2, Edit3, Edit4, Edit5;  // name, address, port, account, password
    Control ComboBox1;  // drop-down list of the resolution table's items, no typing
    int ComboBox1ItemIndex;  // the item selected at first
    Control Button1, Button2;  // confirm, cancel
};

extern const Font WindowFont;
extern const MainWindow Form1;
extern const HostDialog Form2;  // Add
extern const HostDialog Form3;  // Modify

}  // namespace WindowDesign
