#include "windowkeeper.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

constexpr Qt::WindowStates OversizeStates = Qt::WindowMaximized | Qt::WindowFullScreen;

class WindowKeeper final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow())
            return false;
        switch (event->type()) {
        case QEvent::WindowStateChange:
            if (window->windowState() & OversizeStates)
                Later(window, [](QWidget* shown) {
                    shown->setWindowState(shown->windowState() & ~OversizeStates);
                });
            break;
        case QEvent::WindowActivate:
            if (QWidget* modal = QApplication::activeModalWidget();
                modal && modal != window && !modal->isAncestorOf(window))
                Later(modal, [](QWidget* dialog) {
                    if (!dialog->isVisible() || dialog != QApplication::activeModalWidget())
                        return;
                    if (dialog->isMinimized())
                        dialog->showNormal();
                    dialog->raise();
                    dialog->activateWindow();
                });
            break;
        default:
            break;
        }
        return false;
    }

private:
    // After the event that asked for it has been handled, if the window is still there: a
    // state changed or a window activated from inside the notification of the same change
    // would be overtaken by the rest of it.
    template <typename Action>
    static void Later(QWidget* window, Action action)
    {
        QTimer::singleShot(0, window, [window = QPointer<QWidget>(window), action] {
            if (window)
                action(window);
        });
    }
};

}  // namespace

void KeepWindowsInReach(QApplication& app)
{
    app.installEventFilter(new WindowKeeper(&app));
}

int ExecOwned(QDialog& dialog)
{
    const QPointer<QWidget> owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    const int result = dialog.exec();
    if (owner && owner->isVisible() && !owner->isMinimized() &&
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        owner->activateWindow();
    return result;
}
