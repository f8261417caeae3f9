#pragma once

#include "uikit/kit_style.h"

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace airdeck {

// A spinning ring with a short text in its middle (the scanner's progress). The ring spins
// only while the indicator is visible.
class CircularBusyIndicator : public QWidget, public DrawsText {
    Q_OBJECT
public:
    static constexpr int kControllerMs = 6000;

    // The one user passes 46, 0xFFA0F0FE, 4, its status text, 12 and white.
    CircularBusyIndicator(int size, const QColor &ringColor, qreal ringWidth, const QString &text, qreal fontSize,
                          const QColor &textColor, QWidget *parent = nullptr);
    ~CircularBusyIndicator() override;

    QString text() const { return _text; }
    void setText(const QString &text);
    bool isSpinning() const { return _frameTimer.isActive(); }
    QList<DrawnText> drawnTexts() const override { return {{_text, _textColor, QColor()}}; }

    // The ring's arc at controller time `ms`: start angle and span in degrees (for drawing).
    static std::pair<qreal, qreal> arcAt(qint64 ms);

    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    QColor _ringColor;
    qreal _ringWidth;
    QString _text;
    qreal _fontSize;
    QColor _textColor;
    QElapsedTimer _animationController;
    QTimer _frameTimer;
};

} // namespace airdeck
