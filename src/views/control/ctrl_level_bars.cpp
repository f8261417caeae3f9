/*
 * Builds the control dialog's row of level columns for one receiver model and refreshes them from
 * the bound channel state. The constructor lays out the RF, SQ, AF and BA columns, each built by
 * its own _create function, which also stores the widgets that sync later writes to. sync copies
 * levels into the bars only when they differ and lights the phase box of the active antenna. It
 * rebuilds the mute and squelch actions when the busy flag or the mute state changes. The model
 * fixed at construction decides both how many RF bars exist and which levels sync reads, so the
 * two always agree.
 */
#include "views/control/ctrl_level_bars.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "state/channel_state.h"
#include "uikit/battery_level_bar.h"
#include "uikit/common_widgets.h"
#include "uikit/floating_action_button.h"
#include "uikit/icons.h"
#include "uikit/interval_level_bar.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace airdeck {

namespace {
// The RF title width is derived from this value so that the title spans the bars exactly.
constexpr qreal kBarWidth = 28;
constexpr int kRfCells = 6;
constexpr int kAfCells = 6;
constexpr int kSqCells = 5;
constexpr int kTitleSize = 15;
constexpr qreal kBatteryBlockHeight = 19.36;
constexpr qreal kBatteryWidth = 22;
constexpr int kMuteSize = 36;
constexpr int kPhaseShiftAnalog = 35;

QLabel *title(const QString &text, QWidget *parent)
{
    auto *label = ctrl_style::label(text, kTitleSize, QFont::Bold, ctrl_style::text(), parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The microvolt scale beside the RF bars: 1000 at the top cell down to 1 at the bottom one.
class RfScale : public QWidget {
public:
    // The height is rounded up to whole pixels so the four marks share the RF bar's full height.
    RfScale(qreal barHeight, QWidget *parent) : QWidget(parent) { setFixedSize(40, int(std::ceil(barHeight))); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(KitStyle::font(12));
        p.setPen(KitStyle::messageGrey());
        const QStringList marks = {QStringLiteral("1000"), QStringLiteral("100"), QStringLiteral("10"),
                                   QStringLiteral("1")};
        // Each mark gets an equal row and is centred in it vertically; for a 120 px scale the rows
        // are 30 px, with 1000 in the top row and 1 in the bottom row. The 4 px taken off the
        // width keeps the text clear of the bar beside it.
        const qreal rowHeight = height() / qreal(marks.size());
        for (int i = 0; i < marks.size(); ++i) {
            p.drawText(QRectF(0, i * rowHeight, width() - 4, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                       marks.at(i));
        }
    }
};
} // namespace

// ---- CtrlPhaseBox ----

CtrlPhaseBox::CtrlPhaseBox(const QString &text, QWidget *parent) : QWidget(parent), _text(text)
{
    setFixedSize(kSize, kSize);
    setAccessibleName(text);
}

void CtrlPhaseBox::setActive(bool active)
{
    // An unchanged state skips the repaint.
    if (active == _active) {
        return;
    }
    _active = active;
    update();
}

QColor CtrlPhaseBox::fill() const
{
    return _active ? activeColor() : KitStyle::levelGrey();
}

QList<DrawnText> CtrlPhaseBox::drawnTexts() const
{
    // This uses the same text, colour and fill as paintEvent, so the reported contrast matches
    // what is drawn.
    return {{_text, KitStyle::readableOn(fill()), fill()}};
}

void CtrlPhaseBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill());
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setPen(KitStyle::readableOn(fill()));
    p.setFont(KitStyle::font(16, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, _text);
}

// ---- CtrlLevelBars ----

CtrlLevelBars::CtrlLevelBars(VokraModel model, QWidget *parent) : CtrlChannelView(parent), _model(model)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(22);
    // Equal stretches on both sides centre the columns. AlignBottom lines up their bottoms even
    // though the columns differ in height.
    row->addStretch(1);
    row->addWidget(_createRf(model == VokraModel::qav8), 0, Qt::AlignBottom);
    row->addWidget(_createSq(), 0, Qt::AlignBottom);
    row->addWidget(_createAf(), 0, Qt::AlignBottom);
    row->addWidget(_createBa(), 0, Qt::AlignBottom);
    row->addStretch(1);
}

QWidget *CtrlLevelBars::_createRf(bool model8)
{
    const AppLocalizations &l10n = AppLocalizations::of();
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("ctrlRfColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *phase = new QHBoxLayout();
    phase->setSpacing(6);
    // The 40 px scale plus the 4 px bar spacing place the phase boxes over the first RF bar.
    // Models other than QAV-8 shift them a further kPhaseShiftAnalog.
    phase->addSpacing(40 + 4 + (model8 ? 0 : kPhaseShiftAnalog));
    _phaseA = new CtrlPhaseBox(l10n.antennaA(), column);
    _phaseA->setObjectName(QStringLiteral("ctrlPhaseA"));
    _phaseB = new CtrlPhaseBox(l10n.antennaB(), column);
    _phaseB->setObjectName(QStringLiteral("ctrlPhaseB"));
    phase->addWidget(_phaseA);
    phase->addWidget(_phaseB);
    phase->addStretch(1);
    layout->addLayout(phase);

    auto *bars = new QHBoxLayout();
    bars->setSpacing(4);
    // QAV-8 gets one bar, for antenna A; every other model gets A and B, and sync reads levels by
    // this same model test.
    const int count = model8 ? 1 : 2;
    for (int i = 0; i < count; ++i) {
        auto *bar = new IntervalLevelBar(0, kRfCells, kBarWidth, column);
        bar->setObjectName(i == 0 ? QStringLiteral("ctrlRfBarA") : QStringLiteral("ctrlRfBarB"));
        _rf << bar;
    }
    // The scale takes the first bar's height, so the bars are created before it. They are added to
    // the layout after it so the scale sits on their left.
    bars->addWidget(new RfScale(_rf.first()->sizeHint().height(), column));
    for (auto *bar : std::as_const(_rf)) {
        bars->addWidget(bar);
    }
    bars->addStretch(1);
    layout->addLayout(bars);

    auto *titles = new QHBoxLayout();
    titles->setSpacing(4);
    auto *unit = ctrl_style::label(l10n.unitMicroVoltTitle(), 12, QFont::Normal, KitStyle::messageGrey(), column);
    unit->setFixedWidth(40);
    unit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    titles->addWidget(unit);
    auto *rf = title(l10n.labelRf(), column);
    // The title spans the bars and the gaps between them: 28 px for one bar, or 28 * 2 + 4 = 60 px
    // for two.
    rf->setFixedWidth(int(kBarWidth) * count + 4 * (count - 1));
    titles->addWidget(rf);
    titles->addStretch(1);
    layout->addLayout(titles);
    return column;
}

QWidget *CtrlLevelBars::_createSq()
{
    const AppLocalizations &l10n = AppLocalizations::of();
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    _sqUp = ctrl_style::arrowButton(true, l10n.accessibleSquelchUp(), QStringLiteral("ctrlSqUp"), column);
    _sqDown = ctrl_style::arrowButton(false, l10n.accessibleSquelchDown(), QStringLiteral("ctrlSqDown"), column);
    layout->addWidget(_sqUp, 0, Qt::AlignHCenter);
    layout->addWidget(_sqDown, 0, Qt::AlignHCenter);
    // The squelch bar has 5 cells against 6 for RF and AF.
    _sq = new IntervalLevelBar(0, kSqCells, kBarWidth, column);
    _sq->setObjectName(QStringLiteral("ctrlSqBar"));
    layout->addWidget(_sq, 0, Qt::AlignHCenter);
    layout->addWidget(title(l10n.labelSq(), column));
    return column;
}

QWidget *CtrlLevelBars::_createAf()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The button is created without an action; the first sync supplies its mute state and action.
    _mute = CommonWidgets::buildMuteButton(column, false, false, kMuteSize, {});
    _mute->setObjectName(QStringLiteral("ctrlMuteButton"));
    layout->addWidget(_mute, 0, Qt::AlignHCenter);
    _af = new IntervalLevelBar(0, kAfCells, kBarWidth, column);
    _af->setObjectName(QStringLiteral("ctrlAfBar"));
    layout->addWidget(_af, 0, Qt::AlignHCenter);
    layout->addWidget(title(AppLocalizations::of().labelAf(), column));
    return column;
}

QWidget *CtrlLevelBars::_createBa()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SvgImage(icons::microphone(), QSize(18, 44), column), 0, Qt::AlignHCenter);
    // The level starts at 0 until the first sync sets the transmitter's battery level.
    _battery = new BatteryLevelBar(kBatteryBlockHeight, 0, kBatteryWidth, column);
    _battery->setObjectName(QStringLiteral("ctrlBatteryBar"));
    layout->addWidget(_battery, 0, Qt::AlignHCenter);
    layout->addWidget(title(AppLocalizations::of().labelBa(), column));
    return column;
}

