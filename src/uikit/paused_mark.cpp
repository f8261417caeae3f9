#include "uikit/paused_mark.h"

#include "uikit/theme.h"

#include <QFontMetricsF>
#include <QPainter>

namespace airdeck {

PausedMark::PausedMark(const QString &text, const QColor &fill, QWidget *parent)
    : QWidget(parent), _text(text), _fill(fill)
{
    setObjectName(QStringLiteral("pausedMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(text);
}

QColor PausedMark::veilColor() const
{
    QColor veil = _fill;
    veil.setAlpha(kVeilAlpha);
    return veil;
}

QColor PausedMark::textColor() const
{
    // The veil lets the bars show through: the text must read on the lightest of them too (a lit
    // cyan cell under the veil).
    const QColor under = KitStyle::composite(veilColor(), KitStyle::levelCyan());
    return KitStyle::readableOn(under, Theme::onSurface());
}

void PausedMark::setFontSize(qreal pixelSize)
{
    if (qFuzzyCompare(pixelSize, _fontSize)) {
        return;
    }
    _fontSize = pixelSize;
    update();
}

QList<DrawnText> PausedMark::drawnTexts() const
{
    // Measured on the lightest ground the veil can lie over, and on the darkest (the fill).
    return {{_text, textColor(), KitStyle::composite(veilColor(), KitStyle::levelCyan())},
            {_text, textColor(), KitStyle::composite(veilColor(), _fill)}};
}

void PausedMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), veilColor());
    QFont f = KitStyle::font(_fontSize, QFont::Bold);
    const qreal available = width() - 4.0;
    const qreal advance = QFontMetricsF(f).horizontalAdvance(_text);
    if (advance > available && advance > 0) {
        f = KitStyle::font(qMax(1.0, _fontSize * available / advance), QFont::Bold);
    }
    p.setFont(f);
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, _text);
}

} // namespace airdeck
