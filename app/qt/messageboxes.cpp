#include "messageboxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "Unit1.h"
#include "apppath.h"
#include "dialogmetrics.h"
#include "hostcommands.h"
#include "windowdesign.h"
#include "windowkeeper.h"

namespace {

// A box that places itself on the primary screen's centre once its final size is known (a
// message box settles its size only while it is being shown).
class ScreenCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        WidenForTitle();
        QMessageBox::showEvent(event);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }

    // A box with a short text is narrower than its title bar needs to show its title beside the
    // window manager's icon and buttons (KWin then shows no title at all): as wide as the title
    // in bold with room for four square title-bar parts, as high as the title bar of the window
    // the box belongs to (none where nothing frames the windows). The box takes the width of
    // its layout when it settles its size, so the button row asks for it.
    void WidenForTitle()
    {
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        const int titleBar = owner && owner->windowHandle() ? owner->windowHandle()->frameMargins().top() : 0;
        auto* buttonRow = findChild<QDialogButtonBox*>();
        if (titleBar <= 0 || !buttonRow)
            return;
        QFont bold = font();
        bold.setBold(true);
        buttonRow->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(windowTitle()) + 4 * titleBar);
    }
};

// The plain box laid out as a standard message dialog (see DialogMetrics): the text at the
// margins, the OK button centred below it at a spacing of its own and of the standard size.
// Qt's own layout puts the text after the indent kept for an icon it does not have, and the
// button at the right edge, both at small margins.
class PlainMessageBox final : public ScreenCentredBox {
public:
    using ScreenCentredBox::ScreenCentredBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        // Before the box settles its size while being shown, which reads the layout.
        if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
            const DialogMetrics metrics = MessageDialogMetrics(font());
            grid->setContentsMargins(metrics.HorzMargin, metrics.VertMargin, metrics.HorzMargin,
                                     metrics.VertMargin);
            grid->setHorizontalSpacing(0);
            grid->setVerticalSpacing(metrics.VertSpacing);
            // A box made wider than its text (by its title or its button) widens the text's
            // column, which keeps the text at the left margin.
            if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                label->setContentsMargins(0, 0, 0, 0);
                label->setIndent(0);
                const int at = grid->indexOf(label);
                int row = 0, column = 0, rows = 0, columns = 0;
                if (at >= 0) {
                    grid->getItemPosition(at, &row, &column, &rows, &columns);
                    grid->setColumnStretch(column, 1);
                }
            }
            // The indent spans the text's row and the one below it, so it would also count
            // the spacing twice between the text and the buttons.
            for (int i = grid->count() - 1; i >= 0; --i)
                if (grid->itemAt(i)->spacerItem())
                    delete grid->takeAt(i);
            if (auto* buttonRow = findChild<QDialogButtonBox*>()) {
                buttonRow->setCenterButtons(true);
                if (QLayout* buttonLayout = buttonRow->layout())
                    buttonLayout->setSpacing(metrics.ButtonSpacing);
            }
            for (QAbstractButton* button : buttons()) {
                button->setMinimumWidth(metrics.ButtonWidth);
                button->setFixedHeight(metrics.ButtonHeight);
            }
            grid->invalidate();
        }
        ScreenCentredBox::showEvent(event);
    }
};

int RunBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    // The same captions on every desktop: GNOME's platform theme would give Qt's captions with
    // an access key ("确定(&O)", "取消(&C)").
    for (QAbstractButton* button : box.buttons()) {
        switch (box.standardButton(button)) {
        case QMessageBox::Ok:
            button->setText(QStringLiteral("确定"));
            break;
        case QMessageBox::Cancel:
            button->setText(QStringLiteral("取消"));
            break;
        default:
            break;
        }
    }
    return ExecOwned(box);
}

}  // namespace

QWidget* DialogOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return Form1;
}

QString ApplicationTitleText()
{
    static const QString title = QString::fromStdU16String(ApplicationTitle(ExecutablePath()));
    return title;
}

void ShowPlainMessage(const QString& text)
{
    // Modal for the whole program, and placed on the screen's centre where the program may
    // place its windows (X11, Windows). Its owner is its transient parent, over which a
    // Wayland compositor places it and keeps it.
    PlainMessageBox box(QMessageBox::NoIcon, ApplicationTitleText(), text, QMessageBox::Ok,
                        DialogOwner(), DialogWindowFlags);
    box.setEscapeButton(QMessageBox::Ok);
    RunBox(box);
}

bool AskDeleteHost()
{
    const WindowDesign::Question& question = WindowDesign::Form1.DeleteQuestion;
    QMessageBox box(QMessageBox::Question, QString::fromUtf16(question.Title),
                    QString::fromUtf16(question.Text), QMessageBox::Ok | QMessageBox::Cancel,
                    DialogOwner(), DialogWindowFlags);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return RunBox(box) == QMessageBox::Ok;
}

void ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitleText(), text, QMessageBox::Ok,
                    DialogOwner(), DialogWindowFlags);
    RunBox(box);
}

void ShowStartupError(const QString& text)
{
    ScreenCentredBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                         QMessageBox::Ok, nullptr, DialogWindowFlags);
    RunBox(box);
}
