#include "hostdialog.h"

#include <algorithm>
#include <utility>

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include "designedwidgets.h"
#include "windowkeeper.h"

namespace {

// Keeps a one-line box free of line breaks, as a native one-line edit box is: text pasted
// or set with a break keeps only what comes before the first one. A break in a box would
// otherwise split the host line in the file.
class SingleLineValidator final : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override
    {
        const auto isBreak = [](QChar c) { return c == u'\r' || c == u'\n'; };
        const auto found = std::find_if(input.cbegin(), input.cend(), isBreak);
        if (found == input.cend())
            return Acceptable;
        // The inserted text ends at the cursor: drop it from its first break on.
        const qsizetype lineBreak = found - input.cbegin();
        QString rest = input.mid(std::max<qsizetype>(position, lineBreak));
        rest.removeIf(isBreak);
        input = input.left(lineBreak) + rest;
        position = static_cast<int>(lineBreak);
        return Acceptable;
    }
};

// Lets only digits be typed into the port box (pasting is not filtered, as in a native
// digits-only box).
class DigitsOnlyTyping final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const QString typed = static_cast<QKeyEvent*>(event)->text();
            if (!typed.isEmpty() && typed.at(0).isPrint() && !IsDigits(typed))
                return true;
        } else if (event->type() == QEvent::InputMethod) {
            const auto* input = static_cast<QInputMethodEvent*>(event);
            if (!input->commitString().isEmpty() && !IsDigits(input->commitString())) {
                QInputMethodEvent cleared;
                QCoreApplication::sendEvent(watched, &cleared);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static bool IsDigits(const QString& text)
    {
        for (const QChar c : text)
            if (c < u'0' || c > u'9')
                return false;
        return true;
    }
};

QLabel* MakeLabel(QWidget* parent, const WindowDesign::Control& design)
{
    auto* label = new QLabel(DesignText(design.Text), parent);
    // The label sizes itself to its text from its designed top-left corner.
    label->adjustSize();
    label->move(design.Place.Left, design.Place.Top);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const WindowDesign::Control& design)
{
    auto* edit = new QLineEdit(DesignText(design.Text), parent);
    edit->setGeometry(DesignPlace(design.Place));
    edit->setValidator(new SingleLineValidator(edit));
    switch (design.Input) {
    case WindowDesign::BoxInput::DigitsOnly:
        edit->installEventFilter(new DigitsOnlyTyping(edit));
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
        break;
    case WindowDesign::BoxInput::Masked:
        edit->setEchoMode(QLineEdit::Password);
        break;
    case WindowDesign::BoxInput::AnyText:
        break;
    }
    return edit;
}

QComboBox* MakeResolutionList(QWidget* parent, const WindowDesign::Control& design, int itemIndex)
{
    auto* list = new QComboBox(parent);
    list->setGeometry(DesignPlace(design.Place));
    list->setEditable(false);
    list->setLayoutDirection(Qt::LeftToRight);
    for (const ResolutionChoice& choice : ResolutionTable)
        list->addItem(QString::fromUtf16(choice.Item));
    list->setCurrentIndex(itemIndex);
    // On Linux Qt names a drop-down by its current item and leaves out an accessible name set
    // on it; the label comes as its labelled-by relation. The description repeats the item,
    // so a screen reader that reads names from labels still hears which size is chosen.
    const auto describe = [list] { list->setAccessibleDescription(list->currentText()); };
    QObject::connect(list, &QComboBox::currentIndexChanged, list, describe);
    describe();
    return list;
}

}  // namespace

THostDialog::THostDialog(const WindowDesign::HostDialog& design, QWidget* mainWindow)
    : QDialog(mainWindow, DesignFlags(design.Window, Qt::Dialog))
{
    ApplyDesign(*this, design.Window);

    Label1 = MakeLabel(this, design.Label1);
    Label2 = MakeLabel(this, design.Label2);
    Label3 = MakeLabel(this, design.Label3);
    Label4 = MakeLabel(this, design.Label4);
    Label5 = MakeLabel(this, design.Label5);
    Label6 = MakeLabel(this, design.Label6);

    Edit1 = MakeEdit(this, design.Edit1);
    Edit2 = MakeEdit(this, design.Edit2);
    Edit3 = MakeEdit(this, design.Edit3);
    Edit4 = MakeEdit(this, design.Edit4);
    Edit5 = MakeEdit(this, design.Edit5);
    ComboBox1 = MakeResolutionList(this, design.ComboBox1, design.ComboBox1ItemIndex);
    Button1 = MakeButton(this, design.Button1);
    Button2 = MakeButton(this, design.Button2);

    // Each box is named by the label before it (a screen reader reads the label's text as the
    // box's name), as the dialog manager names a box on Windows.
    const std::pair<QLabel*, QWidget*> labelled[] = {{Label1, Edit1}, {Label2, Edit2}, {Label3, Edit3},
                                                     {Label4, Edit4}, {Label5, Edit5}, {Label6, ComboBox1}};
    for (const auto& [label, box] : labelled)
        label->setBuddy(box);

    SetTabOrder({{design.Edit1, Edit1}, {design.Edit2, Edit2}, {design.Edit3, Edit3},
                 {design.Edit4, Edit4}, {design.Edit5, Edit5}, {design.ComboBox1, ComboBox1},
                 {design.Button1, Button1}, {design.Button2, Button2}});

    connect(Button1, &QPushButton::clicked, this, &THostDialog::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &THostDialog::Button2Click);
}

QLineEdit* THostDialog::Box(EntryBox box) const
{
    switch (box) {
    case EntryBox::Name:
        return Edit1;
    case EntryBox::Address:
        return Edit2;
    case EntryBox::Port:
        return Edit3;
    case EntryBox::Account:
        return Edit4;
    case EntryBox::Password:
        return Edit5;
    case EntryBox::None:
        break;
    }
    return nullptr;
}

std::u16string THostDialog::BoxText(EntryBox box) const
{
    const QLineEdit* edit = Box(box);
    return edit ? edit->text().toStdU16String() : std::u16string();
}

void THostDialog::SetBoxText(EntryBox box, const std::u16string& text)
{
    if (QLineEdit* edit = Box(box))
        edit->setText(QString::fromStdU16String(text));
}

int THostDialog::Selection() const
{
    return ComboBox1->currentIndex();
}

void THostDialog::SetSelection(int index)
{
    ComboBox1->setCurrentIndex(index >= 0 && index < ComboBox1->count() ? index : -1);
}

void THostDialog::FocusBox(EntryBox box)
{
    if (QLineEdit* edit = Box(box))
        edit->setFocus(Qt::OtherFocusReason);
}

void THostDialog::ShowModal()
{
    // Centred on the main window at every showing, wherever the user left it before.
    CentreOnOwner(*this);
    ExecOwned(*this);
}

void THostDialog::Close()
{
    done(QDialog::Rejected);
}

void THostDialog::Button2Click()
{
    GuardCommand([this] { CancelDialog(*this); });
}

void THostDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
