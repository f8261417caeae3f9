/*
 * Builds the main content: a title bar with the logo, the application name and a hidden demo
 * badge, a home tab bar, and a stacked widget. The stacked widget starts with three named
 * placeholder pages, which setPage later replaces. A tab change goes through _handleTabChange,
 * which shows the matching page and writes the index to the context's homeTab value. The starting
 * tab is taken from that value. The constructor also sets the racks' channel disposer, launches
 * detached start-up tasks and loads the saved spectrum colours. A system locale change switches
 * the text catalogue through followSystemLocale, and a press on the logo emits logoPressed.
 */
#include "views/shell/home.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "platform/log.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/racks_model.h"
#include "state/tv_reference.h"
#include "views/arrangement/rx_channel_widget.h"
#include "views/shell/application.h"
#include "views/spectrum/spectrum_color_dialog.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QSvgWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace airdeck {

namespace {
const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.home"));
    return logger;
}

// One name per home tab, in tab order; the placeholders carry these object names until they are
// replaced.
const char *const kPageNames[] = {"deviceArrangementPage", "frequencyAnalysisPage", "monitorPage"};
} // namespace

Home::Home(AppContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(QStringLiteral("home"));
    log().i(QStringLiteral("Home start"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title bar (elevation 2): logo 64 x 22, a 14-unit gap, "Airdeck".
    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setAutoFillBackground(true);
    QPalette barPalette = titleBar->palette();
    // The title bar's colour comes from the palette and is painted through autoFillBackground.
    barPalette.setColor(QPalette::Window, QColor::fromRgba(0xFF1F2526));
    titleBar->setPalette(barPalette);
    auto *shadow = new QGraphicsDropShadowEffect(titleBar);
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 120));
    titleBar->setGraphicsEffect(shadow);
    titleBar->setFixedHeight(56);
    auto *barRow = new QHBoxLayout(titleBar);
    barRow->setContentsMargins(16, 0, 16, 0);
    barRow->setSpacing(14);
    auto *logo = new QSvgWidget(QStringLiteral(":/assets/images/appbar_vokra_logo.svg"), titleBar);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(64, 22);
    logo->setCursor(Qt::PointingHandCursor);
    // Presses on the logo reach eventFilter, which turns them into logoPressed.
    logo->installEventFilter(this);
    _logo = logo;
    auto *title = new QLabel(AppLocalizations::of().appName(), titleBar);
    title->setObjectName(QStringLiteral("appTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    _demoMark = new QLabel(AppLocalizations::of().demoMark(), titleBar);
    _demoMark->setObjectName(QStringLiteral("demoMark"));
    _demoMark->setAccessibleName(AppLocalizations::of().demoMark());
    _demoMark->setAccessibleDescription(AppLocalizations::of().demoMarkDescription());
    _demoMark->setToolTip(AppLocalizations::of().demoMarkDescription());
    QFont markFont = _demoMark->font();
    markFont.setPixelSize(12);
    markFont.setWeight(QFont::Bold);
    _demoMark->setFont(markFont);
    // Dark text on the amber badge (contrast above 4.5:1).
    _demoMark->setStyleSheet(QStringLiteral("QLabel { background: #FFB74D; color: #1B1B1B; border-radius: 4px;"
                                            " padding: 2px 8px; }"));
    // Hidden until setDemoMark(true).
    _demoMark->hide();
    barRow->addWidget(logo);
    barRow->addWidget(title);
    barRow->addSpacing(10);
    barRow->addWidget(_demoMark, 0, Qt::AlignVCenter);
    barRow->addStretch(1);
    column->addWidget(titleBar);

    // Tab bar; the indicator spans the whole tab.
    _tabController = new QTabBar(this);
    _tabController->setObjectName(QStringLiteral("homeTabs"));
    // Expanding tabs share the full width of the bar.
    _tabController->setExpanding(true);
    _tabController->setDrawBase(false);
    _tabController->setStyleSheet(
        QStringLiteral("QTabBar::tab { padding: 10px 24px; color: #C4C7C7; background: transparent;"
                       " border: none; border-bottom: 3px solid transparent; font-size: 14px; }"
                       "QTabBar::tab:selected { color: #4DD9E6; border-bottom: 3px solid #4DD9E6; }"));
    const AppLocalizations &texts = AppLocalizations::of();
    for (const QString &t : {texts.tabDeviceArrangement(), texts.tabFrequencyAnalysis(), texts.tabMonitor()}) {
        _tabController->addTab(t);
    }
    column->addWidget(_tabController);

    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("homePages"));
    for (const char *name : kPageNames) {
        auto *page = new QWidget(_pages);
        page->setObjectName(QString::fromLatin1(name));
        _pages->addWidget(page);
    }
    column->addWidget(_pages, 1);

    connect(_tabController, &QTabBar::currentChanged, this, &Home::_handleTabChange);
    // Connected first, so restoring a stored index other than 0 already runs _handleTabChange.
    _tabController->setCurrentIndex(_context.values().homeTab.value());
    // Syncs the page to the bar's index for the case where no signal fired, such as a stored 0
    // that matches the bar's starting index.
    _pages->setCurrentIndex(_tabController->currentIndex());

    // Start-up work: the version text of the About dialog, the log retention sweep, and the TV
    // channel reference (it does its work only the first time).
    _versionText = appVersionText();
    // Deleting a rack or receiver releases its slots' channels; their states stay in the registry
    // until the next scan (the Monitor cards and the scanner's "Check" use them too).
    _context.racks().setChannelDisposer(
        [registry = &_context.registry()](int address) { releaseSlotChannel(*registry, address); });
    launchDetached(Log::deleteFilesOlderThan(), "log retention sweep");
    launchDetached(_context.tvReference().init(&AppLocalizations::of()), "TV channel reference");
    // The result line colours the user chose.
    SpectrumColorDialog::loadSavedColors(_context);
}

Home::~Home()
{
    log().i(QStringLiteral("Home dispose"));
    // Stops tab-bar signals from reaching _handleTabChange while the children are being destroyed.
    disconnect(_tabController, nullptr, this, nullptr);
}

void Home::showEvent(QShowEvent *event)
{
    // The style sheet sizes the tabs (padding, indicator) only once the bar is shown; the layout
    // would otherwise keep the unstyled height and cut the indicator off.
    _tabController->setFixedHeight(_tabController->sizeHint().height());
    QWidget::showEvent(event);
}

void Home::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        // Only LocaleChange events trigger the switch; all others just go to the base class.
        followSystemLocale(_systemLocale());
    }
}

