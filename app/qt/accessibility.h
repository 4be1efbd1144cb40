#pragma once
// What the windows tell a screen reader (Orca through AT-SPI), beyond what Qt tells it
// itself: a password box's text never leaves the program.

// Every accessibility event from a password-mode box (text typed, removed or set, a value
// changed) is passed on with the text replaced by the box's mask characters. Qt's own events
// carry the plain text, and AT-SPI broadcasts them to every client on the session's
// accessibility bus. Installed once, before any window exists.
void MaskPasswordsForAssistiveTechnology();
