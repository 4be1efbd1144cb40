#include "windowkeeper.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

constexpr Qt::WindowStates OversizeStates = Qt::WindowMaximized | Qt::WindowFullScreen;

bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// A dialog ExecOwned runs at the moment. Hiding a dialog ends its loop, so one whose window is
// made anew (hidden and shown again) has its loop run again.
struct RunningDialog {
    QDialog* Dialog;
    bool ShownAnew;
};
std::vector<RunningDialog*> Running;

RunningDialog* RunningOf(const QWidget* window)
{
    const auto found = std::find_if(Running.begin(), Running.end(),
                                    [window](const RunningDialog* run) { return run->Dialog == window; });
    return found == Running.end() ? nullptr : *found;
}

// Brings a modal window back the moment it is minimised. Under X a window manager restores a
// window that is mapped or activated again (a dialog minimised by its key). Wayland has no
// request to restore a minimised window, and GNOME does not restore one for an activation the
// program asks (Qt's own title bar there offers to minimise every window): its surface is made
// anew, which every compositor maps as a new window.
class MinimiseGuard final : public QObject {
public:
    MinimiseGuard(QWindow* window, QWidget* widget) : QObject(window)
    {
        connect(window, &QWindow::windowStateChanged, this,
                [window, widget = QPointer<QWidget>(widget)](Qt::WindowState state) {
                    if (state != Qt::WindowMinimized || window->modality() == Qt::NonModal)
                        return;
                    // Once the change has been handled all through: the widget learns of it
                    // after this notice, and a title bar's click is still being handled.
                    QTimer::singleShot(0, window, [window, widget] { Restore(*window, widget); });
                });
    }

private:
    static void Restore(QWindow& window, QWidget* widget)
    {
        if (!window.isVisible())
            return;
        if (widget && OnWayland() && (!qobject_cast<QDialog*>(widget) || RunningOf(widget))) {
            ShowModalWindowAnew(*widget);
            return;
        }
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
        if (widget)
            widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        window.requestActivate();
    }
};

bool HasMinimiseGuard(const QWindow& window)
{
    // Looked up without QObject::findChild, which since Qt 6.8 takes only classes with Q_OBJECT.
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
                new MinimiseGuard(handle, window);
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

// Where a window's frame is centred on `owner`'s frame, kept on the owner's screen; `margins`
// is the window's frame around its client area.
QPoint CentredFramePosition(const QWindow& owner, QSize clientSize, QMargins margins)
{
    QRect frame(QPoint(), clientSize.grownBy(margins));
    frame.moveCenter(owner.frameGeometry().center());
    if (const QScreen* screen = owner.screen()) {
        const QRect room = screen->availableGeometry();
        frame.moveRight(std::min(frame.right(), room.right()));
        frame.moveBottom(std::min(frame.bottom(), room.bottom()));
        frame.moveLeft(std::max(frame.left(), room.left()));
        frame.moveTop(std::max(frame.top(), room.top()));
    }
    return frame.topLeft();
}

// Centres a dialog's frame on its owner's once the window manager has framed it: its frame is
// known only then, and a window manager may give a dialog another frame than the main window
// (KWin: no side borders, a lower title bar). A few corrections in the first moments after the
// dialog is shown, never later, when the user may have moved it.
class FrameCentring final : public QObject {
public:
    FrameCentring(QWidget* dialog, QWidget* owner) : QObject(dialog), dialog_(dialog), owner_(owner)
    {
        clock_.start();
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::WindowActivate:
            if (watched == dialog_)
                Check();
            break;
        case QEvent::Hide:
            if (watched == dialog_)
                deleteLater();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Check()
    {
        if (clock_.elapsed() > 1500 || corrections_ >= 3 || !owner_) {
            deleteLater();
            return;
        }
        QWindow* window = dialog_->windowHandle();
        QWindow* ownerWindow = owner_->windowHandle();
        if (!window || !ownerWindow || !window->isExposed())
            return;
        const QMargins margins = window->frameMargins();
        if (margins.isNull() && !ownerWindow->frameMargins().isNull())
            return;  // not framed yet
        const QPoint wanted = CentredFramePosition(*ownerWindow, window->size(), margins);
        if ((window->framePosition() - wanted).manhattanLength() <= 1)
            return;
        ++corrections_;
        dialog_->move(wanted);
    }

    QWidget* dialog_;
    QPointer<QWidget> owner_;
    QElapsedTimer clock_;
    int corrections_ = 0;
};

}  // namespace

void KeepWindowsInReach(QApplication& app)
{
    app.installEventFilter(new WindowKeeper(&app));
}

void ShowModalWindowAnew(QWidget& window)
{
    if (!window.isVisible())
        return;
    if (QWindow* handle = window.windowHandle())
        handle->setWindowStates(handle->windowStates() & ~Qt::WindowMinimized);
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    if (RunningDialog* run = RunningOf(&window))
        run->ShownAnew = true;
    window.hide();
    window.show();
    window.raise();
    window.activateWindow();
}

void CentreOnOwner(QDialog& dialog)
{
    QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible() || !owner->windowHandle() || OnWayland()) {
        // Where the program cannot place its windows the compositor centres a dialog on its
        // owner; without an owner QDialog centres it on the screen.
        dialog.setAttribute(Qt::WA_Moved, false);
        return;
    }
    // The frame a window manager gives the dialog is known once it has been framed: until
    // then, the one it gave the dialog before, else the main window's.
    QMargins margins = dialog.windowHandle() ? dialog.windowHandle()->frameMargins() : QMargins();
    if (margins.isNull())
        margins = owner->windowHandle()->frameMargins();
    dialog.move(CentredFramePosition(*owner->windowHandle(), dialog.size(), margins));
    new FrameCentring(&dialog, owner);
}

int ExecOwned(QDialog& dialog)
{
    const QPointer<QWidget> owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    const QPointer<QDialog> alive = &dialog;
    RunningDialog run{&dialog, false};
    Running.push_back(&run);
    int result;
    do {
        run.ShownAnew = false;
        result = dialog.exec();
    } while (alive && run.ShownAnew && dialog.isVisible());
    Running.erase(std::find(Running.begin(), Running.end(), &run));
    if (owner && owner->isVisible() && !owner->isMinimized() && !OnWayland())
        owner->activateWindow();
    return result;
}
