// The Windows edition's real windows, driven from inside the test process: buttons are
// clicked with BM_CLICK, the list is read and selected with LVM_* messages, keys reach the
// boxes as WM_CHAR/WM_KEYDOWN, and a timer answers the modal dialogs and message boxes.

#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <shlobj.h>

#include <cstring>
#include <utility>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "apppath.h"
#include "codepage.h"
#include "expecteddesign.h"
#include "files.h"
#include "recordingui.h"
#include "hostcommands.h"
#include "hostentry.h"
#include "pub.h"
#include "RdpCrypt.h"
#include "startup.h"
#include "textfile.h"
#include "unicode.h"
#include "win32.h"

using namespace testsupport;

namespace {

std::u16string Line(const std::u16string& name, const std::u16string& address, const std::u16string& port,
                    const std::u16string& account, const std::u16string& password, const std::u16string& row)
{
    return ComposeHostLine(HostEntry{name, address, port, account, password, row});
}

std::string FileOf(const std::vector<std::u16string>& lines)
{
    std::string bytes;
    for (const auto& line : lines)
        bytes += Utf16ToUtf8(line) + "\r\n";
    return "\xEF\xBB\xBF" + bytes;
}

std::wstring BoxTextOf(HWND edit)
{
    return WindowText(edit);
}

std::wstring W(const char16_t* text)
{
    return reinterpret_cast<const wchar_t*>(text);
}

// The designed controls of the main window and of a host dialog, by their names.
HWND MainPart(const char* name)
{
    return expected::MainControl<HWND>(*Form1, name);
}

HWND DialogPart(const THostDialog* dialog, const char* name)
{
    return expected::DialogControl<HWND>(*dialog, name);
}

// The controls the Tab key visits from the first on, as many as `count`.
std::vector<HWND> TabRound(HWND form, std::size_t count)
{
    std::vector<HWND> order;
    HWND control = GetNextDlgTabItem(form, nullptr, FALSE);
    for (std::size_t i = 0; i < count && control; ++i) {
        order.push_back(control);
        control = GetNextDlgTabItem(form, control, FALSE);
    }
    return order;
}

class WinGui : public ::testing::Test {
protected:
    TempFolder folder{L"rdpbatch gui"};
    std::vector<HostEntry> connected;

    void Start(const std::vector<std::u16string>* lines = nullptr)
    {
        if (lines)
            WriteBytes(folder / L"rdp.dat", FileOf(*lines));
        StoreStartupIn(folder.WithSeparator());
        CreateForms(GetModuleHandleW(nullptr));
        ShowWindow(Form1->Handle, SW_SHOW);
        SetActiveWindow(Form1->Handle);
        SetHostConnector([this](const HostEntry& entry) { connected.push_back(entry); });
    }

    void TearDown() override
    {
        SetHostConnector(nullptr);
        if (Form1)
            DestroyForms();
        StoreShutdown();
        Application.Terminated = false;
    }

    int RowCount() const { return static_cast<int>(SendMessageW(Form1->ListView1, LVM_GETITEMCOUNT, 0, 0)); }

