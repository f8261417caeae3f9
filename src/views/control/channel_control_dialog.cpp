#include "views/control/channel_control_dialog.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "platform/log.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/state_registry.h"
#include "state/tv_reference.h"
#include "uikit/circular_button.h"
#include "uikit/dialog_fit.h"
#include "uikit/kit_style.h"
#include "views/control/ctrl_common.h"
#include "views/control/ctrl_frequency_group.h"
#include "views/control/ctrl_info_frames.h"
#include "views/control/ctrl_level_bars.h"
#include "views/control/ctrl_model8_row.h"
#include "views/control/ctrl_name_group.h"
#include "views/control/ctrl_qav_group.h"
#include "views/control/ctrl_rules.h"
#include "views/control/ctrl_stepper_group.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace airdeck {

namespace {
constexpr qreal kRadius = 16.0;
constexpr int kColumnGap = 14;
constexpr int kAddressHeight = 44;
// The room between a scroll bar and the dialog's rounded edge.
constexpr int kScrollInset = 6;

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.control_dialog"));
    return l;
}

QString groupText(const ChannelState *n)
{
    return ctrlTwoDigitText(n ? n->group : 0, 1, n && n->isUserDefinedFrequency);
}

QString channelText(const ChannelState *n)
{
    return ctrlTwoDigitText(n ? n->channel : 0, 1, n && n->isUserDefinedFrequency);
}
} // namespace

