#include "dialogmetrics.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace {

// a * b / c rounded to the nearest whole number, as dialog units are turned into pixels.
int Scale(int a, int b, int c)
{
    return (2 * a * b + c) / (2 * c);
}

}  // namespace

DialogMetrics MessageDialogMetrics(const QFont& font)
{
    // A dialog unit across is a quarter of the average width of the 52 Latin letters; down,
    // an eighth of the font's height.
    const QFontMetrics metrics(font);
    const int averageWidth =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    const int height = metrics.height();
    DialogMetrics result;
    result.HorzMargin = Scale(8, averageWidth, 4);
    result.VertMargin = Scale(8, height, 8);
    result.HorzSpacing = Scale(10, averageWidth, 4);
    result.VertSpacing = Scale(10, height, 8);
    result.ButtonWidth = Scale(50, averageWidth, 4);
    result.ButtonHeight = Scale(14, height, 8);
    result.ButtonSpacing = Scale(4, averageWidth, 4);
    return result;
}
