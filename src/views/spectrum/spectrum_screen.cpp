/*
 * Shows the spectrum sweep and free-channel analysis of the selected receiver and forwards the
 * user's presses to its states. It builds every widget once, then binds weakly to the ChannelState
 * and SpectrumState that the registry holds for the selected address; it rebinds when the address
 * or the scan rows change. The only place the widgets are refreshed is _sync, which runs the rules
 * of freqSpectrumControls and copies texts and flags from both states. Value signals either rebind
 * or schedule a sync, and during a running sweep those syncs are throttled to the chart's frame
 * interval. Button handlers lock the weak states and start detached coroutines, so a press never
 * blocks the UI and does nothing once its state is gone.
 */
#include "views/spectrum/spectrum_screen.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "platform/log.h"
#include "protocol/receiver_texts.h"
#include "state/analysis_files.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "state/tv_reference.h"
#include "uikit/blinking_button.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/floating_action_button.h"
#include "uikit/group_widget.h"
#include "uikit/icons.h"
#include "uikit/interval_level_bar.h"
#include "uikit/snack_bar.h"
#include "uikit/theme.h"
#include "views/spectrum/spectrum_chart.h"
#include "views/spectrum/spectrum_color_dialog.h"
#include "views/spectrum/spectrum_rules.h"
#include "views/upload/free_channel_upload_dialog.h"
#include "views/widgets/export_file_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace airdeck {

namespace {

const Logger &log()
{
    // The logger is created once, on first use, and then shared by every call.
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.spectrum_screen"));
    return l;
}

constexpr QRgb kStrengthGreen = 0xFF53FF59;
constexpr QRgb kCountGrey = 0xFFBDBDBD;
constexpr QRgb kFrameGrey = 0xFF5F6368;
constexpr int kLinkLostMessageMs = 5000;

// A row of these buttons acts as one segmented control: the ends get rounded corners and the
// checked button is filled.
const QString kToggleStyle = QStringLiteral(
    "QPushButton { color: #4DD9E6; background: transparent; border: 1px solid #4DD9E6; padding: 4px 10px;"
    " font-size: 15px; }"
    "QPushButton:checked { color: #00363B; background: #4DD9E6; }"
    "QPushButton:first { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
    "QPushButton:last { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }");

QLabel *caption(const QString &text, QWidget *parent, int pixelSize = 14)
{
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    label->setFont(f);
    return label;
}

// isVisibleTo(parent) reads the widget's own shown/hidden state even while an ancestor is hidden.
// Calling setVisible only on a real change spares a relayout on every sync.
void setShown(QWidget *w, bool shown)
{
    if (w->isVisibleTo(w->parentWidget()) != shown) {
        w->setVisible(shown);
    }
}

// _sync runs on every state change, so same-value writes are skipped here and in setTextIfChanged.
void setEnabledIfChanged(QWidget *w, bool enabled)
{
    if (w->isEnabled() != enabled) {
        w->setEnabled(enabled);
    }
}

void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

// The export of the measured points: the file dialog, then the write of what was measured when
// the user asked.
QCoro::Task<void> exportSpectrumFlow(QPointer<SpectrumScreen> home, AppContext &context, int address)
{
    const AppLocalizations &t = AppLocalizations::of();
    ExportRequest request{t.exportSpectrumTitle(),
                          QStringLiteral("spectrum-%1.csv").arg(ReceiverTexts::addressText(address)),
                          {t.exportSpectrumFilterDbm(), t.exportSpectrumFilterDbuv()},
                          QStringLiteral("csv")};
    // The dialog is awaited, and the screen may be destroyed meanwhile; the QPointer is then null
    // and the flow stops. No answer means no path was chosen.
    const std::optional<ExportAnswer> answer = co_await askExportPath(home.data(), context, request);
    if (!answer || !home) {
        co_return;
    }
    QString error;
    // The filter list is given as {dBm, dBuV}, so filter index 1 selects dBuV values in the file.
    if (home->writeSpectrum(answer->path, answer->filterIndex == 1, &error)) {
        SnackBar::showMessage(home, QFileInfo(answer->path).fileName() + QLatin1Char(' ') + t.msgSavedSuccessfully(),
                              3000);
    } else {
        // The measurement stays on the screen; the bar says why the file was not written.
        log().w(QStringLiteral("export failed: ") + error);
        SnackBar::showWarning(home, error, 6000);
    }
}

} // namespace

