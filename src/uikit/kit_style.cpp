/*
 * Colour, contrast and font helpers shared by the kit's widgets. setFill records a widget's colour
 * both as its palette window and as a dynamic property, and fillBehind finds that colour again by
 * walking up the parent chain. readableOn builds on contrastRatio, which converts each colour to
 * relative luminance, to pick a text colour for a fill. composite flattens a translucent colour
 * onto an opaque one before such a check. font and monoFont share applyPixelSize so fractional
 * sizes survive.
 */
#include "uikit/kit_style.h"

#include "uikit/theme.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {
void applyPixelSize(QFont &f, qreal pixelSize)
{
    // QFont takes whole pixels; fractional sizes go through the point size at 96 dpi (1 pt = 4/3 px).
    if (qFuzzyCompare(pixelSize, qRound(pixelSize) * 1.0)) {
        // qMax keeps the size at 1 or more when the input rounds to zero.
        f.setPixelSize(qMax(1, qRound(pixelSize)));
    } else {
        // For example, 13.5 px becomes 10.125 pt.
        f.setPointSizeF(qMax(0.5, pixelSize * 0.75));
    }
}

double relativeLuminance(const QColor &c)
{
    // Linearises one sRGB channel: values up to 0.03928 are scaled, larger ones go through the 2.4
    // power curve.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
} // namespace

double KitStyle::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The 0.05 flare term bounds the ratio: white against black gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor KitStyle::readableOn(const QColor &fill, const QColor &preferred)
{
    if (contrastRatio(preferred, fill) >= kMinTextContrast) {
        return preferred;
    }
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    // Ties go to white.
    return contrastRatio(white, fill) >= contrastRatio(black, fill) ? white : black;
}

namespace {
const char *const kFillProperty = "xoFill";
}

void KitStyle::setFill(QWidget *widget, const QColor &fill)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, fill);
    widget->setPalette(pal);
    widget->setProperty(kFillProperty, fill);
}

QColor KitStyle::fillBehind(const QWidget *widget)
{
    // The dynamic property is checked before autoFillBackground, so a colour recorded with setFill
    // wins on the same widget.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant fill = w->property(kFillProperty);
        if (fill.isValid()) {
            return fill.value<QColor>();
        }
        if (w->autoFillBackground()) {
            return w->palette().color(QPalette::Window);
        }
        // The walk stops at the enclosing window and does not cross into a parent window.
        if (w->isWindow()) {
            break;
        }
    }
    return QApplication::palette().color(QPalette::Window);
}

QColor KitStyle::composite(const QColor &over, const QColor &under)
{
    const double a = over.alphaF();
    // Alpha is dropped, so the result is opaque and under's own alpha is ignored. For example,
    // disabledFill (alpha 66/255 ≈ 0.26) over white gives about 0.74 in each channel.
    return QColor::fromRgbF(static_cast<float>(over.redF() * a + under.redF() * (1 - a)),
                            static_cast<float>(over.greenF() * a + under.greenF() * (1 - a)),
                            static_cast<float>(over.blueF() * a + under.blueF() * (1 - a)));
}

QFont KitStyle::font(qreal pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    applyPixelSize(f, pixelSize);
    f.setWeight(weight);
    return f;
}

QFont KitStyle::monoFont(qreal pixelSize, QFont::Weight weight)
{
    // The family is looked up once, on the first call.
    static const QString family = Theme::monoFontFamily();
    QFont f(family);
    f.setStyleHint(QFont::Monospace);
    applyPixelSize(f, pixelSize);
    f.setWeight(weight);
    return f;
}

} // namespace airdeck
