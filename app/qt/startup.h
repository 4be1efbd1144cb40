#pragma once
// The program's start-up after the host store has loaded: the look, the translation of
// Qt's own texts, and the three windows, each created once.

#include "hostcommands.h"
#include "qtuserinterface.h"

class QApplication;
class QString;

// Before any Qt application object: the platform the windows go through (see startup.cpp).
void ChoosePlatform();
// Fusion with the program's palette and fonts, the icon and the desktop entry it belongs to,
// the windows' keeper (windowkeeper.h), and Qt's standard texts (button captions, edit box
// menus) in Chinese.
void PrepareApplication(QApplication& app);
// Form1 (its FormCreate fills the list), then Form2 and Form3, hidden.
void CreateWindows();
void DestroyWindows();
// The running program's windows: the Qt user interface installed, the windows created and
// Form1 shown centred; when the object goes, the windows are destroyed and the user
// interface taken away again.
class ProgramWindows {
public:
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

private:
    QtUserInterface userInterface_;
};
// The start-up failure of the host store (see StartupErrorText): on stderr always, in the
// "Application Error" box when a display is there.
void ReportStartupFailure(int argc, char** argv, const StartupError& error);
