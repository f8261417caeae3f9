#pragma once

#include "uikit/kit_style.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace airdeck {

// The mark over level bars that are not being polled (another channel's control dialog is open,
// the channel is offline or not found): a veil in the colour behind the bars, so that the last
// values read dim instead of looking live, and a short text ("Paused") in its middle. It takes
// no mouse presses; the owner places it over the bars and shows or hides it.
class PausedMark : public QWidget, public DrawsText {
    Q_OBJECT
public:
    static constexpr int kVeilAlpha = 190;

    PausedMark(const QString &text, const QColor &fill, QWidget *parent = nullptr);

    QString text() const { return _text; }
    // The veil's colour (the fill of what lies behind, at kVeilAlpha) and the text's.
    QColor veilColor() const;
    QColor textColor() const;
    // The pixel size of the text (it shrinks to fit the width).
    void setFontSize(qreal pixelSize);

    QList<DrawnText> drawnTexts() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QColor _fill;
    qreal _fontSize = 12;
};

} // namespace airdeck
