#pragma once
// The layout the Add and the Modify dialog share: five one-line boxes, the resolution
// drop-down and two buttons, none of them default or cancel.

#include <QDialog>

#include "hostcommands.h"
#include "windowdesign.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class THostDialog : public QDialog, public HostDialogView {
    Q_OBJECT
public:
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QComboBox* ComboBox1;
    QPushButton* Button1;
    QPushButton* Button2;

    // HostDialogView
    std::u16string BoxText(EntryBox box) const override;
    void SetBoxText(EntryBox box, const std::u16string& text) override;
    int Selection() const override;
    void SetSelection(int index) override;
    void FocusBox(EntryBox box) override;
    void ShowModal() override;
    void Close() override;

public slots:
    virtual void Button1Click() = 0;
    void Button2Click();

protected:
    THostDialog(const WindowDesign::HostDialog& design, QWidget* mainWindow);
    // Enter does not confirm and Esc does not close: neither button is default or cancel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* Box(EntryBox box) const;
};
