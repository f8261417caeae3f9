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
#include "views/freq_monitor_chart.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardPaths>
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
const QColor kFrameColor(255, 255, 255, 60);

QLabel *makeLabel(const QString &text, qreal size, QWidget *parent, QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text, parent);
    label->setFont(XoKitStyle::font(size, weight));
    return label;
}

} // namespace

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
    samples.reserve(monitor.spotListA.size());
    for (int i = 0; i < monitor.spotListA.size(); ++i) {
        const QPointF &a = monitor.spotListA[i];
        RfMonitorRecordingFile::Sample s;
        s.time = a.x() - monitor.startTime;
        s.a = a.y();
        s.b = monitor.isDualAntenna && i < monitor.spotListB.size() ? monitor.spotListB[i].y() : 0;
        s.wallMs = std::llround(a.x() * 1000.0);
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
    top->addWidget(_exportButton, 0, Qt::AlignVCenter);
    page->addLayout(top);

    // The chart beside the squelch column.
    auto *body = new QHBoxLayout();
    body->setSpacing(10);
    _chart = new FreqMonitorChart(context, this);
    body->addWidget(_chart, 1);
    _rightColumn = new QVBoxLayout();
    _rightColumn->setSpacing(8);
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
    connect(&values.frAnTab, &XoIntProvider::changed, this, [this](int, int current) { _onSubTabChanged(current); });
    // A new scan replaces the channel states.
    connect(&VokraProviders::chInfoListProvider(), &RxChannelInfoListProvider::changed, this, [this] { _rebind(); });
    _rebind();
}

FreqMonitorHome::~FreqMonitorHome() = default;

void FreqMonitorHome::_rebind()
{
    _address = _context.values().selectedAddress.value();
    std::shared_ptr<FreqMonitorNotifier> monitor;
    std::shared_ptr<VokraChannelNotifier> channel;
    if (_address >= 1) {
        monitor = VokraProviders::getRfMonitorProvider(_address)->read();
        monitor->initWithAddress(_address);
        if (const auto holder = VokraProviders::getChannelProvider(_address)) {
            channel = holder->read();
        }
    }
    const bool newChannel = channel != _channelBinding.lock();
    if (monitor != _monitorBinding.lock()) {
        _monitorBinding.bind(monitor);
    }
    if (newChannel) {
        _channelBinding.bind(channel);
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
    _initPending = false;
    if (const auto channel = _channelBinding.lock()) {
        launchDetached(channel->initForSpectrumHome(), "RF monitor: channel init");
    }
}

void FreqMonitorHome::_sync()
{
    const std::shared_ptr<FreqMonitorNotifier> monitor = _monitorBinding.lock();
    const std::shared_ptr<VokraChannelNotifier> channel = _channelBinding.lock();
    const bool busy = _context.values().busyAddress.value() > 0;
    const SpectrumChartState state = monitor ? monitor->chartState : SpectrumChartState::none;
    const bool running = state == SpectrumChartState::running;

    _addressLabel->setText(_address >= 1 ? VokraHelper::toStringAddress(_address) : QString());
    const double mhz = channel ? channel->frequency : kFreqMonitorNoChannelMhz;
    _frequency->setText(VokraHelper::mhzText(mhz) + AppLocalizations::of().unitMhz());

    _dual = monitor && monitor->isDualAntenna;
    _syncStrength(monitor.get());

    _runButton->setVisible(!running);
    _runButton->setAction(_address >= 1 && !busy && monitor ? XoActionButton::Action([this] { _run(); })
                                                            : XoActionButton::Action());
    _stopButton->setVisible(running);
    _clearButton->setVisible(state == SpectrumChartState::finish);
    _exportButton->setAction(monitor && !monitor->spotListA.isEmpty() ? XoActionButton::Action([this] { _export(); })
                                                                      : XoActionButton::Action());

    const bool sqEnabled = !busy && channel;
    _sqUp->setAction(sqEnabled ? XoActionButton::Action([this] { _increaseSQ(); }) : XoActionButton::Action());
    _sqDown->setAction(sqEnabled ? XoActionButton::Action([this] { _reduceSQ(); }) : XoActionButton::Action());
    const int sqLevel = channel ? std::max(0, channel->sqLevel) : 0;
    if (_sqBar->value() != sqLevel) {
        _sqBar->setValue(sqLevel);
    }
    _syncAntennaGroup(channel);
}

void FreqMonitorHome::_syncStrength(const FreqMonitorNotifier *monitor)
{
    const QList<double> strengths = monitor ? freqMonitorCursorStrengths(*monitor) : QList<double>{0.0};
    for (int s = 0; s < _strengthRows.size(); ++s) {
        const bool shown = s < strengths.size();
        _strengthRows[s]->setVisible(shown);
        _strengthNames[s]->setVisible(_dual);
        if (!shown) {
            continue;
        }
        const QString uv = VokraHelper::getString_uV_from_dBuV(strengths[s]);
        if (_strengthUv[s]->text() != uv) {
            _strengthUv[s]->setText(uv);
        }
        _strengthDbm[s]->setText(VokraHelper::getString_dBm_From_dBuV(strengths[s]));
    }
}

void FreqMonitorHome::_syncAntennaGroup(const std::shared_ptr<VokraChannelNotifier> &channel)
{
    const bool wanted = channel && channel->model == VokraModel::qav8;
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
    if (current == kTabIndex || !monitor || monitor->chartState != SpectrumChartState::running) {
        return;
    }
    XoSnackBar::showWarning(this, AppLocalizations::of().msgCannotLeaveWhileAnalysing(), kWarningMs);
    // After the change being notified has reached every listener.
    QMetaObject::invokeMethod(
        this,
        [this] {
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
    if (!monitor || monitor->spotListA.isEmpty()) {
        if (error) {
            *error = AppLocalizations::of().msgNothingToExport();
        }
        return false;
    }
    return RfMonitorRecordingFile::write(path, freqMonitorRecordingSamples(*monitor), monitor->isDualAntenna, error);
}

void FreqMonitorHome::_export()
{
    const AppLocalizations &t = AppLocalizations::of();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QStringLiteral("rf-monitor-%1-%2.csv")
                                  .arg(VokraHelper::toStringAddress(_address),
                                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QFileDialog dialog(this, t.exportRecordingTitle(), folder);
    dialog.setObjectName(QStringLiteral("rfMonitorExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(t.csvFileFilter());
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(QDir(folder).filePath(suggested));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString path = dialog.selectedFiles().constFirst();
    QString error;
    if (exportRecording(path, &error)) {
        XoSnackBar::showMessage(this, QFileInfo(path).fileName() + QLatin1Char(' ') + t.msgSavedSuccessfully(),
                                kWarningMs);
    } else {
        XoSnackBar::showWarning(this, error, 4000);
    }
}
