/*
 * Builds the RF monitor screen: a top bar with the address, frequency, one strength readout per
 * antenna, Run, Stop, Clear, the recording length and Export, then the chart beside a squelch
 * column. Changes of selection or scan rows run _rebind, which binds the monitor and channel state
 * of the selected address; _sync then sets every control from that state, and a busy-address
 * change runs _sync alone. A new channel's init waits in _initPending until the screen is visible.
 * Commands start coroutines detached. The plain functions compute the cursor strengths and the
 * samples written by the export.
 */
#include "views/rfmonitor/rf_monitor_screen.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/rf_monitor_state.h"
#include "state/state_registry.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/floating_action_button.h"
#include "uikit/icons.h"
#include "uikit/interval_level_bar.h"
#include "uikit/kit_style.h"
#include "uikit/snack_bar.h"
#include "uikit/theme.h"
#include "views/rfmonitor/rf_monitor_chart.h"
#include "views/spectrum/spectrum_rules.h"
#include "views/widgets/export_file_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 34;
constexpr int kSqButtonSize = 26;
// The squelch bar has five blocks.
constexpr int kSqBlocks = 5;
constexpr qreal kSqBarWidth = 28;
constexpr int kStrengthLabelWidth = 110;
const QColor kFrameColor(255, 255, 255, 60);

QLabel *makeLabel(const QString &text, qreal size, QWidget *parent, QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text, parent);
    label->setFont(KitStyle::font(size, weight));
    return label;
}

} // namespace

QList<double> freqMonitorCursorStrengths(const RfMonitorState &monitor)
{
    auto at = [&monitor](const QList<QPointF> &series) {
        // A cursor index of -1, or one outside the series, reads as 0.0. For example, index 5 on a
        // 3-point series gives 0.0.
        const int i = monitor.cursorIndex;
        return i >= 0 && i < series.size() ? series[i].y() : 0.0;
    };
    // Two values when dual, else one; _syncStrength shows one readout row per value.
    if (monitor.isDualAntenna) {
        return {at(monitor.spotListA), at(monitor.spotListB)};
    }
    return {at(monitor.spotListA)};
}

QList<RfMonitorRecordingFile::Sample> freqMonitorRecordingSamples(const RfMonitorState &monitor)
{
    QList<RfMonitorRecordingFile::Sample> samples;
    samples.reserve(qsizetype(monitor.recording.size()));
    // Seconds are converted to whole milliseconds: 1000.2345 s becomes 1000235 ms, so a sample
    // with wallMs 1001235 gets time 1.0.
    const qint64 startMs = std::llround(monitor.recordingStartTime * 1000.0);
    for (const RfRecordingSample &r : monitor.recording) {
        RfMonitorRecordingFile::Sample s;
        s.time = double(r.wallMs - startMs) / 1000.0;
        s.a = r.a;
        // A single-antenna recording exports 0 for B, whatever the sample holds.
        s.b = monitor.isDualAntenna ? r.b : 0;
        s.wallMs = r.wallMs;
        samples << s;
    }
    return samples;
}

