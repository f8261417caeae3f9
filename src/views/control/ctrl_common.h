#pragma once

#include "uikit/action_button.h"
#include "uikit/state_binding.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace airdeck {

class ChannelState;
class FloatingActionButton;
class GroupWidget;

// The look shared by the groups of the channel control dialog.
namespace ctrl_style {
QColor dialogBackground();
QColor frameColor();
QColor text();
QColor disabledText();
inline constexpr int kArrowButtonSize = 26;
inline constexpr qreal kFrameRadius = 6.0;

// A titled group (grey frame, the title in its top border) around `content`.
GroupWidget *group(const QString &title, QWidget *content, QWidget *parent);
// A label in the kit's font.
QLabel *label(const QString &text, qreal pixelSize, QFont::Weight weight, const QColor &color, QWidget *parent);
// An up or down arrow button with its accessible name; disabled while it has no action.
FloatingActionButton *arrowButton(bool up, const QString &accessibleName, const QString &objectName, QWidget *parent);
} // namespace ctrl_style

// A plain frame with a grey rounded border (the TV, firmware and encryption frames).
class CtrlFrame : public QWidget {
    Q_OBJECT
public:
    explicit CtrlFrame(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A group of the control dialog bound to the channel state (held weakly). It redraws from its own
// values when the state notifies (subclasses compare with what they show and touch only what
// changed) and when the busy flag changes; without a state it shows the defaults and does nothing.
class CtrlChannelView : public QWidget {
    Q_OBJECT
public:
    explicit CtrlChannelView(QWidget *parent = nullptr);

    // Follows a channel state (or none) and redraws.
    void bind(const std::weak_ptr<ChannelState> &state);
    // Busy: an exclusive operation runs on some channel; the group's device controls are disabled.
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }

protected:
    std::shared_ptr<ChannelState> state() const { return _binding.lock(); }
    // Redraws from the state's values (and the busy flag).
    virtual void sync() = 0;
    // An action that runs `op` on the state while it exists; no action (a disabled control) while
    // busy when `busyRule` is set.
    ActionButton::Action stateAction(std::function<void(ChannelState &)> op, bool busyRule = true) const;

private:
    bool _busy = false;
    StateBinding<ChannelState> _binding{this, [this] { sync(); }};
};

} // namespace airdeck
