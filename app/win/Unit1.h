#pragma once
// The main window: the host list and the commands Connect, Add, Delete and Modify.

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <utility>

#include "forms.h"
#include "hostcommands.h"

class TForm1 : public TForm, public MainWindowView {
public:
    TForm1();

    // Designed components.
    HWND ListView1 = nullptr;
    HWND Button1 = nullptr;  // Connect
    HWND Button2 = nullptr;  // Add
    HWND Button4 = nullptr;  // Modify
    HWND Button3 = nullptr;  // Delete
    HWND Label1 = nullptr;
    HMENU PopupMenu1 = nullptr;
    enum MenuItem { N1 = 201, N2, N3, N4, N5, N6 };
    enum ControlId { Button1Id = 101, Button2Id, Button3Id, Button4Id, ListView1Id = 110 };

    // Event handlers.
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void ListView1DblClick();
    void N1Click();
    void N3Click();
    void N4Click();
    void N6Click();
    // Ctrl+V (or WM_PASTE) with the list focused: the hosts of the clipboard's text, or the
    // files copied.
    void ListView1Paste();
    // Files dropped on the window: .rdp profiles and text files of host lines.
    void FormDropFiles(const std::vector<std::u16string>& paths);

    void LoadList();
    // ListView1 holds no text, only the number of rows (a virtual list): it asks for a row's
    // caption or address when it draws the row or is asked for its text, and for the row a
    // typed name or a search names.
    void ListView1Data(LVITEMW& item);
    int ListView1DataFind(const LVFINDINFOW& find, int start);

    // Row r of ListView1 stands for catalogue line Rows.RowLines[r].
    HostRowMap Rows;

    // MainWindowView
    int SelectedRow() const override;
    void ClearRows() override;
    void InsertRow(int row, const HostRow& text) override;
    void RemoveRow(int row) override;
    void SetRow(int row, const HostRow& text) override;
    void SelectRow(int row) override;
    bool ConfirmDelete() override;
    void ReplaceRows(const HostRowMap& rows) override;

    ~TForm1() override;

protected:
    void Command(int id, int code, HWND control) override;
    LRESULT Notify(NMHDR& header, bool& handled) override;
    void ContextMenu(HWND source, POINT screenPoint) override;
    void CloseQuery() override;
    void DpiChanged() override;
    void Activated() override;
    void FilesDropped(const std::vector<std::u16string>& paths) override;

private:
    // The constructor's steps, in this order.
    void CreateControls();
    void CreateColumns();
    void CreateMenu();

    void SetColumnWidths();
    int RowCount() const;
    // The rows on screen, from the first shown to one past the last.
    std::pair<int, int> RowsOnScreen() const;
    // Marks rows `first` to `last` for drawing anew with their texts asked again.
    void Repaint(int first, int last);
    // What a row showed when ListView1 last asked for its text, for as many rows as can be on
    // screen at once (row r in slot r % size): after the catalogue was read again, only rows
    // whose text differs now are drawn anew.
    struct ShownRow {
        int Row = -1;
        HostRow Text;
    };
    std::array<ShownRow, 128> Shown;
    int FixedColumnWidth(int column) const;
    static LRESULT CALLBACK ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    static LRESULT ListViewMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, TForm1* form);
};

extern TForm1* Form1;