RfMonitorScreen::RfMonitorScreen(AppContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    const AppLocalizations &t = AppLocalizations::of();
    setObjectName(QStringLiteral("freqMonitorHome"));

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(12, 8, 12, 8);
    page->setSpacing(8);

    // The top bar: address, frequency and strength, Run / Stop, Clear, Export….
    auto *top = new QHBoxLayout();
    top->setSpacing(12);
    _addressLabel = CommonWidgets::buildAddressLabel(QString(), 80, 60, Qt::black, this);
    _addressLabel->setObjectName(QStringLiteral("rfMonitorAddress"));
    top->addWidget(_addressLabel, 0, Qt::AlignVCenter);

    _strengthGroup = new QFrame(this);
    _strengthGroup->setObjectName(QStringLiteral("rfMonitorReadout"));
    // The selector names the frame's object name, so the border is drawn on the frame only and not
    // on its child widgets.
    _strengthGroup->setStyleSheet(
        QStringLiteral("QFrame#rfMonitorReadout { border: 1px solid %1; border-radius: 6px; }")
            .arg(kFrameColor.name(QColor::HexArgb)));
    auto *group = new QHBoxLayout(_strengthGroup);
    group->setContentsMargins(12, 6, 12, 6);
    group->setSpacing(18);
    _frequency = makeLabel(QString(), 22, _strengthGroup, QFont::Medium);
    _frequency->setObjectName(QStringLiteral("rfMonitorFrequency"));
    _frequency->setMinimumWidth(150);
    group->addWidget(_frequency, 0, Qt::AlignVCenter);
    auto *rows = new QVBoxLayout();
    rows->setSpacing(4);
    // Both rows are always built; the four lists are filled in step, so index s means the same
    // antenna in each. _syncStrength hides the second row when it has no value.
    for (int s = 0; s < 2; ++s) {
        auto *row = new QWidget(_strengthGroup);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *name = makeLabel(s == 0 ? t.antennaA() : t.antennaB(), 15, row, QFont::Bold);
        name->setFixedWidth(14);
        auto *uv = CommonWidgets::buildColorBgLabel(
            kStrengthLabelWidth, QString(), QColor::fromRgba(s == 0 ? kFreqMonitorColorA : kFreqMonitorColorB), row);
        uv->setObjectName(s == 0 ? QStringLiteral("rfMonitorStrengthA") : QStringLiteral("rfMonitorStrengthB"));
        auto *dbm = makeLabel(QString(), 16, row);
        dbm->setObjectName(s == 0 ? QStringLiteral("rfMonitorDbmA") : QStringLiteral("rfMonitorDbmB"));
        dbm->setMinimumWidth(80);
        dbm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(name);
        line->addWidget(uv);
        line->addWidget(dbm);
        rows->addWidget(row);
        _strengthNames << name;
        _strengthUv << uv;
        _strengthDbm << dbm;
        _strengthRows << row;
    }
    group->addLayout(rows);
    top->addWidget(_strengthGroup, 0, Qt::AlignVCenter);

    const QSize buttonSize(kButtonWidth, kButtonHeight);
    // These callbacks only build the buttons; _sync later sets each action, or an empty one when
    // its conditions fail.
    _runButton = ButtonFactory::buildFilledButton(this, t.btnRun(), buttonSize, QString(), [this] { _run(); });
    _runButton->setObjectName(QStringLiteral("rfMonitorRun"));
    _stopButton = ButtonFactory::buildFilledButton(this, t.btnStop(), buttonSize, QString(), [this] { _stop(); });
    _stopButton->setObjectName(QStringLiteral("rfMonitorStop"));
    _clearButton = ButtonFactory::buildFilledButton(this, t.btnClear(), buttonSize, QString(), [this] { _clear(); });
    _clearButton->setObjectName(QStringLiteral("rfMonitorClear"));
    _exportButton = ButtonFactory::buildOutlinedButton(this, t.btnExport(), QString(), [this] { _export(); });
    _exportButton->setObjectName(QStringLiteral("rfMonitorExport"));
    top->addWidget(_runButton, 0, Qt::AlignVCenter);
    top->addWidget(_stopButton, 0, Qt::AlignVCenter);
    top->addWidget(_clearButton, 0, Qt::AlignVCenter);
    top->addStretch(1);
    _recordingLength = makeLabel(QString(), 15, this);
    _recordingLength->setObjectName(QStringLiteral("rfMonitorRecordingLength"));
    _recordingLength->setAccessibleName(t.a11yRecordingLength());
    // Replaces the font set by makeLabel with the monospaced family at size 12.
    _recordingLength->setFont(QFont(Theme::monoFontFamily(), 12));
    top->addWidget(_recordingLength, 0, Qt::AlignVCenter);
    top->addWidget(_exportButton, 0, Qt::AlignVCenter);
    page->addLayout(top);

    // The chart beside the squelch column.
    auto *body = new QHBoxLayout();
    body->setSpacing(10);
    _chart = new RfMonitorChart(context, this);
    body->addWidget(_chart, 1);
    _rightColumn = new QVBoxLayout();
    _rightColumn->setSpacing(8);
    // The leading stretch pushes the column's controls to the bottom; _syncAntennaGroup inserts
    // its group at position 1, right after this stretch.
    _rightColumn->addStretch(1);
    _sqUp = ButtonFactory::buildIconFAB(
        kSqButtonSize, icons::arrowUp(), [this] { _increaseSQ(); }, this);
    _sqUp->setObjectName(QStringLiteral("rfMonitorSqUp"));
    _sqUp->setAccessibleName(t.accessibleSqUp());
    _sqDown = ButtonFactory::buildIconFAB(
        kSqButtonSize, icons::arrowDown(), [this] { _reduceSQ(); }, this);
    _sqDown->setObjectName(QStringLiteral("rfMonitorSqDown"));
    _sqDown->setAccessibleName(t.accessibleSqDown());
    _sqBar = new IntervalLevelBar(0, kSqBlocks, kSqBarWidth, this);
    _sqBar->setObjectName(QStringLiteral("rfMonitorSqBar"));
    auto *sqCaption = makeLabel(t.labelSq(), 14, this, QFont::Medium);
    sqCaption->setAlignment(Qt::AlignHCenter);
    _rightColumn->addWidget(_sqUp, 0, Qt::AlignHCenter);
    _rightColumn->addWidget(_sqDown, 0, Qt::AlignHCenter);
    _rightColumn->addWidget(_sqBar, 0, Qt::AlignHCenter);
    _rightColumn->addWidget(sqCaption, 0, Qt::AlignHCenter);
    body->addLayout(_rightColumn);
    page->addLayout(body, 1);

    AppValues &values = _context.values();
    connect(&values.selectedAddress, &ObservableInt::changed, this, [this] { _rebind(); });
    connect(&values.busyAddress, &ObservableInt::changed, this, [this] { _sync(); });
    // Only the new tab index is used.
    connect(&values.analysisTab, &ObservableInt::changed, this,
            [this](int, int current) { _onSubTabChanged(current); });
    // A new scan replaces the channel states.
    connect(&_context.registry().scanRows(), &ObservableScanRows::changed, this, [this] { _rebind(); });
    // Binds to the current selection right away.
    _rebind();
}