SpectrumScreen::SpectrumScreen(AppContext &context, std::function<void(int)> setTabIndex, QWidget *parent)
    : QWidget(parent), _context(context), _setTabIndex(std::move(setTabIndex))
{
    setObjectName(QStringLiteral("freqSpectrumHome"));
    // Single-shot, because _scheduleSync starts it at most once per frame and _sync stops it. This
    // throttles syncs while a sweep runs.
    _syncTimer.setSingleShot(true);
    connect(&_syncTimer, &QTimer::timeout, this, [this] { _sync(); });
    // Widgets must exist before _rebind, which binds the chart and fills every label.
    _createWidgets();

    AppValues &values = _context.values();
    // A new address needs other state objects, hence a rebind. Busy and colour changes only alter
    // what is shown, so they schedule a sync.
    connect(&values.selectedAddress, &ObservableInt::changed, this, [this] { _rebind(); });
    connect(&values.busyAddress, &ObservableInt::changed, this, [this] { _scheduleSync(); });
    connect(&values.passColor, &ObservableColor::changed, this, [this] { _scheduleSync(); });
    connect(&values.noPassColor, &ObservableColor::changed, this, [this] { _scheduleSync(); });
    // _onSubTabChanged receives the previous and current sub-tab, so it can pull the user back
    // while a sweep runs.
    connect(&values.analysisTab, &ObservableInt::changed, this, &SpectrumScreen::_onSubTabChanged);
    // A new scan result may bring (or take away) the selected address's channel.
    connect(&_context.registry().scanRows(), &ObservableScanRows::changed, this, [this] { _rebind(); });
    // This binds the address selected at construction and does the first sync.
    _rebind();
}

SpectrumScreen::~SpectrumScreen() = default;