    std::wstring RowText(int row, int column) const
    {
        wchar_t buffer[512] = {};
        LVITEMW item = {};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = 512;
        SendMessageW(Form1->ListView1, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return buffer;
    }

    void SelectRow(int row)
    {
        LVITEMW item = {};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(Form1->ListView1, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }

    // Runs `command` (which opens modal windows) with `script` answering them.
    void Run(ModalScript& script, const std::function<void()>& command)
    {
        command();
        EXPECT_FALSE(script.TimedOut()) << "stages done: " << script.StagesDone();
        // Anything the command left for the script (a box posted late) is finished here.
        PumpUntil([&] { return script.Finished() || script.TimedOut(); }, 8000);
        EXPECT_TRUE(script.Finished()) << "stages done: " << script.StagesDone();
    }

    static void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
    static void PostClick(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }
    static void CloseDialogs()
    {
        if (Form2)
            Form2->Close();
        if (Form3)
            Form3->Close();
    }

    static void Type(HWND box, const std::wstring& text)
    {
        for (wchar_t c : text)
            SendMessageW(box, WM_CHAR, c, 1);
    }
};

TEST_F(WinGui, LayoutTabOrderAndControlStylesFollowTheDesign)
{
    Start();
    RECT client;
    GetClientRect(Form1->Handle, &client);
    EXPECT_EQ(client.right, Form1->Scale(expected::MainClientWidth));
    EXPECT_EQ(client.bottom, Form1->Scale(expected::MainClientHeight));
    const LONG mainStyle = GetWindowLongW(Form1->Handle, GWL_STYLE);
    EXPECT_TRUE(mainStyle & WS_MINIMIZEBOX);
    EXPECT_FALSE(mainStyle & WS_MAXIMIZEBOX);
    EXPECT_FALSE(mainStyle & WS_THICKFRAME);
    EXPECT_EQ(WindowText(Form1->Handle), W(expected::MainCaption));

    const auto expectPlaced = [](const TForm* form, HWND window, const expected::Placed& placed) {
        RECT rect;
        GetWindowRect(window, &rect);
        MapWindowPoints(nullptr, form->Handle, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, form->Scale(placed.Left)) << placed.Name;
        EXPECT_EQ(rect.top, form->Scale(placed.Top)) << placed.Name;
        EXPECT_EQ(rect.right - rect.left, form->Scale(placed.Width)) << placed.Name;
        // A drop-down list's closed box is as high as its font makes it.
        if (ClassOf(window) != WC_COMBOBOXW) {
            EXPECT_EQ(rect.bottom - rect.top, form->Scale(placed.Height)) << placed.Name;
        }
        if (placed.Text) {
            EXPECT_EQ(WindowText(window), W(placed.Text)) << placed.Name;
        }
    };
    for (const expected::Placed& placed : expected::MainControls)
        expectPlaced(Form1, MainPart(placed.Name), placed);
    LOGFONTW font = {};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Form1->Button1, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(std::wstring(font.lfFaceName), W(expected::FontFace));
    EXPECT_EQ(font.lfHeight, -Form1->Scale(expected::FontPixelHeight));

    std::vector<HWND> order;
    for (const char* name : expected::MainTabOrder)
        order.push_back(MainPart(name));
    EXPECT_EQ(TabRound(Form1->Handle, order.size()), order);

    const LONG listStyle = GetWindowLongW(Form1->ListView1, GWL_STYLE);
    EXPECT_EQ(listStyle & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_TRUE(listStyle & LVS_SINGLESEL);
    EXPECT_FALSE(listStyle & LVS_SHOWSELALWAYS);
    EXPECT_FALSE(listStyle & LVS_EDITLABELS);
    EXPECT_FALSE(listStyle & (LVS_SORTASCENDING | LVS_SORTDESCENDING));
    const auto expectColumns = [] {
        HWND header = reinterpret_cast<HWND>(SendMessageW(Form1->ListView1, LVM_GETHEADER, 0, 0));
        EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), LRESULT(std::size(expected::MainColumns)));
        int index = 0;
        for (const expected::ListColumn& column : expected::MainColumns) {
            wchar_t title[64] = {};
            LVCOLUMNW read = {};
            read.mask = LVCF_TEXT;
            read.pszText = title;
            read.cchTextMax = 64;
            SendMessageW(Form1->ListView1, LVM_GETCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&read));
            EXPECT_EQ(std::wstring(title), W(column.Title));
            EXPECT_EQ(SendMessageW(Form1->ListView1, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index), 0),
                      Form1->Scale(column.Width));
            ++index;
        }
    };
    expectColumns();
    // The widths stay: a divider double click, Ctrl and numeric "+" and an automatic size.
    HWND header = reinterpret_cast<HWND>(SendMessageW(Form1->ListView1, LVM_GETHEADER, 0, 0));
    RECT first = {};
    SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageW(header, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(first.right - 1, (first.top + first.bottom) / 2));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(first.right - 1, (first.top + first.bottom) / 2));
    SendMessageW(Form1->ListView1, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
    SendMessageW(Form1->ListView1, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
    expectColumns();
    ASSERT_EQ(GetMenuItemCount(Form1->PopupMenu1), int(std::size(expected::PopupMenuItems)));
    for (int item = 0; item < GetMenuItemCount(Form1->PopupMenu1); ++item) {
        const std::wstring wanted = W(expected::PopupMenuItems[item]);
        if (wanted == L"-") {
            EXPECT_TRUE(GetMenuState(Form1->PopupMenu1, static_cast<UINT>(item), MF_BYPOSITION) & MF_SEPARATOR);
            continue;
        }
        wchar_t caption[64] = {};
        GetMenuStringW(Form1->PopupMenu1, static_cast<UINT>(item), caption, 64, MF_BYPOSITION);
        EXPECT_EQ(std::wstring(caption), wanted);
    }

    RECT dialogClient;
    GetClientRect(Form2->Handle, &dialogClient);
    EXPECT_EQ(dialogClient.right, Form2->Scale(expected::DialogClientWidth));
    EXPECT_EQ(dialogClient.bottom, Form2->Scale(expected::DialogClientHeight));
    EXPECT_EQ(WindowText(Form2->Handle), W(expected::AddCaption));
    EXPECT_EQ(WindowText(Form3->Handle), W(expected::ModifyCaption));
    EXPECT_EQ(WindowText(Form2->Button1), W(expected::AddConfirm));
    EXPECT_EQ(WindowText(Form3->Button1), W(expected::ModifyConfirm));
    EXPECT_EQ(GetWindow(Form2->Handle, GW_OWNER), Form1->Handle);
    const LONG dialogStyle = GetWindowLongW(Form2->Handle, GWL_STYLE);
    EXPECT_TRUE(dialogStyle & WS_SYSMENU);
    EXPECT_FALSE(dialogStyle & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

    for (const THostDialog* dialog : {static_cast<const THostDialog*>(Form2), static_cast<const THostDialog*>(Form3)}) {
        for (const expected::Placed& placed : expected::DialogControls)
            expectPlaced(dialog, DialogPart(dialog, placed.Name), placed);
        std::vector<HWND> dialogOrder;
        for (const char* name : expected::DialogTabOrder)
            dialogOrder.push_back(DialogPart(dialog, name));
        EXPECT_EQ(TabRound(dialog->Handle, dialogOrder.size()), dialogOrder);
    }
    EXPECT_TRUE(GetWindowLongW(Form2->Edit3, GWL_STYLE) & ES_NUMBER);
    EXPECT_TRUE(GetWindowLongW(Form2->Edit5, GWL_STYLE) & ES_PASSWORD);
    EXPECT_EQ(GetWindowLongW(Form2->ComboBox1, GWL_STYLE) & CBS_DROPDOWNLIST, CBS_DROPDOWNLIST);
    EXPECT_FALSE(GetWindowLongW(Form2->Button1, GWL_STYLE) & BS_DEFPUSHBUTTON);
    ASSERT_EQ(SendMessageW(Form2->ComboBox1, CB_GETCOUNT, 0, 0), LRESULT(std::size(expected::ResolutionItems)));
    int item = 0;
    for (const char16_t* wanted : expected::ResolutionItems) {
        wchar_t buffer[64] = {};
        SendMessageW(Form2->ComboBox1, CB_GETLBTEXT, static_cast<WPARAM>(item++), reinterpret_cast<LPARAM>(buffer));
        EXPECT_EQ(std::wstring(buffer), W(wanted));
    }
    EXPECT_EQ(SendMessageW(Form2->ComboBox1, CB_GETCURSEL, 0, 0), expected::InitialResolution);
}

TEST_F(WinGui, TheMainWindowsIconsAreMadeForItsDpiAndAgainWhenItChanges)
{
    Start();
    const auto iconWidth = [](WPARAM kind) {
        const auto icon = reinterpret_cast<HICON>(SendMessageW(Form1->Handle, WM_GETICON, kind, 0));
        ICONINFO info = {};
        if (!icon || !GetIconInfo(icon, &info))
            return 0;
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        return static_cast<int>(bitmap.bmWidth);
    };
    const int dpi = static_cast<int>(DpiOfWindow(Form1->Handle));
    EXPECT_EQ(iconWidth(ICON_SMALL), MulDiv(16, dpi, 96));
    EXPECT_EQ(iconWidth(ICON_BIG), MulDiv(32, dpi, 96));
    // Moved to a monitor of twice the density.
    RECT suggested;
    GetWindowRect(Form1->Handle, &suggested);
    SendMessageW(Form1->Handle, WM_DPICHANGED, MAKEWPARAM(2 * dpi, 2 * dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(iconWidth(ICON_SMALL), MulDiv(32, dpi, 96));
    EXPECT_EQ(iconWidth(ICON_BIG), MulDiv(64, dpi, 96));
}

TEST_F(WinGui, AddWithTheDefaultsAppendsRowAndLineAndSaves)
{
    Start();
    EXPECT_EQ(RowCount(), 0);
    bool sawDefaults = false;
    ModalScript script({[&] {
                            if (!Form2->Visible())
                                return false;
                            sawDefaults = true;
                            for (const expected::Placed& part : expected::DialogControls)
                                if (std::string(part.Name).rfind("Edit", 0) == 0)
                                    sawDefaults = sawDefaults &&
                                                  BoxTextOf(DialogPart(Form2, part.Name)) == W(part.Text);
                            // The dialog sits on the main window, which it disables.
                            EXPECT_FALSE(IsWindowEnabled(Form1->Handle));
                            PostClick(Form2->Button1);
                            return true;
                        }},
                       CloseDialogs);
    Run(script, [&] { Click(Form1->Button2); });
    EXPECT_TRUE(sawDefaults);
    EXPECT_FALSE(Form2->Visible());
    EXPECT_TRUE(IsWindowEnabled(Form1->Handle));

    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(RowText(0, 0), L"A001");
    EXPECT_EQ(RowText(0, 1), L"127.0.0.1:3389");
    ASSERT_EQ(HostLines->Lines.size(), 1u);
    const auto pieces = SplitHostLine(HostLines->Lines[0]);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], u"A001");
    EXPECT_EQ(pieces[3], u"Administrator");
    EXPECT_EQ(pieces[5], u"0");
    std::u16string password = u"x";
    EXPECT_TRUE(UnprotectPassword(pieces[4], password));
    EXPECT_EQ(password, u"");

    // The file follows at once: a new catalogue is written in the ANSI code page, no mark.
    const std::string bytes = ReadBytes(folder / L"rdp.dat");
    EXPECT_EQ(bytes, Utf16ToAnsi(HostLines->Lines[0]) + "\r\n");
}

TEST_F(WinGui, FailedChecksShowThePlainBoxAndFocusTheNamedBox)
{
    Start();
    struct Case {
        const wchar_t* Name;
        const wchar_t* Address;
        const wchar_t* Port;
        const wchar_t* Password;
        const wchar_t* Message;
        HWND THostDialog::*Focus;  // nullptr: the focus stays on the button that was clicked
    };
    const Case cases[] = {
        {L"", L"", L"3389", L"", L"主机名称不能为空", &THostDialog::Edit1},
        {L"A", L"", L"3389", L"", L"主机地址不能为空", &THostDialog::Edit2},
        {L"A", L"h", L"", L"", L"主机端口不能为空", &THostDialog::Edit3},
        {L"A", L"h", L"1", L"a|b", L"输入的内容不支持 数据分隔符 “|”", nullptr},
    };
    for (const Case& c : cases) {
        BoxSeen box;
        HWND focusAfter = nullptr;
        bool stayedOpen = false;
        ModalScript script({[&] {
                                if (!Form2->Visible())
                                    return false;
                                SetWindowTextW(Form2->Edit1, c.Name);
                                SetWindowTextW(Form2->Edit2, c.Address);
                                SetWindowTextW(Form2->Edit3, c.Port);
                                SetWindowTextW(Form2->Edit5, c.Password);
                                PostClick(Form2->Button1);
                                return true;
                            },
                            [&] { return AnswerMessageBox(box, IDOK); },
                            [&] {
                                BoxSeen still;
                                // Wine hands the focus back a moment after the box is gone.
                                if (FindMessageBox(still) || GetFocus() == nullptr)
                                    return false;
                                stayedOpen = Form2->Visible();
                                focusAfter = GetFocus();
                                PostClick(Form2->Button2);
                                return true;
                            },
                            [&] { return !Form2->Visible(); }},
                           CloseDialogs);
        Run(script, [&] { Click(Form1->Button2); });
        EXPECT_EQ(box.Text, c.Message);
        EXPECT_EQ(box.Title, reinterpret_cast<const wchar_t*>(Application.Title.c_str()));
        EXPECT_FALSE(box.HasIcon);
        EXPECT_TRUE(box.HasOk);
        EXPECT_FALSE(box.HasCancel);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(focusAfter, c.Focus ? Form2->*(c.Focus) : Form2->Button1) << box.Text.size();
        EXPECT_EQ(RowCount(), 0);
        EXPECT_TRUE(HostLines->Lines.empty());
    }
    EXPECT_FALSE(Exists(folder / L"rdp.dat"));
}

TEST_F(WinGui, TheAddDialogKeepsWhatWasTypedAndThePortBoxTakesOnlyDigits)
{
    Start();
    bool enterAndEscIgnored = false;
    ModalScript first({[&] {
                           if (!Form2->Visible())
                               return false;
                           SetWindowTextW(Form2->Edit1, L"");
                           SetFocus(Form2->Edit1);
                           Type(Form2->Edit1, L"服务器");
                           SetWindowTextW(Form2->Edit3, L"");
                           Type(Form2->Edit3, L"4a5-6 b");
                           // Enter and Esc in a box go through the dialog's keyboard handling.
                           PostMessageW(Form2->Edit1, WM_KEYDOWN, VK_RETURN, 1);
                           PostMessageW(Form2->Edit1, WM_KEYDOWN, VK_ESCAPE, 1);
                           return true;
                       },
                       [&] {
                           MSG pending;
                           if (PeekMessageW(&pending, Form2->Edit1, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE))
                               return false;
                           BoxSeen box;
                           enterAndEscIgnored = Form2->Visible() && !FindMessageBox(box) && RowCount() == 0;
                           PostClick(Form2->Button2);
                           return true;
                       }},
                      CloseDialogs);
    Run(first, [&] { Click(Form1->Button2); });
    EXPECT_TRUE(enterAndEscIgnored);
    EXPECT_FALSE(Form2->Visible());

    std::wstring nameShown, portShown;
    ModalScript second({[&] {
                            if (!Form2->Visible())
                                return false;
                            nameShown = BoxTextOf(Form2->Edit1);
                            portShown = BoxTextOf(Form2->Edit3);
                            PostMessageW(Form2->Handle, WM_CLOSE, 0, 0);  // the system menu's close
                            return true;
                        }},
                       CloseDialogs);
    // This time through the pop-up menu's item.
    Run(second, [&] { SendMessageW(Form1->Handle, WM_COMMAND, TForm1::N3, 0); });
    EXPECT_EQ(nameShown, L"服务器");
    EXPECT_EQ(portShown, L"456");
    EXPECT_TRUE(HostLines->Lines.empty());
}

TEST_F(WinGui, ModifyActsOnTheLineTheRowStandsFor)
{
    // The empty second line gets no row: row 1 stands for line 2 (counted from 0).
    std::vector<std::u16string> lines = {Line(u"一号", u"10.0.0.1", u"3389", u"admin", u"pw1", u"1"), u"",
                                         Line(u"二号", u"10.0.0.2", u"3390", u"root", u"秘密", u"3"),
                                         u"not|a|host"};
    Start(&lines);
    ASSERT_EQ(RowCount(), 2);
    EXPECT_EQ(RowText(1, 0), L"二号");
    EXPECT_EQ(RowText(1, 1), L"10.0.0.2:3390");
    SelectRow(1);

    std::wstring shown[5];
    int selectionShown = -2;
    ModalScript script({[&] {
                            if (!Form3->Visible())
                                return false;
                            HWND boxes[] = {Form3->Edit1, Form3->Edit2, Form3->Edit3, Form3->Edit4, Form3->Edit5};
                            for (int i = 0; i < 5; ++i)
                                shown[i] = BoxTextOf(boxes[i]);
                            selectionShown = static_cast<int>(SendMessageW(Form3->ComboBox1, CB_GETCURSEL, 0, 0));
                            SetWindowTextW(Form3->Edit1, L"二号改");
                            SendMessageW(Form3->ComboBox1, CB_SETCURSEL, 4, 0);
                            PostClick(Form3->Button1);
                            return true;
                        }},
                       CloseDialogs);
    Run(script, [&] { Click(Form1->Button4); });
    EXPECT_EQ(shown[0], L"二号");
    EXPECT_EQ(shown[1], L"10.0.0.2");
    EXPECT_EQ(shown[2], L"3390");
    EXPECT_EQ(shown[3], L"root");
    EXPECT_EQ(shown[4], L"秘密");
    EXPECT_EQ(selectionShown, 3);
    EXPECT_FALSE(Form3->Visible());

    EXPECT_EQ(RowText(1, 0), L"二号改");
    ASSERT_EQ(HostLines->Lines.size(), 4u);
    EXPECT_EQ(HostLines->Lines[0], lines[0]);
    EXPECT_EQ(HostLines->Lines[1], u"");
    const auto pieces = SplitHostLine(HostLines->Lines[2]);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], u"二号改");
    EXPECT_EQ(pieces[5], u"4");
    EXPECT_EQ(HostLines->Lines[3], u"not|a|host");
    // The file was read as UTF-8 with its mark and is written back the same way.
    EXPECT_EQ(ReadBytes(folder / L"rdp.dat"), FileOf(HostLines->Lines));
}

