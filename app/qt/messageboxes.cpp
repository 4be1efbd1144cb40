#include "messageboxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "apppath.h"
#include "hostcommands.h"

namespace {

QWidget* ActiveOwner()
{
    return QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                             : QApplication::activeWindow();
}

// A box that places itself on the primary screen's centre once its final size is known (a
// message box settles its size only while it is being shown).
class ScreenCentredBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

int RunBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

}  // namespace

QString ApplicationTitleText()
{
    static const QString title = QString::fromStdU16String(ApplicationTitle(ExecutablePath()));
    return title;
}

void ShowPlainMessage(const QString& text)
{
    // No owner: the box is modal for the whole program and sits on the screen's centre, not
    // over whichever window happens to be active.
    ScreenCentredBox box(QMessageBox::NoIcon, ApplicationTitleText(), text, QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    RunBox(box);
}

bool AskDeleteHost()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"),
                    QStringLiteral("你确定要删除当前所选主机吗？"),
                    QMessageBox::Ok | QMessageBox::Cancel, ActiveOwner());
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return RunBox(box) == QMessageBox::Ok;
}

void ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitleText(), text, QMessageBox::Ok,
                    ActiveOwner());
    RunBox(box);
}

void ShowStartupError(const QString& text)
{
    ScreenCentredBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                         QMessageBox::Ok);
    RunBox(box);
}