void SpectrumScreen::_createWidgets()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(8);

    // --- Top row: address, the free channel analysis, the receiver.
    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    _addressLabel = CommonWidgets::buildAddressLabel(QString(), 80, 60, Qt::black, this);
    _addressLabel->setObjectName(QStringLiteral("spectrumAddress"));
    top->addWidget(_addressLabel);

    auto *groupContent = new QWidget(this);
    auto *groupRow = new QHBoxLayout(groupContent);
    groupRow->setContentsMargins(0, 0, 0, 0);
    groupRow->setSpacing(8);
    groupRow->addWidget(caption(t.titleGroup(), groupContent));
    _groupMenu =
        ButtonFactory::buildOutlinedButton(groupContent, t.noAnalysisGroup(), QString(), [this] { _openGroupMenu(); });
    _groupMenu->setObjectName(QStringLiteral("analysisGroupMenu"));
    _groupMenu->setAccessibleName(t.a11yAnalysisGroup());
    groupRow->addWidget(_groupMenu);
    groupRow->addWidget(caption(t.labelTotalChannels(), groupContent));
    _totalChannels =
        CommonWidgets::buildColorBgLabel(34, QStringLiteral("0"), QColor::fromRgba(kCountGrey), groupContent);
    _totalChannels->setObjectName(QStringLiteral("totalChannels"));
    groupRow->addWidget(_totalChannels);
    groupRow->addWidget(caption(t.labelFound(), groupContent));
    _found = CommonWidgets::buildColorBgLabel(34, QStringLiteral("0"), QColor::fromRgba(kCountGrey), groupContent);
    _found->setObjectName(QStringLiteral("foundChannels"));
    groupRow->addWidget(_found);
    // The analysis runs detached; pressing only starts it, and nothing happens if the spectrum
    // state is already gone.
    _analyze = ButtonFactory::buildOutlinedButton(groupContent, t.btnAnalyze(), QString(), [this] {
        const auto s = _spectrum.lock();
        if (s) {
            launchDetached(s->analyzeFreeChannels(_channelState(), _context.values().busyAddress), "analyze");
        }
    });
    _analyze->setObjectName(QStringLiteral("analyzeButton"));
    _analyze->setAccessibleName(t.btnAnalyze());
    groupRow->addWidget(_analyze);
    _report =
        ButtonFactory::buildOutlinedButton(groupContent, t.btnReport(), QString(), [this] { _showAnalysisReport(); });
    _report->setObjectName(QStringLiteral("reportButton"));
    _report->setAccessibleName(t.btnReport());
    groupRow->addWidget(_report);
    auto *group = new GroupWidget(t.freeChannelAnalysis(), groupContent, QColor::fromRgba(kFrameGrey),
                                  Theme::background(), 6.0, 8.0, this);
    group->setObjectName(QStringLiteral("freeChannelAnalysisGroup"));
    // The two colour selectors over the group's top border.
    auto colorSelector = [&](int left, const QString &text, const QString &name, bool interference) {
        auto *selector = new QWidget(group);
        selector->setAutoFillBackground(true);
        QPalette p = selector->palette();
        p.setColor(QPalette::Window, Theme::background());
        selector->setPalette(p);
        auto *row = new QHBoxLayout(selector);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(4);
        auto *block = ButtonFactory::buildColorBlockButton(
            QColor::fromRgba(interference ? _context.values().noPassColor.value()
                                          : _context.values().passColor.value()),
            [this, interference] { pickColor(interference); }, selector);
        block->setObjectName(name);
        block->setAccessibleName(interference ? t.a11yInterferenceColor() : t.a11yFreeColor());
        row->addWidget(block);
        row->addWidget(caption(text, selector, 12));
        // No layout manages the selector, so it must be sized to its contents before it is moved.
        selector->adjustSize();
        selector->move(left, 0);
        return block;
    };
    _freeColor = colorSelector(200, t.colorFree(), QStringLiteral("freeColorBlock"), false);
    _interferenceColor = colorSelector(290, t.colorInterference(), QStringLiteral("interferenceColorBlock"), true);
    top->addWidget(group, 1);

    auto *device = new QFrame(this);
    device->setObjectName(QStringLiteral("spectrumDeviceBox"));
    device->setFixedSize(230, 60);
    device->setStyleSheet(QStringLiteral("#spectrumDeviceBox { border: 1px solid #5F6368; border-radius: 6px; }"));
    auto *deviceRow = new QHBoxLayout(device);
    deviceRow->setContentsMargins(8, 4, 8, 4);
    auto *receiver = new QSvgWidget(QStringLiteral(":/assets/images/vokra_device.svg"), device);
    receiver->setFixedSize(80, 40);
    deviceRow->addWidget(receiver);
    // Blinking is not set here; _sync makes it follow the channel's QAV state.
    _qav = new BlinkingButton(
        t.btnQav(), false,
        [this] {
            if (const auto n = _channelState()) {
                launchDetached(n->qav(_context.values().busyAddress), "qav");
            }
        },
        QSizeF(60, 36), device);
    _qav->setObjectName(QStringLiteral("spectrumQav"));
    _qav->setAccessibleName(t.btnQav());
    deviceRow->addWidget(_qav);
    auto *mic = new QSvgWidget(QStringLiteral(":/assets/images/microphone.svg"), device);
    mic->setFixedSize(40, 40);
    deviceRow->addWidget(mic);
    top->addWidget(device);
    column->addLayout(top);

    // --- Second row: frequency and strength, sweep, run.
    auto *panels = new QWidget(this);
    panels->setFixedHeight(80);
    auto *second = new QHBoxLayout(panels);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(24);

    auto *fs = new QGridLayout;
    fs->setHorizontalSpacing(8);
    fs->addWidget(caption(t.titleFrequency(), panels), 0, 0);
    _frequencyLeft = ButtonFactory::buildIconFAB(
        24, icons::arrowLeft(),
        [this] {
            if (const auto s = _spectrum.lock()) {
                // The step passed is the selected sweep step in kHz, or 0 when no step button is
                // checked.
                launchDetached(s->goLeftFrequency(getSelectedStepValue()), "frequency left");
            }
        },
        panels);
    _frequencyLeft->setObjectName(QStringLiteral("frequencyLeft"));
    _frequencyLeft->setAccessibleName(t.a11yFrequencyDown());
    _frequencyRight = ButtonFactory::buildIconFAB(
        24, icons::arrowRight(),
        [this] {
            if (const auto s = _spectrum.lock()) {
                launchDetached(s->goRightFrequency(getSelectedStepValue()), "frequency right");
            }
        },
        panels);
    _frequencyRight->setObjectName(QStringLiteral("frequencyRight"));
    _frequencyRight->setAccessibleName(t.a11yFrequencyUp());
    _frequencyText = caption(QString(), panels, 18);
    _frequencyText->setObjectName(QStringLiteral("spectrumFrequency"));
    _frequencyText->setMinimumWidth(130);
    _frequencyText->setAlignment(Qt::AlignCenter);
    auto *fRow = new QHBoxLayout;
    fRow->addWidget(_frequencyLeft);
    fRow->addWidget(_frequencyText);
    fRow->addWidget(_frequencyRight);
    fs->addLayout(fRow, 0, 1);
    fs->addWidget(caption(t.titleStrength(), panels), 1, 0);
    _strengthUv = CommonWidgets::buildColorBgLabel(90, QString(), QColor::fromRgba(kStrengthGreen), panels);
    _strengthUv->setObjectName(QStringLiteral("strengthUv"));
    _strengthDbm = caption(QString(), panels, 16);
    _strengthDbm->setObjectName(QStringLiteral("strengthDbm"));
    _strengthDbm->setFixedWidth(90);
    _strengthDbm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *sRow = new QHBoxLayout;
    sRow->addWidget(_strengthUv);
    sRow->addWidget(_strengthDbm);
    sRow->addStretch(1);
    fs->addLayout(sRow, 1, 1);
    second->addLayout(fs);

    auto *sweep = new QGridLayout;
    sweep->setHorizontalSpacing(8);
    sweep->addWidget(caption(t.titleSweep(), panels), 0, 0);
    sweep->addWidget(caption(t.titleStepKhz(), panels), 1, 0);
    // The callback gets the button's index in `texts`, so sweep index 0 is single and 1 is
    // continuous, and step index i is kSpectrumStepValues[i].
    auto toggleRow = [&](const QStringList &texts, int minWidth, QList<QPushButton *> &buttons, const QString &prefix,
                         std::function<void(int)> press) {
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        for (int i = 0; i < texts.size(); ++i) {
            auto *b = new QPushButton(texts[i], panels);
            b->setObjectName(prefix + QString::number(i));
            b->setAccessibleName(texts[i]);
            b->setCheckable(true);
            b->setMinimumWidth(minWidth);
            b->setCursor(Qt::PointingHandCursor);
            b->setStyleSheet(kToggleStyle);
            connect(b, &QPushButton::clicked, this, [press, i] { press(i); });
            buttons.append(b);
            row->addWidget(b);
        }
        row->addStretch(1);
        return row;
    };
    sweep->addLayout(toggleRow({t.sweepSingle(), t.sweepContinuous()}, 140, _sweepButtons, QStringLiteral("sweep"),
                               [this](int i) { _pressSweep(i); }),
                     0, 1);
    QStringList stepTexts;
    for (int v : kSpectrumStepValues) {
        stepTexts << QString::number(v);
    }
    sweep->addLayout(toggleRow(stepTexts, 70, _stepButtons, QStringLiteral("step"), [this](int i) { _pressStep(i); }),
                     1, 1);
    second->addLayout(sweep);

    auto *run = new QGridLayout;
    run->setSpacing(8);
    _run = ButtonFactory::buildFilledButton(panels, t.btnRun(), QSize(106, 34), QString(), [this] {
        // A run needs a selected step (0 means none), a live channel state and a spectrum state.
        // Otherwise the press is silently ignored.
        const int step = getSelectedStepValue();
        const auto n = _channelState();
        const auto s = _spectrum.lock();
        if (step == 0 || !n || !s) {
            return;
        }
        launchDetached(s->runSpectrum(n, isContinuousSelected(), step), "run spectrum");
    });
    _run->setObjectName(QStringLiteral("runButton"));
    _run->setAccessibleName(t.btnRun());
    // Stop acts directly, with no coroutine. It passes the current channel state, which may be
    // null.
    _stop = ButtonFactory::buildFilledButton(panels, t.btnStop(), QSize(106, 34), QString(), [this] {
        if (const auto s = _spectrum.lock()) {
            s->stopSpectrum(_channelState());
        }
    });
    _stop->setObjectName(QStringLiteral("stopButton"));
    _stop->setAccessibleName(t.btnStop());
    _clear = ButtonFactory::buildFilledButton(panels, t.btnClear(), QSize(106, 34), QString(), [this] {
        if (const auto s = _spectrum.lock()) {
            s->clearSpectrum();
        }
    });
    _clear->setObjectName(QStringLiteral("clearButton"));
    _clear->setAccessibleName(t.btnClear());
    // A blank widget of Clear's size holds Clear's cell while Clear is hidden, so the run grid
    // keeps its shape.
    _clearSpace = new QWidget(panels);
    _clearSpace->setFixedSize(106, 34);
    _topPeak = ButtonFactory::buildOutlinedButton(panels, t.btnTopPeak(), QString(), [this] {
        if (const auto s = _spectrum.lock()) {
            launchDetached(s->goTopPeak(), "top peak");
        }
    });
    _topPeak->setObjectName(QStringLiteral("topPeakButton"));
    _topPeak->setAccessibleName(t.btnTopPeak());
    _nextPeak = ButtonFactory::buildOutlinedButton(panels, t.btnNextPeak(), QString(), [this] {
        if (const auto s = _spectrum.lock()) {
            launchDetached(s->goNextPeak(), "next peak");
        }
    });
    _nextPeak->setObjectName(QStringLiteral("nextPeakButton"));
    _nextPeak->setAccessibleName(t.btnNextPeak());
    _export = ButtonFactory::buildOutlinedButton(panels, t.btnExport(), QString(), [this] { exportSpectrum(); });
    _export->setObjectName(QStringLiteral("exportButton"));
    _export->setAccessibleName(t.btnExport());
    // Run/Stop and Clear/blank share grid cells; _sync shows exactly one of each pair.
    run->addWidget(_run, 0, 0);
    run->addWidget(_stop, 0, 0);
    run->addWidget(_clear, 1, 0);
    run->addWidget(_clearSpace, 1, 0);
    run->addWidget(_topPeak, 0, 1);
    run->addWidget(_nextPeak, 1, 1);
    run->addWidget(_export, 0, 2);
    second->addLayout(run);
    second->addStretch(1);
    column->addWidget(panels);

    // --- Main area: the chart with the elapsed clock; the squelch column on the right.
    auto *main = new QHBoxLayout;
    main->setSpacing(8);
    auto *chartArea = new QGridLayout;
    // The chart is bound to the same states as the screen in _rebind.
    _chart = new SpectrumChart(_context, this);
    _chart->plotWidget()->setAccessibleName(t.a11ySpectrumChart());
    chartArea->addWidget(_chart, 0, 0);
    auto *clock = new QWidget(this);
    auto *clockRow = new QHBoxLayout(clock);
    clockRow->setContentsMargins(0, 0, 0, 6);
    clockRow->setSpacing(4);
    auto *clockIcon = new QSvgWidget(icons::clock(), clock);
    clockIcon->setFixedSize(16, 16);
    clockRow->addWidget(clockIcon);
    _elapsed = caption(spectrumElapsedText(0), clock, 15);
    _elapsed->setObjectName(QStringLiteral("elapsedClock"));
    _elapsed->setFont(QFont(Theme::monoFontFamily(), 11));
    clockRow->addWidget(_elapsed);
    // The progress of a running sweep: percentage and time left, or the pass of a continuous one.
    _progress = caption(QString(), clock, 13);
    _progress->setObjectName(QStringLiteral("sweepProgress"));
    _progress->setAccessibleName(t.a11ySweepProgress());
    clockRow->addWidget(_progress);
    // The clock overlays the chart's own cell, aligned to its bottom centre, instead of taking a
    // row of its own.
    chartArea->addWidget(clock, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
    main->addLayout(chartArea, 1);

    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    right->addStretch(1);
    // The slot stays empty except for QAV-8 channels; _sync creates and removes the antenna group
    // inside it.
    _antennaSlot = new QWidget(this);
    auto *antennaLayout = new QVBoxLayout(_antennaSlot);
    antennaLayout->setContentsMargins(0, 0, 0, 0);
    right->addWidget(_antennaSlot, 0, Qt::AlignHCenter);
    _sqUp = ButtonFactory::buildIconFAB(
        26, icons::arrowUp(),
        [this] {
            if (const auto n = _channelState()) {
                launchDetached(n->increaseSQ(), "squelch up");
            }
        },
        this);
    _sqUp->setObjectName(QStringLiteral("sqUp"));
    _sqUp->setAccessibleName(t.accessibleSqUp());
    _sqDown = ButtonFactory::buildIconFAB(
        26, icons::arrowDown(),
        [this] {
            if (const auto n = _channelState()) {
                launchDetached(n->reduceSQ(), "squelch down");
            }
        },
        this);
    _sqDown->setObjectName(QStringLiteral("sqDown"));
    _sqDown->setAccessibleName(t.accessibleSqDown());
    _sqBar = new IntervalLevelBar(0, 5, 28, this);
    _sqBar->setObjectName(QStringLiteral("sqBar"));
    _sqBar->setAccessibleName(t.a11ySquelchBar());
    right->addWidget(_sqUp, 0, Qt::AlignHCenter);
    right->addWidget(_sqDown, 0, Qt::AlignHCenter);
    right->addWidget(_sqBar, 0, Qt::AlignHCenter);
    right->addWidget(caption(t.labelSq(), this), 0, Qt::AlignHCenter);
    main->addLayout(right);
    column->addLayout(main, 1);

    // This sets the initial checked state of the toggles from the stored selections.
    _syncToggles();
}

