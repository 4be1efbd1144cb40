#pragma once
// The main window: the host list and the Connect, Add, Delete and Modify commands.

#include <QStringList>
#include <QWidget>

#include "hostcommands.h"

class HostListModel;
class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QTreeView;

class TForm1 final : public QWidget, public MainWindowView {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QTreeView* ListView1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QLabel* Label1;
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* N2;
    QAction* N3;
    QAction* N4;
    QAction* N5;
    QAction* N6;

    // Row r of ListView1 stands for catalogue line Rows.RowLines[r].
    HostRowMap Rows;

    void LoadList();
    // Shows the window centred on the screen.
    void ShowCentred();

    // MainWindowView
    int SelectedRow() const override;
    void ClearRows() override;
    void AboutToInsertRow(int row) override;
    void AboutToRemoveRow(int row) override;
    void InsertRow(int row, const HostRow& text) override;
    void RemoveRow(int row) override;
    void SetRow(int row, const HostRow& text) override;
    void SelectRow(int row) override;
    bool ConfirmDelete() override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void ReplaceRows(const HostRowMap& rows) override;

public slots:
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
    // Ctrl+V with the list focused: the hosts of the clipboard's text, or the files copied.
    void ListView1Paste();
    // Files dropped on the window: .rdp profiles and text files of host lines.
    void FormDropFiles(const QStringList& paths);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The constructor's steps, in this order.
    void CreateControls();
    void SetUpList();
    void CreateMenu();
    void SetFocusOrder();
    void ConnectEvents();

    void ShowSelection(bool shown);
    void PopupMenuAtCurrentRow();
    bool ListView1KeyPress(const QKeyEvent& key);

    HostListModel* Model;
};

extern TForm1* Form1;
