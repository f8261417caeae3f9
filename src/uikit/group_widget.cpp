/*
 * Lays out a content widget inside a rounded frame and paints the frame with a title tab over its
 * top edge. The constructor reserves margins using the same title font that titleRect and
 * paintEvent use, so the content never slides under the title. setTitle keeps the accessible name
 * in step and repaints.
 */
#include "uikit/group_widget.h"

#include "uikit/accessibility.h"
#include "uikit/kit_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace airdeck {

namespace {
// Title padding: left 6, top 2, right 6, bottom 0.
constexpr qreal kTitlePadL = 6.0;
constexpr qreal kTitlePadT = 2.0;
constexpr qreal kTitlePadR = 6.0;
constexpr qreal kBorder = 1.0;

QFont titleFont()
{
    return KitStyle::font(GroupWidget::kTitleFontSize, QFont::Medium);
}
} // namespace

GroupWidget::GroupWidget(const QString &title, QWidget *content, const QColor &frameColor,
                         const QColor &titleBackground, qreal cornerRadius, qreal spacingUnit, QWidget *parent)
    : QWidget(parent), _title(title), _content(content), _frameColor(frameColor), _titleBackground(titleBackground),
      _cornerRadius(cornerRadius), _spacingUnit(spacingUnit)
{
    auto *layout = new QVBoxLayout(this);
    const qreal u = spacingUnit;
    // Margin + border + inner padding on each side; the top also leaves room for the title.
    const qreal titleBottom = QFontMetricsF(titleFont()).height() + kTitlePadT;
    const qreal top = qMax(kMarginV + kBorder + 1.1 * u, titleBottom + 2.0);
    // The left inner padding is a fixed 13, so the left margin is 15 whatever u is; the right and
    // bottom follow u.
    layout->setContentsMargins(qRound(kMarginH + kBorder + 13.0), qRound(top), qRound(kMarginH + kBorder + u),
                               qRound(kMarginV + kBorder + 0.9 * u));
    layout->setSpacing(0);
    if (content) {
        layout->addWidget(content);
    }
    Accessibility::install();
    setAccessibleName(title);
}

void GroupWidget::setTitle(const QString &title)
{
    if (title == _title) {
        return;
    }
    _title = title;
    setAccessibleName(title);
    update();
}

QRectF GroupWidget::frameRect() const
{
    return QRectF(rect()).adjusted(kMarginH, kMarginV, -kMarginH, -kMarginV);
}

QRectF GroupWidget::titleRect() const
{
    const QFontMetricsF fm(titleFont());
    return QRectF(kTitleLeft, 0, kTitlePadL + fm.horizontalAdvance(_title) + kTitlePadR, kTitlePadT + fm.height());
}

void GroupWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting by half the border keeps the 1-pixel stroke inside frameRect instead of half
    // outside it.
    const QRectF frame = frameRect().adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
    p.setPen(QPen(_frameColor, kBorder));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, _cornerRadius, _cornerRadius);

    // An untitled group draws only the frame, though the top margin still reserves the title
    // height.
    if (_title.isEmpty()) {
        return;
    }
    const QRectF title = titleRect();
    // The title background covers the frame line where the two cross, so the line appears to run
    // behind the title.
    p.fillRect(title, _titleBackground);
    p.setFont(titleFont());
    p.setPen(_frameColor);
    p.drawText(title.adjusted(kTitlePadL, kTitlePadT, -kTitlePadR, 0), Qt::AlignLeft | Qt::AlignTop, _title);
}

} // namespace airdeck
