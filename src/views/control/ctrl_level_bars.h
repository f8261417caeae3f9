#pragma once

#include "protocol/vokra_channel.h"
#include "uikit/kit_style.h"
#include "views/control/ctrl_common.h"

#include <QList>

#include <optional>

namespace airdeck {

class MuteButton;
class FloatingActionButton;
class BatteryLevelBar;
class IntervalLevelBar;

// One box of the phase display: "A" or "B", green while that antenna is the active one.
class CtrlPhaseBox : public QWidget, public DrawsText {
    Q_OBJECT
public:
    static constexpr int kSize = 30;
    static QColor activeColor() { return QColor::fromRgba(0xFF2EB82E); }

    CtrlPhaseBox(const QString &text, QWidget *parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return _active; }
    QColor fill() const;
    QList<DrawnText> drawnTexts() const override;
    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    bool _active = false;
};

// The level bars of the control dialog, side by side and aligned at their bottoms:
// - RF: a scale (1000, 100, 10, 1 uV) beside one 6-cell bar of antenna A (QAV-8, limited to 6) or
//   two (A left, B right, every other model), the phase display above, "(uV)" and "RF" below;
// - SQ: up and down buttons above a 5-cell bar of the squelch level (buttons disabled while busy);
// - AF: the mute button above a 6-cell bar of the audio level (disabled while busy);
// - BA: the microphone above the transmitter's battery.
class CtrlLevelBars : public CtrlChannelView {
    Q_OBJECT
public:
    CtrlLevelBars(VokraModel model, QWidget *parent = nullptr);

    const QList<IntervalLevelBar *> &rfBars() const { return _rf; }
    CtrlPhaseBox *phaseA() const { return _phaseA; }
    CtrlPhaseBox *phaseB() const { return _phaseB; }
    IntervalLevelBar *sqBar() const { return _sq; }
    IntervalLevelBar *afBar() const { return _af; }
    BatteryLevelBar *batteryBar() const { return _battery; }
    FloatingActionButton *sqUp() const { return _sqUp; }
    FloatingActionButton *sqDown() const { return _sqDown; }
    MuteButton *muteButton() const { return _mute; }

protected:
    void sync() override;

private:
    QWidget *_createRf(bool model8);
    QWidget *_createSq();
    QWidget *_createAf();
    QWidget *_createBa();

    VokraModel _model;
    QList<IntervalLevelBar *> _rf;
    CtrlPhaseBox *_phaseA = nullptr;
    CtrlPhaseBox *_phaseB = nullptr;
    IntervalLevelBar *_sq = nullptr;
    IntervalLevelBar *_af = nullptr;
    BatteryLevelBar *_battery = nullptr;
    FloatingActionButton *_sqUp = nullptr;
    FloatingActionButton *_sqDown = nullptr;
    MuteButton *_mute = nullptr;
    std::optional<bool> _shownBusy;
    std::optional<bool> _shownMute;
};

} // namespace airdeck
