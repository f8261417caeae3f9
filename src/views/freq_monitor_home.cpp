/*
 * Builds the RF monitor page. A top bar holds the channel address, the frequency, per-antenna
 * strength readouts, Run/Stop/Clear, the recording length and Export; below it sits a chart beside
 * a squelch column. The page follows the selected address in the app context. _rebind looks up
 * that address's monitor and channel notifiers and holds them through bindings, and _sync redraws
 * every control from them. Changes to the selected address, the busy address, the channel list or
 * the sub-tab drive these calls. Channel initialization waits until the page is visible. Export
 * asks for a path and writes the recording as it stands when the user confirms.
 */
#include "views/freq_monitor_home.h"

#include "l10n/app_localizations.h"
#include "my_uikits/vokra_button_factory.h"
#include "my_uikits/vokra_common_ui.h"
#include "my_uikits/xo_floating_action_button.h"
#include "my_uikits/xo_icons.h"
#include "my_uikits/xo_kit_style.h"
#include "my_uikits/xo_snack_bar.h"
#include "my_uikits/xo_theme.h"
#include "my_uikits/xo_vertical_interval_progress_bar.h"
#include "providers/app_context.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/global_provider.h"
#include "providers/vokra_providers.h"
#include "utils/async_task.h"
#include "utils/vokra_helper.h"
#include "views/export_file_dialog.h"
#include "views/freq_monitor_chart.h"
#include "views/freq_spectrum_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 34;
constexpr int kSqButtonSize = 26;
constexpr int kSqBlocks = 5;
constexpr qreal kSqBarWidth = 28;
constexpr int kStrengthLabelWidth = 110;
// White at alpha 60, used for the border of the readout frame.
const QColor kFrameColor(255, 255, 255, 60);

QLabel *makeLabel(const QString &text, qreal size, QWidget *parent, QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text, parent);
    label->setFont(XoKitStyle::font(size, weight));
    return label;
}

} // namespace

// Reads each series' y value at the cursor index. An index of -1, or one past the series' end,
// gives 0. The list has two entries for a dual-antenna monitor and one otherwise, and its length
// decides how many strength rows _syncStrength shows.
QList<double> freqMonitorCursorStrengths(const FreqMonitorNotifier &monitor)
{
    auto at = [&monitor](const QList<QPointF> &series) {
        const int i = monitor.cursorIndex;
        return i >= 0 && i < series.size() ? series[i].y() : 0.0;
    };
    if (monitor.isDualAntenna) {
        return {at(monitor.spotListA), at(monitor.spotListB)};
    }
    return {at(monitor.spotListA)};
}

QList<RfMonitorRecordingFile::Sample> freqMonitorRecordingSamples(const FreqMonitorNotifier &monitor)
{
    QList<RfMonitorRecordingFile::Sample> samples;
    samples.reserve(qsizetype(monitor.recording.size()));
    // recordingStartTime is in seconds. Converting it to whole milliseconds makes each sample's
    // time the seconds since the start; for example, wallMs 1500 ms after the start gives 1.5.
    const qint64 startMs = std::llround(monitor.recordingStartTime * 1000.0);
    for (const RfRecordingSample &r : monitor.recording) {
        RfMonitorRecordingFile::Sample s;
        s.time = double(r.wallMs - startMs) / 1000.0;
        s.a = r.a;
        // Single-antenna recordings write 0 for B.
        s.b = monitor.isDualAntenna ? r.b : 0;
        s.wallMs = r.wallMs;
        samples << s;
    }
    return samples;
}