TEST_F(WinGui, DeleteAsksFirstAndOnlyOkDeletes)
{
    std::vector<std::u16string> lines = {Line(u"a", u"h1", u"1", u"u", u"", u"0"),
                                         Line(u"b", u"h2", u"2", u"u", u"", u"0")};
    Start(&lines);
    SelectRow(0);
    const std::string before = ReadBytes(folder / L"rdp.dat");
    for (const int answer : {IDCANCEL, IDOK}) {
        BoxSeen box;
        ModalScript script({[&] { return AnswerMessageBox(box, answer); }});
        Run(script, [&] { Click(Form1->Button3); });
        EXPECT_EQ(box.Text, W(expected::DeleteQuestion));
        EXPECT_EQ(box.Title, W(expected::DeleteQuestionTitle));
        EXPECT_TRUE(box.HasIcon);
        EXPECT_TRUE(box.HasOk);
        EXPECT_TRUE(box.HasCancel);
        if (answer == IDCANCEL) {
            EXPECT_EQ(RowCount(), 2);
            EXPECT_EQ(HostLines->Lines.size(), 2u);
            EXPECT_EQ(ReadBytes(folder / L"rdp.dat"), before);
        }
    }
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(RowText(0, 0), L"b");
    ASSERT_EQ(HostLines->Lines.size(), 1u);
    EXPECT_EQ(HostLines->Lines[0], lines[1]);
    EXPECT_EQ(ReadBytes(folder / L"rdp.dat"), FileOf(HostLines->Lines));

    // The last row: the file keeps only its mark.
    SelectRow(0);
    BoxSeen box;
    ModalScript last({[&] { return AnswerMessageBox(box, IDOK); }});
    Run(last, [&] { Click(Form1->Button3); });
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(ReadBytes(folder / L"rdp.dat"), "\xEF\xBB\xBF");
}

