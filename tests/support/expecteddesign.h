#pragma once
// The three windows as the GUI suites of both editions expect them: rectangles in design
// pixels (96 dots per inch), captions, initial texts, tab orders, columns and menu items.
// Typed from the design, not taken from the program's own table (app/common/windowdesign.cpp),
// so that a wrong value there still fails a test. No toolkit: it builds with g++ for the Qt
// suite and with mingw-w64 for the Win32 suite.

#include <cstddef>
#include <cstring>

namespace expected {

struct Placed {
    const char* Name;
    int Left, Top, Width, Height;
    const char16_t* Text;  // caption or initial text; nullptr where the control shows none
};

struct ListColumn {
    const char16_t* Title;
    int Width;
};

// The main window.
inline constexpr const char16_t* MainCaption = u"岚隼3389批量管理工具 1.0.1.147";
inline constexpr int MainClientWidth = 536;
inline constexpr int MainClientHeight = 273;
inline constexpr Placed MainControls[] = {
    {"ListView1", 0, 0, 393, 265, nullptr},
    {"Button1", 399, 8, 130, 25, u"连接"},
    {"Button2", 399, 112, 130, 25, u"添加"},
    {"Button4", 399, 143, 130, 25, u"修改"},
    {"Button3", 399, 210, 130, 25, u"删除"},
    {"Label1", 408, 56, 110, 26, u"岚隼 出品\n远程桌面批量管理"},
};
inline constexpr const char* MainTabOrder[] = {"Button1", "ListView1", "Button2", "Button3", "Button4"};
inline constexpr ListColumn MainColumns[] = {{u"名称", 150}, {u"地址", 200}};
// N1 to N6; "-" is a separator line.
inline constexpr const char16_t* PopupMenuItems[] = {u"连接", u"-", u"添加", u"删除", u"-", u"修改"};
inline constexpr const char16_t* DeleteQuestion = u"你确定要删除当前所选主机吗？";
inline constexpr const char16_t* DeleteQuestionTitle = u"提示";

// The Add and the Modify dialog: one layout, their own captions.
inline constexpr const char16_t* AddCaption = u"添加3389";
inline constexpr const char16_t* AddConfirm = u"添加";
inline constexpr const char16_t* ModifyCaption = u"修改";
inline constexpr const char16_t* ModifyConfirm = u"修改";
inline constexpr int DialogClientWidth = 292;
inline constexpr int DialogClientHeight = 249;
inline constexpr Placed DialogControls[] = {
    {"Label1", 32, 24, 48, 13, u"主机名称"},
    {"Label2", 32, 51, 48, 13, u"主机地址"},
    {"Label3", 32, 78, 48, 13, u"主机端口"},
    {"Label4", 32, 120, 48, 13, u"管理帐号"},
    {"Label5", 32, 147, 48, 13, u"登录密码"},
    {"Label6", 44, 176, 36, 13, u"分辨率"},
    {"Edit1", 104, 21, 145, 21, u"A001"},
    {"Edit2", 104, 48, 145, 21, u"127.0.0.1"},
    {"Edit3", 104, 75, 65, 21, u"3389"},
    {"Edit4", 104, 117, 145, 21, u"Administrator"},
    {"Edit5", 104, 144, 145, 21, u""},
    {"ComboBox1", 104, 172, 145, 21, nullptr},
    {"Button1", 174, 218, 75, 25, nullptr},  // AddConfirm or ModifyConfirm
    {"Button2", 56, 218, 75, 25, u"取消"},
};
inline constexpr const char* DialogTabOrder[] = {"Edit1", "Edit2",   "Edit3",   "Edit4",
                                                 "Edit5", "Button1", "Button2", "ComboBox1"};
inline constexpr const char16_t* ResolutionItems[] = {u"自适应", u"1024x768", u"1280x1024", u"1400x900",
                                                      u"800x600"};
inline constexpr int InitialResolution = 0;

// The windows' font: its face and its height in pixels at 96 dots per inch (8 points).
inline constexpr const char16_t* FontFace = u"Tahoma";
inline constexpr int FontPixelHeight = 11;

template <typename Handle>
struct Named {
    const char* Name;
    Handle Control;
};

template <typename Handle, std::size_t Count>
Handle ByName(const Named<Handle> (&controls)[Count], const char* name)
{
    for (const Named<Handle>& control : controls)
        if (std::strcmp(control.Name, name) == 0)
            return control.Control;
    return Handle();
}

// A designed control of the main window or of a host dialog by its name, as the suite's form
// holds it (QWidget* for the Qt windows, HWND for the Win32 ones); a null Handle for no such name.
template <typename Handle, typename Form>
Handle MainControl(const Form& form, const char* name)
{
    const Named<Handle> controls[] = {{"ListView1", form.ListView1}, {"Button1", form.Button1},
                                      {"Button2", form.Button2},     {"Button3", form.Button3},
                                      {"Button4", form.Button4},     {"Label1", form.Label1}};
    return ByName(controls, name);
}

template <typename Handle, typename Dialog>
Handle DialogControl(const Dialog& dialog, const char* name)
{
    const Named<Handle> controls[] = {
        {"Label1", dialog.Label1}, {"Label2", dialog.Label2}, {"Label3", dialog.Label3},
        {"Label4", dialog.Label4}, {"Label5", dialog.Label5}, {"Label6", dialog.Label6},
        {"Edit1", dialog.Edit1},   {"Edit2", dialog.Edit2},   {"Edit3", dialog.Edit3},
        {"Edit4", dialog.Edit4},   {"Edit5", dialog.Edit5},   {"ComboBox1", dialog.ComboBox1},
        {"Button1", dialog.Button1}, {"Button2", dialog.Button2}};
    return ByName(controls, name);
}

}  // namespace expected
