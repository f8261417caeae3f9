#pragma once

#include "views/control/ctrl_common.h"

#include <QVariantAnimation>

#include <optional>

namespace airdeck {

class BlinkingButton;
class ObservableInt;
class SvgImage;

// A thin horizontal progress line: empty, or an indeterminate stripe running along it.
class CtrlProgressLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 1400;

    explicit CtrlProgressLine(QWidget *parent = nullptr);
    void setRunning(bool running);
    bool isRunning() const { return _animation.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return QSize(80, 4); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation _animation;
};

// The QAV group: the "QAV" button (never blinking here), the receiver, a progress line and the
// microphone. The line runs while this channel's transmitter sync runs. The button starts the
// sync and is disabled while busy.
class CtrlQavGroup : public CtrlChannelView {
    Q_OBJECT
public:
    CtrlQavGroup(ObservableInt &busyAddress, int dialogHeight, QWidget *parent = nullptr);

    BlinkingButton *button() const { return _button; }
    CtrlProgressLine *line() const { return _line; }

protected:
    void sync() override;

private:
    ObservableInt &_busyAddress;
    BlinkingButton *_button;
    CtrlProgressLine *_line;
    std::optional<bool> _shownBusy;
};

} // namespace airdeck
