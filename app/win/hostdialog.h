/*
 * Makes one set of native controls serve both as a form and as the view that the host commands
 * work on. A click arrives in Command, which calls Button1Click or Button2Click. Box turns an
 * EntryBox into its edit handle for the text and focus methods, which do nothing when it has none.
 */
#pragma once
// The layout and boxes the Add and Modify dialogs share; they differ in their captions and
// in what Button1 confirms.

#include "forms.h"
#include "hostcommands.h"

class THostDialog : public TForm, public HostDialogView {
public:
    // Designed components.
    HWND Label1 = nullptr, Label2 = nullptr, Label3 = nullptr;
    HWND Label4 = nullptr, Label5 = nullptr, Label6 = nullptr;
    HWND Edit1 = nullptr, Edit2 = nullptr, Edit3 = nullptr, Edit4 = nullptr, Edit5 = nullptr;
    HWND ComboBox1 = nullptr;
    HWND Button1 = nullptr, Button2 = nullptr;
    // Edit5Id is 305; the buttons follow ComboBox1Id as 311 and 312.
    enum ControlId { Edit1Id = 301, Edit2Id, Edit3Id, Edit4Id, Edit5Id, ComboBox1Id = 310, Button1Id, Button2Id };

    virtual void Button1Click() = 0;
    void Button2Click();

    // HostDialogView
    std::u16string BoxText(EntryBox box) const override;
    void SetBoxText(EntryBox box, const std::u16string& text) override;
    int Selection() const override;
    void SetSelection(int index) override;
    void FocusBox(EntryBox box) override;
    void ShowModal() override { TForm::ShowModal(); }
    void Close() override { TForm::Close(); }

protected:
    explicit THostDialog(const WindowDesign::HostDialog& design);
    void Command(int id, int code, HWND control) override;

private:
    void CreateControls(const WindowDesign::HostDialog& design);
    HWND Box(EntryBox box) const;
};