std::shared_ptr<ChannelState> SpectrumScreen::_channelState() const
{
    return _channel.lock();
}

void SpectrumScreen::_rebind()
{
    const int a = _context.values().selectedAddress.value();
    log().i(QStringLiteral("build, Address = %1").arg(a));
    // A missing channel holder (no channel for this address) leaves `channel` null. The spectrum
    // holder is read without such a check.
    const auto holder = _context.registry().channelHolder(a);
    const std::shared_ptr<ChannelState> channel = holder ? holder->read() : nullptr;
    const std::shared_ptr<SpectrumState> spectrum = _context.registry().spectrumHolder(a)->read();
    // Rebinding is skipped when both state objects are unchanged. A new scan result may replace
    // them even at the same address, which is why pointers are compared too.
    const bool sameStates = a == _boundAddress && _channel.lock() == channel && _spectrum.lock() == spectrum;
    if (!sameStates) {
        _boundAddress = a;
        // The count is taken from the new state, so _sync does not count this bind as a newly
        // analysed channel and re-init a second time.
        _analyzedCount = spectrum->analyzedCount;
        _channel.bind(channel);
        _spectrum.bind(spectrum);
        _chart->bind(channel, spectrum);
        _initWithAddress(a);
    }
    // The sync always runs, so a scan-row signal that kept the same states still refreshes the
    // widgets.
    _sync();
}