TEST_F(WinGui, CommandsWithoutASelectionDoNothingAndThePopupMenuStillOpens)
{
    std::vector<std::u16string> lines = {Line(u"a", u"h1", u"1", u"u", u"", u"0")};
    Start(&lines);
    ASSERT_EQ(RowCount(), 1);
    bool anyBox = false;
    ModalScript watch({AnswerEveryMessageBox(IDCANCEL, anyBox)}, CloseDialogs, 1500);
    for (HWND button : {Form1->Button1, Form1->Button3, Form1->Button4})
        Click(button);
    SendMessageW(Form1->ListView1, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 200));
    PumpUntil([&] { return watch.TimedOut(); }, 3000);
    EXPECT_FALSE(anyBox);
    EXPECT_FALSE(Form3->Visible());
    EXPECT_TRUE(connected.empty());
    EXPECT_EQ(RowCount(), 1);

    // A right click in the empty part of the list opens the menu with its six items; "添加"
    // from it opens the Add dialog.
    RECT list;
    GetWindowRect(Form1->ListView1, &list);
    bool menuOpen = false;
    bool addOpened = false;
    ModalScript menu({[&] {
                          if (ThreadWindows(L"#32768").empty())
                              return false;
                          menuOpen = true;
                          EndMenu();
                          PostMessageW(Form1->Handle, WM_COMMAND, TForm1::N3, 0);
                          return true;
                      },
                      [&] {
                          if (!Form2->Visible())
                              return false;
                          addOpened = true;
                          PostClick(Form2->Button2);
                          return true;
                      }},
                     CloseDialogs);
    SendMessageW(Form1->Handle, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Form1->ListView1),
                 MAKELPARAM(list.left + 20, list.bottom - 20));
    PumpUntil([&] { return menu.Finished() || menu.TimedOut(); }, 9000);
    EXPECT_TRUE(menuOpen);
    EXPECT_TRUE(addOpened);
    EXPECT_EQ(SendMessageW(Form1->ListView1, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), -1);
}