FreqMonitorHome::FreqMonitorHome(AppContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    const AppLocalizations &t = AppLocalizations::of();
    setObjectName(QStringLiteral("freqMonitorHome"));

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(12, 8, 12, 8);
    page->setSpacing(8);

    // The top bar: address, frequency and strength, Run / Stop, Clear, Export….
    auto *top = new QHBoxLayout();
    top->setSpacing(12);
    _addressLabel = VokraCommonUI::buildAddressLabel(QString(), 80, 60, Qt::black, this);
    _addressLabel->setObjectName(QStringLiteral("rfMonitorAddress"));
    top->addWidget(_addressLabel, 0, Qt::AlignVCenter);

    _strengthGroup = new QFrame(this);
    _strengthGroup->setObjectName(QStringLiteral("rfMonitorReadout"));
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
    // Two rows are built once, A first and then B. The four lists are filled in step, and
    // _syncStrength indexes them together by row.
    for (int s = 0; s < 2; ++s) {
        auto *row = new QWidget(_strengthGroup);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *name = makeLabel(s == 0 ? t.antennaA() : t.antennaB(), 15, row, QFont::Bold);
        name->setFixedWidth(14);
        auto *uv = VokraCommonUI::buildColorBgLabel(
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
    _runButton = VokraButtonFactory::buildFilledButton(this, t.btnRun(), buttonSize, QString(), [this] { _run(); });
    _runButton->setObjectName(QStringLiteral("rfMonitorRun"));
    _stopButton = VokraButtonFactory::buildFilledButton(this, t.btnStop(), buttonSize, QString(), [this] { _stop(); });
    _stopButton->setObjectName(QStringLiteral("rfMonitorStop"));
    _clearButton =
        VokraButtonFactory::buildFilledButton(this, t.btnClear(), buttonSize, QString(), [this] { _clear(); });
    _clearButton->setObjectName(QStringLiteral("rfMonitorClear"));
    _exportButton = VokraButtonFactory::buildOutlinedButton(this, t.btnExport(), QString(), [this] { _export(); });
    _exportButton->setObjectName(QStringLiteral("rfMonitorExport"));
    top->addWidget(_runButton, 0, Qt::AlignVCenter);
    top->addWidget(_stopButton, 0, Qt::AlignVCenter);
    top->addWidget(_clearButton, 0, Qt::AlignVCenter);
    top->addStretch(1);
    _recordingLength = makeLabel(QString(), 15, this);
    _recordingLength->setObjectName(QStringLiteral("rfMonitorRecordingLength"));
    _recordingLength->setAccessibleName(t.a11yRecordingLength());
    _recordingLength->setFont(QFont(XoTheme::monoFontFamily(), 12));
    top->addWidget(_recordingLength, 0, Qt::AlignVCenter);
    top->addWidget(_exportButton, 0, Qt::AlignVCenter);
    page->addLayout(top);

    // The chart beside the squelch column.
    auto *body = new QHBoxLayout();
    body->setSpacing(10);
    _chart = new FreqMonitorChart(context, this);
    body->addWidget(_chart, 1);
    _rightColumn = new QVBoxLayout();
    _rightColumn->setSpacing(8);
    // The leading stretch pushes the column to the bottom. The Model-8 antenna group is later
    // inserted at index 1, just below the stretch and above SQ up.
    _rightColumn->addStretch(1);
    _sqUp = VokraButtonFactory::buildIconFAB(
        kSqButtonSize, XoIcons::arrowUp(), [this] { _increaseSQ(); }, this);
    _sqUp->setObjectName(QStringLiteral("rfMonitorSqUp"));
    _sqUp->setAccessibleName(t.accessibleSqUp());
    _sqDown = VokraButtonFactory::buildIconFAB(
        kSqButtonSize, XoIcons::arrowDown(), [this] { _reduceSQ(); }, this);
    _sqDown->setObjectName(QStringLiteral("rfMonitorSqDown"));
    _sqDown->setAccessibleName(t.accessibleSqDown());
    _sqBar = new XoVerticalIntervalProgressBar(0, kSqBlocks, kSqBarWidth, this);
    _sqBar->setObjectName(QStringLiteral("rfMonitorSqBar"));
    auto *sqCaption = makeLabel(t.labelSq(), 14, this, QFont::Medium);
    sqCaption->setAlignment(Qt::AlignHCenter);
    _rightColumn->addWidget(_sqUp, 0, Qt::AlignHCenter);
    _rightColumn->addWidget(_sqDown, 0, Qt::AlignHCenter);
    _rightColumn->addWidget(_sqBar, 0, Qt::AlignHCenter);
    _rightColumn->addWidget(sqCaption, 0, Qt::AlignHCenter);
    body->addLayout(_rightColumn);
    page->addLayout(body, 1);

    GlobalProviders &values = _context.values();
    connect(&values.selectedAddress, &XoIntProvider::changed, this, [this] { _rebind(); });
    connect(&values.busyAddress, &XoIntProvider::changed, this, [this] { _sync(); });
    // Only the new tab index is used, to detect leaving this tab while a scan runs.
    connect(&values.frAnTab, &XoIntProvider::changed, this, [this](int, int current) { _onSubTabChanged(current); });
    // A new scan replaces the channel states.
    connect(&VokraProviders::chInfoListProvider(), &RxChannelInfoListProvider::changed, this, [this] { _rebind(); });
    // The first bind follows the address already selected when the page is built.
    _rebind();
}

FreqMonitorHome::~FreqMonitorHome() = default;

void FreqMonitorHome::_rebind()
{
    _address = _context.values().selectedAddress.value();
    std::shared_ptr<FreqMonitorNotifier> monitor;
    std::shared_ptr<VokraChannelNotifier> channel;
    // An address below 1 means nothing is selected; both notifiers stay null, and the bindings are
    // then cleared.
    if (_address >= 1) {
        monitor = VokraProviders::getRfMonitorProvider(_address)->read();
        // This runs on every rebind, including repeated rebinds for the same address.
        monitor->initWithAddress(_address);
        if (const auto holder = VokraProviders::getChannelProvider(_address)) {
            channel = holder->read();
        }
    }
    // Compared before rebinding, so the comparison is against the previously bound channel.
    const bool newChannel = channel != _channelBinding.lock();
    if (monitor != _monitorBinding.lock()) {
        _monitorBinding.bind(monitor);
    }
    if (newChannel) {
        _channelBinding.bind(channel);
        // Init is only pending when there is a channel. A hidden page defers it to showEvent.
        _initPending = channel != nullptr;
        if (isVisible()) {
            _initChannel();
        }
    }
    _sync();
}

void FreqMonitorHome::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _initChannel();
}

void FreqMonitorHome::_initChannel()
{
    if (!_initPending) {
        return;
    }
    // The flag is cleared before launching, so each new channel is initialized at most once
    // however often the page is shown.
    _initPending = false;
    if (const auto channel = _channelBinding.lock()) {
        launchDetached(channel->initForSpectrumHome(), "RF monitor: channel init");
    }
}

void FreqMonitorHome::_sync()
{
    const std::shared_ptr<FreqMonitorNotifier> monitor = _monitorBinding.lock();
    const std::shared_ptr<VokraChannelNotifier> channel = _channelBinding.lock();
    // Any busy address above 0 disables Run and the squelch buttons, not only when it is this
    // channel's address.
    const bool busy = _context.values().busyAddress.value() > 0;
    const SpectrumChartState state = monitor ? monitor->chartState : SpectrumChartState::none;
    const bool running = state == SpectrumChartState::running;

    // A selected channel whose link went away shows that it is not live, not a frozen reading.
    const bool live = channel && channel->isLinkLive();
    // notLive needs a selected address; with nothing selected the text shows
    // kFreqMonitorNoChannelMhz instead.
    const bool notLive = _address >= 1 && !live;
    _addressLabel->setText(_address >= 1 ? VokraHelper::toStringAddress(_address) : QString());
    const double mhz = channel ? channel->frequency : kFreqMonitorNoChannelMhz;
    const QString frequencyText =
        notLive ? AppLocalizations::of().labelNotLive() : VokraHelper::mhzText(mhz) + AppLocalizations::of().unitMhz();
    if (_frequency->text() != frequencyText) {
        _frequency->setText(frequencyText);
    }
    // Warns only when endedByLinkLoss changes to true. _linkLossShown mirrors the last value seen,
    // so the warning appears once per such stop and can appear again after the flag clears.
    if (monitor && monitor->endedByLinkLoss && !_linkLossShown) {
        XoSnackBar::showWarning(this, AppLocalizations::of().msgRecordingStoppedLinkLost(), kWarningMs);
    }
    _linkLossShown = monitor && monitor->endedByLinkLoss;

    // _dual must be set before _syncStrength, which uses it to show the row names.
    _dual = monitor && monitor->isDualAntenna;
    _syncStrength(monitor.get());

    _runButton->setVisible(!running);
    // Run gets a real action only with a selected address, no busy channel, a monitor and a live
    // link; otherwise it gets an empty one.
    _runButton->setAction(_address >= 1 && !busy && monitor && !notLive ? XoActionButton::Action([this] { _run(); })
                                                                        : XoActionButton::Action());
    _stopButton->setVisible(running);
    // Clear is only offered once a scan has reached the finish state.
    _clearButton->setVisible(state == SpectrumChartState::finish);
    const bool recorded = monitor && !monitor->recording.empty();
    _exportButton->setAction(recorded ? XoActionButton::Action([this] { _export(); }) : XoActionButton::Action());
    const QString length =
        recorded ? AppLocalizations::of().recordingLengthPrefix() + durationText(monitor->recordingSeconds())
                 : QString();
    if (_recordingLength->text() != length) {
        _recordingLength->setText(length);
    }

    const bool sqEnabled = !busy && live;
    _sqUp->setAction(sqEnabled ? XoActionButton::Action([this] { _increaseSQ(); }) : XoActionButton::Action());
    _sqDown->setAction(sqEnabled ? XoActionButton::Action([this] { _reduceSQ(); }) : XoActionButton::Action());
    // A negative squelch level shows as 0 blocks.
    const int sqLevel = channel ? std::max(0, channel->sqLevel) : 0;
    if (_sqBar->value() != sqLevel) {
        _sqBar->setValue(sqLevel);
    }
    _syncAntennaGroup(channel);
}

void FreqMonitorHome::_syncStrength(const FreqMonitorNotifier *monitor)
{
    // With no monitor a single 0.0 strength is used, so row A shows zero readings and row B is
    // hidden.
    const QList<double> strengths = monitor ? freqMonitorCursorStrengths(*monitor) : QList<double>{0.0};
    for (int s = 0; s < _strengthRows.size(); ++s) {
        const bool shown = s < strengths.size();
        _strengthRows[s]->setVisible(shown);
        _strengthNames[s]->setVisible(_dual);
        if (!shown) {
            continue;
        }
        // The uV text is only set when it changes; the dBm text is set on every call.
        const QString uv = VokraHelper::getString_uV_from_dBuV(strengths[s]);
        if (_strengthUv[s]->text() != uv) {
            _strengthUv[s]->setText(uv);
        }
        _strengthDbm[s]->setText(VokraHelper::getString_dBm_From_dBuV(strengths[s]));
    }
}

void FreqMonitorHome::_syncAntennaGroup(const std::shared_ptr<VokraChannelNotifier> &channel)
{
    const bool wanted = channel && channel->isLinkLive() && channel->model == VokraModel::qav8;
    // An existing group is dropped when it is no longer wanted, belongs to another address, or no
    // longer reports itself live; a new one is built below. deleteLater defers the destruction
    // until control returns to the event loop.
    if (_antennaGroup && (!wanted || _antennaGroup->address() != _address || !_antennaGroup->isLive())) {
        _antennaGroup->deleteLater();
        _antennaGroup = nullptr;
    }
    if (wanted && !_antennaGroup) {
        _antennaGroup = VokraCommonUI::buildVerticalAntennaGroupForModel8(_address, channel, this);
        _antennaGroup->setObjectName(QStringLiteral("rfMonitorAntennaGroup"));
        _rightColumn->insertWidget(1, _antennaGroup, 0, Qt::AlignHCenter);
    }
}

void FreqMonitorHome::_onSubTabChanged(int current)
{
    const auto monitor = _monitorBinding.lock();
    // Acts only when the tab changes away from this page while a scan is running.
    if (current == kTabIndex || !monitor || monitor->chartState != SpectrumChartState::running) {
        return;
    }
    XoSnackBar::showWarning(this, AppLocalizations::of().msgCannotLeaveWhileAnalysing(), kWarningMs);
    // After the change being notified has reached every listener.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A tab setter callback is used when one is set; otherwise the shared tab provider is
            // set back.
            if (_setTabIndex) {
                _setTabIndex(kTabIndex);
            } else {
                _context.values().frAnTab.setValue(kTabIndex);
            }
        },
        Qt::QueuedConnection);
}

