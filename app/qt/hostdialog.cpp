#include "hostdialog.h"

#include <algorithm>

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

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

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, parent);
    // The label sizes itself to its text from its designed top-left corner.
    label->adjustSize();
    label->move(left, top);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& text, int left, int top, int width)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setGeometry(left, top, width, 21);
    edit->setValidator(new SingleLineValidator(edit));
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int left, int top)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(left, top, 75, 25);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

THostDialog::THostDialog(const QString& caption, const QString& confirmCaption,
                         QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(caption);
    setFixedSize(292, 249);

    Label1 = MakeLabel(this, QStringLiteral("主机名称"), 32, 24);
    Label2 = MakeLabel(this, QStringLiteral("主机地址"), 32, 51);
    Label3 = MakeLabel(this, QStringLiteral("主机端口"), 32, 78);
    Label4 = MakeLabel(this, QStringLiteral("管理帐号"), 32, 120);
    Label5 = MakeLabel(this, QStringLiteral("登录密码"), 32, 147);
    Label6 = MakeLabel(this, QStringLiteral("分辨率"), 44, 176);

    Edit1 = MakeEdit(this, QStringLiteral("A001"), 104, 21, 145);
    Edit2 = MakeEdit(this, QStringLiteral("127.0.0.1"), 104, 48, 145);
    Edit3 = MakeEdit(this, QStringLiteral("3389"), 104, 75, 65);
    Edit3->installEventFilter(new DigitsOnlyTyping(Edit3));
    Edit3->setInputMethodHints(Qt::ImhDigitsOnly);
    Edit4 = MakeEdit(this, QStringLiteral("Administrator"), 104, 117, 145);
    Edit5 = MakeEdit(this, QString(), 104, 144, 145);
    Edit5->setEchoMode(QLineEdit::Password);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(104, 172, 145, 21);
    ComboBox1->setEditable(false);
    ComboBox1->setLayoutDirection(Qt::LeftToRight);
    for (const ResolutionChoice& choice : ResolutionTable)
        ComboBox1->addItem(QString::fromUtf16(choice.Item));
    ComboBox1->setCurrentIndex(0);

    Button1 = MakeButton(this, confirmCaption, 174, 218);
    Button2 = MakeButton(this, QStringLiteral("取消"), 56, 218);

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, Edit4);
    setTabOrder(Edit4, Edit5);
    setTabOrder(Edit5, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ComboBox1);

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
    // Centred on the main window at every showing: QDialog centres itself on its parent
    // (allowing for the window frame) unless it has been moved, by the user or by us.
    setAttribute(Qt::WA_Moved, false);
    exec();
}

void THostDialog::Close()
{
    done(QDialog::Rejected);
}

void THostDialog::Button2Click()
{
    CancelDialog(*this);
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