TEST_F(WinGui, ConnectFromTheButtonTheMenuAndADoubleClick)
{
    std::vector<std::u16string> lines = {Line(u"a", u"h1", u"1", u"u1", u"p1", u"0"),
                                         Line(u"b", u"h2", u"3390", u"u2", u"口令", u"2")};
    Start(&lines);
    SelectRow(1);
    Click(Form1->Button1);
    SendMessageW(Form1->Handle, WM_COMMAND, TForm1::N1, 0);
    RECT item = {LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(Form1->ListView1, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    SendMessageW(Form1->ListView1, WM_LBUTTONDBLCLK, MK_LBUTTON,
                 MAKELPARAM(item.left + 5, (item.top + item.bottom) / 2));
    ASSERT_EQ(connected.size(), 3u);
    for (const HostEntry& entry : connected) {
        EXPECT_EQ(entry.Address, u"h2");
        EXPECT_EQ(entry.Port, u"3390");
        EXPECT_EQ(entry.Account, u"u2");
        EXPECT_EQ(entry.Password, u"口令");
        EXPECT_EQ(entry.ResolutionIndex, u"2");
    }
}

TEST_F(WinGui, AFailedSaveShowsTheErrorBoxAndARetryAddsExactlyOneHost)
{
    std::vector<std::u16string> lines = {Line(u"a", u"h1", u"1", u"u", u"", u"0")};
    Start(&lines);
    const std::wstring file = folder / L"rdp.dat";
    const std::string before = ReadBytes(file);
    // A real failure that Windows and Wine share: the program's folder has gone away (a
    // removed stick, a renamed share) while the program runs.
    const std::wstring home = folder.Path().wstring();
    const std::wstring away = home + L" away";
    ASSERT_TRUE(MoveFileW(home.c_str(), away.c_str()));

    BoxSeen error;
    bool stayedOpen = false;
    ModalScript failing({[&] {
                             if (!Form2->Visible())
                                 return false;
                             SetWindowTextW(Form2->Edit1, L"新主机");
                             PostClick(Form2->Button1);
                             return true;
                         },
                         [&] { return AnswerMessageBox(error, IDOK); },
                         [&] {
                             BoxSeen still;
                             if (FindMessageBox(still))
                                 return false;
                             stayedOpen = Form2->Visible();
                             // The folder is back; the same confirm now succeeds.
                             MoveFileW(away.c_str(), home.c_str());
                             PostClick(Form2->Button1);
                             return true;
                         },
                         [&] { return !Form2->Visible(); }},
                        [&] {
                            CloseDialogs();
                            MoveFileW(away.c_str(), home.c_str());
                        });
    Run(failing, [&] { Click(Form1->Button2); });
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(error.HasIcon);
    EXPECT_TRUE(error.HasOk);
    EXPECT_FALSE(error.HasCancel);
    EXPECT_EQ(error.Title, reinterpret_cast<const wchar_t*>(Application.Title.c_str()));
    EXPECT_NE(error.Text.find(L"rdp.dat"), std::wstring::npos) << error.Text.size();

    ASSERT_EQ(RowCount(), 2);
    EXPECT_EQ(RowText(1, 0), L"新主机");
    ASSERT_EQ(HostLines->Lines.size(), 2u);
    EXPECT_EQ(HostLines->Lines[0], lines[0]);
    EXPECT_EQ(ReadBytes(file), FileOf(HostLines->Lines));
    EXPECT_NE(ReadBytes(file), before);
    // No temporary file is left beside the catalogue.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder / L"*.tmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

// A second copy of the program, rdpbatch.exe started from the same folder, runs beside the
// one in this process, and each adds a host: the file holds both, and this copy's list shows
// the other's host once the user comes back to its window.
TEST_F(WinGui, TwoRunningCopiesKeepEachOthersHosts)
{
    const std::vector<std::u16string> lines = {Line(u"kept", u"10.0.0.1", u"3389", u"admin", u"", u"0")};
    Start(&lines);
    const std::wstring exe = folder / L"rdpbatch.exe";
    ASSERT_TRUE(CopyFileW(ProgramUnderTest().c_str(), exe.c_str(), FALSE));
    RunningProgram other(exe);
    const HWND otherMain = WaitForWindow(other.Id(), W(expected::MainCaption), 15000);
    ASSERT_NE(otherMain, nullptr);

    ModalScript script({[&] {
                           if (!Form2->Visible())
                               return false;
                           SetWindowTextW(Form2->Edit1, L"mine");
                           PostClick(Form2->Button1);
                           return true;
                       },
                        [&] { return !Form2->Visible(); }},
                       CloseDialogs);
    Run(script, [&] { Click(Form1->Button2); });
    ASSERT_EQ(RowCount(), 2);

    // The other copy's Add dialog, driven from here as a user would.
    PostMessageW(GetDlgItem(otherMain, TForm1::Button2Id), BM_CLICK, 0, 0);
    const HWND otherAdd = WaitForWindow(other.Id(), W(expected::AddCaption), 10000);
    ASSERT_NE(otherAdd, nullptr);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(GetDlgItem(otherAdd, THostDialog::Edit1Id), WM_SETTEXT, 0,
                        reinterpret_cast<LPARAM>(L"theirs"), SMTO_ABORTIFHUNG, 5000, &ignored);
    PostMessageW(GetDlgItem(otherAdd, THostDialog::Button1Id), BM_CLICK, 0, 0);
    std::vector<std::u16string> names;
    const auto fileNames = [&] {
        TextLines onDisk;
        names.clear();
        if (LoadTextLines(folder.WithSeparator() + u"rdp.dat", onDisk))
            for (const std::u16string& line : onDisk.Lines)
                names.push_back(SplitHostLine(line)[0]);
        return names.size() == 3;
    };
    EXPECT_TRUE(PumpUntil(fileNames, 10000));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"kept", u"mine", u"theirs"}));

    // This copy shows what it knew until its window is activated again.
    EXPECT_EQ(RowCount(), 2);
    SelectRow(1);
    // Under load Wine may not hand the foreground over at the first request, and then coming
    // back activates nothing: the user's way back is tried again, a few times at the most.
    const auto comeBack = [&] {
        SetForegroundWindow(otherMain);
        PumpUntil([&] { return GetForegroundWindow() == otherMain; }, 5000);
        SetForegroundWindow(Form1->Handle);
        return PumpUntil([&] { return RowCount() == 3; }, 5000);
    };
    EXPECT_TRUE(comeBack() || comeBack() || comeBack());
    EXPECT_EQ(RowText(2, 0), L"theirs");
    EXPECT_EQ(Form1->SelectedRow(), 1);

    PostMessageW(otherMain, WM_CLOSE, 0, 0);
    EXPECT_EQ(other.ExitCode(10000), 0u);
}

// Puts `text` on the clipboard as a program that copies it does.
void CopyText(HWND owner, const std::wstring& text)
{
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
    CloseClipboard();
}

