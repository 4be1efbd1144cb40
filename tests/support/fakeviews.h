#pragma once
// The windows as the command code sees them, as plain data: a main window's list and a host
// dialog, for tests of the commands without a toolkit, and a check of the list against the
// catalogue. Needs the command code (rdpbatch_commands).

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hostcommands.h"

namespace testsupport {

// The main window's list. Delete's question is answered with AnswerOk and counted; while it
// is open, WhileAsking runs (what happens meanwhile, such as the window being activated).
class FakeMainWindow : public MainWindowView {
public:
    std::vector<HostRow> Rows;
    int Selected = -1;
    bool AnswerOk = true;
    int Questions = 0;
    std::function<void()> WhileAsking;

    int SelectedRow() const override { return Selected; }
    // A list emptied has no selection, as a real one.
    void ClearRows() override
    {
        Rows.clear();
        Selected = -1;
    }
    void InsertRow(int row, const HostRow& text) override { Rows.insert(Rows.begin() + row, text); }
    void RemoveRow(int row) override
    {
        Rows.erase(Rows.begin() + row);
        if (Selected == row)
            Selected = -1;
    }
    void SetRow(int row, const HostRow& text) override { Rows.at(static_cast<std::size_t>(row)) = text; }
    void SelectRow(int row) override { Selected = row; }
    bool ConfirmDelete() override
    {
        ++Questions;
        if (WhileAsking)
            WhileAsking();
        return AnswerOk;
    }

    // Each row's name and address texts.
    std::vector<std::pair<std::u16string, std::u16string>> RowTexts() const
    {
        std::vector<std::pair<std::u16string, std::u16string>> texts;
        for (const HostRow& row : Rows)
            texts.emplace_back(row.Caption, row.AddressText);
        return texts;
    }
};

// The list and its row map are what a list filled afresh from HostLines makes of them.
inline void ExpectListShowsHostLines(const FakeMainWindow& main, const HostRowMap& rows)
{
    FakeMainWindow fresh;
    HostRowMap freshRows;
    LoadList(fresh, freshRows);
    EXPECT_EQ(main.RowTexts(), fresh.RowTexts());
    EXPECT_EQ(rows.RowLines, freshRows.RowLines);
}

// A host dialog, holding the Add dialog's designed contents at first. ShowModal returns at
// once and leaves it Open until Close; the test fills it and confirms or cancels.
class FakeDialog : public HostDialogView {
public:
    std::array<std::u16string, 6> Boxes{u"", u"A001", u"127.0.0.1", u"3389", u"Administrator", u""};  // by EntryBox
    int Selected = 0;
    EntryBox Focused = EntryBox::None;
    int Showings = 0;
    bool Open = false;

    std::u16string BoxText(EntryBox box) const override { return Boxes.at(Index(box)); }
    void SetBoxText(EntryBox box, const std::u16string& text) override { Boxes.at(Index(box)) = text; }
    int Selection() const override { return Selected; }
    void SetSelection(int index) override { Selected = index >= 0 && index <= 4 ? index : -1; }
    void FocusBox(EntryBox box) override { Focused = box; }
    void ShowModal() override
    {
        ++Showings;
        Open = true;
    }
    void Close() override { Open = false; }

    // Fills every box and the drop-down as a user would.
    void Fill(const std::u16string& name, const std::u16string& address, const std::u16string& port,
              const std::u16string& account, const std::u16string& password, int selection)
    {
        SetBoxText(EntryBox::Name, name);
        SetBoxText(EntryBox::Address, address);
        SetBoxText(EntryBox::Port, port);
        SetBoxText(EntryBox::Account, account);
        SetBoxText(EntryBox::Password, password);
        Selected = selection;
    }

private:
    static std::size_t Index(EntryBox box) { return static_cast<std::size_t>(box); }
};

}  // namespace testsupport
