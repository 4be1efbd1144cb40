/*
 * Delivers events inside a catch-all; one whose handler throws is reported, then returned as
 * false.
 */
#include "application.h"

#include "hostcommands.h"

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCommandFailure();
        return false;
    }
}