// A drop as the shell hands one over: DROPFILES, then the wide paths, each ended by a zero and
// the list by another.
HGLOBAL DropOf(const std::vector<std::wstring>& paths)
{
    std::wstring names;
    for (const std::wstring& path : paths)
        names += path + L'\0';
    names += L'\0';
    HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
    drop->pFiles = sizeof(DROPFILES);
    drop->pt = {20, 20};
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    return block;
}

// A spreadsheet's range under its header, a bare address of a host already there, a catalogue
// line, one the Add dialog would refuse and an IPv6 address with a port, pasted into the list
// with WM_PASTE; then one more with Ctrl+V as the list gets the key.
TEST_F(WinGui, PastingIntoTheListAddsManyHostsAtOnce)
{
    const std::vector<std::u16string> lines = {Line(u"kept", u"10.0.0.1", u"3389", u"Administrator", u"", u"0")};
    Start(&lines);
    CopyText(Form1->Handle, L"名称\t地址\t端口\t帐号\t密码\t分辨率\r\nweb\t10.0.0.2\t3390\tops\tpw 1\t1024x768\r\n\r\n"
                            L"10.0.0.1\r\ndb|10.0.0.3\r\nno address||3389\r\n[fd00::9]:3391\r\n");
    BoxSeen box;
    ModalScript script({[&] { return AnswerMessageBox(box, IDOK); }});
    Run(script, [&] { SendMessageW(Form1->ListView1, WM_PASTE, 0, 0); });
    EXPECT_EQ(box.Text, L"已添加 3 台主机。\n跳过 2 项：\n第 4 行：已有地址、端口和帐号都相同的主机\n"
                        L"第 6 行：主机地址不能为空");
    EXPECT_EQ(box.Title, reinterpret_cast<const wchar_t*>(Application.Title.c_str()));
    EXPECT_FALSE(box.HasIcon);
    ASSERT_EQ(RowCount(), 4);
    EXPECT_EQ(RowText(1, 0), L"web");
    EXPECT_EQ(RowText(1, 1), L"10.0.0.2:3390");
    EXPECT_EQ(RowText(2, 1), L"10.0.0.3:3389");
    EXPECT_EQ(RowText(3, 1), L"[fd00::9]:3391");
    EXPECT_EQ(Form1->SelectedRow(), 1);
    ASSERT_EQ(HostLines->Lines.size(), 4u);
    const auto pieces = SplitHostLine(HostLines->Lines[1]);
    std::u16string password;
    EXPECT_TRUE(UnprotectPassword(pieces[4], password));
    EXPECT_EQ(password, u"pw 1");
    EXPECT_EQ(pieces[5], u"1");

    CopyText(Form1->Handle, L"10.0.0.5\r\n");
    SetFocus(Form1->ListView1);
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    BoxSeen second;
    ModalScript byKey({[&] { return AnswerMessageBox(second, IDOK); }});
    Run(byKey, [&] { PostMessageW(Form1->ListView1, WM_KEYDOWN, 'V', 1); });
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    EXPECT_EQ(second.Text, L"已添加 1 台主机。");
    EXPECT_EQ(RowCount(), 5);
    EXPECT_EQ(RowText(4, 0), L"10.0.0.5");
    TextLines file;
    ASSERT_TRUE(LoadTextLines((folder / L"rdp.dat").u16string(), file));
    EXPECT_EQ(file.Lines, HostLines->Lines);
}

// .rdp files and a text file of host lines dropped on the window, as WM_DROPFILES brings them:
// mstsc's own form with a password of this user, which opens here; what is refused is named.
TEST_F(WinGui, FilesDroppedOnTheWindowAreRead)
{
    Start();
    EXPECT_TRUE(GetWindowLongW(Form1->Handle, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    const std::u16string mstsc = u"screen mode id:i:2\r\ndesktopwidth:i:1024\r\ndesktopheight:i:768\r\n"
                                 u"full address:s:10.3.0.1:3390\r\nusername:s:CORP\\admin\r\n"
                                 u"password 51:b:" + ProtectPassword(u"s3cret") + u"\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : mstsc)
        utf16 += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    std::string big = "full address:s:big.example\r\n";
    big.resize(1024 * 1024 + 1, ' ');
    WriteBytes(folder / L"网站 01.rdp", utf16);
    WriteBytes(folder / L"hosts.txt", "a|10.3.0.2\r\n10.3.0.3:3391\r\nC:\\other.rdp\r\n");
    WriteBytes(folder / L"big.rdp", big);
    WriteBytes(folder / L"empty.rdp", "screen mode id:i:2\r\n");
    std::vector<std::wstring> paths;
    for (const wchar_t* name : {L"网站 01.rdp", L"hosts.txt", L"big.rdp", L"empty.rdp"})
        paths.push_back((folder / name).wstring());

    BoxSeen box;
    ModalScript script({[&] { return AnswerMessageBox(box, IDOK); }});
    Run(script, [&] { PostMessageW(Form1->Handle, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(paths)), 0); });
    EXPECT_EQ(box.Text, L"已添加 3 台主机。\n跳过 3 项：\nhosts.txt 第 3 行：文件中列出的其他文件不会被读取\n"
                        L"big.rdp：文件大于 1 MiB，未读取\nempty.rdp：文件中没有主机地址（full address）");
    ASSERT_EQ(RowCount(), 3);
    EXPECT_EQ(RowText(0, 0), L"网站 01");
    EXPECT_EQ(RowText(0, 1), L"10.3.0.1:3390");
    EXPECT_EQ(RowText(2, 1), L"10.3.0.3:3391");
    const auto pieces = SplitHostLine(HostLines->Lines[0]);
    EXPECT_EQ(pieces[3], u"CORP\\admin");
    EXPECT_EQ(pieces[5], u"1");
    std::u16string password;
    EXPECT_TRUE(UnprotectPassword(pieces[4], password));
    EXPECT_EQ(password, u"s3cret") << "the profile's password opens for the user who saved it";
}

// Hosts named `names`, at addresses 10.0.0.1 on, without passwords.
std::vector<std::u16string> Hosts(const std::vector<std::u16string>& names)
{
    std::vector<std::u16string> lines;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        lines.push_back(Line(names[i], u"10.0.0." + std::u16string(number.begin(), number.end()), u"3389", u"u",
                             u"", u"0"));
    }
    return lines;
}

