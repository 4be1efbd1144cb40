#pragma once
// The program's message boxes.

#include <Qt>

class QString;
class QWidget;

// The title bar of every dialog and box: the title and a close button, nothing to minimise or
// maximise, for every window manager and compositor that honours hints.
constexpr Qt::WindowFlags DialogWindowFlags =
    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The window every dialog and box belongs to: the modal dialog open at the moment, else the
// main window (none before it exists). A window's owner is its transient parent: compositors
// (Wayland) place a dialog only over it and keep it above it, whichever window is active.
QWidget* DialogOwner();
// The title of the plain and the error box: the executable's name up to its first dot, the
// rest after the first character in lower case.
QString ApplicationTitleText();

// The plain box used for every check and failure message: the text word-wrapped, no icon,
// one OK button that Esc also presses, centred on the screen, modal, owned by DialogOwner().
void ShowPlainMessage(const QString& text);
// The main window's delete question (windowdesign.h) with the question icon, OK and Cancel,
// owned by DialogOwner(); true only for OK.
bool AskDeleteHost();
// A failure no command handles itself (a failed save): stop icon, OK, owned by
// DialogOwner(). `text` is shown as it stands.
void ShowErrorBox(const QString& text);
// A failure before any window exists: stop icon, OK, titled "Application Error".
void ShowStartupError(const QString& text);
