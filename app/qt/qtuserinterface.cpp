#include "qtuserinterface.h"

#include <algorithm>
#include <cstdint>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QString>
#include <QThread>
#include <QTimer>

#include "clientwindow.h"
#include "connectdialogs.h"
#include "displayprobe.h"
#include "messageboxes.h"

QtUserInterface::~QtUserInterface()
{
    for (const auto& [descriptor, notifier] : watches_)
        delete notifier;
}

void QtUserInterface::ShowMessage(const std::u16string& text)
{
    ShowPlainMessage(QString::fromStdU16String(text));
}

void QtUserInterface::ShowError(const std::u16string& text)
{
    ShowErrorBox(QString::fromStdU16String(text));
}

// Waits on the event dispatcher itself rather than in a nested QEventLoop: closing the main
// window during a connect's wait asks the application to quit, which ends every running
// QEventLoop at once and keeps new ones from starting. The dispatcher is not affected, so
// the wait runs to its end and the quit takes effect when the command returns to the main
// loop.
bool QtUserInterface::WaitForMessages(std::uint32_t milliseconds)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) {
        QThread::msleep(milliseconds);
        return false;
    }
    if (milliseconds == 0)
        return false;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    timer.start(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT32_MAX)));
    // Sleeps until an event source is ready (the timer at the latest) and handles what came.
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    return !timedOut;
}

void QtUserInterface::ProcessPendingMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtUserInterface::PrimaryScreenSize(int& width, int& height)
{
    width = 0;
    height = 0;
    // The client draws on X: the X server's pixels are the size it fills, whatever scale Qt
    // gives its own windows.
    if (PrimaryXMonitorSize(width, height))
        return;
    // No X display (a Wayland session without Xwayland, where the client cannot start anyway):
    // Qt's size in physical pixels, which can be a pixel off at fractional scales (1366 at 1.5
    // gives 911 units, and 911 * 1.5 gives 1367).
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize size = screen->size() * screen->devicePixelRatio();
    width = size.width();
    height = size.height();
}

bool QtUserInterface::AskPassword(const std::u16string& host, const std::u16string& account,
                                  const std::u16string& reason, std::u16string& password)
{
    return AskConnectPassword(host, account, reason, password);
}

bool QtUserInterface::AskTrustCertificate(const ServerCertificate& certificate)
{
    return AskTrustServerCertificate(certificate);
}

void QtUserInterface::ShowCertificateChanged(const ServerCertificate& remembered,
                                             const ServerCertificate& presented)
{
    ShowChangedServerCertificate(remembered, presented);
}

bool QtUserInterface::WatchDescriptor(int descriptor, std::function<void()> ready)
{
    StopWatching(descriptor);
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [ready = std::move(ready)] { ready(); });
    watches_[descriptor] = notifier;
    return true;
}

void QtUserInterface::StopWatching(int descriptor)
{
    const auto found = watches_.find(descriptor);
    if (found == watches_.end())
        return;
    // Often called from the notifier's own signal: it goes once that has returned.
    found->second->setEnabled(false);
    found->second->deleteLater();
    watches_.erase(found);
}

void QtUserInterface::RunLater(std::function<void()> action)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(action), Qt::QueuedConnection);
}

bool QtUserInterface::SessionWindowRoom(int& width, int& height)
{
    return ::SessionWindowRoom(width, height);
}

bool QtUserInterface::ClientShowsWindow(std::uint32_t pid)
{
    return ::ProcessShowsWindow(pid);
}
