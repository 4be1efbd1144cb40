#pragma once
// The program's application object: Qt's own, with the last guard around every event.

#include <QApplication>

// Qt's event loop must never be left by an exception. The windows' command handlers guard
// themselves (GuardCommand in hostcommands.h); anything else that throws while an event is
// handled (a timer, a descriptor being watched, a paint) ends only that event's handling, is
// shown in the error box with its text, and the program goes on.
class GuardedApplication final : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};
