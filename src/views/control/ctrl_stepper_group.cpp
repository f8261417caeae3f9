/*
 * Implements a titled group showing one value label with up and down arrow buttons, configured
 * entirely by its Setup: the title, the object-name prefix, the accessible names, the text
 * function and the step actions. sync() reformats the value from the bound state, passing null
 * when none is bound. When the busy flag changes it rewraps both step actions through stateAction
 * and hands them to the buttons.
 */
#include "views/control/ctrl_stepper_group.h"

#include "state/channel_state.h"
#include "uikit/floating_action_button.h"
#include "uikit/group_widget.h"
#include "uikit/kit_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace airdeck {

CtrlStepperGroup::CtrlStepperGroup(Setup setup, QWidget *parent) : CtrlChannelView(parent), _setup(std::move(setup))
{
    auto *content = new QWidget(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _value = new QLabel(content);
    // Object names are built from the prefix; "ctrlEq" gives "ctrlEqValue", "ctrlEqUp" and
    // "ctrlEqDown".
    _value->setObjectName(_setup.objectPrefix + QStringLiteral("Value"));
    _value->setFont(KitStyle::monoFont(30, QFont::Bold));
    _value->setAlignment(Qt::AlignCenter);
    QPalette pal = _value->palette();
    pal.setColor(QPalette::WindowText, ctrl_style::text());
    _value->setPalette(pal);
    _value->setAccessibleName(_setup.title);
    row->addWidget(_value, 1);
    auto *buttons = new QVBoxLayout();
    buttons->setSpacing(4);
    _up = ctrl_style::arrowButton(true, _setup.upName, _setup.objectPrefix + QStringLiteral("Up"), content);
    _down = ctrl_style::arrowButton(false, _setup.downName, _setup.objectPrefix + QStringLiteral("Down"), content);
    buttons->addWidget(_up);
    buttons->addWidget(_down);
    row->addLayout(buttons);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ctrl_style::group(_setup.title, content, this));
}

QString CtrlStepperGroup::valueText() const
{
    return _value->text();
}

void CtrlStepperGroup::sync()
{
    const auto s = state();
    // The pointer is null when no state is bound, so each Setup text function must handle null.
    const QString text = _setup.text(s.get());
    // The label is only touched when the formatted text actually changes.
    if (text != _value->text()) {
        _value->setText(text);
    }
    // _shownBusy starts empty, so the first sync always installs the actions.
    if (_shownBusy != isBusy()) {
        _shownBusy = isBusy();
        _up->setAction(stateAction(_setup.up));
        _down->setAction(stateAction(_setup.down));
    }
}

} // namespace airdeck
