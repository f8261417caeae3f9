// The main window's size rule and the main tabs.

#include "l10n/app_localizations.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "platform/window_sizing.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/tv_reference.h"
#include "uikit/snack_bar.h"
#include "views/shell/application.h"
#include "views/shell/home.h"
#include "views/shell/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace airdeck;

class TestHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { _context.emplace(); }
    void cleanup() { _context.reset(); }

    void windowSize_data();
    void windowSize();
    void logicalSizeNeverExceedsTheScreen();
    void tabChangesPublishTheIndexOnce();
    void tabIndicatorIsNotCutOff();
    void demoModeIsMarked();
    void settingsKeptAsideAreSaidOnce();
    void followsTheSystemLocale();

private:
    std::optional<AppContext> _context;
};

void TestHome::windowSize_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("1366x768 at 1.0") << QSize(1366, 768) << 1.0 << QSize(1000, 750);
    QTest::newRow("1920x1080 at 1.5") << QSize(1920, 1080) << 1.5 << QSize(2100, 1245);
    QTest::newRow("exactly 1400x830") << QSize(1400, 830) << 1.0 << QSize(1400, 830);
    QTest::newRow("wide but low") << QSize(2560, 800) << 1.0 << QSize(1400, 750);
}

void TestHome::windowSize()
{
    QFETCH(QSize, frame);
    QFETCH(double, scale);
    QFETCH(QSize, expected);
    ScreenInfo screen;
    screen.frame = QRect(QPoint(0, 0), frame);
    screen.visibleFrame = screen.frame;
    screen.scaleFactor = scale;
    const WindowSizing sizing = computeWindowSize(screen);
    QCOMPARE(sizing.frame, expected);
    QCOMPARE(sizing.minimum, QSize(1000, 750)); // never scaled
    QCOMPARE(computeWindowSize(std::nullopt).frame, QSize(1400, 830));
}

void TestHome::logicalSizeNeverExceedsTheScreen()
{
    // 1920x1080 device pixels at 1.5 is 1280x720 logical: the rule's 2100x1245 device pixels
    // are 1400x830 logical, limited to what the screen shows.
    ScreenInfo screen{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.5};
    const LogicalWindowSize logical = toLogicalWindowSize(computeWindowSize(screen), QSize(1280, 693), 1.5);
    QVERIFY(logical.size.width() <= 1280 && logical.size.height() <= 693);
    QVERIFY(logical.minimum.width() <= 1280 && logical.minimum.height() <= 693);

    const LogicalWindowSize roomy =
        toLogicalWindowSize(computeWindowSize(ScreenInfo{QRect(0, 0, 2560, 1440), {}, 1.0}), QSize(2560, 1400), 1.0);
    QCOMPARE(roomy.size, QSize(1400, 830));
    QCOMPARE(roomy.minimum, QSize(1000, 750));
}

void TestHome::tabChangesPublishTheIndexOnce()
{
    Home home(*_context);
    QCOMPARE(home.currentTabIndex(), 0);
    QCOMPARE(_context->values().homeTab.value(), 0);
    QSignalSpy spy(&_context->values().homeTab, &ObservableInt::changed);

    home.setHomeTabIndex(2);
    QCOMPARE(_context->values().homeTab.value(), 2);
    home.setHomeTabIndex(2); // the tab already shown: nothing written
    QCOMPARE(spy.size(), 1);

    home.setHomeTabIndex(0); // straight from 2 to 0
    QCOMPARE(home.currentTabIndex(), 0);
    QCOMPARE(_context->values().homeTab.value(), 0);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), 2);
    QCOMPARE(spy.at(1).at(1).toInt(), 0);

    home.setHomeTabIndex(7); // not a tab
    QCOMPARE(home.currentTabIndex(), 0);
    QVERIFY(home.versionText().startsWith(QStringLiteral("Version ")));
}

// The tab bar is as high as its styled tabs, whose bottom edge is the selected tab's indicator.
void TestHome::tabIndicatorIsNotCutOff()
{
    Application::apply(*qApp); // the application's theme and style sheet, as at start-up
    MainWindow window(*_context);
    window.resize(1400, 830);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *bar = window.findChild<QTabBar *>(QStringLiteral("homeTabs"));
    QVERIFY(bar);
    QTRY_COMPARE(bar->height(), bar->tabRect(0).height());
    QVERIFY(bar->tabRect(0).height() >= 40); // 10 + text + 10 padding, 3 indicator
}

