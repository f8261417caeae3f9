#pragma once

#include "views/control/ctrl_common.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class XoFloatingActionButton;

// A titled group of the control dialog showing one two-digit value with an up and a down button
// at its side: "Group", "Channel" and, on a QAV-8, "EQ". The buttons are disabled while busy.
class CtrlStepperGroup : public CtrlChannelView {
    Q_OBJECT
public:
    struct Setup {
        QString title;
        QString objectPrefix;     // object names: <prefix>Value, <prefix>Up, <prefix>Down
        QString upName, downName; // accessible names of the buttons
        std::function<QString(const VokraChannelNotifier *)> text; // the value shown (null: no state)
        std::function<void(VokraChannelNotifier &)> up, down;
    };

    explicit CtrlStepperGroup(Setup setup, QWidget *parent = nullptr);

    QString valueText() const;
    XoFloatingActionButton *upButton() const { return _up; }
    XoFloatingActionButton *downButton() const { return _down; }

protected:
    void sync() override;

private:
    Setup _setup;
    QLabel *_value;
    XoFloatingActionButton *_up;
    XoFloatingActionButton *_down;
    std::optional<bool> _shownBusy;
};