void SpectrumScreen::_initWithAddress(int address)
{
    // The channel is read again for this screen, then the spectrum state is bound to the address.
    // The states are taken now: after the wait the registry may be another one (a new context).
    auto init = [](std::weak_ptr<ChannelState> weakChannel, std::weak_ptr<SpectrumState> weakSpectrum,
                   int a) -> QCoro::Task<void> {
        if (const auto channel = weakChannel.lock()) {
            co_await channel->initForSpectrumHome();
        }
        if (const auto spectrum = weakSpectrum.lock()) {
            co_await spectrum->initWithAddress(a);
        }
    };
    launchDetached(init(_channel.lock(), _spectrum.lock(), address), "spectrum screen init");
}

void SpectrumScreen::_scheduleSync()
{
    // While a sweep runs every step notifies: the controls follow at the screen's pace.
    const auto s = _spectrum.lock();
    if (s && s->chartState == SpectrumChartState::running) {
        // The timer is not restarted while it is pending, so a burst of notifications yields at
        // most one sync per kFrameMs.
        if (!_syncTimer.isActive()) {
            _syncTimer.start(SpectrumChart::kFrameMs);
        }
        return;
    }
    // Outside a sweep, updates are applied at once, and a throttled sync still pending is dropped.
    _syncTimer.stop();
    _sync();
}

void SpectrumScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The chart's TV bands: the country chosen in the TV reference, as stored.
    TvReference &tv = _context.tvReference();
    // The TV table is loaded only once; later shows reuse it.
    if (!tv.table()) {
        launchDetached(tv.refreshCountrySetting(), "spectrum: TV country");
    }
    _sync();
}

void SpectrumScreen::_sync()
{
    // Any pending throttled sync is cancelled because this one covers it.
    _syncTimer.stop();
    const AppLocalizations &t = AppLocalizations::of();
    const AppValues &values = _context.values();
    const int a = values.selectedAddress.value();
    const auto n = _channel.lock();
    const auto s = _spectrum.lock();

    SpectrumInputs in;
    in.address = a;
    // A busy address of any receiver, not only the selected one, marks the screen busy.
    in.busy = values.busyAddress.value() > 0;
    // With no address selected, the channel counts as live, so "not live" appears only for a
    // chosen channel whose link is gone.
    in.live = a < 1 || (n && n->isLinkLive());
    if (s) {
        in.chartState = s->chartState;
        in.analysisState = s->analysisState;
        in.analysisGroup = s->analysisGroup;
        in.freeChannelCount = s->freeChannelCount;
    }
    const SpectrumControls c = freqSpectrumControls(in);

    _addressLabel->setText(a >= 1 ? ReceiverTexts::addressText(a) : QString());

    // Free channel analysis.
    _groupMenu->setLabel(analysisGroupButtonText(in.analysisGroup));
    setEnabledIfChanged(_groupMenu, c.groupMenuEnabled);
    _totalChannels->setText(totalChannelsText(a, in.analysisGroup, s ? s->maxChannel : 0));
    _found->setText(foundChannelsText(in.freeChannelCount, in.analysisState));
    setEnabledIfChanged(_analyze, c.analyzeEnabled);
    setEnabledIfChanged(_report, c.reportEnabled);
    _freeColor->setColor(QColor::fromRgba(values.passColor.value()));
    _interferenceColor->setColor(QColor::fromRgba(values.noPassColor.value()));

    // Receiver and frequency.
    const bool qaving = n && n->isQAVing();
    if (_qav->blinking() != qaving) {
        _qav->setBlinking(qaving);
    }
    setEnabledIfChanged(_qav, c.qavEnabled);
    setEnabledIfChanged(_frequencyLeft, c.frequencyArrowsEnabled);
    setEnabledIfChanged(_frequencyRight, c.frequencyArrowsEnabled);
    // Where the receiver is (while a sweep runs, where it measures) and the level measured there.
    const SpectrumReadout readout = s ? spectrumReadout(n ? n->frequency : 0, s->chartState, s->currentFrequency,
                                                        s->currentStrength, s->spotList, s->startFrequency)
                                      : SpectrumReadout{n ? n->frequency : 0, kUnmeasuredStrength};
    // A channel whose link went away is not live: no frozen reading beside the chart.
    setTextIfChanged(_frequencyText, in.live ? spectrumFrequencyText(readout.frequency) : t.labelNotLive());
    // A channel that is not live shows no strength at all: both the µV and dBm labels are cleared.
    const double strength = in.live ? readout.strength : kUnmeasuredStrength;
    const bool hasStrength = strength != kUnmeasuredStrength;
    _strengthUv->setText(hasStrength ? ReceiverTexts::microvoltText(strength) : QString());
    setTextIfChanged(_strengthDbm, hasStrength ? ReceiverTexts::dbmText(strength) : QString());

    // Run panel.
    setShown(_run, c.runShown);
    setShown(_stop, !c.runShown);
    setEnabledIfChanged(_run, c.runEnabled);
    setShown(_clear, c.clearShown);
    setShown(_clearSpace, !c.clearShown);
    setEnabledIfChanged(_clear, c.clearEnabled);
    setShown(_topPeak, c.peaksShown);
    setShown(_nextPeak, c.peaksShown);
    setEnabledIfChanged(_topPeak, c.peaksEnabled);
    setEnabledIfChanged(_nextPeak, c.peaksEnabled);
    for (QPushButton *b : std::as_const(_sweepButtons)) {
        setEnabledIfChanged(b, c.togglesEnabled);
    }
    for (QPushButton *b : std::as_const(_stepButtons)) {
        setEnabledIfChanged(b, c.togglesEnabled);
    }
    // Export follows the same condition as exportSpectrum: only a finished sweep can be written.
    setEnabledIfChanged(_export, s && s->chartState == SpectrumChartState::finish);
    setTextIfChanged(_elapsed, spectrumElapsedText(s ? s->elapsedSeconds : 0));
    setTextIfChanged(_progress,
                     s ? spectrumProgressText(s->chartState == SpectrumChartState::running, s->sweepContinuous,
                                              s->passCount, s->sweepProgress, s->secondsLeft)
                       : QString());

    // Squelch column; the antenna choice for QAV-8 channels.
    setEnabledIfChanged(_sqUp, c.sqButtonsEnabled);
    setEnabledIfChanged(_sqDown, c.sqButtonsEnabled);
    // A negative squelch level shows as 0 on the bar and also starts no follow-up below.
    const int sq = n ? std::max(0, n->sqLevel) : 0;
    if (_sqBar->value() != sq) {
        _sqBar->setValue(sq);
    }
    // The antenna group is removed for other models. For QAV-8 it is rebuilt when missing, built
    // for another address, or no longer live, so it always belongs to the current channel.
    const bool model8 = n && n->model == VokraModel::qav8;
    if (!model8 && _antenna) {
        delete _antenna;
    } else if (model8 && (!_antenna || _antenna->address() != a || !_antenna->isLive())) {
        delete _antenna;
        _antenna = CommonWidgets::buildVerticalAntennaGroupForModel8(a, n, _antennaSlot);
        _antenna->setObjectName(QStringLiteral("spectrumAntenna"));
        _antennaSlot->layout()->addWidget(_antenna);
    }
    if (_antenna) {
        setEnabledIfChanged(_antenna, c.antennaEnabled);
    }
    Q_UNUSED(t);

    // What a lost link ended, said once (the states are still those of the work it ended).
    if (s && s->endedByLinkLoss && !_linkLossShown) {
        const QString text = s->chartState == SpectrumChartState::running              ? t.msgSweepStoppedLinkLost()
                             : s->analysisState == FreeChannelAnalysisState::uploading ? t.msgUploadStoppedLinkLost()
                             : s->analysisState == FreeChannelAnalysisState::analysing ? t.msgAnalysisStoppedLinkLost()
                                                                                       : QString();
        if (!text.isEmpty()) {
            SnackBar::showWarning(this, text, kLinkLostMessageMs);
        }
    }
    _linkLossShown = s && s->endedByLinkLoss;

    // The squelch follow-up: "Found" and the result lines follow a new squelch level.
    if (n && n->sqLevel >= 0 && n->sqLevel != _sqLevel) {
        _sqLevel = n->sqLevel;
        const double threshold = 6 + 6.8 * _sqLevel;
        const std::weak_ptr<SpectrumState> weak = s;
        // The follow-up waits kSquelchFollowUpMs, is dropped with the screen, and reaches the
        // spectrum state only if it still exists.
        QTimer::singleShot(kSquelchFollowUpMs, this, [weak, threshold] {
            if (const auto spectrum = weak.lock()) {
                spectrum->updateFoundChannelWhenSqChanged_dBuV(threshold);
            }
        });
    }
    // Each analysed channel: the channel is read again for this screen.
    if (s && s->analyzedCount != _analyzedCount) {
        _analyzedCount = s->analyzedCount;
        _initWithAddress(a);
    }
}