QTEST_MAIN(TestHome)
void TestHome::demoModeIsMarked()
{
    MainWindow window(*_context);
    window.show();
    QVERIFY(!window.home()->hasDemoMark());
    QVERIFY(!window.windowTitle().contains(QStringLiteral("DEMO")));
    QVERIFY(!window.windowIcon().isNull());

    window.setDemoMode(true);
    QVERIFY(window.home()->hasDemoMark());
    QCOMPARE(window.windowTitle(), Application::title() + QStringLiteral(" \u2014 DEMO"));
    auto *mark = window.findChild<QWidget *>(QStringLiteral("demoMark"));
    QVERIFY(mark && mark->isVisible());
    QCOMPARE(mark->accessibleName(), QStringLiteral("DEMO"));

    window.setDemoMode(false);
    QVERIFY(!window.home()->hasDemoMark());
    QCOMPARE(window.windowTitle(), Application::title());
}

// A settings file that cannot be read is kept aside when new settings are written: the window
// says so once, with the name it was kept under.
void TestHome::settingsKeptAsideAreSaidOnce()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder));
    DataFolder::setOverride(folder);
    _context.emplace(); // a store that uses the folder
    {
        QFile file(QDir(folder).filePath(QStringLiteral("xo_shared_pref.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"TvChCountry\":\"usa\""); // cut off
    }
    // The window goes before the context it was built on.
    std::optional<MainWindow> window;
    window.emplace(*_context);
    window->show();
    SettingsStore &settings = _context->settings();
    settings.setString(QStringLiteral("TvChCountry"), QStringLiteral("japan"));
    QVERIFY(settings.flush());
    QVERIFY(!settings.keptAsidePath().isEmpty());
    QTRY_VERIFY(SnackBar::current());
    QCOMPARE(SnackBar::current()->text(), QStringLiteral("The settings file could not be read. It was kept as %1 and "
                                                         "a new one was written.")
                                              .arg(QFileInfo(settings.keptAsidePath()).fileName()));

    settings.setString(QStringLiteral("TvChCountry"), QStringLiteral("usa"));
    QVERIFY(settings.flush());
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2); // the new file and the one kept
    window.reset();
    _context.reset();
    DataFolder::setOverride(QString());
}

// The system locale changes while the program runs: the catalogue of its language is taken and
// the TV country labels (the catalogue's only own words) follow, in an open dialog's menu too.
void TestHome::followsTheSystemLocale()
{
    const auto restore = qScopeGuard([] { AppLocalizations::setCurrentLocale(AppLocale(QStringLiteral("en"))); });
    AppLocalizations::setCurrentLocale(AppLocale(QStringLiteral("en")));
    Home home(*_context);
    QLocale system(QLocale::English, QLocale::UnitedStates);
    home.setSystemLocaleSource([&system] { return system; });
    TvReference &tv = _context->tvReference();
    QTRY_VERIFY(!tv.countryLabels().isEmpty());
    QVERIFY(tv.countryLabels().contains(QStringLiteral("Europe")));
    QSignalSpy changed(&tv, &TvReference::changed);

    const auto localeChanges = [&home] {
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(&home, &change);
    };
    system = QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    localeChanges();
    QCOMPARE(AppLocalizations::currentLocale(), AppLocale(QStringLiteral("zh"), QStringLiteral("Hans")));
    QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("zh_Hans"));
    QVERIFY(tv.countryLabels().contains(QStringLiteral("Europe \u6B27\u6D32")));
    QCOMPARE(changed.size(), 1);
    // The screens' texts read the same in every catalogue.
    QCOMPARE(AppLocalizations::of().tabMonitor(), QStringLiteral("Monitor"));

    system = QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    localeChanges();
    QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("zh"));
    QVERIFY(tv.countryLabels().contains(QStringLiteral("Europe \u6B50\u6D32")));

    // A change that keeps the language (another country) changes nothing; any other language is
    // English.
    system = QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::HongKong);
    localeChanges();
    QCOMPARE(changed.size(), 2);
    system = QLocale(QLocale::French, QLocale::France);
    localeChanges();
    QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("en"));
    QVERIFY(tv.countryLabels().contains(QStringLiteral("Europe")));
    QCOMPARE(changed.size(), 3);
}

#include "tst_home.moc"
