/*
 * Shows a single digit that advances on a repeating timer as a loading placeholder. Each tick of
 * _controller runs _onFrame, which picks the next digit, repaints and emits textChanged. The
 * constructor runs one frame right away so that "0" shows before the first tick.
 */
#include "uikit/loading_text.h"

#include <QFontMetrics>
#include <QPainter>

namespace airdeck {

namespace {
const QString &digit(int index)
{
    static const QString digits[10] = {
        QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
        QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")};
    // The modulo keeps any non-negative index inside the table.
    return digits[index % 10];
}
} // namespace

LoadingText::LoadingText(const QFont &font, const QColor &color, QWidget *parent)
    : QWidget(parent), _font(font), _color(color)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(font);
    // One frame per digit: the text changes exactly when a frame fires, so nothing is repainted
    // between digits.
    _controller.setInterval(kDigitMs);
    _controller.setTimerType(Qt::PreciseTimer);
    connect(&_controller, &QTimer::timeout, this, &LoadingText::_onFrame);
    _controller.start();
    _onFrame();
}

LoadingText::~LoadingText()
{
    _controller.stop();
}

QSize LoadingText::sizeHint() const
{
    const QFontMetrics fm(_font);
    // The width of one '0' glyph fits one digit.
    return QSize(fm.horizontalAdvance(QLatin1Char('0')), fm.height());
}

void LoadingText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(_font);
    p.setPen(_color);
    p.drawText(rect(), Qt::AlignCenter, _text);
}

void LoadingText::_onFrame()
{
    const QString &next = digit(_frame);
    // _frame wraps from 9 back to 0, so the sequence repeats.
    _frame = (_frame + 1) % 10;
    // The repaint and the signal are skipped when the digit has not changed.
    if (next == _text) {
        return;
    }
    _text = next;
    update();
    Q_EMIT textChanged(_text);
}

} // namespace airdeck