RfMonitorScreen::~RfMonitorScreen() = default;

void RfMonitorScreen::_rebind()
{
    _address = _context.values().selectedAddress.value();
    std::shared_ptr<RfMonitorState> monitor;
    std::shared_ptr<ChannelState> channel;
    if (_address >= 1) {
        monitor = _context.registry().rfMonitorHolder(_address)->read();
        // Called on every rebind of a selected address, not only when the monitor object changes.
        monitor->initWithAddress(_address);
        if (const auto holder = _context.registry().channelHolder(_address)) {
            channel = holder->read();
        }
    }
    // Compared before binding, since the binding would report the new channel afterwards.
    const bool newChannel = channel != _channelBinding.lock();
    if (monitor != _monitorBinding.lock()) {
        _monitorBinding.bind(monitor);
    }
    if (newChannel) {
        _channelBinding.bind(channel);
        // An init is only pending when there is a channel. It runs now if the screen is visible,
        // otherwise at the next showEvent.
        _initPending = channel != nullptr;
        if (isVisible()) {
            _initChannel();
        }
    }
    _sync();
}

void RfMonitorScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs on every show, but _initChannel only acts when an init is pending, so each newly bound
    // channel is initialised once.
    _initChannel();
}

void RfMonitorScreen::_initChannel()
{
    if (!_initPending) {
        return;
    }
    // Cleared before launching, so another show or rebind does not start the init a second time.
    _initPending = false;
    if (const auto channel = _channelBinding.lock()) {
        launchDetached(channel->initForSpectrumHome(), "RF monitor: channel init");
    }
}

