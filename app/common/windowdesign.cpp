#include "windowdesign.h"

#include "hostentry.h"
#include "version.h"

namespace WindowDesign {

namespace {

// The layout both host dialogs share; `caption` and `confirm` are what tells them apart.
constexpr HostDialog HostDialogLayout(const char16_t* caption, const char16_t* confirm)
{
    return {
        {caption, 292, 249, false},  // client width and height; no minimize box
        // name       left, top, width, height   text or initial text      tab order
        {"Label1",    {32, 24, 48, 13},     u"主机名称",                  NoTabStop},
        {"Label2",    {32, 51, 48, 13},     u"主机地址",                  NoTabStop},
        {"Label3",    {32, 78, 48, 13},     u"主机端口",                  NoTabStop},
        {"Label4",    {32, 120, 48, 13},    u"管理帐号",                  NoTabStop},
        {"Label5",    {32, 147, 48, 13},    u"登录密码",                  NoTabStop},
        {"Label6",    {44, 176, 36, 13},    u"分辨率",                    NoTabStop},
        {"Edit1",     {104, 21, 145, 21},   u"A001",                      0},
        {"Edit2",     {104, 48, 145, 21},   u"127.0.0.1",                 1},
        {"Edit3",     {104, 75, 65, 21},    DefaultHostPort,             2, BoxInput::DigitsOnly},
        {"Edit4",     {104, 117, 145, 21},  DefaultHostAccount,          3},
        {"Edit5",     {104, 144, 145, 21},  u"",                          4, BoxInput::Masked},
        {"ComboBox1", {104, 172, 145, 21},  u"",                          7},
        0,  // ComboBox1 starts on the resolution table's first row
        {"Button1",   {174, 218, 75, 25},   confirm,                      5},
        {"Button2",   {56, 218, 75, 25},    u"取消",                      6},
    };
}

}  // namespace

const Font WindowFont = {u"Tahoma", 11};

const MainWindow Form1 = {
    {u"岚隼3389批量管理工具 " RDPBATCH_VERSION, 536, 273, true},  // client width and height; minimize box
    // name       left, top, width, height   text                          tab order
    {"ListView1", {0, 0, 393, 265},     u"主机列表",                  1},  // its name for a screen reader
    {{u"名称", 150}, {u"地址", 200}},  // ListView1's columns: title, width
    {"Button1",   {399, 8, 130, 25},    u"连接",                      0},
    {"Button2",   {399, 112, 130, 25},  u"添加",                      2},
    {"Button4",   {399, 143, 130, 25},  u"修改",                      4},
    {"Button3",   {399, 210, 130, 25},  u"删除",                      3},
    {"Label1",    {408, 56, 110, 26},   u"岚隼 出品\n远程桌面批量管理", NoTabStop},
    // PopupMenu1
    {{"N1", u"连接"}, {"N2", u"-"}, {"N3", u"添加"}, {"N4", u"删除"}, {"N5", u"-"}, {"N6", u"修改"}},
    {u"你确定要删除当前所选主机吗？", u"提示"},  // DeleteQuestion: text, title
};

const HostDialog Form2 = HostDialogLayout(u"添加3389", u"添加");
const HostDialog Form3 = HostDialogLayout(u"修改", u"修改");

}  // namespace WindowDesign
