#pragma once
// Qt widgets made from the window design (windowdesign.h): its texts, rectangles, window
// kinds and tab orders in Qt's terms.

#include <initializer_list>

#include <QRect>
#include <QString>
#include <Qt>

#include "windowdesign.h"

class QPushButton;
class QWidget;

inline QString DesignText(const char16_t* text)
{
    return QString::fromUtf16(text);
}

inline QRect DesignPlace(const WindowDesign::Rect& place)
{
    return QRect(place.Left, place.Top, place.Width, place.Height);
}

// A fixed border with the title and the system menu; the minimize box where designed.
Qt::WindowFlags DesignFlags(const WindowDesign::Form& form, Qt::WindowType kind);
// The caption and the fixed client size.
void ApplyDesign(QWidget& window, const WindowDesign::Form& form);

// A button at its place with its caption; never a dialog's default button. Enter presses it
// while it has the focus.
QPushButton* MakeButton(QWidget* parent, const WindowDesign::Control& design);

struct DesignedWidget {
    const WindowDesign::Control& Design;
    QWidget* Widget;
};
// Chains the widgets that take the focus in their designed tab order; returns the first.
QWidget* SetTabOrder(std::initializer_list<DesignedWidget> widgets);