ChannelControlDialog::ChannelControlDialog(AppContext &context, int address, VokraModel model, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _address(address), _model(model), _context(context),
      _busyAddress(context.values().busyAddress), _tvReference(context.tvReference())
{
    const AppLocalizations &l10n = AppLocalizations::of();
    setObjectName(QStringLiteral("channelControlDialog"));
    setWindowTitle(l10n.appTitle());
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    KitStyle::setFill(this, ctrl_style::dialogBackground());
    if (const auto holder = _context.registry().channelHolder(address)) {
        _state = holder->read();
    }
    _height = ctrlDialogHeight(model);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The title area with the close button: dragging it moves the dialog (it has no frame).
    _titleArea = new QWidget(this);
    _titleArea->setObjectName(QStringLiteral("ctrlTitleArea"));
    _titleArea->setFixedHeight(kTitleAreaHeight);
    auto *top = new QHBoxLayout(_titleArea);
    top->setContentsMargins(16, 8, 16, 0);
    // Shown only once the channel's link is lost.
    _notLive = ctrl_style::label(l10n.msgNotLiveScanAgain(), 12, QFont::Medium, KitStyle::readableRed(), _titleArea);
    _notLive->setObjectName(QStringLiteral("ctrlNotLive"));
    _notLive->setWordWrap(true);
    _notLive->setAccessibleName(l10n.labelNotLive());
    _notLive->hide();
    top->addWidget(_notLive, 1);
    top->addStretch(0);
    _close = new CircularButton([this] { close(); }, _titleArea);
    _close->setObjectName(QStringLiteral("ctrlCloseButton"));
    top->addWidget(_close);
    outer->addWidget(_titleArea);
    WindowMover::install(_titleArea);

    // The controls, in a scroll area that scrolls only where the screen is too small for them.
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("ctrlScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(false);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _body = new QWidget();
    _body->setObjectName(QStringLiteral("ctrlBody"));
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(16, 4, 16, 14);
    column->setSpacing(4);

    // Top section: address, group and channel on the left; name, TV and firmware, frequency on the
    // right (3 : 7).
    auto *section = new QHBoxLayout();
    section->setSpacing(kColumnGap);
    auto *left = new QVBoxLayout();
    left->setSpacing(2);
    const int leftWidth = (kCtrlDialogWidth - 32 - kColumnGap) * 3 / 10;
    _addressView = new CtrlAddressView(address, leftWidth, kAddressHeight, this);
    left->addWidget(_addressView);
    left->addSpacing(6);
    _group = new CtrlStepperGroup({l10n.titleGroup(), QStringLiteral("ctrlGroup"), l10n.accessibleGroupUp(),
                                   l10n.accessibleGroupDown(), groupText,
                                   [](ChannelState &n) { launchDetached(n.groupUp(), "groupUp"); },
                                   [](ChannelState &n) { launchDetached(n.groupDown(), "groupDown"); }},
                                  this);
    left->addWidget(_group);
    _channel = new CtrlStepperGroup({l10n.titleChannel(), QStringLiteral("ctrlChannel"), l10n.accessibleChannelUp(),
                                     l10n.accessibleChannelDown(), channelText,
                                     [](ChannelState &n) { launchDetached(n.channelUp(), "channelUp"); },
                                     [](ChannelState &n) { launchDetached(n.channelDown(), "channelDown"); }},
                                    this);
    left->addWidget(_channel);
    left->addStretch(1);
    section->addLayout(left, 3);

    auto *right = new QVBoxLayout();
    right->setSpacing(2);
    _name = new CtrlNameGroup(this);
    right->addWidget(_name);
    auto *frames = new QHBoxLayout();
    frames->setContentsMargins(1, 4, 1, 4);
    frames->setSpacing(8);
    _tv = new CtrlTvFrame(_tvReference, this);
    _firmware = new CtrlFirmwareFrame(this);
    frames->addWidget(_tv, 1);
    frames->addWidget(_firmware, 1);
    right->addLayout(frames);
    _frequency = new CtrlFrequencyGroup(this);
    right->addWidget(_frequency);
    right->addStretch(1);
    section->addLayout(right, 7);
    column->addLayout(section);

    _qav = new CtrlQavGroup(_busyAddress, _height, this);
    column->addWidget(_qav);
    if (model == VokraModel::qav8) {
        _model8 = new CtrlModel8Row(_height, this);
        column->addWidget(_model8);
    }
    column->addStretch(1);
    _bars = new CtrlLevelBars(model, this);
    column->addWidget(_bars);
    _scroll->setWidget(_body);
    // The dialog paints its rounded background behind the scroll area (setWidget turned the
    // body's own filling on).
    _body->setAutoFillBackground(false);
    outer->addWidget(_scroll, 1);

    // Bind every group; each redraws from its own values from now on.
    for (CtrlChannelView *view : std::initializer_list<CtrlChannelView *>{_addressView, _group, _channel, _name,
                                                                          _firmware, _frequency, _qav, _bars}) {
        view->bind(_state);
    }
    if (_model8) {
        _model8->bindAll(_state);
    }

    _tvFrequencyTimer.setSingleShot(true);
    _tvFrequencyTimer.setInterval(kTvFrequencyDelayMs);
    connect(&_tvFrequencyTimer, &QTimer::timeout, this, [this] {
        if (const auto s = _state.lock()) {
            _passFrequencyToTv(s->frequency);
        }
    });
    // Every later change of the frequency goes to the TV reference too.
    connect(_frequency, &CtrlFrequencyGroup::frequencyChanged, this, [this](double mhz) {
        if (!_tvFrequencyTimer.isActive() && _rebuildCount > 0) {
            _passFrequencyToTv(mhz);
        }
    });

    // The triggers of a whole build.
    connect(&_busyAddress, &ObservableInt::changed, this, [this] { _rebuild(); });
    connect(&_tvReference, &TvReference::changed, this, [this] { _onTvChanged(); });
    // A lost link: the state goes offline (and is disposed when the scan result is cleared).
    connect(&_context.wireless().linkEvents(), &VokraLinkEvents::linkLost, this, [this] { _syncLive(); });
    if (const auto s = _state.lock()) {
        _liveConnection = connect(s.get(), &ChannelState::changed, this, [this] { _syncLive(); });
    }
    if (const auto s = _state.lock(); s && model == VokraModel::qav8) {
        _stateConnection = connect(s.get(), &ChannelState::changed, this, [this] { _onStateChanged(); });
        _shownEqAndEncryption = std::pair{s->eqLevel, s->isEncryption};
    }
    _shownCountryLabels = _tvReference.countryLabels();
    _shownCountryIndex = _tvReference.countryIndex();

    _rebuild();
}

ChannelControlDialog::~ChannelControlDialog()
{
    _tvFrequencyTimer.stop();
    disconnect(_stateConnection);
    disconnect(_liveConnection);
}

void ChannelControlDialog::show(QWidget *parent, AppContext &context, int address)
{
    const std::shared_ptr<VokraChannel> channel = context.wireless().getChannel(address);
    if (!channel) {
        log().w(QStringLiteral("no channel at address ") + QString::number(address) + QStringLiteral(", no dialog"));
        return;
    }
    context.values().ctrlDialogAddress.setValue(address);
    // On the heap: the window it opens over may go away while the dialog runs its own loop.
    QPointer<ChannelControlDialog> dialog =
        new ChannelControlDialog(context, address, channel->model, parent ? parent->window() : nullptr);
    dialog->exec();
    delete dialog.data();
    context.values().ctrlDialogAddress.setValue(0);
}

void ChannelControlDialog::close()
{
    _stopMonitoring();
    _closing = true;
    done(QDialog::Accepted);
}

void ChannelControlDialog::_rebuild()
{
    ++_rebuildCount;
    _determineDialogSize();
    if (const auto s = _state.lock()) {
        launchDetached(s->startMonitoring(ChannelState::kControlDialog), "startMonitoring");
        _tvFrequencyTimer.start();
    }
    launchDetached(_tvReference.refreshCountrySetting(), "refreshCountrySetting");

    _syncLive();
    _applyBusy();
    _tv->sync();
}

void ChannelControlDialog::_applyBusy()
{
    // Not live counts as busy: nothing the groups would send could reach the receiver.
    const bool busy = _busyAddress.value() > 0 || !_live;
    for (CtrlChannelView *view :
         std::initializer_list<CtrlChannelView *>{_group, _channel, _name, _frequency, _qav, _bars}) {
        view->setBusy(busy);
    }
    if (_model8) {
        _model8->setBusyAll(busy);
        // The antenna and encryption stay usable while another channel is busy, not without a link.
        _model8->setEnabled(_live);
    }
}

void ChannelControlDialog::_syncLive()
{
    const auto s = _state.lock();
    const bool live = s && s->isLinkLive();
    if (live == _live) {
        return;
    }
    _live = live;
    _notLive->setVisible(!live);
    if (!live) {
        log().w(QStringLiteral("channel %1: the link is lost, controls disabled").arg(_address));
    }
    _applyBusy();
}

void ChannelControlDialog::_determineDialogSize()
{
    _height = ctrlDialogHeight(_model);
    _body->setFixedSize(kCtrlDialogWidth, _height - kTitleAreaHeight);
    // On a screen too small for it (a small or scaled screen) the controls scroll below the title
    // area.
    QWidget *onScreen = isVisible() || !parentWidget() ? static_cast<QWidget *>(this) : parentWidget();
    const FittedSize fitted = FittedSize::fit(QSize(kCtrlDialogWidth, _height), FittedSize::availableSizeFor(onScreen));
    _scroll->setVerticalScrollBarPolicy(fitted.scrollsVertically ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(fitted.scrollsHorizontally ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // A scroll bar keeps clear of the rounded corners.
    const bool scrolls = fitted.scrollsVertically || fitted.scrollsHorizontally;
    const int inset = scrolls ? kScrollInset : 0;
    layout()->setContentsMargins(0, 0, inset, inset);
    setFixedSize(fitted.size.width() + (fitted.scrollsHorizontally ? 0 : inset), fitted.size.height());
}

QSize ChannelControlDialog::contentSize() const
{
    return QSize(kCtrlDialogWidth, _height);
}

void ChannelControlDialog::showEvent(QShowEvent *event)
{
    // Fitted again to the screen it is shown on.
    _determineDialogSize();
    QDialog::showEvent(event);
}

void ChannelControlDialog::_stopMonitoring()
{
    if (const auto s = _state.lock()) {
        s->stopMonitoring(ChannelState::kControlDialog);
    }
}

void ChannelControlDialog::_onTvChanged()
{
    if (_tvReference.countryLabels() != _shownCountryLabels || _tvReference.countryIndex() != _shownCountryIndex) {
        _shownCountryLabels = _tvReference.countryLabels();
        _shownCountryIndex = _tvReference.countryIndex();
        _rebuild();
    }
}

void ChannelControlDialog::_onStateChanged()
{
    const auto s = _state.lock();
    if (!s) {
        return;
    }
    const std::pair<int, bool> now{s->eqLevel, s->isEncryption};
    if (_shownEqAndEncryption != now) {
        _shownEqAndEncryption = now;
        _rebuild();
    }
}

void ChannelControlDialog::_passFrequencyToTv(double mhz)
{
    _tvReference.setFrequency(mhz);
}

void ChannelControlDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    p.setBrush(ctrl_style::dialogBackground());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void ChannelControlDialog::keyPressEvent(QKeyEvent *event)
{
    // Only the close button closes the dialog: Escape does nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ChannelControlDialog::closeEvent(QCloseEvent *event)
{
    // A close from the window system (the dialog has no frame, but a shortcut may ask) is
    // refused; the program closing its windows still closes it, and ends its monitoring.
    if (event->spontaneous() && !_closing) {
        event->ignore();
        return;
    }
    _stopMonitoring();
    QDialog::closeEvent(event);
}

} // namespace airdeck
