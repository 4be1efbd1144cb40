#include "theme.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>

#include "windowdesign.h"

namespace {

// Families tried in order. Tahoma is the face the windows were laid out for; where it is
// missing the Simplified Chinese face serves Latin text too. Naming it keeps fontconfig from
// picking a Japanese face for the shared CJK code points.
const QStringList WindowFontFamilies{QString::fromUtf16(WindowDesign::WindowFont.Face),
                                     QStringLiteral("WenQuanYi Micro Hei")};

namespace colour {
const QColor Window(0x2a, 0x33, 0x44);
const QColor WindowText(0xe4, 0xe9, 0xf2);
const QColor Base(0x1d, 0x23, 0x30);
const QColor AlternateBase(0x25, 0x2d, 0x3c);
const QColor Button(0x36, 0x42, 0x5a);
const QColor Highlight(0x4a, 0x7b, 0xc8);
const QColor Light(0x4d, 0x5b, 0x78);
const QColor Midlight(0x3f, 0x4b, 0x64);
const QColor Mid(0x27, 0x2f, 0x3e);
const QColor Dark(0x19, 0x1f, 0x2a);
const QColor Shadow(0x0e, 0x12, 0x19);
const QColor Link(0x86, 0xb6, 0xff);
const QColor Disabled(0x7d, 0x87, 0x99);
const QColor Placeholder(0x8a, 0x94, 0xa8);
}  // namespace colour

QPalette SlatePalette()
{
    using namespace colour;
    QPalette palette;
    palette.setColor(QPalette::Window, Window);
    palette.setColor(QPalette::WindowText, WindowText);
    palette.setColor(QPalette::Base, Base);
    palette.setColor(QPalette::AlternateBase, AlternateBase);
    palette.setColor(QPalette::Text, WindowText);
    palette.setColor(QPalette::Button, Button);
    palette.setColor(QPalette::ButtonText, WindowText);
    palette.setColor(QPalette::BrightText, QColor(0xff, 0x80, 0x80));
    palette.setColor(QPalette::Highlight, Highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, Light);
    palette.setColor(QPalette::Midlight, Midlight);
    palette.setColor(QPalette::Mid, Mid);
    palette.setColor(QPalette::Dark, Dark);
    palette.setColor(QPalette::Shadow, Shadow);
    palette.setColor(QPalette::Link, Link);
    palette.setColor(QPalette::LinkVisited, Link.darker(115));
    palette.setColor(QPalette::ToolTipBase, Button);
    palette.setColor(QPalette::ToolTipText, WindowText);
    palette.setColor(QPalette::PlaceholderText, Placeholder);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, Disabled);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, Midlight);
    palette.setColor(QPalette::Disabled, QPalette::Base, Window);
    return palette;
}

enum class BoxSymbol { Question, Stop, Warning, Information };

// The badge's gradient, light at the top.
void BadgeColours(BoxSymbol symbol, QColor& top, QColor& bottom)
{
    switch (symbol) {
    case BoxSymbol::Question:
    case BoxSymbol::Information:
        top = QColor(0x6c, 0xa6, 0xf0);
        bottom = QColor(0x2a, 0x5f, 0xb8);
        break;
    case BoxSymbol::Stop:
        top = QColor(0xf0, 0x6a, 0x62);
        bottom = QColor(0xb8, 0x2c, 0x2a);
        break;
    case BoxSymbol::Warning:
        top = QColor(0xf6, 0xc4, 0x4f);
        bottom = QColor(0xd0, 0x8a, 0x16);
        break;
    }
}

// A round badge, or a triangle for warnings, filling most of `s` pixels.
void DrawBadge(QPainter& painter, BoxSymbol symbol, qreal s)
{
    QColor top, bottom;
    BadgeColours(symbol, top, bottom);
    QLinearGradient fill(0, 0, 0, s);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(QPen(bottom.darker(150), s / 32));
    painter.setBrush(fill);
    if (symbol == BoxSymbol::Warning) {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.06);
        triangle.lineTo(s * 0.96, s * 0.92);
        triangle.lineTo(s * 0.04, s * 0.92);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    } else {
        painter.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    }
}

// The white symbol on the badge.
void DrawSymbol(QPainter& painter, BoxSymbol symbol, qreal s)
{
    const qreal stroke = s * 0.12;
    QPen white(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(white);
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case BoxSymbol::Stop:
        painter.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
        painter.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
        break;
    case BoxSymbol::Question: {
        QPainterPath hook;
        hook.moveTo(s * 0.37, s * 0.38);
        hook.cubicTo(s * 0.37, s * 0.22, s * 0.63, s * 0.22, s * 0.63, s * 0.38);
        hook.cubicTo(s * 0.63, s * 0.48, s * 0.50, s * 0.48, s * 0.50, s * 0.58);
        painter.drawPath(hook);
        painter.drawPoint(QPointF(s * 0.50, s * 0.75));
        break;
    }
    case BoxSymbol::Information:
        painter.drawPoint(QPointF(s * 0.50, s * 0.28));
        painter.drawLine(QPointF(s * 0.50, s * 0.45), QPointF(s * 0.50, s * 0.74));
        break;
    case BoxSymbol::Warning:
        painter.setPen(QPen(Qt::white, stroke * 0.85, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(s * 0.50, s * 0.36), QPointF(s * 0.50, s * 0.62));
        painter.drawPoint(QPointF(s * 0.50, s * 0.78));
        break;
    }
}

// A badge with a white symbol, drawn at `size` pixels.
QPixmap DrawBoxIcon(BoxSymbol symbol, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawBadge(painter, symbol, size);
    DrawSymbol(painter, symbol, size);
    return pixmap;
}

QIcon BoxIcon(BoxSymbol symbol)
{
    QIcon icon;
    for (const int size : {32, 48, 64, 96})
        icon.addPixmap(DrawBoxIcon(symbol, size));
    return icon;
}

// Fusion with message-box icons that sit well on the dark palette.
class SlateStyle final : public QProxyStyle {
public:
    SlateStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void polish(QWidget* widget) override
    {
        QProxyStyle::polish(widget);
        // Fusion draws menus on Base, the list's colour: lift them off the list they open
        // over. (A pop-up takes its owner's palette, not a class palette.)
        if (qobject_cast<QMenu*>(widget)) {
            QPalette menu = widget->palette();
            menu.setColor(QPalette::Base, colour::Button);
            widget->setPalette(menu);
        }
    }
    using QProxyStyle::polish;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Plain captions on OK and Cancel; the generic desktop theme's pictures on them do
        // not fit the palette.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override
    {
        switch (icon) {
        case SP_MessageBoxQuestion:
            return BoxIcon(BoxSymbol::Question);
        case SP_MessageBoxCritical:
            return BoxIcon(BoxSymbol::Stop);
        case SP_MessageBoxWarning:
            return BoxIcon(BoxSymbol::Warning);
        case SP_MessageBoxInformation:
            return BoxIcon(BoxSymbol::Information);
        default:
            return QProxyStyle::standardIcon(icon, option, widget);
        }
    }
};

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/rdpbatch-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The windows' font: 8 points at 96 dpi (11 pixels), CJK from a Simplified Chinese face.
QFont WindowFont()
{
    QFont font;
    font.setFamilies(WindowFontFamilies);
    font.setPixelSize(WindowDesign::WindowFont.PixelHeight);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

}  // namespace

void ApplyTheme(QApplication& app)
{
    app.setStyle(new SlateStyle);  // the application takes ownership
    app.setPalette(SlatePalette());
    app.setFont(WindowFont());
    app.setWindowIcon(ProgramIcon());
}
