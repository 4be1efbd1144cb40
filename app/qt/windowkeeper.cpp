#include "windowkeeper.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr Qt::WindowStates OversizeStates = Qt::WindowMaximized | Qt::WindowFullScreen;

// Brings a modal window back the moment it is minimised: a window manager restores a window
// it is asked to activate (a dialog minimised by its key, or by Qt's own title bar under a
// Wayland compositor). Wayland has no request to restore a minimised window, and GNOME does not
// restore one for an activation the program asks; making its surface anew would take Qt's
// private platform window, which ties the program to the one Qt version it was built with. There
// the program chooses the X platform wherever XWayland runs.
class MinimiseGuard final : public QObject {
public:
    explicit MinimiseGuard(QWindow* window) : QObject(window)
    {
        connect(window, &QWindow::windowStateChanged, this, [window](Qt::WindowState state) {
            if (state != Qt::WindowMinimized || window->modality() == Qt::NonModal || !window->isVisible())
                return;
            window->setWindowStates(Qt::WindowNoState);
            window->requestActivate();
        });
    }
};

// Looked up without QObject::findChild, which since Qt 6.8 takes only classes with Q_OBJECT.
bool HasMinimiseGuard(const QWindow& window)
{
    const QObjectList& children = window.children();
    return std::any_of(children.begin(), children.end(),
                       [](const QObject* child) { return dynamic_cast<const MinimiseGuard*>(child) != nullptr; });
}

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
        case QEvent::Show:
            if (QWindow* handle = window->windowHandle(); handle && !HasMinimiseGuard(*handle))
                new MinimiseGuard(handle);
            break;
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