void SpectrumScreen::_syncToggles()
{
    for (int i = 0; i < _sweepButtons.size(); ++i) {
        // Selections shorter than the button list leave the extra buttons unchecked.
        _sweepButtons[i]->setChecked(_sweepSelected.value(i, false));
    }
    for (int i = 0; i < _stepButtons.size(); ++i) {
        _stepButtons[i]->setChecked(_stepSelected.value(i, false));
    }
}

void SpectrumScreen::_pressSweep(int index)
{
    const auto s = _spectrum.lock();
    // While a sweep runs the selection is kept. _syncToggles still runs so that the check state Qt
    // flipped on click is put back.
    if (!(s && s->chartState == SpectrumChartState::running)) {
        for (int i = 0; i < _sweepSelected.size(); ++i) {
            _sweepSelected[i] = i == index;
        }
    }
    _syncToggles();
}

void SpectrumScreen::_pressStep(int index)
{
    const auto s = _spectrum.lock();
    if (!(s && s->chartState == SpectrumChartState::running)) {
        for (int i = 0; i < _stepSelected.size(); ++i) {
            _stepSelected[i] = i == index;
        }
    }
    _syncToggles();
}

int SpectrumScreen::getSelectedStepValue() const
{
    // The first checked step wins; with none checked the result is 0, which blocks Run.
    for (int i = 0; i < _stepSelected.size() && i < kSpectrumStepValues.size(); ++i) {
        if (_stepSelected[i]) {
            return kSpectrumStepValues[i];
        }
    }
    return 0;
}

