#pragma once
// What keeps the program's windows where the user can reach them on every desktop, including
// those that honour none of the hints a window gives (a compositor that draws no title bar for
// it, an X server without a window manager).

class QApplication;
class QDialog;
class QWidget;

// For the whole run: no window of the program is maximised or made full screen (each has one
// size; a desktop that offers to maximise it anyway only moves it), and a modal dialog cannot
// be lost: one minimised comes back at once, and when a window it blocks is activated (the
// user clicks the main window) the dialog comes back over it.
void KeepWindowsInReach(QApplication& app);

// Makes a shown modal window's surface anew (hidden and shown again, not minimised), which
// every compositor maps as a new window: how a minimised one comes back where nothing can
// restore it (Wayland). A dialog ExecOwned runs stays open, its loop running on.
void ShowModalWindowAnew(QWidget& window);

// Places `dialog`, about to be shown, with its frame centred on the frame of the window it
// belongs to (its parent), and centres it again once the window manager has framed it, as
// the frame it gives a dialog may differ from the main window's. Where the program cannot
// place windows (Wayland) the compositor does.
void CentreOnOwner(QDialog& dialog);

// Runs `dialog` modally; when it closes, the window it belongs to (its parent) has the keyboard
// focus again, as every desktop gives it back. An X server without a window manager leaves
// the focus nowhere, so the program asks for it, except on Wayland, where the compositor alone
// decides (and shows a request it did not expect as a notification).
int ExecOwned(QDialog& dialog);
