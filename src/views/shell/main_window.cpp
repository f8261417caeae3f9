/*
 * Builds the main window around Home. The constructor creates the three tab pages and keeps the
 * device arrangement page for the shortcuts and window events. It also ties the title to the rack
 * model's revision, so every change reruns _syncTitle. titleFor is the pure rule that turns the
 * base title, the file and the modified flag into a title, and _syncTitle applies it with the demo
 * or the normal base title.
 */
#include "views/shell/main_window.h"

#include "l10n/app_localizations.h"
#include "platform/log.h"
#include "platform/settings_store.h"
#include "platform/window_sizing.h"
#include "state/app_context.h"
#include "state/racks_model.h"
#include "uikit/snack_bar.h"
#include "views/arrangement/device_arrangement_page.h"
#include "views/monitor/monitor_page.h"
#include "views/shell/about_dialog.h"
#include "views/shell/application.h"
#include "views/shell/frequency_analysis_page.h"
#include "views/shell/home.h"
#include "views/shell/main_tab.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QShortcut>

namespace airdeck {

namespace {
constexpr int kSettingsNoticeMs = 8000;
} // namespace

MainWindow::MainWindow(AppContext &context, QWidget *parent)
    : QMainWindow(parent), _context(context), _home(new Home(context, this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowIcon(Application::windowIcon());
    setCentralWidget(_home);
    // The arrangement and analysis pages get Home's callback so they can switch tabs themselves;
    // tabIndex maps each MainTab to its position in the tab bar.
    _arrangement = new DeviceArrangementPage(context, _home->setHomeTab(), _home);
    _home->setPage(tabIndex(MainTab::arrangement), _arrangement);
    _home->setPage(tabIndex(MainTab::monitor), new MonitorPage(context, _home));
    _home->setPage(tabIndex(MainTab::analysis), new FrequencyAnalysisPage(context, _home->setHomeTab()));
    connect(_home, &Home::logoPressed, this, [this] { AboutDialog::show(this, _home->versionText()); });
    // A settings file that could not be read is kept aside when new settings are written: said
    // once, with the name it was kept under.
    QPointer<MainWindow> self(this);
    // The settings store holds this handler, and it can run after the window is gone. It therefore
    // captures a QPointer and does nothing once the window is destroyed. Only the file name of the
    // kept copy is shown, between the two catalogue texts.
    context.settings().setKeptAsideHandler([self](const QString &keptPath) {
        if (!self) {
            return;
        }
        const AppLocalizations &texts = AppLocalizations::of();
        SnackBar::showWarning(self->centralWidget(),
                              texts.msgSettingsKeptAside() + QLatin1Char(' ') + QFileInfo(keptPath).fileName() +
                                  QLatin1Char(' ') + texts.msgSettingsNewFile(),
                              kSettingsNoticeMs);
    });

    // The file and its unsaved changes in the title.
    connect(&context.racks().revision, &ObservableInt::changed, this, &MainWindow::_syncTitle);
    _syncTitle();
    // Save and load from anywhere in the window, as the page's buttons do (Save needs a rack).
    auto *save = new QShortcut(QKeySequence::Save, this);
    save->setObjectName(QStringLiteral("saveShortcut"));
    connect(save, &QShortcut::activated, this, [this] {
        // With no rack there is nothing to save, so the shortcut does nothing; loading has no such
        // condition.
        if (_context.racks().rackCount.value() >= 1) {
            _arrangement->onButtonSaveFile();
        }
    });
    auto *open = new QShortcut(QKeySequence::Open, this);
    open->setObjectName(QStringLiteral("loadShortcut"));
    connect(open, &QShortcut::activated, this, [this] { _arrangement->loadFile(); });
}

QString MainWindow::titleFor(const QString &baseTitle, const std::optional<QString> &filePath, bool modified)
{
    if (!filePath && !modified) {
        return baseTitle;
    }
    const AppLocalizations &texts = AppLocalizations::of();
    const QString file = filePath ? QFileInfo(*filePath).fileName() : texts.untitledRackFile();
    // For example, base title "Airdeck", path "/racks/rackConf.json" and modified gives
    // "rackConf.json[*]", the separator and "Airdeck". Qt shows the [*] placeholder as "*" only
    // while the window is marked modified, so a saved file shows its name with no mark.
    return file + QStringLiteral("[*]") + texts.titleSeparator() + baseTitle;
}

void MainWindow::_syncTitle()
{
    const RackManager &racks = _context.racks();
    const bool modified = racks.isJsonModified();
    setWindowTitle(titleFor(_demo ? Application::demoTitle() : Application::title(), racks.filePath(), modified));
    setWindowModified(modified);
}

void MainWindow::setDemoMode(bool demo)
{
    _demo = demo;
    _syncTitle();
    _home->setDemoMark(demo);
}

void MainWindow::initWindowSize()
{
    // Falls back to the primary screen before the window has a screen of its own. With neither,
    // the sizing runs with no screen info, a ratio of 1 and an empty available size.
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    std::optional<ScreenInfo> info;
    double ratio = 1.0;
    QSize available;
    if (screen) {
        ratio = screen->devicePixelRatio();
        const QRect g = screen->geometry();
        const QRect a = screen->availableGeometry();
        ScreenInfo s;
        // The screen size is turned from logical into device pixels for the sizing rule, so 1920 ×
        // 1080 at a ratio of 1.5 becomes 2880 × 1620; the top-left corner is kept as it is.
        s.frame = QRect(g.topLeft(), QSize(qRound(g.width() * ratio), qRound(g.height() * ratio)));
        s.visibleFrame = QRect(a.topLeft(), QSize(qRound(a.width() * ratio), qRound(a.height() * ratio)));
        s.scaleFactor = ratio;
        info = s;
        available = a.size();
        Log::trace(QString::number(s.visibleFrame.width()));
        Log::trace(QString::number(s.visibleFrame.height()));
        Log::trace(QString::number(s.scaleFactor));
    }
    const WindowSizing sizing = computeWindowSize(info);
    // The rule's result is turned back into logical pixels, using the available size and the
    // ratio, before it is applied.
    const LogicalWindowSize logical = toLogicalWindowSize(sizing, available, ratio);

    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    Log::trace(QStringLiteral("setWindowMinSize: 1000.0, 750.0"));
    setMinimumSize(logical.minimum);
    Log::trace(QStringLiteral("setWindowFrame: %1, %2").arg(sizing.frame.width()).arg(sizing.frame.height()));
    resize(logical.size);

    if (screen) {
        const QRect a = screen->availableGeometry();
        move(a.center() - QPoint(width() / 2, height() / 2));
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A refused close keeps the window open. The event reaches the base class only once the page
    // agrees, or when the page was never created.
    if (_arrangement && !_arrangement->onWindowClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && _arrangement) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        // Only changes into or out of the minimised state count. Maximised to minimised calls
        // onWindowMinimize, minimised to normal calls onWindowRestore, and maximised to normal
        // calls neither.
        const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
        const bool minimized = windowState().testFlag(Qt::WindowMinimized);
        if (minimized && !wasMinimized) {
            _arrangement->onWindowMinimize();
        } else if (!minimized && wasMinimized) {
            _arrangement->onWindowRestore();
        }
    }
    QMainWindow::changeEvent(event);
}

} // namespace airdeck
