#pragma once

#include "uikit/action_button.h"
#include "uikit/kit_style.h"

#include <QTimer>

namespace airdeck {

// The "Check" button with a countdown: a press runs the action and then shows "5s", "4s" …
// "1s" at one-second steps, then the title again; presses are ignored until the countdown has
// reset (6 seconds after the press with 5 seconds).
class CountdownButton : public ActionButton, public DrawsText {
    Q_OBJECT
public:
    static constexpr int kWidth = 72;
    static constexpr int kHeight = 30;

    CountdownButton(const QString &title, int countdownSeconds, Action action, QWidget *parent = nullptr);
    ~CountdownButton() override;

    // The rebuild hook: only the action is taken over.
    void setOnPressed(Action action) { setAction(std::move(action)); }

    QString title() const { return _title; }
    int countdownSeconds() const { return _countdownSeconds; }
    bool isCounting() const { return _counting; }
    int remainingSeconds() const { return _remainingSeconds; }
    // The text drawn now.
    QString label() const;

    // The length of one countdown step (1000 ms; tests shorten it).
    void setTickIntervalMs(int ms) { _timer.setInterval(ms); }
    int tickIntervalMs() const { return _timer.interval(); }

    QSize sizeHint() const override { return QSize(kWidth, kHeight); }

    // The fill and the text colour of the present state.
    QColor fillColor() const;
    QColor textColor() const;
    QList<DrawnText> drawnTexts() const override
    {
        return {{label(), textColor(), KitStyle::composite(fillColor(), KitStyle::fillBehind(this))}};
    }

Q_SIGNALS:
    void labelChanged(const QString &label);

protected:
    void handleClick() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _onTick();
    void _changed(const QString &labelBefore);

    QString _title;
    int _countdownSeconds;
    bool _counting = false;
    int _remainingSeconds;
    QTimer _timer;
};

} // namespace airdeck
