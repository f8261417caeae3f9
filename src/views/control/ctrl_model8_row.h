#pragma once

#include "views/control/ctrl_common.h"

#include <QAbstractButton>

#include <optional>

namespace airdeck {

class CtrlStepperGroup;
class AntennaButton;

// An on/off switch that shows a value it is given; a click asks for the change (clicked()) but
// does not flip the switch by itself.
class CtrlSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit CtrlSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(46, 26); }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *event) override;
};

// The QAV-8 row: the "EQ" group beside the "Antenna" group ("A", "Diversity", "B"; the channel's
// antenna setting highlighted) above the encryption frame (key, "Encryption", switch). The EQ
// buttons are disabled while busy; the antenna buttons and the switch never are.
class CtrlModel8Row : public CtrlChannelView {
    Q_OBJECT
public:
    CtrlModel8Row(int dialogHeight, QWidget *parent = nullptr);

    CtrlStepperGroup *eqGroup() const { return _eq; }
    AntennaButton *antennaA() const { return _a; }
    AntennaButton *antennaDiversity() const { return _diversity; }
    AntennaButton *antennaB() const { return _b; }
    CtrlSwitch *encryptionSwitch() const { return _switch; }

    // Binds the EQ group too.
    void bindAll(const std::weak_ptr<ChannelState> &state);
    void setBusyAll(bool busy);

protected:
    void sync() override;

private:
    CtrlStepperGroup *_eq;
    AntennaButton *_a;
    AntennaButton *_diversity;
    AntennaButton *_b;
    CtrlSwitch *_switch;
};

} // namespace airdeck