void FreqMonitorHome::_run()
{
    if (const auto monitor = _monitorBinding.lock()) {
        // Run starts as a detached task, while Stop and Clear below act synchronously on the
        // notifier.
        launchDetached(monitor->runRfMonitor(), "RF monitor");
    }
}

void FreqMonitorHome::_stop()
{
    if (const auto monitor = _monitorBinding.lock()) {
        monitor->stopSpectrum();
    }
}

void FreqMonitorHome::_clear()
{
    if (const auto monitor = _monitorBinding.lock()) {
        monitor->clearSpectrum();
    }
}

void FreqMonitorHome::_increaseSQ()
{
    if (const auto channel = _channelBinding.lock()) {
        launchDetached(channel->increaseSQ(), "RF monitor: squelch up");
    }
}

void FreqMonitorHome::_reduceSQ()
{
    if (const auto channel = _channelBinding.lock()) {
        launchDetached(channel->reduceSQ(), "RF monitor: squelch down");
    }
}

bool FreqMonitorHome::exportRecording(const QString &path, QString *error) const
{
    const auto monitor = _monitorBinding.lock();
    // With no monitor or an empty recording, nothing is written and the error text says so.
    if (!monitor || monitor->recording.empty()) {
        if (error) {
            *error = AppLocalizations::of().msgNothingToExport();
        }
        return false;
    }
    // The samples are converted at write time, so the file holds the recording as it is at that
    // moment.
    return RfMonitorRecordingFile::write(path, freqMonitorRecordingSamples(*monitor), monitor->isDualAntenna, error);
}