void Home::followSystemLocale(const QLocale &system)
{
    const AppLocale wanted = AppLocalizations::resolveLocale(AppLocale::fromQLocale(system));
    // No-op when the resolved catalogue is already current, so an unrelated locale change leaves
    // the texts alone.
    if (wanted == AppLocalizations::currentLocale()) {
        return;
    }
    log().i(QStringLiteral("system locale now %1: catalogue %2").arg(system.name(), wanted.toString()));
    AppLocalizations::setCurrentLocale(wanted);
    // The TV channel reference gets the new catalogue, so its texts follow the switch.
    _context.tvReference().setCatalogue(&AppLocalizations::of());
}

void Home::setHomeTabIndex(int index)
{
    // Out-of-range indices are ignored; a valid change reaches _handleTabChange through
    // currentChanged.
    if (index < 0 || index >= _tabController->count()) {
        return;
    }
    _tabController->setCurrentIndex(index);
}

int Home::currentTabIndex() const
{
    return _tabController->currentIndex();
}

QWidget *Home::page(int index) const
{
    // Returns null for an index outside the stacked widget.
    return _pages->widget(index);
}

void Home::setPage(int index, QWidget *page)
{
    QWidget *old = _pages->widget(index);
    // A null page or an index with no current page leaves the stack unchanged.
    if (!old || !page) {
        return;
    }
    // Inserting at index moves the old page to index + 1, so removing it leaves the new page at
    // the requested position.
    _pages->insertWidget(index, page);
    _pages->removeWidget(old);
    // Deleted later, not at once, because the old page may still be handling an event.
    old->deleteLater();
    // Re-selects from the tab bar, because the insert and the removal can shift the stack's
    // current index.
    _pages->setCurrentIndex(_tabController->currentIndex());
}

void Home::setDemoMark(bool shown)
{
    _demoMark->setVisible(shown);
}

bool Home::hasDemoMark() const
{
    // Uses isHidden rather than isVisible, so the answer reflects setDemoMark even while the
    // window is not on screen.
    return !_demoMark->isHidden();
}

QWidget *Home::logo() const
{
    return _logo;
}

bool Home::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _logo && event->type() == QEvent::MouseButtonPress) {
        Q_EMIT logoPressed();
        // The press is consumed, so the logo widget itself does not receive it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Home::_handleTabChange(int index)
{
    _pages->setCurrentIndex(index);
    ObservableInt &homeTab = _context.values().homeTab;
    // Written only on a real change; listeners of homeTab, such as the analysis page's leave
    // guard, react to this write.
    if (index != homeTab.value()) {
        homeTab.setValue(index);
    }
}

} // namespace airdeck
