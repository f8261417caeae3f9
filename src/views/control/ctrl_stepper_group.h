#pragma once

#include "views/control/ctrl_common.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace airdeck {

class FloatingActionButton;

// A titled group of the control dialog showing one two-digit value with an up and a down button
// at its side: "Group", "Channel" and, on a QAV-8, "EQ". The buttons are disabled while busy.
class CtrlStepperGroup : public CtrlChannelView {
    Q_OBJECT
public:
    struct Setup {
        QString title;
        QString objectPrefix;                              // object names: <prefix>Value, <prefix>Up, <prefix>Down
        QString upName, downName;                          // accessible names of the buttons
        std::function<QString(const ChannelState *)> text; // the value shown (null: no state)
        std::function<void(ChannelState &)> up, down;
    };

    explicit CtrlStepperGroup(Setup setup, QWidget *parent = nullptr);

    QString valueText() const;
    FloatingActionButton *upButton() const { return _up; }
    FloatingActionButton *downButton() const { return _down; }

protected:
    void sync() override;

private:
    Setup _setup;
    QLabel *_value;
    FloatingActionButton *_up;
    FloatingActionButton *_down;
    std::optional<bool> _shownBusy;
};

} // namespace airdeck
