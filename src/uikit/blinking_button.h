#pragma once

#include "uikit/action_button.h"
#include "uikit/kit_style.h"

#include <QSizeF>
#include <QTimer>

#include <optional>

namespace airdeck {

// The "QAV" button: a flat text button that blinks (swaps its colours every 500 ms) while a
// transmitter sync runs. Presses are ignored while it blinks; without an action it is disabled.
class BlinkingButton : public ActionButton, public DrawsText {
    Q_OBJECT
public:
    static constexpr int kBlinkPeriodMs = 500;
    static constexpr qreal kMaxHeight = 50.0;
    static constexpr qreal kFontToHeight = 0.46;

    BlinkingButton(const QString &label, bool blinking, Action onPressed, std::optional<QSizeF> size = std::nullopt,
                   QWidget *parent = nullptr);
    ~BlinkingButton() override;

    // The update hook: new inputs from the parent.
    void setInputs(bool blinking, Action onPressed);
    void setBlinking(bool blinking);
    bool blinking() const { return _blinking; }

    QString label() const { return _label; }
    bool isHighlighted() const { return _highlighted; }
    bool isBlinkTimerRunning() const { return _blinkTimer.isActive(); }
    // The label's font size in logical pixels (before any shrinking to fit the width).
    qreal labelFontSize() const;

    // The colours drawn now.
    QColor backgroundColor() const;
    QColor labelColor() const;
    QList<DrawnText> drawnTexts() const override
    {
        return {{_label, labelColor(), KitStyle::composite(backgroundColor(), KitStyle::fillBehind(this))}};
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void highlightedChanged(bool highlighted);

protected:
    void handleClick() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _commonInit(bool blinking, Action onPressed);
    void _startTimer();
    void _cancelTimer();
    void _setHighlighted(bool highlighted);

    QString _label;
    bool _blinking = false;
    std::optional<QSizeF> _size;
    bool _highlighted = false;
    QTimer _blinkTimer;
};

} // namespace airdeck