// Typing the first letters of a name selects the next row whose name starts with them, in any
// case, round to the start again; a search by a whole name finds it, by a part only as a part.
TEST_F(WinGui, TypingANamesFirstLettersSelectsItsRow)
{
    const std::vector<std::u16string> lines = Hosts({u"alpha", u"Beta", u"bravo", u"服务器", u"beta2"});
    Start(&lines);
    SetFocus(Form1->ListView1);
    // From the row after the focused one, round to the start again; then the letters typed
    // so far.
    SelectRow(4);
    SendMessageW(Form1->ListView1, WM_CHAR, L'b', 1);
    EXPECT_EQ(Form1->SelectedRow(), 1);
    SendMessageW(Form1->ListView1, WM_CHAR, L'R', 1);
    EXPECT_EQ(Form1->SelectedRow(), 2);

    // Searches from the first row on.
    const auto findRow = [](UINT flags, const wchar_t* text) {
        LVFINDINFOW find = {};
        find.flags = flags;
        find.psz = text;
        return static_cast<int>(SendMessageW(Form1->ListView1, LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                             reinterpret_cast<LPARAM>(&find)));
    };
    const struct {
        UINT Flags;
        const wchar_t* Text;
        int Found;
    } cases[] = {
        {LVFI_STRING, L"BRAVO", 2},
        {LVFI_STRING, L"bra", -1},
        {LVFI_STRING | LVFI_PARTIAL, L"bra", 2},
        {LVFI_PARTIAL, L"服务", 3},
        {LVFI_PARTIAL, L"betamax", -1},
        {LVFI_PARAM, nullptr, -1},
    };
    for (const auto& each : cases)
        EXPECT_EQ(findRow(each.Flags, each.Text), each.Found) << (each.Text ? each.Text : L"(none)");
}

// What the list asks to draw anew after a change: only the rows it touched. The list is drawn
// first, so that anything left to draw afterwards is the change's.
TEST_F(WinGui, ChangesRepaintOnlyTheRowsTheyTouch)
{
    const std::vector<std::u16string> lines = Hosts({u"h1", u"h2", u"h3", u"h4", u"h5", u"h6"});
    Start(&lines);
    RecordingUserInterface recording;
    SetUserInterface(&recording);
    HWND list = Form1->ListView1;
    const auto drawn = [&] {
        RedrawWindow(list, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        RECT left;
        return GetUpdateRect(list, &left, FALSE) == FALSE;
    };
    // The rows whose rectangles the region left to draw meets.
    const auto rowsToDraw = [&] {
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        GetUpdateRgn(list, region, FALSE);
        std::vector<int> rows;
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            RECT item = {LVIR_BOUNDS, 0, 0, 0};
            SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            if (RectInRegion(region, &item))
                rows.push_back(row);
        }
        DeleteObject(region);
        return rows;
    };
    using Rows = std::vector<int>;

    ASSERT_TRUE(drawn());
    Form3->OpenedOn = {2, HostLines->Lines[2]};
    SetWindowTextW(Form3->Edit1, L"h3 new");
    ConfirmModify(*Form3, *Form1, Form1->Rows);
    EXPECT_EQ(rowsToDraw(), Rows{2});
    EXPECT_EQ(RowText(2, 0), L"h3 new");

    ASSERT_TRUE(drawn());
    SetWindowTextW(Form2->Edit1, L"h7");
    ConfirmAdd(*Form2, *Form1, Form1->Rows);
    EXPECT_EQ(rowsToDraw(), Rows{6});

    // A paste of many selects the first new host: its row is drawn selected.
    ASSERT_TRUE(drawn());
    PasteHostsCommand(*Form1, Form1->Rows, u"10.0.9.1\r\n10.0.9.2\r\n");
    EXPECT_EQ(rowsToDraw(), (Rows{7, 8}));
    EXPECT_EQ(RowText(8, 1), L"10.0.9.2:3389");
    EXPECT_EQ(Form1->SelectedRow(), 7);

    // Another copy of the program changed one host's name and deleted the last: on coming
    // back, the row that shows another name and the one gone are drawn anew, and the row the
    // selection leaves.
    std::vector<std::u16string> theirs = HostLines->Lines;
    theirs[4] = Line(u"h5 theirs", u"10.0.0.5", u"3389", u"u", u"", u"0");
    theirs.pop_back();
    WriteBytes(folder / L"rdp.dat", FileOf(theirs));
    SelectRow(1);
    ASSERT_TRUE(drawn());
    FollowHostFile(*Form1, Form1->Rows);
    EXPECT_EQ(rowsToDraw(), (Rows{1, 4}));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 8);
    EXPECT_EQ(RowText(4, 0), L"h5 theirs");
    EXPECT_EQ(Form1->SelectedRow(), 1);
    SetUserInterface(nullptr);
    EXPECT_TRUE(recording.Errors.empty());
}

// A file another program holds open without sharing (the system refuses to read it): one item
// left out with the system's reason, whether dropped or its path pasted; the other files are
// read, and the program goes on.
TEST_F(WinGui, AFileThatCannotBeReadIsOneItemLeftOut)
{
    Start();
    WriteBytes(folder / L"locked.rdp", "full address:s:10.4.0.1\r\n");
    WriteBytes(folder / L"open.rdp", "full address:s:10.4.0.2\r\n");
    const std::wstring locked = (folder / L"locked.rdp").wstring();
    HANDLE held = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    BoxSeen dropped;
    ModalScript script({[&] { return AnswerMessageBox(dropped, IDOK); }});
    Run(script, [&] {
        PostMessageW(Form1->Handle, WM_DROPFILES,
                     reinterpret_cast<WPARAM>(DropOf({locked, (folder / L"open.rdp").wstring()})), 0);
    });
    EXPECT_EQ(dropped.Text.rfind(L"已添加 1 台主机。\n跳过 1 项：\nlocked.rdp：无法读取：", 0), 0u) << dropped.Text;
    EXPECT_FALSE(dropped.HasIcon) << "the summary, not the error box";
    EXPECT_EQ(RowCount(), 1);

    CopyText(Form1->Handle, L"\"" + locked + L"\"\r\n10.4.0.3\r\n");
    BoxSeen pasted;
    ModalScript byPaste({[&] { return AnswerMessageBox(pasted, IDOK); }});
    Run(byPaste, [&] { SendMessageW(Form1->ListView1, WM_PASTE, 0, 0); });
    CloseHandle(held);
    EXPECT_EQ(pasted.Text.rfind(L"已添加 1 台主机。\n跳过 1 项：\nlocked.rdp：无法读取：", 0), 0u) << pasted.Text;
    EXPECT_EQ(RowCount(), 2);
}

