/*
 * Scroll-bar geometry and painting for the proxy style. subControlRect computes the thumb and the
 * two page areas from the slider option. Both hitTestComplexControl and drawComplexControl go
 * through it, so what is clicked and what is painted always match. pixelMetric reports the same
 * thickness and minimum thumb length that the geometry uses. Every other control and sub-control
 * is passed on to the base style.
 */
#include "uikit/scroll_bar_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <limits>

namespace airdeck {

namespace {
// The thumb colour of the theme (0xFF47B2CD).
const QColor kThumb = QColor::fromRgba(0xFF47B2CD);
} // namespace

// When base is null, QStyleFactory creates Fusion, and QProxyStyle takes ownership of whichever
// style is used.
ScrollBarStyle::ScrollBarStyle(QStyle *base)
    : QProxyStyle(base ? base : QStyleFactory::create(QStringLiteral("Fusion")))
{}

int ScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kThickness;
    case PM_ScrollBarSliderMin:
        return kMinThumbLength;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                     const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) {
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
    const QRect all = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? all.width() : all.height();
    // No arrow buttons: the groove is the whole bar, the thumb's length is its share of the page.
    int thumb = length;
    if (bar->maximum != bar->minimum) {
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The product is taken in 64 bits so it cannot overflow. For example, length 400, range
        // 900 and pageStep 100 give 100*400/1000 = 40, which the next check raises to 100.
        thumb = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
        // Very large ranges also get the minimum length rather than a ratio computed near the int
        // limit.
        if (thumb < kMinThumbLength || range > std::numeric_limits<int>::max() / 2) {
            thumb = kMinThumbLength;
        }
        // On a bar shorter than kMinThumbLength, the thumb is the whole bar.
        thumb = std::min(thumb, length);
    }
    // The thumb's start is mapped over the free span (length - thumb), so the thumb ends flush
    // with the bar at the maximum.
    const int start =
        sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
    QRect r;
    switch (sub) {
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine:
        // The arrow buttons get empty rects, so hit testing never returns them.
        return QRect();
    case SC_ScrollBarGroove:
        r = QRect(0, 0, all.width(), all.height());
        break;
    case SC_ScrollBarSlider:
        r = horizontal ? QRect(start, 0, thumb, all.height()) : QRect(0, start, all.width(), thumb);
        break;
    case SC_ScrollBarSubPage:
        r = horizontal ? QRect(0, 0, start, all.height()) : QRect(0, 0, all.width(), start);
        break;
    case SC_ScrollBarAddPage:
        r = horizontal ? QRect(start + thumb, 0, length - start - thumb, all.height())
                       : QRect(0, start + thumb, all.width(), length - start - thumb);
        break;
    default:
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
    // Rects are built at the origin, then moved to the bar's position and mirrored for
    // right-to-left layouts.
    return visualRect(bar->direction, all, r.translated(all.topLeft()));
}

QStyle::SubControl ScrollBarStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                         const QPoint &pos, const QWidget *widget) const
{
    if (control != CC_ScrollBar) {
        return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
    }
    // The thumb is tested first. The page areas lie on either side of it and do not overlap it.
    for (const SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
        if (subControlRect(control, option, sub, widget).contains(pos)) {
            return sub;
        }
    }
    return SC_None;
}

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                        const QWidget *widget) const
{
    if (control != CC_ScrollBar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // A transparent groove: only the thumb is drawn.
    const QRect thumb = subControlRect(control, option, SC_ScrollBarSlider, widget);
    // A disabled bar paints nothing at all.
    if (!thumb.isValid() || !(option->state & State_Enabled)) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(kThumb);
    painter->drawRoundedRect(QRectF(thumb), kThumbRadius, kThumbRadius);
    painter->restore();
}

} // namespace airdeck