void RfMonitorScreen::_sync()
{
    const std::shared_ptr<RfMonitorState> monitor = _monitorBinding.lock();
    const std::shared_ptr<ChannelState> channel = _channelBinding.lock();
    const bool busy = _context.values().busyAddress.value() > 0;
    const SpectrumChartState state = monitor ? monitor->chartState : SpectrumChartState::none;
    const bool running = state == SpectrumChartState::running;

    // A selected channel whose link went away shows that it is not live, not a frozen reading.
    const bool live = channel && channel->isLinkLive();
    // Counts as not live only when an address is selected; with no selection, the frequency of the
    // no-channel default is shown instead.
    const bool notLive = _address >= 1 && !live;
    _addressLabel->setText(_address >= 1 ? ReceiverTexts::addressText(_address) : QString());
    const double mhz = channel ? channel->frequency : kFreqMonitorNoChannelMhz;
    const QString frequencyText = notLive ? AppLocalizations::of().labelNotLive()
                                          : ReceiverTexts::mhzText(mhz) + AppLocalizations::of().unitMhz();
    if (_frequency->text() != frequencyText) {
        _frequency->setText(frequencyText);
    }
    // The warning appears when the flag turns true. _linkLossShown remembers the last value, so it
    // is shown once per link-loss end and again only after the flag has cleared.
    if (monitor && monitor->endedByLinkLoss && !_linkLossShown) {
        SnackBar::showWarning(this, AppLocalizations::of().msgRecordingStoppedLinkLost(), kWarningMs);
    }
    _linkLossShown = monitor && monitor->endedByLinkLoss;

    // Set before _syncStrength, which reads it to show or hide the antenna letters.
    _dual = monitor && monitor->isDualAntenna;
    _syncStrength(monitor.get());

    _runButton->setVisible(!running);
    // Run gets an action only with a selection, no busy address, a monitor and a live link.
    _runButton->setAction(_address >= 1 && !busy && monitor && !notLive ? ActionButton::Action([this] { _run(); })
                                                                        : ActionButton::Action());
    _stopButton->setVisible(running);
    // Clear is shown only once a recording has finished.
    _clearButton->setVisible(state == SpectrumChartState::finish);
    const bool recorded = monitor && !monitor->recording.empty();
    _exportButton->setAction(recorded ? ActionButton::Action([this] { _export(); }) : ActionButton::Action());
    const QString length =
        recorded ? AppLocalizations::of().recordingLengthPrefix() + durationText(monitor->recordingSeconds())
                 : QString();
    if (_recordingLength->text() != length) {
        _recordingLength->setText(length);
    }

    const bool sqEnabled = !busy && live;
    _sqUp->setAction(sqEnabled ? ActionButton::Action([this] { _increaseSQ(); }) : ActionButton::Action());
    _sqDown->setAction(sqEnabled ? ActionButton::Action([this] { _reduceSQ(); }) : ActionButton::Action());
    // A negative squelch level is shown as 0.
    const int sqLevel = channel ? std::max(0, channel->sqLevel) : 0;
    if (_sqBar->value() != sqLevel) {
        _sqBar->setValue(sqLevel);
    }
    _syncAntennaGroup(channel);
}

void RfMonitorScreen::_syncStrength(const RfMonitorState *monitor)
{
    // With no monitor, one zero reading is shown and the second row is hidden.
    const QList<double> strengths = monitor ? freqMonitorCursorStrengths(*monitor) : QList<double>{0.0};
    for (int s = 0; s < _strengthRows.size(); ++s) {
        const bool shown = s < strengths.size();
        _strengthRows[s]->setVisible(shown);
        // The antenna letter is shown only when dual, even on the first row.
        _strengthNames[s]->setVisible(_dual);
        if (!shown) {
            continue;
        }
        const QString uv = ReceiverTexts::microvoltText(strengths[s]);
        if (_strengthUv[s]->text() != uv) {
            _strengthUv[s]->setText(uv);
        }
        _strengthDbm[s]->setText(ReceiverTexts::dbmText(strengths[s]));
    }
}

void RfMonitorScreen::_syncAntennaGroup(const std::shared_ptr<ChannelState> &channel)
{
    const bool wanted = channel && channel->isLinkLive() && channel->model == VokraModel::qav8;
    // An existing group is dropped when it is no longer wanted, when it belongs to another address
    // or when it is not live; a fresh one is built below.
    if (_antennaGroup && (!wanted || _antennaGroup->address() != _address || !_antennaGroup->isLive())) {
        _antennaGroup->deleteLater();
        _antennaGroup = nullptr;
    }
    if (wanted && !_antennaGroup) {
        _antennaGroup = CommonWidgets::buildVerticalAntennaGroupForModel8(_address, channel, this);
        _antennaGroup->setObjectName(QStringLiteral("rfMonitorAntennaGroup"));
        // Position 1 puts the group after the stretch and above the squelch buttons.
        _rightColumn->insertWidget(1, _antennaGroup, 0, Qt::AlignHCenter);
    }
}