// What a command throws that no command expected is shown in the error box with its text, and
// the windows go on working.
TEST_F(WinGui, AFailureNoCommandExpectedIsShownAndTheProgramGoesOn)
{
    std::vector<std::u16string> lines = {Line(u"a", u"h1", u"1", u"u1", u"p1", u"0")};
    Start(&lines);
    SetHostConnector([](const HostEntry&) { throw std::runtime_error("无法连接：设备出错"); });
    SelectRow(0);
    BoxSeen box;
    ModalScript script({[&] { return AnswerMessageBox(box, IDOK); }});
    Run(script, [&] { PostMessageW(Form1->Handle, WM_COMMAND, TForm1::N1, 0); });
    EXPECT_EQ(box.Text, L"无法连接：设备出错.");
    EXPECT_TRUE(box.HasIcon);
    SetHostConnector([this](const HostEntry& entry) { connected.push_back(entry); });
    Click(Form1->Button1);
    EXPECT_EQ(connected.size(), 1u);
}

}  // namespace

// What a screen reader (Narrator, NVDA) is told of each control through the system's
// accessibility interface: a box is named by the label made just before it.
TEST_F(WinGui, EveryControlIsNamedForAScreenReader)
{
    Start();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const auto nameOf = [](HWND control) -> std::wstring {
        IAccessible* accessible = nullptr;
        if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                              reinterpret_cast<void**>(&accessible))) || !accessible)
            return L"(no IAccessible)";
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        std::wstring text;
        if (accessible->get_accName(self, &name) == S_OK && name)
            text = name;
        SysFreeString(name);
        accessible->Release();
        return text;
    };
    const struct {
        const char* Control;
        const char16_t* Name;
    } dialogNames[] = {
        {"Edit1", u"主机名称"}, {"Edit2", u"主机地址"}, {"Edit3", u"主机端口"}, {"Edit4", u"管理帐号"},
        {"Edit5", u"登录密码"}, {"Button2", u"取消"},
    };
    for (const THostDialog* dialog : {static_cast<const THostDialog*>(Form2), static_cast<const THostDialog*>(Form3)}) {
        for (const auto& expected : dialogNames)
            EXPECT_EQ(nameOf(DialogPart(dialog, expected.Control)), W(expected.Name)) << expected.Control;
        // Windows names a box, the drop-down too, by the static text just before it; Wine names a
        // drop-down by its item, so for it the order is what can be checked here.
        const std::pair<HWND, HWND> labelled[] = {{dialog->Label1, dialog->Edit1}, {dialog->Label2, dialog->Edit2},
                                                  {dialog->Label3, dialog->Edit3}, {dialog->Label4, dialog->Edit4},
                                                  {dialog->Label5, dialog->Edit5}, {dialog->Label6, dialog->ComboBox1}};
        for (const auto& [label, box] : labelled)
            EXPECT_EQ(GetWindow(box, GW_HWNDPREV), label) << WindowText(label);
    }
    EXPECT_EQ(nameOf(Form2->Button1), L"添加");
    EXPECT_EQ(nameOf(Form3->Button1), L"修改");
    for (const auto& [control, name] : {std::pair{"Button1", u"连接"}, std::pair{"Button2", u"添加"},
                                         std::pair{"Button3", u"删除"}, std::pair{"Button4", u"修改"}})
        EXPECT_EQ(nameOf(MainPart(control)), W(name)) << control;
    EXPECT_EQ(nameOf(Form1->ListView1), L"主机列表");
    CoUninitialize();
}

// The list's keys as Windows users know them, typed through the program's message loop:
// Enter connects to the selected row; Shift+F10 and the Menu key (WM_CONTEXTMENU at -1, -1)
// open the menu under the focused row with its first item active.
TEST_F(WinGui, TheListsEnterAndTheMenuFromTheKeyboard)
{
    std::vector<std::u16string> lines = {Line(u"a", u"h1", u"1", u"u1", u"p1", u"0"),
                                         Line(u"b", u"h2", u"3390", u"u2", u"p2", u"2")};
    Start(&lines);
    SetFocus(Form1->ListView1);
    ASSERT_EQ(GetFocus(), Form1->ListView1);
    SelectRow(1);
    PostMessageW(Form1->ListView1, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(Form1->ListView1, WM_KEYUP, VK_RETURN, 0xC0000001);
    // Through the program's own loop, whose dialog manager takes Enter and Tab.
    Application.ProcessMessages();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].Address, u"h2");

    RECT shown = {};
    bool firstActive = false;
    ModalScript menu({[&] {
                          const std::vector<HWND> menus = ThreadWindows(L"#32768");
                          if (menus.empty() || !(GetMenuState(Form1->PopupMenu1, 0, MF_BYPOSITION) & MF_HILITE))
                              return false;
                          firstActive = true;
                          GetWindowRect(menus.front(), &shown);
                          EndMenu();
                          return true;
                      }},
                     CloseDialogs, 4000);
    SendMessageW(Form1->Handle, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Form1->ListView1), MAKELPARAM(-1, -1));
    PumpUntil([&] { return menu.Finished() || menu.TimedOut(); }, 6000);
    EXPECT_TRUE(firstActive);
    RECT item = {LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(Form1->ListView1, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
    POINT under = {item.left, item.bottom};
    ClientToScreen(Form1->ListView1, &under);
    EXPECT_NEAR(shown.top, under.y, 2);
    EXPECT_EQ(connected.size(), 1u);
}

// Enter presses the push button that has the focus, however it got it, in the main window and
// in a dialog; in a dialog's box it still confirms nothing.
TEST_F(WinGui, EnterPressesTheFocusedButton)
{
    Start();
    const auto enter = [](HWND control) {
        PostMessageW(control, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageW(control, WM_KEYUP, VK_RETURN, 0xC0000001);
    };
    bool openAfterEnterInABox = false;
    ModalScript dialog({[&] {
                            if (!Form2->Visible())
                                return false;
                            SetFocus(Form2->Edit1);
                            enter(Form2->Edit1);
                            return true;
                        },
                        [&] {
                            openAfterEnterInABox = Form2->Visible();
                            SetFocus(Form2->Button2);
                            enter(Form2->Button2);
                            return true;
                        }},
                       CloseDialogs);
    SetFocus(Form1->Button2);
    enter(Form1->Button2);
    // Through the program's own loop, whose dialog manager takes Enter; the dialog's modal loop
    // runs inside it.
    Application.ProcessMessages();
    PumpUntil([&] { return dialog.Finished() && !Form2->Visible(); }, 8000);
    EXPECT_TRUE(dialog.Finished());
    EXPECT_FALSE(dialog.TimedOut());
    EXPECT_TRUE(openAfterEnterInABox);
    EXPECT_FALSE(Form2->Visible());
    EXPECT_EQ(RowCount(), 0);
}
