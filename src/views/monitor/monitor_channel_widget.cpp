/*
 * Builds one monitor card per receiver address. MonitorCardValues::of turns a channel state into
 * display values (texts, bar fractions, lit antenna boxes, mute, AF and battery levels). The card
 * binds to the registry's channel state for its address, and _sync pushes only the values that
 * changed into the child widgets. _syncButtons ties the mute and More buttons to the bound state
 * and gates them on offline, live and busy. A ChannelMonitoringRule, together with the home tab
 * and control-dialog address, decides whether the channel is polled; when it is not, a paused mark
 * covers the level row.
 */
#include "views/monitor/monitor_channel_widget.h"

#include "l10n/app_localizations.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/change_origin.h"
#include "state/channel_monitoring_rule.h"
#include "state/channel_state.h"
#include "state/state_registry.h"
#include "uikit/battery_level_bar.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/icons.h"
#include "uikit/interval_level_bar.h"
#include "uikit/kit_style.h"
#include "uikit/paused_mark.h"
#include "uikit/smooth_level_bar.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"
#include "views/control/channel_control_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace airdeck {

// The A or B box above the RF bars: green while the channel receives on that antenna.
class MonitorPhaseBox : public QWidget, public DrawsText {
public:
    // The object name carries the letter, so the A and B boxes can be told apart.
    MonitorPhaseBox(const QString &text, int size, QWidget *parent) : QWidget(parent), _text(text)
    {
        setObjectName(QStringLiteral("antenna") + text);
        setFixedSize(size, size);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    bool isLit() const { return _lit; }
    QColor fill() const { return _lit ? QColor::fromRgba(0xFF26B00E) : KitStyle::levelGrey(); }
    // Reports the same text and colours that paintEvent draws, so the text contrast follows the
    // lit state.
    QList<DrawnText> drawnTexts() const override { return {{_text, KitStyle::readableOn(fill()), fill()}}; }
    void setLit(bool lit)
    {
        // Repaints only when the lit state actually flips, which lets _sync call it on every
        // update.
        if (lit != _lit) {
            _lit = lit;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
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

private:
    QString _text;
    bool _lit = false;
};

namespace {

constexpr QRgb kCardColor = 0xFF232B2D;
constexpr QRgb kCardBorder = 0xFF34403F;
constexpr int kCardRadius = 8;

// A function-local static shared by every card. It stays empty until setDialogOpener, after which
// _openDialog calls it instead of ChannelControlDialog.
MonitorChannelWidget::DialogOpener &dialogOpener()
{
    static MonitorChannelWidget::DialogOpener opener;
    return opener;
}

int px(qreal v)
{
    // Rounds up to whole pixels, so 4.2 becomes 5.
    return int(std::ceil(v));
}

// RF level in dBµV as a bar fraction: negative (or unknown) levels count as 0.
double rfFraction(double dBuV)
{
    // 30 dBµV gives 0.5, while -5 dBµV or a non-finite reading gives 0. No upper clamp is applied
    // here.
    return std::isfinite(dBuV) ? std::max(0.0, dBuV) / 60.0 : 0.0;
}

QString twoDigits(int n)
{
    // 7 becomes "07"; values with more digits are left unchanged.
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

QLabel *label(QWidget *parent, const char *name, const QFont &font, QColor color = Qt::white)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(font);
    QPalette pal = l->palette();
    // The text colour is set through the palette's WindowText role.
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// A level group: its top control, its bars at the bottom of the column and its title.
QWidget *levelGroup(QWidget *parent, const char *name, QWidget *top, QWidget *bars, const QString &title)
{
    auto *group = new QWidget(parent);
    group->setObjectName(QLatin1String(name));
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(MonitorChannelWidget::kGap));
    top->setParent(group);
    bars->setParent(group);
    column->addWidget(top, 0, Qt::AlignHCenter);
    // The stretch between the top control and the bars pushes the bars to the bottom of the
    // column, just above the title.
    column->addStretch(1);
    column->addWidget(bars, 0, Qt::AlignHCenter | Qt::AlignBottom);
    auto *caption = label(group, "title", KitStyle::monoFont(18, QFont::Bold), Theme::onSurface());
    caption->setText(title);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    return group;
}

} // namespace

MonitorCardValues MonitorCardValues::of(int address, const ChannelState *s)
{
    const AppLocalizations &texts = AppLocalizations::of();
    MonitorCardValues v;
    v.address = ReceiverTexts::addressText(address);
    // A missing state and a state whose link is not live are treated the same way.
    if (!s || !s->isLinkLive()) {
        // No channel state, or its link went away: nothing on the card is a reading, and
        // nothing can be sent until a scan finds the channel again.
        v.offline = true;
        v.frequency = texts.labelNotLive();
        v.groupAndChannel = texts.labelNoGroupAndChannel();
        v.name = s ? s->name : QString();
        // Even offline, an existing state's model still decides between one bar and two. With no
        // state, one bar is used.
        v.twoBars = s && s->model != VokraModel::qav8;
        v.squelch = 6.0 / 60.0;
        return v;
    }
    v.live = true;
    v.frequency = ReceiverTexts::mhzText(s->frequency) + texts.unitMhz();
    if (s->isUserDefinedFrequency) {
        v.groupAndChannel = texts.labelNoGroupAndChannel();
    } else {
        v.groupAndChannel =
            texts.labelGroupShort() + twoDigits(s->group) + texts.labelChannelShort() + twoDigits(s->channel);
    }
    v.offline = s->isOffline;
    v.name = s->name;
    v.twoBars = s->model != VokraModel::qav8;
    // A single-bar model shows the stronger antenna: with A at 20 and B at 35 dBµV, the bar shows
    // 35/60.
    if (v.twoBars) {
        v.rfA = rfFraction(s->dBuVA);
        v.rfB = rfFraction(s->dBuVB);
    } else {
        v.rfA = std::max(rfFraction(s->dBuVA), rfFraction(s->dBuVB));
    }
    // The squelch uses the same 60 dBµV scale as the RF fraction, so the marker lines up with the
    // bars.
    v.squelch = s->dBuVSQ() / 60.0;
    // An offline channel lights neither antenna box, whatever phase it reports.
    v.antennaA = !s->isOffline && s->antennaPhase == VokraAntenna::a;
    v.antennaB = !s->isOffline && s->antennaPhase == VokraAntenna::b;
    v.muted = s->isMute;
    v.afLevel = s->afLevel;
    v.batteryLevel = s->batteryLevel;
    return v;
}

void MonitorChannelWidget::setDialogOpener(DialogOpener opener)
{
    // Replaces the opener for all cards at once, since the storage is shared.
    dialogOpener() = std::move(opener);
}

MonitorChannelWidget::MonitorChannelWidget(AppContext &context, int address, QWidget *parent)
    : QWidget(parent), _context(context), _address(address)
{
    setObjectName(QStringLiteral("monitorCard") + ReceiverTexts::addressText(address));
    setFixedSize(px(kWidth), px(kHeight));
    setAttribute(Qt::WA_TranslucentBackground);
    KitStyle::setFill(this, QColor::fromRgba(kCardColor));
    setAccessibleName(AppLocalizations::of().titleChannel() + QLatin1Char(' ') + ReceiverTexts::addressText(address));
    _createWidgets();

    // A busy-address change only regates the buttons; it does not rebuild the values.
    connect(&_context.values().busyAddress, &ObservableInt::changed, this, [this] { _syncButtons(); });
    _monitoring = new ChannelMonitoringRule(_context.values(), _context.registry(), kMonitorTab,
                                            ChannelState::kMonitorChannelWidget, this);
    // Polled or not: the tab shown and the control dialog open decide.
    connect(&_context.values().homeTab, &ObservableInt::changed, this, [this] { _syncPaused(); });
    connect(&_context.values().ctrlDialogAddress, &ObservableInt::changed, this, [this] { _syncPaused(); });
    // refreshState binds the state and draws the values before the monitoring rule gets its
    // address, and the paused mark is synced last.
    refreshState();
    _monitoring->setAddress(_address);
    _syncPaused();
}

MonitorChannelWidget::~MonitorChannelWidget() = default;

void MonitorChannelWidget::_createWidgets()
{
    const AppLocalizations &texts = AppLocalizations::of();
    // Pixel sizes are rounded up once here and reused for the boxes, the mute button and the
    // layout gaps.
    const int bar = px(kBarWidth);
    const int gap = px(kGap);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *body = new QWidget(this);
    auto *inner = new QVBoxLayout(body);
    inner->setContentsMargins(gap + 2, gap, gap + 2, gap);
    inner->setSpacing(px(kUnit));

    // Top row: address and name.
    auto *top = new QHBoxLayout();
    top->setSpacing(gap + 2);
    _addressLabel = label(body, "address", KitStyle::font(20, QFont::Bold));
    _name = label(body, "name", KitStyle::font(20));
    _name->setFixedHeight(28);
    _addressLabel->setFixedHeight(28);
    top->addWidget(_addressLabel);
    top->addWidget(_name, 1);
    inner->addLayout(top);

    // Information block.
    _frequency = label(body, "frequency", KitStyle::font(17, QFont::Medium), Theme::primary());
    _groupAndChannel = label(body, "groupAndChannel", KitStyle::font(15), Theme::secondary());
    _frequency->setFixedHeight(22);
    _groupAndChannel->setFixedHeight(20);
    inner->addWidget(_frequency);
    inner->addWidget(_groupAndChannel);
    inner->addSpacing(gap);

    // Level row: RF, divider, AF, battery.
    _levels = new QWidget(body);
    _levels->setObjectName(QStringLiteral("levels"));
    auto *levels = new QHBoxLayout(_levels);
    levels->setContentsMargins(0, 0, 0, 0);
    levels->setSpacing(gap);

    auto *rfTop = new QWidget(body);
    auto *boxes = new QHBoxLayout(rfTop);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(gap);
    _boxA = new MonitorPhaseBox(texts.antennaA(), bar, rfTop);
    _boxB = new MonitorPhaseBox(texts.antennaB(), bar, rfTop);
    boxes->addWidget(_boxA);
    boxes->addWidget(_boxB);
    auto *rfBars = new QWidget(body);
    auto *barRow = new QHBoxLayout(rfBars);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(gap);
    _rfA = new SmoothLevelBar(kBarWidth, 4.1 * kBarWidth, 0, 0.1, rfBars);
    _rfA->setObjectName(QStringLiteral("rfBarA"));
    _rfB = new SmoothLevelBar(kBarWidth, 4.1 * kBarWidth, 0, 0.1, rfBars);
    _rfB->setObjectName(QStringLiteral("rfBarB"));
    // B starts hidden; _sync shows it when the model has two bars.
    _rfB->hide();
    // Opaque on the card: a moving level repaints the bar alone, not the card behind it.
    _rfA->setBackdrop(QColor::fromRgba(kCardColor));
    _rfB->setBackdrop(QColor::fromRgba(kCardColor));
    barRow->addWidget(_rfA);
    barRow->addWidget(_rfB);
    levels->addWidget(levelGroup(body, "rfGroup", rfTop, rfBars, texts.labelRf()));

    auto *divider = new QWidget(body);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, QColor::fromRgba(kCardBorder));
    divider->setPalette(dividerPalette);
    levels->addWidget(divider);

    _mute = CommonWidgets::buildMuteButton(body, false, false, bar, {});
    _mute->setObjectName(QStringLiteral("mute"));
    _af = new IntervalLevelBar(0, 6, kBarWidth, body);
    _af->setObjectName(QStringLiteral("afBar"));
    _af->setBackdrop(QColor::fromRgba(kCardColor));
    levels->addWidget(levelGroup(body, "afGroup", _mute, _af, texts.labelAf()));

    auto *microphone = new SvgImage(icons::microphone(), QSize(bar, bar), body);
    microphone->setObjectName(QStringLiteral("microphone"));
    const qreal cellWidth = 0.7 * kBarWidth;
    _battery = new BatteryLevelBar(0.95 * cellWidth, 0, cellWidth, body);
    _battery->setObjectName(QStringLiteral("battery"));
    levels->addWidget(levelGroup(body, "baGroup", microphone, _battery, texts.labelBa()));
    inner->addWidget(_levels, 1);
    // Over the level row while the channel is not polled: the last values dim.
    _paused = new PausedMark(texts.labelPaused(), QColor::fromRgba(kCardColor), _levels);
    _paused->setFontSize(16);
    _paused->hide();
    _levels->installEventFilter(this);

    column->addWidget(body, 1);
    _more = ButtonFactory::buildFilledButton(this, texts.btnMore(), QSize(px(kWidth), 33), QString(), {});
    _more->setObjectName(QStringLiteral("more"));
    column->addWidget(_more);
}

void MonitorChannelWidget::refreshState()
{
    std::shared_ptr<ChannelState> state;
    // With no holder the state stays null, and binding it clears the card to the offline values.
    if (const auto holder = _context.registry().channelHolder(_address)) {
        state = holder->read();
    }
    // Rebinds when the state object changes, or when nothing has been shown yet, even if the
    // pointer is unchanged.
    if (state != _binding.lock() || !_valuesShown) {
        // A new state (a rescan) may show the same values as the old one: the buttons still
        // have to be tied to it.
        _buttonsStale = true;
        if (state) {
            // The frequency, group and channel that discovery read (once per state; the
            // scanner's rows do the same).
            state->initForScanList();
        }
        _binding.bind(state); // syncs
    }
    if (_monitoring) {
        _monitoring->apply();
    }
    _syncPaused();
}

bool MonitorChannelWidget::isPaused() const
{
    return _paused && !_paused->isHidden();
}

void MonitorChannelWidget::_syncPaused()
{
    if (!_paused || !_monitoring) {
        return;
    }
    // Polling needs a bound state, an online channel and the rule's consent. Anything else shows
    // the paused mark.
    const bool polled = _binding.isBound() && !_values.offline && _monitoring->wantsMonitoring();
    // Nothing is done when the mark's visibility already matches.
    if (polled == !isPaused()) {
        return;
    }
    _paused->setVisible(!polled);
    if (!polled) {
        // Raised so the mark stays above the bars that repaint beneath it.
        _paused->raise();
    }
}

bool MonitorChannelWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _levels && event->type() == QEvent::Resize) {
        // Keeps the paused mark covering the whole level row after each resize.
        _paused->setGeometry(_levels->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void MonitorChannelWidget::_sync()
{
    const auto state = _binding.lock();
    // The new values are compared with the last shown ones, and only the changed widgets are
    // touched. The first sync writes everything.
    const MonitorCardValues next = MonitorCardValues::of(_address, state.get());
    const bool first = !_valuesShown;
    const MonitorCardValues &was = _values;
    if (first || next.address != was.address) {
        _addressLabel->setText(next.address);
    }
    if (first || next.offline != was.offline) {
        QPalette pal = _addressLabel->palette();
        pal.setColor(QPalette::WindowText, next.offline ? KitStyle::readableRed() : QColor(Qt::white));
        _addressLabel->setPalette(pal);
    }
    if (first || next.name != was.name) {
        _name->setText(next.name);
    }
    if (first || next.frequency != was.frequency) {
        _frequency->setText(next.frequency);
    }
    if (first || next.groupAndChannel != was.groupAndChannel) {
        _groupAndChannel->setText(next.groupAndChannel);
    }
    if (first || next.twoBars != was.twoBars) {
        _rfB->setVisible(next.twoBars);
    }
    if (first || next.rfA != was.rfA) {
        _rfA->setValue(next.rfA);
    }
    if (first || next.rfB != was.rfB) {
        _rfB->setValue(next.rfB);
    }
    if (first || next.squelch != was.squelch) {
        _rfA->setMarker(next.squelch);
        _rfB->setMarker(next.squelch);
    }
    // setLit and setLevel are called every time; setLit itself skips a repaint when nothing
    // changed.
    _boxA->setLit(next.antennaA);
    _boxB->setLit(next.antennaB);
    if (first || next.afLevel != was.afLevel) {
        _af->setValue(next.afLevel);
    }
    _battery->setLevel(next.batteryLevel);
    // This is computed before _values is overwritten, because was refers to _values itself.
    const bool buttonsChanged =
        first || _buttonsStale || next.muted != was.muted || next.offline != was.offline || next.live != was.live;
    _values = next;
    _valuesShown = true;
    if (buttonsChanged) {
        _syncButtons();
    }
    _syncPaused();
}

void MonitorChannelWidget::_syncButtons()
{
    _buttonsStale = false;
    const auto state = _binding.lock();
    // Any address above 0 marks a busy operation, which blocks this card's buttons too.
    const bool busy = _context.values().busyAddress.value() > 0;
    const bool blocked = _values.offline || !_values.live || busy;
    if (state) {
        // The click handler holds only a weak pointer, so a replaced state is not kept alive, and
        // a click after it is gone does nothing. The toggle runs with a ChangeOrigin named
        // "monitor" in scope.
        std::weak_ptr<ChannelState> weak = state;
        _mute->setState(_values.muted, blocked, [weak] {
            if (const auto s = weak.lock()) {
                ChangeOrigin by(QStringLiteral("monitor"));
                s->toggleMute();
            }
        });
    } else {
        _mute->setState(false, blocked, {});
    }
    const bool moreEnabled = state && !blocked;
    // The More action is reset only when its enabled state flips.
    if (moreEnabled != _more->hasAction()) {
        _more->setAction(moreEnabled ? ActionButton::Action([this] { _openDialog(); }) : ActionButton::Action());
    }
}

void MonitorChannelWidget::_openDialog()
{
    // Nothing opens if the wireless system has no channel for this address.
    if (!_context.wireless().getChannel(_address)) {
        return;
    }
    // Modal: the card may be gone when it returns, so nothing follows.
    if (const DialogOpener &open = dialogOpener()) {
        open(window(), _address);
    } else {
        ChannelControlDialog::show(window(), _context, _address);
    }
}

void MonitorChannelWidget::setPointerHidden(bool hidden)
{
    for (QWidget *button : {static_cast<QWidget *>(_mute), static_cast<QWidget *>(_more)}) {
        // A hidden pointer uses BlankCursor over both buttons; otherwise they show the pointing
        // hand.
        button->setCursor(hidden ? Qt::BlankCursor : Qt::PointingHandCursor);
    }
}

void MonitorChannelWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the 1 px antialiased border on pixel centres inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    p.fillPath(shape, QColor::fromRgba(kCardColor));
    p.setPen(QPen(QColor::fromRgba(kCardBorder), 1));
    p.drawPath(shape);
}

} // namespace airdeck
