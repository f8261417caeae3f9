/*
 * Builds the Frequency Analysis tab lazily on its first show. The left side is a single-select
 * receiver scanner; the right side is a sub-tab bar above a stacked widget holding the spectrum
 * and RF monitor screens. A sub-tab change updates the stacked view and the context's analysisTab
 * value. The constructor also watches the context's homeTab: when the user leaves this tab while
 * the selected address's spectrum or RF monitor chart is running, it shows a warning and switches
 * the home tab back through the supplied callback. An event filter keeps the tab bar's minimum
 * size equal to its size hint, so both tabs stay fully visible.
 */
#include "views/shell/frequency_analysis_page.h"

#include "views/shell/main_tab.h"

#include "l10n/app_localizations.h"
#include "platform/log.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/rf_monitor_state.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "uikit/snack_bar.h"
#include "views/rfmonitor/rf_monitor_screen.h"
#include "views/scanner/receiver_scanner_view.h"
#include "views/spectrum/spectrum_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.frequency_analysis"));
    return l;
}

// This page's position in the home tab bar, compared with the previous homeTab value.
constexpr int kHomeTab = tabIndex(MainTab::analysis);

} // namespace

FrequencyAnalysisPage::FrequencyAnalysisPage(AppContext &context, std::function<void(int)> setHomeTab, QWidget *parent)
    : QWidget(parent), _context(context), _setHomeTab(std::move(setHomeTab))
{
    setObjectName(QStringLiteral("frequencyAnalysisPage"));
    // Leaving the tab while the selected channel measures is refused.
    connect(&_context.values().homeTab, &ObservableInt::changed, this, [this](int previous, int) {
        // Only the tab being left matters; the new index is ignored.
        if (previous == kHomeTab) {
            _goBackTabWhileSpectrumRunning();
        }
    });
}

FrequencyAnalysisPage::~FrequencyAnalysisPage()
{
    if (_tabs) {
        // Cuts the tab bar's connections to this page first, so no currentChanged emitted during
        // teardown reaches _handleTabChange.
        disconnect(_tabs, nullptr, this, nullptr);
    }
}

void FrequencyAnalysisPage::showEvent(QShowEvent *event)
{
    // _tabs stays null until the first build, so the widgets are created exactly once.
    if (!_tabs) {
        _createWidgets();
    }
    QWidget::showEvent(event);
}

bool FrequencyAnalysisPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _tabs) {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::Show:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::LanguageChange:
            // Deferred with a zero-delay timer so the size hint is read after the event has been
            // applied; the comparison skips setting an unchanged minimum.
            QTimer::singleShot(0, this, [this] {
                if (_tabs && _tabs->minimumSize() != _tabs->sizeHint()) {
                    _tabs->setMinimumSize(_tabs->sizeHint());
                }
            });
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FrequencyAnalysisPage::_createWidgets()
{
    log().i(QStringLiteral("FrequencyAnalysisPage build"));
    const AppLocalizations &t = AppLocalizations::of();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The channel that measures is chosen in the scanner (single-select).
    _scanner = new ReceiverScannerView(_context, ReceiverScannerMode::singleSelect, this);
    row->addWidget(_scanner);

    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    auto *strip = new QWidget(this);
    strip->setFixedHeight(kTabStripHeight);
    auto *stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(12, 6, 12, 6);
    _tabs = new QTabBar(strip);
    _tabs->setObjectName(QStringLiteral("frequencyAnalysisTabs"));
    _tabs->setDrawBase(false);
    _tabs->setExpanding(false);
    // Both tabs always show in full: no scroll arrows, no eliding, and the bar never narrower than
    // its tabs. The font is the bar's own (not the style sheet's), so that the size it asks for is
    // measured in the font it draws with.
    _tabs->setUsesScrollButtons(false);
    _tabs->setElideMode(Qt::ElideNone);
    QFont tabFont = _tabs->font();
    tabFont.setPixelSize(15);
    _tabs->setFont(tabFont);
    _tabs->setStyleSheet(
        QStringLiteral("QTabBar::tab { color: #B1CBCE; background: transparent; border: none; border-radius: 8px;"
                       " padding: 6px 22px; margin-right: 4px; }"
                       "QTabBar::tab:selected { color: black; background: #E0E0E0; }"));
    _tabs->addTab(t.tabSpectrum());
    _tabs->addTab(t.tabRfMonitor());
    _tabs->setAccessibleName(t.tabFrequencyAnalysis());
    // The size the bar asks for changes once the style sheets are applied, after this build: the
    // minimum follows it.
    _tabs->installEventFilter(this);
    _tabs->setMinimumSize(_tabs->sizeHint());
    stripRow->addWidget(_tabs);
    stripRow->addStretch(1);
    right->addWidget(strip);

    // Switching shows the other view at once (no animation).
    _views = new QStackedWidget(this);
    _views->setObjectName(QStringLiteral("frequencyAnalysisViews"));
    // Both screens switch sub-tabs through setTabIndex, which ignores indices outside the tab
    // range.
    auto setTab = [this](int index) { setTabIndex(index); };
    _spectrum = new SpectrumScreen(_context, setTab, _views);
    _views->addWidget(_spectrum);
    auto *monitor = new RfMonitorScreen(_context, _views);
    monitor->setTabIndexAction(setTab);
    _views->addWidget(monitor);
    right->addWidget(_views, 1);
    row->addLayout(right, 1);

    // The stored value is forced into 0..1: for example, 5 gives 1 and −1 gives 0.
    const int index = std::clamp(_context.values().analysisTab.value(), 0, 1);
    _tabs->setCurrentIndex(index);
    _views->setCurrentIndex(index);
    // Connected after the initial index is set, so building the page does not write analysisTab
    // back.
    connect(_tabs, &QTabBar::currentChanged, this, &FrequencyAnalysisPage::_handleTabChange);
}

void FrequencyAnalysisPage::setTabIndex(int index)
{
    // Ignored before the build or when out of range; a real change emits currentChanged, which
    // runs _handleTabChange.
    if (_tabs && index >= 0 && index < _tabs->count()) {
        _tabs->setCurrentIndex(index);
    }
}

int FrequencyAnalysisPage::currentTabIndex() const
{
    // Before the build this returns the stored value as it is, without the clamp the build
    // applies.
    return _tabs ? _tabs->currentIndex() : _context.values().analysisTab.value();
}

void FrequencyAnalysisPage::_handleTabChange(int index)
{
    _views->setCurrentIndex(index);
    ObservableInt &tab = _context.values().analysisTab;
    // Written only when different, so an unchanged value sends no change notification.
    if (index != tab.value()) {
        tab.setValue(index);
    }
}

void FrequencyAnalysisPage::_goBackTabWhileSpectrumRunning()
{
    const int a = _context.values().selectedAddress.value();
    // Either holder may hold no state yet (peek returns null); a missing state counts as not
    // running.
    const auto spectrum = _context.registry().spectrumHolder(a)->peek();
    const auto monitor = _context.registry().rfMonitorHolder(a)->peek();
    const bool running = (spectrum && spectrum->chartState == SpectrumChartState::running) ||
                         (monitor && monitor->chartState == SpectrumChartState::running);
    if (!running) {
        return;
    }
    // The warning is shown on this page, then the home tab is set back to this page's index if a
    // callback was given.
    SnackBar::showWarning(this, AppLocalizations::of().msgCannotLeaveWhileAnalysing(), kWarningMs);
    if (_setHomeTab) {
        _setHomeTab(kHomeTab);
    }
}

} // namespace airdeck
