#pragma once
// The program's look: Qt's Fusion style with a dark slate-blue palette, fonts that render
// Chinese with Simplified Chinese glyph forms, message-box icons drawn to match, and the
// program icon.

class QApplication;
class QFont;

void ApplyTheme(QApplication& app);
// The windows' font: 8 points at 96 dpi (11 pixels), CJK from a Simplified Chinese face.
QFont WindowFont();