namespace {

// The export: the file dialog, then the write of the recording as it is when the user confirms.
QCoro::Task<void> exportRecordingFlow(QPointer<FreqMonitorHome> home, AppContext &context, int address)
{
    const AppLocalizations &t = AppLocalizations::of();
    // The suggested name combines the address text with the local time, e.g.
    // rf-monitor-<address>-20240101-120000.csv.
    ExportRequest request{t.exportRecordingTitle(),
                          QStringLiteral("rf-monitor-%1-%2.csv")
                              .arg(VokraHelper::toStringAddress(address),
                                   QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))),
                          {t.csvFileFilter()},
                          QStringLiteral("csv")};
    const std::optional<ExportAnswer> answer = co_await askExportPath(home.data(), context, request);
    // The page may be destroyed while the dialog is open, so the QPointer is checked after the
    // await.
    if (!answer || !home) {
        co_return;
    }
    QString error;
    // On failure exportRecording fills error, and that text becomes the warning shown to the user.
    if (home->exportRecording(answer->path, &error)) {
        XoSnackBar::showMessage(home, QFileInfo(answer->path).fileName() + QLatin1Char(' ') + t.msgSavedSuccessfully(),
                                FreqMonitorHome::kWarningMs);
    } else {
        // The recording stays; the bar says why the file was not written.
        XoSnackBar::showWarning(home, error, 6000);
    }
}

} // namespace

void FreqMonitorHome::_export()
{
    // The address is copied when Export is clicked, so a later change of selection does not change
    // the suggested name.
    launchDetached(exportRecordingFlow(this, _context, _address), "export RF recording");
}