void SpectrumScreen::_openGroupMenu()
{
    const auto s = _spectrum.lock();
    if (!s) {
        return;
    }
    QStringList items;
    // Groups are listed from 1 up to maxGroup. With none available, no menu opens.
    for (int g = 1; g <= s->maxGroup; ++g) {
        items << ReceiverTexts::addressText(g);
    }
    if (items.isEmpty()) {
        return;
    }
    const QPoint at = _groupMenu->mapToGlobal(QPoint(0, _groupMenu->height()));
    const std::optional<int> chosen = CommonWidgets::showPopupMenu(this, at, items);
    // The state is locked again after the menu closes, since the binding may have changed while it
    // was open.
    const auto still = _spectrum.lock();
    if (chosen && still) {
        launchDetached(still->setAnalysisGroup(*chosen), "analysis group");
    }
}

void SpectrumScreen::_showAnalysisReport()
{
    const auto n = _channelState();
    const auto s = _spectrum.lock();
    // The report dialog opens only when an analysis report exists and both states are still bound.
    if (!n || !s || !s->analysisReport) {
        return;
    }
    FreeChannelUploadDialog::show(this, _context, s->analysisReport, n->dBuVSQ());
}

void SpectrumScreen::_onSubTabChanged(int previous, int current)
{
    Q_UNUSED(current);
    // The state is read through the registry for the selected address instead of through the bound
    // weak pointer.
    const auto s = _context.registry().spectrumHolder(_context.values().selectedAddress.value())->peek();
    // Leaving sub-tab 0 during a sweep is refused: a warning is shown and tab 0 is selected again
    // through the callback, if one was given.
    if (previous == 0 && s && s->chartState == SpectrumChartState::running) {
        SnackBar::showWarning(this, AppLocalizations::of().msgCannotLeaveWhileAnalysing(), kWarningMs);
        if (_setTabIndex) {
            _setTabIndex(0);
        }
    }
}

void SpectrumScreen::pickColor(bool interference)
{
    SpectrumColorDialog::pick(_context, interference, this);
}

void SpectrumScreen::exportSpectrum()
{
    const auto s = _spectrum.lock();
    // Export starts only on a finished sweep. The screen is handed over as a QPointer so the flow
    // can notice its destruction.
    if (!s || s->chartState != SpectrumChartState::finish) {
        return;
    }
    launchDetached(exportSpectrumFlow(this, _context, s->address), "export spectrum");
}

bool SpectrumScreen::writeSpectrum(const QString &path, bool dbuv, QString *error) const
{
    const auto s = _spectrum.lock();
    const SpectrumPointsFile::Points points =
        s ? SpectrumPointsFile::fromSpots(s->spotList) : SpectrumPointsFile::Points();
    // With no state or no points, nothing is written and the error text tells the user there is no
    // spectrum to export.
    if (points.empty()) {
        if (error) {
            *error = AppLocalizations::of().msgNoSpectrumToExport();
        }
        return false;
    }
    // The flag chooses the unit of the written levels; `error` receives the reason when the write
    // fails.
    return SpectrumPointsFile::write(path, points,
                                     dbuv ? SpectrumPointsFile::Unit::dBuV : SpectrumPointsFile::Unit::dBm, error);
}

} // namespace airdeck
