#pragma once
// The spacing of a standard message dialog, as the framework's message boxes lay it out: in
// dialog units of the dialog's font (a quarter of its average character width across, an
// eighth of its height down), so it grows with the font and the screen's scale.

class QFont;

struct DialogMetrics {
    int HorzMargin;     // left and right of the text and of the buttons: 8 units
    int VertMargin;     // above the text and below the buttons: 8 units
    int HorzSpacing;    // between an icon and the text: 10 units
    int VertSpacing;    // between the text and the buttons: 10 units
    int ButtonWidth;    // at least 50 units
    int ButtonHeight;   // 14 units
    int ButtonSpacing;  // between buttons: 4 units
};

DialogMetrics MessageDialogMetrics(const QFont& font);
