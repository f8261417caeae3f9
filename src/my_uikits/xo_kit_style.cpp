#include "my_uikits/xo_kit_style.h"

#include "my_uikits/xo_theme.h"

#include <QApplication>

namespace {
void applyPixelSize(QFont &f, qreal pixelSize)
{
    // QFont takes whole pixels; fractional sizes go through the point size at 96 dpi (1 pt = 4/3 px).
    if (qFuzzyCompare(pixelSize, qRound(pixelSize) * 1.0)) {
        f.setPixelSize(qMax(1, qRound(pixelSize)));
    } else {
        f.setPointSizeF(qMax(0.5, pixelSize * 0.75));
    }
}
} // namespace

QFont XoKitStyle::font(qreal pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    applyPixelSize(f, pixelSize);
    f.setWeight(weight);
    return f;
}

QFont XoKitStyle::monoFont(qreal pixelSize, QFont::Weight weight)
{
    static const QString family = XoTheme::monoFontFamily();
    QFont f(family);
    f.setStyleHint(QFont::Monospace);
    applyPixelSize(f, pixelSize);
    f.setWeight(weight);
    return f;
}
