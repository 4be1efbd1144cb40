#pragma once
// What keeps the program's windows where the user can reach them on every desktop, including
// those that honour none of the hints a window gives (a compositor that draws no title bar for
// it, an X server without a window manager).

class QApplication;
class QDialog;

// For the whole run: no window of the program is maximised or made full screen (each has one
// size; a desktop that offers to maximise it anyway only moves it), and a modal dialog cannot
// be lost: one minimised comes back at once, and when a window it blocks is activated (the
// user clicks the main window) the dialog comes back over it.
void KeepWindowsInReach(QApplication& app);

// Runs `dialog` modally; when it closes, the window it belongs to (its parent) has the keyboard
// focus again, as every desktop gives it back. An X server without a window manager leaves
// the focus nowhere, so the program asks for it, except on Wayland, where the compositor alone
// decides (and shows a request it did not expect as a notification).
int ExecOwned(QDialog& dialog);