void CtrlLevelBars::sync()
{
    const auto s = state();
    // Only differing values are written, so bars whose level is unchanged are not reset.
    auto setBar = [](IntervalLevelBar *bar, int value) {
        if (bar->value() != value) {
            bar->setValue(value);
        }
    };
    if (_model == VokraModel::qav8) {
        // QAV-8 shows only antenna A, capped at 6, the bar's cell count; a level of 8 is shown as
        // 6.
        setBar(_rf.at(0), s ? qMin(s->rfLevelA, 6) : 0);
    } else {
        setBar(_rf.at(0), s ? s->rfLevelA : 0);
        setBar(_rf.at(1), s ? s->rfLevelB : 0);
    }
    // Without a state the phase falls back to VokraAntenna::phase, which lights neither box.
    const VokraAntenna phase = s ? s->antennaPhase : VokraAntenna::phase;
    _phaseA->setActive(phase == VokraAntenna::a);
    _phaseB->setActive(phase == VokraAntenna::b);
    // A negative squelch level shows as an empty bar.
    setBar(_sq, s ? qMax(0, s->sqLevel) : 0);
    setBar(_af, s ? s->afLevel : 0);
    _battery->setLevel(s ? s->batteryLevel : 0);

    const bool muted = s && s->isMute;
    // This check must run before _shownBusy is updated below, because a busy change has to rebuild
    // the mute action too; stateAction gives none while busy. Both optionals start empty, so the
    // first sync always sets the button.
    if (_shownBusy != isBusy() || _shownMute != muted) {
        _shownMute = muted;
        _mute->setState(muted, isBusy(), stateAction([](ChannelState &n) { n.toggleMute(); }));
    }
    // The squelch actions depend only on the busy flag, so they are rebuilt just when it flips.
    if (_shownBusy != isBusy()) {
        _shownBusy = isBusy();
        _sqUp->setAction(stateAction([](ChannelState &n) { launchDetached(n.increaseSQ(), "increaseSQ"); }));
        _sqDown->setAction(stateAction([](ChannelState &n) { launchDetached(n.reduceSQ(), "reduceSQ"); }));
    }
}

} // namespace airdeck
