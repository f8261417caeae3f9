/*
 * Builds the QAV-8 row of the control dialog and keeps it in step with the bound channel state.
 * CtrlSwitch draws a rounded track with a knob at its left or right end depending on its checked
 * state. Because its nextCheckState does nothing, a click only emits clicked(); the row's handler
 * then asks the state to toggle encryption, and sync() later sets the switch from the state's
 * value. The row puts an EQ stepper group on the left (stretch 3) and, on the right (stretch 7),
 * the antenna buttons above the encryption frame. bindAll and setBusyAll pass the call to the EQ
 * group as well as to the row, because that group is a channel view of its own.
 */
#include "views/control/ctrl_model8_row.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "state/channel_state.h"
#include "uikit/common_widgets.h"
#include "uikit/group_widget.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"
#include "views/control/ctrl_rules.h"
#include "views/control/ctrl_stepper_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace airdeck {

// ---- CtrlSwitch ----

CtrlSwitch::CtrlSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    // The size is fixed at the 46x26 size hint, and the painting geometry below is derived from
    // it.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void CtrlSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // For 46x26 the track is inset to 44x20, so its end radius is 10.
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    const qreal r = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? Theme::primary() : KitStyle::levelGrey());
    p.drawRoundedRect(track, r, r);
    // The knob is 24 across, taller than the 20-high track, so it overhangs the track by 2 px
    // above and below. Its x is 21 when checked (right end) and 1 otherwise.
    const qreal knob = height() - 2;
    const qreal x = isChecked() ? width() - knob - 1 : 1;
    p.setBrush(isChecked() ? Theme::onPrimaryContainer() : KitStyle::lightGrey());
    p.drawEllipse(QRectF(x, 1, knob, knob));
}

// ---- CtrlModel8Row ----

CtrlModel8Row::CtrlModel8Row(int dialogHeight, QWidget *parent) : CtrlChannelView(parent)
{
    const AppLocalizations &l10n = AppLocalizations::of();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    // With no state the lambda passes -1, which is below the minimum of 0, so ctrlTwoDigitText
    // shows the unknown text. Each step starts the state's EQ change and does not wait for it.
    _eq =
        new CtrlStepperGroup({l10n.titleEq(), QStringLiteral("ctrlEq"), l10n.accessibleEqUp(), l10n.accessibleEqDown(),
                              [](const ChannelState *n) { return ctrlTwoDigitText(n ? n->eqLevel : -1, 0); },
                              [](ChannelState &n) { launchDetached(n.eqUp(), "eqUp"); },
                              [](ChannelState &n) { launchDetached(n.eqDown(), "eqDown"); }},
                             this);
    row->addWidget(_eq, 3, Qt::AlignTop);

    auto *right = new QVBoxLayout();
    right->setSpacing(6);
    // Antenna: never disabled.
    auto *antenna = new QWidget(this);
    auto *buttons = new QHBoxLayout(antenna);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    // Square antenna buttons scale with the dialog height: for the QAV-8 height of 750, 0.0614 *
    // 750 = 46.05, which rounds to 46 px.
    const int side = qRound(0.0614 * dialogHeight);
    // Each button's action only sets the state's antenna. The highlight follows later, when sync()
    // reads the antenna back.
    auto choose = [this](VokraAntenna a) { return stateAction([a](ChannelState &n) { n.setAntenna(a); }, false); };
    _a = CommonWidgets::buildAntennaButton(antenna, l10n.antennaA(), QSize(side, side), false, choose(VokraAntenna::a));
    _a->setObjectName(QStringLiteral("ctrlAntennaA"));
    // "Diversity" stands for VokraAntenna::phase and is a fixed 140 px wide.
    _diversity = CommonWidgets::buildAntennaButton(antenna, l10n.antennaDiversity(), QSize(140, side), false,
                                                   choose(VokraAntenna::phase));
    _diversity->setObjectName(QStringLiteral("ctrlAntennaDiversity"));
    _b = CommonWidgets::buildAntennaButton(antenna, l10n.antennaB(), QSize(side, side), false, choose(VokraAntenna::b));
    _b->setObjectName(QStringLiteral("ctrlAntennaB"));
    buttons->addWidget(_a);
    buttons->addWidget(_diversity);
    buttons->addWidget(_b);
    buttons->addStretch(1);
    right->addWidget(ctrl_style::group(l10n.titleAntenna(), antenna, this));

    // Encryption: the key, the text and the switch in a frame; never disabled.
    auto *encryption = new CtrlFrame(this);
    encryption->setObjectName(QStringLiteral("ctrlEncryptionFrame"));
    auto *line = new QHBoxLayout(encryption);
    line->setContentsMargins(12, 6, 12, 6);
    line->setSpacing(10);
    // For a height of 750 the key icon is 36 px square.
    const int key = qRound(0.048 * dialogHeight);
    line->addWidget(new SvgImage(icons::encryptionKey(), QSize(key, key), encryption));
    line->addWidget(ctrl_style::label(l10n.labelEncryption(), 16, QFont::Medium, ctrl_style::text(), encryption), 1);
    _switch = new CtrlSwitch(encryption);
    _switch->setObjectName(QStringLiteral("ctrlEncryptionSwitch"));
    _switch->setAccessibleName(l10n.labelEncryption());
    // The switch does not flip on its own. If no state is bound, a click changes nothing and the
    // switch keeps its shown value.
    connect(_switch, &QAbstractButton::clicked, this, [this] {
        if (const auto s = state()) {
            s->toggleEncryption();
        }
    });
    line->addWidget(_switch);
    right->addWidget(encryption);
    row->addLayout(right, 7);
}

void CtrlModel8Row::bindAll(const std::weak_ptr<ChannelState> &state)
{
    // The EQ group is a separate view with its own binding, so it must be bound as well as the
    // row.
    _eq->bind(state);
    bind(state);
}

void CtrlModel8Row::setBusyAll(bool busy)
{
    _eq->setBusy(busy);
    setBusy(busy);
}

void CtrlModel8Row::sync()
{
    const auto s = state();
    // With no state, Diversity is highlighted and A and B are not.
    const VokraAntenna antenna = s ? s->antenna : VokraAntenna::phase;
    _a->setSelected(antenna == VokraAntenna::a);
    _diversity->setSelected(antenna == VokraAntenna::phase);
    _b->setSelected(antenna == VokraAntenna::b);
    // The switch shows off when there is no state.
    const bool on = s && s->isEncryption;
    if (_switch->isChecked() != on) {
        _switch->setChecked(on);
    }
}

} // namespace airdeck
