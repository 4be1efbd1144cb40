#pragma once
// The program's look: Qt's Fusion style with a dark slate-blue palette, fonts that render
// Chinese with Simplified Chinese glyph forms, message-box icons drawn to match, and the
// program icon.

class QApplication;

void ApplyTheme(QApplication& app);