void RfMonitorScreen::_onSubTabChanged(int current)
{
    const auto monitor = _monitorBinding.lock();
    // Only an attempt to leave this tab while a recording runs is answered; any other change is
    // let through.
    if (current == kTabIndex || !monitor || monitor->chartState != SpectrumChartState::running) {
        return;
    }
    SnackBar::showWarning(this, AppLocalizations::of().msgCannotLeaveWhileAnalysing(), kWarningMs);
    // After the change being notified has reached every listener.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The injected setter, when one is given, takes precedence over writing the shared
            // value.
            if (_setTabIndex) {
                _setTabIndex(kTabIndex);
            } else {
                _context.values().analysisTab.setValue(kTabIndex);
            }
        },
        Qt::QueuedConnection);
}

void RfMonitorScreen::_run()
{
    if (const auto monitor = _monitorBinding.lock()) {
        launchDetached(monitor->runRfMonitor(), "RF monitor");
    }
}

void RfMonitorScreen::_stop()
{
    if (const auto monitor = _monitorBinding.lock()) {
        // Stop and Clear act on the state at once; Run and the squelch steps start coroutines
        // instead.
        monitor->stopSpectrum();
    }
}

void RfMonitorScreen::_clear()
{
    if (const auto monitor = _monitorBinding.lock()) {
        monitor->clearSpectrum();
    }
}

void RfMonitorScreen::_increaseSQ()
{
    if (const auto channel = _channelBinding.lock()) {
        launchDetached(channel->increaseSQ(), "RF monitor: squelch up");
    }
}

void RfMonitorScreen::_reduceSQ()
{
    if (const auto channel = _channelBinding.lock()) {
        launchDetached(channel->reduceSQ(), "RF monitor: squelch down");
    }
}

bool RfMonitorScreen::exportRecording(const QString &path, QString *error) const
{
    const auto monitor = _monitorBinding.lock();
    // error may be null; on an empty recording the message is only written when it is given.
    if (!monitor || monitor->recording.empty()) {
        if (error) {
            *error = AppLocalizations::of().msgNothingToExport();
        }
        return false;
    }
    // Samples are built from the recording as it is at this call.
    return RfMonitorRecordingFile::write(path, freqMonitorRecordingSamples(*monitor), monitor->isDualAntenna, error);
}

namespace {

// The export: the file dialog, then the write of the recording as it is when the user confirms.
QCoro::Task<void> exportRecordingFlow(QPointer<RfMonitorScreen> home, AppContext &context, int address)
{
    const AppLocalizations &t = AppLocalizations::of();
    // The suggested name holds the address and the current local time, with a CSV filter and the
    // csv extension.
    ExportRequest request{t.exportRecordingTitle(),
                          QStringLiteral("rf-monitor-%1-%2.csv")
                              .arg(ReceiverTexts::addressText(address),
                                   QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))),
                          {t.csvFileFilter()},
                          QStringLiteral("csv")};
    const std::optional<ExportAnswer> answer = co_await askExportPath(home.data(), context, request);
    // The screen can be destroyed while the dialog is open; the QPointer then reads null and the
    // flow stops.
    if (!answer || !home) {
        co_return;
    }
    QString error;
    if (home->exportRecording(answer->path, &error)) {
        SnackBar::showMessage(home, QFileInfo(answer->path).fileName() + QLatin1Char(' ') + t.msgSavedSuccessfully(),
                              RfMonitorScreen::kWarningMs);
    } else {
        // The recording stays; the bar says why the file was not written.
        SnackBar::showWarning(home, error, 6000);
    }
}

} // namespace

void RfMonitorScreen::_export()
{
    // The address is taken when the button is pressed and only names the file; the content is
    // whatever recording is bound when the user confirms.
    launchDetached(exportRecordingFlow(this, _context, _address), "export RF recording");
}

} // namespace airdeck
