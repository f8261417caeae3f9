// Renders every UI kit component in its main states, the About dialog and the main window into
// PNG files, offscreen, and the Monitor page with eight cards of the demo installation. Used by
// scripts/screenshots:
//   QT_QPA_PLATFORM=offscreen airdeck-gallery OUTPUT_DIR

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "platform/power_events.h"
#include "protocol/vokra_wireless_system.h"
#include "sim/demo_port.h"
#include "sim/sim_bus.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/monitor_selection.h"
#include "state/racks_model.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "state/tv_reference.h"
#include "uikit/autodismiss_dialog.h"
#include "uikit/battery_level_bar.h"
#include "uikit/blinking_button.h"
#include "uikit/button_factory.h"
#include "uikit/circular_busy_indicator.h"
#include "uikit/circular_button.h"
#include "uikit/common_widgets.h"
#include "uikit/countdown_button.h"
#include "uikit/floating_action_button.h"
#include "uikit/group_widget.h"
#include "uikit/icons.h"
#include "uikit/input_dialog.h"
#include "uikit/interval_level_bar.h"
#include "uikit/kit_style.h"
#include "uikit/loading_text.h"
#include "uikit/smooth_level_bar.h"
#include "uikit/snack_bar.h"
#include "uikit/svg_painter.h"
#include "views/arrangement/device_arrangement_page.h"
#include "views/control/channel_control_dialog.h"
#include "views/monitor/monitor_page.h"
#include "views/scanner/receiver_scanner_view.h"
#include "views/shell/about_dialog.h"
#include "views/shell/application.h"
#include "views/shell/frequency_analysis_page.h"
#include "views/shell/home.h"
#include "views/shell/licenses_page.h"
#include "views/shell/main_window.h"
#include "views/shell/status_feed_switch.h"
#include "views/spectrum/spectrum_chart.h"
#include "views/spectrum/spectrum_color_dialog.h"
#include "views/spectrum/spectrum_screen.h"
// The frequency analysis screens' shots.
#include "link/serial_port.h"
#include "sim/sim_port.h"
#include "sim/sim_receiver_channel.h"
#include "sim/sim_rf_environment.h"
#include "state/app_values.h"
#include "state/rf_monitor_state.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "views/rfmonitor/rf_monitor_chart.h"
#include "views/rfmonitor/rf_monitor_screen.h"
#include "views/upload/free_channel_upload_dialog.h"
#include "views/upload/upload_plan_dialog.h"

#include <QApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <QCoroTask>

#include <cstdio>
#include <functional>
#include <string_view>

namespace airdeck {

namespace {
// The output folder for every PNG, set in main before any shot is taken.
QString gOut;
// Counts each shot or check that failed; main turns a non-zero count into exit status 1.
int gFailures = 0;

// Spins the event loop for about ms milliseconds so that timers, animations and layouts advance.
// Each pass handles events for at most 10 ms, so the wait can overrun by up to that much.
void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Checks done() before each pass and spins the event loop until it holds. It returns false once
// more than limitMs (5 s by default) has passed. Several callers ignore the result and take their
// shot anyway.
bool runUntil(const std::function<bool()> &done, int limitMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void save(const QPixmap &pixmap, const QString &name)
{
    // Writes <gOut>/<name>.png and prints the path on success. A null pixmap or a failed write is
    // reported on stderr and counted.
    const QString path = QDir(gOut).filePath(name + QStringLiteral(".png"));
    if (pixmap.isNull() || !pixmap.save(path)) {
        std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
        ++gFailures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// A grab of a top-level window with see-through corners, laid on the dark background.
QPixmap onBackground(const QPixmap &grab, int margin = 24)
{
    // Works in logical pixels. With ratio 1.5, a 600x300 grab is 400x200 logical; adding 2*24
    // gives 448x248, and the canvas is 672x372 device pixels. Keeping the ratio on the canvas
    // makes drawPixmap place the grab at the logical margin.
    const qreal ratio = grab.devicePixelRatio();
    const QSize logical = (QSizeF(grab.size()) / ratio).toSize() + QSize(2 * margin, 2 * margin);
    QPixmap canvas(logical * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Application::background());
    QPainter p(&canvas);
    p.drawPixmap(margin, margin, grab);
    return canvas;
}

// A dark sheet of captioned cells.
class Sheet : public QWidget {
public:
    // A heading above a grid inside a vertical column. The trailing stretch keeps the grid at the
    // top when the sheet is taller than its content.
    explicit Sheet(const QString &title, int columns = 4) : _columns(columns)
    {
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Application::background());
        setPalette(pal);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 18, 24, 24);
        column->setSpacing(14);
        auto *heading = new QLabel(title, this);
        heading->setFont(KitStyle::font(20, QFont::Bold));
        column->addWidget(heading);
        _grid = new QGridLayout();
        _grid->setHorizontalSpacing(28);
        _grid->setVerticalSpacing(22);
        column->addLayout(_grid);
        column->addStretch(1);
    }

    // Adds a cell: the caption above the widgets, side by side.
    void add(const QString &caption, std::initializer_list<QWidget *> widgets)
    {
        auto *cell = new QWidget(this);
        auto *col = new QVBoxLayout(cell);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        auto *label = new QLabel(caption, cell);
        label->setFont(KitStyle::font(12));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, Application::secondary());
        label->setPalette(pal);
        col->addWidget(label);
        auto *row = new QHBoxLayout();
        row->setSpacing(10);
        for (QWidget *w : widgets) {
            // Reparenting to the cell makes the sheet own and delete every passed widget.
            w->setParent(cell);
            row->addWidget(w, 0, Qt::AlignBottom);
        }
        row->addStretch(1);
        col->addLayout(row);
        // Cells fill the grid row by row: with 4 columns, the fifth cell (_count 4) goes to row 1,
        // column 0.
        _grid->addWidget(cell, _count / _columns, _count % _columns, Qt::AlignLeft | Qt::AlignTop);
        ++_count;
    }

    // Shows the sheet, sizes it to its content and runs the loop for 50 ms, so that pending layout
    // and paint events are handled before the grab.
    QPixmap shot()
    {
        show();
        adjustSize();
        runFor(50);
        return grab();
    }

private:
    int _columns;
    int _count = 0;
    QGridLayout *_grid;
};

void hover(QWidget *w)
{
    // A synthetic enter event at (4, 4) makes a widget take its hovered look without any pointer
    // movement.
    QEnterEvent e(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(w, &e);
}

void barsSheet()
{
    Sheet sheet(QStringLiteral("Level bars and indicators"), 4);
    QList<QWidget *> batteries;
    // One battery bar for each level named in the caption, collected so that all six go into one
    // cell.
    for (int level : {0, 1, 2, 3, 5, 6}) {
        batteries.append(new BatteryLevelBar(6, level, 17));
    }
    sheet.add(QStringLiteral("Battery 0, 1, 2, 3, 5, 6"),
              {batteries[0], batteries[1], batteries[2], batteries[3], batteries[4], batteries[5]});
    sheet.add(QStringLiteral("AF/RF 0, 2, 4, 6 of 6; SQ 3 of 5"),
              {new IntervalLevelBar(0, 6, 28), new IntervalLevelBar(2, 6, 28), new IntervalLevelBar(4, 6, 28),
               new IntervalLevelBar(6, 6, 28), new IntervalLevelBar(3, 5, 28)});
    sheet.add(QStringLiteral("RF smooth 0.2/0.3, 0.7/0.5, 1.2/0.1, 0.4/0"),
              {new SmoothLevelBar(20, 82, 0.2, 0.3), new SmoothLevelBar(20, 82, 0.7, 0.5),
               new SmoothLevelBar(20, 82, 1.2, 0.1), new SmoothLevelBar(20, 82, 0.4, 0.0)});
    auto *loadingBox = CommonWidgets::buildColorBgLabel(90, std::nullopt, QColor::fromRgba(0xFF26B00E));
    sheet.add(QStringLiteral("Busy ring, loading digit"),
              {new CircularBusyIndicator(46, QColor::fromRgba(0xFFA0F0FE), 4, QStringLiteral("3/8"), 12, Qt::white),
               loadingBox});

    // Three buttons get an action and one gets an empty one ({}), which the caption calls
    // disabled.
    auto *steady = new BlinkingButton(
        QStringLiteral("QAV"), false, [] {}, QSizeF(64, 36));
    auto *lit = new BlinkingButton(
        QStringLiteral("QAV"), true, [] {}, QSizeF(64, 36));
    auto *off = new BlinkingButton(QStringLiteral("QAV"), false, {}, QSizeF(64, 36));
    auto *tall = new BlinkingButton(
        QStringLiteral("QAV"), false, [] {}, QSizeF(90, 60));
    sheet.add(QStringLiteral("QAV: steady, blinking (lit), disabled, 90x60 -> 90x50"), {steady, lit, off, tall});
    sheet.show();
    runFor(450); // let the bars step and the smooth bars fill
    // Waits up to 5 s for the blinking button's lit phase, so the shot shows it highlighted; the
    // result is ignored.
    runUntil([lit] { return lit->isHighlighted(); });
    save(sheet.shot(), QStringLiteral("kit_bars"));
}

void buttonsSheet()
{
    Sheet sheet(QStringLiteral("Buttons"), 3);
    // As in the other cells, the same kind of button is passed once with an action and once with
    // an empty one for the disabled look.
    sheet.add(
        QStringLiteral("Filled 150x40 with icon; disabled"),
        {ButtonFactory::buildFilledButton(nullptr, QStringLiteral("Rescan"), QSize(150, 40), icons::restart(), [] {}),
         ButtonFactory::buildFilledButton(nullptr, QStringLiteral("Rescan"), QSize(150, 40), icons::restart(), {})});
    sheet.add(QStringLiteral("Outlined; disabled; text button"),
              {ButtonFactory::buildOutlinedButton(nullptr, QStringLiteral("Load"), QString(), [] {}),
               ButtonFactory::buildOutlinedButton(nullptr, QStringLiteral("Save"), icons::ballot(), {}),
               ButtonFactory::buildTextButton(nullptr, QStringLiteral("VIEW OPEN SOURCE LICENSES"), 8, [] {})});
    sheet.add(QStringLiteral("Icon FABs; disabled"), {ButtonFactory::buildIconFAB(40, icons::arrowUp(), [] {}),
                                                      ButtonFactory::buildIconFAB(40, icons::arrowDown(), [] {}),
                                                      ButtonFactory::buildIconFAB(40, icons::settings(), [] {}),
                                                      ButtonFactory::buildIconFAB(40, icons::arrowLeft(), {})});
    sheet.add(QStringLiteral("Colour blocks"),
              {ButtonFactory::buildColorBlockButton(QColor::fromRgba(0xC813EF1D), [] {}),
               ButtonFactory::buildColorBlockButton(QColor::fromRgba(0xC8E71717), [] {}),
               ButtonFactory::buildColorBlockButton(Application::primary(), {})});
    auto *closeHovered = new CircularButton([] {});
    sheet.add(QStringLiteral("Close: normal, hovered"), {new CircularButton([] {}), closeHovered});
    auto *counting = new CountdownButton(QStringLiteral("Check"), 5, [] {});
    sheet.add(QStringLiteral("Check: ready, counting, disabled"),
              {new CountdownButton(QStringLiteral("Check"), 5, [] {}), counting,
               new CountdownButton(QStringLiteral("Check"), 5, {})});
    sheet.add(QStringLiteral("Mute: idle, muted, busy"),
              {CommonWidgets::buildMuteButton(nullptr, false, false, 36, [] {}),
               CommonWidgets::buildMuteButton(nullptr, true, false, 36, [] {}),
               CommonWidgets::buildMuteButton(nullptr, true, true, 36, [] {})});
    sheet.add(QStringLiteral("Antenna: A (selected), Diversity, B"),
              {CommonWidgets::buildAntennaButton(nullptr, QStringLiteral("A"), QSize(27, 27), true, [] {}),
               CommonWidgets::buildRotate90AntennaButton(nullptr, false, [] {}),
               CommonWidgets::buildAntennaButton(nullptr, QStringLiteral("B"), QSize(27, 27), false, [] {})});
    // Address 64 has no channel state here: the group shows "Diversity" and does nothing.
    sheet.add(QStringLiteral("QAV-8 antenna group, no channel"),
              {CommonWidgets::buildVerticalAntennaGroupForModel8(64, {})});
    sheet.show();
    hover(closeHovered);
    // A 60 ms tick lets the countdown reach "3s" quickly after the click.
    counting->setTickIntervalMs(60);
    counting->click();
    runUntil([counting] { return counting->label() == QLatin1String("3s"); });
    // A 100 s tick effectively freezes the label at "3s" while the sheet is shot.
    counting->setTickIntervalMs(100000);
    save(sheet.shot(), QStringLiteral("kit_buttons"));
}

void labelsSheet()
{
    Sheet sheet(QStringLiteral("Labels, frames and pictures"), 3);
    sheet.add(QStringLiteral("Address labels"),
              {CommonWidgets::buildAddressLabel(QStringLiteral("01"), 40, 24),
               CommonWidgets::buildAddressLabel(QStringLiteral("12"), 56, 34, QColor::fromRgba(0xFF1E4D54)),
               CommonWidgets::buildAddressLabel(QStringLiteral("64"), 28, 40, QColor::fromRgba(0xFF8B1A1A))});
    sheet.add(QStringLiteral("Colour labels: text, loading"),
              {CommonWidgets::buildColorBgLabel(110, QStringLiteral("UHF 38"), QColor::fromRgba(0xFFFCE300)),
               CommonWidgets::buildColorBgLabel(110, std::nullopt, QColor::fromRgba(0xFFB7B7B7))});
    auto *content = new QLabel(QStringLiteral("Squelch level 4\n-79 dBm threshold"));
    content->setFont(KitStyle::font(14));
    sheet.add(QStringLiteral("Group frame (u = 12)"),
              {new GroupWidget(QStringLiteral("Squelch"), content, Application::primary(), Application::background(), 6,
                               12)});
    QList<QWidget *> iconWidgets;
    // Thirteen icon paths, each drawn 24x24 in the onSurface colour. They are put into one row
    // widget so that they form a single cell.
    for (const QString &path : {icons::close(), icons::info(), icons::arrowUp(), icons::arrowDown(), icons::arrowLeft(),
                                icons::arrowRight(), icons::restart(), icons::settings(), icons::ballot(),
                                icons::clock(), icons::checkBox(), icons::checkBoxBlank(), icons::encryptionKey()}) {
        iconWidgets.append(new SvgImage(path, QSize(24, 24), nullptr, Application::onSurface()));
    }
    auto *iconRow = new QWidget;
    auto *iconLayout = new QHBoxLayout(iconRow);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *w : iconWidgets) {
        w->setParent(iconRow);
        iconLayout->addWidget(w);
    }
    sheet.add(QStringLiteral("Icons"), {iconRow});
    sheet.add(QStringLiteral("Pictures: microphone, receiver, key, mute, logo"),
              {new SvgImage(icons::microphone(), QSize(40, 100)), new SvgImage(icons::receiver(), QSize(160, 60)),
               new SvgImage(icons::encryptionKey(), QSize(32, 32), nullptr, QColor::fromRgba(0xFFFCE300)),
               new SvgImage(icons::muteOn(), QSize(32, 32), nullptr, Application::onSurface()),
               new SvgImage(icons::logo(), QSize(128, 44))});
    save(sheet.shot(), QStringLiteral("kit_labels"));
}

void dialogShots()
{
    // A plain 900x520 window parents the dialogs and is the surface the snack bars appear on.
    QWidget window;
    window.resize(900, 520);
    window.setAutoFillBackground(true);
    window.show();

    InputDialog rename(QStringLiteral("Lead vocal"), &window);
    rename.show();
    runFor(30);
    save(onBackground(rename.grab()), QStringLiteral("dialog_rename"));
    // Clearing the editor gives the empty-name state for the second rename shot.
    rename.editor()->clear();
    runFor(30);
    save(onBackground(rename.grab()), QStringLiteral("dialog_rename_empty"));
    rename.close();

    // One auto-dismissing dialog per style, each destroyed at the end of its iteration.
    for (auto [style, name] :
         {std::pair{DialogStyle::warning, "dialog_warning"}, std::pair{DialogStyle::plain, "dialog_plain"},
          std::pair{DialogStyle::error, "dialog_error"}}) {
        AutoDismissDialog dialog(QStringLiteral("No receiver answered"), 60, style, &window);
        dialog.show();
        runFor(30);
        save(onBackground(dialog.grab()), QString::fromLatin1(name));
        dialog.close();
    }

    // Each snack bar is shot 50 ms after it appears. The loop then waits until it is gone, so the
    // next shot does not show the previous bar.
    SnackBar::showWarning(&window, QStringLiteral("The receiver did not answer."), 400);
    runFor(50);
    save(window.grab(), QStringLiteral("snackbar_warning"));
    runUntil([&] { return !SnackBar::isShowing(); });
    SnackBar::showMessage(&window, QStringLiteral("Rack configuration saved."), 400);
    runFor(50);
    save(window.grab(), QStringLiteral("snackbar_message"));
    runUntil([&] { return !SnackBar::isShowing(); });

    QMenu menu;
    CommonWidgets::fillPopupMenu(
        &menu, CommonWidgets::createPopupMenuItems({QStringLiteral("Group 1"), QStringLiteral("Group 2"),
                                                    QStringLiteral("Group 3"), QStringLiteral("User")},
                                                   2));
    // The menu is never shown; adjustSize gives it a size so that grab renders its items.
    menu.adjustSize();
    save(onBackground(menu.grab()), QStringLiteral("popup_menu"));

    AboutDialog about(QStringLiteral("Version 0.1.0"), &window);
    about.show();
    runFor(30);
    save(onBackground(about.grab()), QStringLiteral("about"));
    // A zero delay and a hover on the footer bring up the credits. The loop then waits up to 5 s
    // for creditsShown.
    about.setCreditsDelayMs(0);
    hover(about.findChild<QWidget *>(QStringLiteral("aboutFooter")));
    runUntil([&about] { return about.creditsShown(); });
    save(onBackground(about.grab()), QStringLiteral("about_credits"));

    LicensesPage licences(AboutDialog::applicationName(), QStringLiteral("Version 0.1.0"), &window);
    licences.show();
    licences.setCurrentComponent(0);
    runFor(30);
    save(licences.grab(), QStringLiteral("licenses"));
}

void mainWindowShot(AppContext &context)
{
    MainWindow window(context);
    // The version text is set from the application version, so the shot shows whatever version the
    // binary carries.
    window.home()->setVersionText(QStringLiteral("Version ") + QCoreApplication::applicationVersion());
    window.resize(1400, 830);
    window.show();
    runFor(200);
    save(window.grab(), QStringLiteral("main_window"));
}

// The main window with the status feed on (a token in a temporary folder, a port the system
// chooses), and with the feed off because its port is taken.
void statusFeedShots(AppContext &context)
{
    // The temporary folder holds both token files. It is declared first and so is removed last,
    // after both windows are gone.
    QTemporaryDir folder;
    FeedSettings settings;
    settings.enabled = true;
    settings.control = true;
    // Port 0 lets the system choose a free port for the first shot.
    settings.listen = QStringLiteral("127.0.0.1:0");
    settings.tokenFile = folder.filePath(QStringLiteral("feed.token"));
    settings.controlTokenFile = folder.filePath(QStringLiteral("control.token"));
    {
        // This window and its feed are destroyed at the end of the block, before the second window
        // is built.
        MainWindow window(context);
        window.home()->setVersionText(QStringLiteral("Version ") + QCoreApplication::applicationVersion());
        StatusFeedSwitch feed(context, &window);
        feed.start(settings);
        window.resize(1400, 830);
        window.show();
        runFor(200);
        save(window.grab(), QStringLiteral("main_window_status_feed"));
    }
    // A listener of our own takes a system-chosen port. Pointing the feed at that same port gives
    // the second shot its "port taken" state.
    QTcpServer taken;
    taken.listen(QHostAddress::LocalHost, 0);
    settings.listen = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    MainWindow window(context);
    window.home()->setVersionText(QStringLiteral("Version ") + QCoreApplication::applicationVersion());
    StatusFeedSwitch feed(context, &window);
    feed.start(settings);
    window.resize(1400, 830);
    window.show();
    runFor(200);
    save(window.grab(), QStringLiteral("main_window_status_feed_port_taken"));
}

// The receiver scanner in its three modes over the demo installation: the main panel while its
// start-up scan runs and after it, the analysis panel with a chosen row, the monitor drawer with
// a partial selection.
class ScannerPanel : public QWidget {
public:
    ScannerPanel(AppContext &context, ReceiverScannerMode mode)
    {
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Application::background());
        setPalette(pal);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // The view is public so that the shots can reach it directly, for example to choose a row.
        view = new ReceiverScannerView(context, mode, std::make_unique<FakePowerEvents>(), this);
        column->addWidget(view);
        resize(ReceiverScannerView::kWidth, 560);
    }
    ReceiverScannerView *view;
};

void scannerShots(AppContext &context)
{
    // The demo port is installed and made the only port to try, so the view's start-up scan runs
    // against it.
    SimBus *demo = installDemoPort();
    context.wireless().setPortsToTry({QStringLiteral("DEMO")});
    // Slower replies while the first scan runs, so that it can be seen running.
    demo->faults().replyDelayMs = 15;
    {
        ScannerPanel main(context, ReceiverScannerMode::main);
        main.show();
        // Waits up to 20 s for a scan on a named port that is past 30 % but not complete, so the
        // shot shows the bar part way.
        const bool running = runUntil(
            [&] {
                const VokraScanStatus status = context.registry().scanProgress().value();
                return !status.portName.isEmpty() && status.progress > 0.3 && status.progress < 1;
            },
            20000);
        runFor(60);
        if (running) {
            save(main.grab(), QStringLiteral("scanner_main_searching"));
        } else {
            std::fprintf(stderr, "gallery: the demo scan did not start\n");
            ++gFailures;
        }
        // Back to undelayed replies so that the rest of the scan ends; up to 60 s are allowed.
        demo->faults().replyDelayMs = 0;
        if (!runUntil([&] { return context.registry().scanProgress().value().progress >= 1; }, 60000)) {
            std::fprintf(stderr, "gallery: the demo scan did not end\n");
            ++gFailures;
        }
        runFor(200);
        save(main.grab(), QStringLiteral("scanner_main"));
        // The view goes; the scan result stays for the other modes.
    }
    {
        ScannerPanel single(context, ReceiverScannerMode::singleSelect);
        single.show();
        // Chooses row 2 so that the single-select panel shows a chosen row.
        single.view->chooseRow(2);
        runFor(100);
        save(single.grab(), QStringLiteral("scanner_single_select"));
    }
    {
        ScannerPanel multi(context, ReceiverScannerMode::multiSelect);
        multi.show();
        const RxChannelInfoList rows = context.registry().scanRows().value();
        // Deselects every third row starting at index 1 (1, 4, 7, …), both in the rows and in the
        // monitor list, which gives a partial selection.
        for (int i = 1; i < rows.size(); i += 3) {
            rows[i]->setSelected(false);
            context.monitor().removeAddressFromList(rows[i]->intAddress());
        }
        runFor(100);
        save(multi.grab(), QStringLiteral("scanner_multi_select"));
    }
    // Forgets the scanned channels and the chosen address so that later shots start from nothing.
    context.registry().clearAllChannels();
    context.values().selectedAddress.setValue(0);
}

// The channel control dialog on the demo installation: a QAV-8, a QAV-7, and a channel that has
// stopped answering.
void controlDialogShots(AppContext &context)
{
    SimBus *bus = installDemoPort();
    context.wireless().setPortsToTry({QStringLiteral("DEMO")});
    // QCoro::waitFor blocks while running an event loop until the task ends. The scan and the TV
    // country list are ready before any dialog opens.
    QCoro::waitFor(context.registry().startScan());
    QCoro::waitFor(context.tvReference().init(&AppLocalizations::of()));
    const struct {
        int address;
        const char *name;
    } shots[] = {{1, "control_dialog_qav8"}, {5, "control_dialog_qav7"}, {6, "control_dialog_offline"}};
    for (const auto &shot : shots) {
        const auto channel = context.wireless().getChannel(shot.address);
        if (!channel) {
            std::fprintf(stderr, "gallery: no demo channel at %d\n", shot.address);
            ++gFailures;
            continue;
        }
        const bool offline = std::string_view(shot.name).ends_with("offline");
        ChannelControlDialog dialog(context, shot.address, channel->model);
        // The qualified call runs QDialog's own show.
        dialog.QDialog::show();
        const auto holder = context.registry().channelHolder(shot.address);
        const auto state = holder ? holder->read() : nullptr;
        // Waits up to 5 s until the channel state has a positive endFrequency and afLevel, that
        // is, until its first reads have arrived.
        runUntil([&] { return state && state->endFrequency > 0 && state->afLevel > 0; });
        if (offline) {
            // Silencing the address makes the demo bus stop replying to it; up to 10 s are allowed
            // for the state to turn offline.
            bus->faults().silentAddresses.insert(shot.address);
            runUntil([&] { return state && state->isOffline; }, 10000);
        }
        runFor(600); // the bars step to their levels
        save(onBackground(dialog.grab()), QString::fromLatin1(shot.name));
        dialog.close();
    }
    // Restores replies for every address, empties the port list and forgets the channels for the
    // following shots.
    bus->faults().silentAddresses.clear();
    context.wireless().setPortsToTry({});
    context.registry().clearAllChannels();
}

// The device arrangement page after a scan of the demo installation: two racks with placed
// channels, their levels live.
void deviceArrangementShot(AppContext &context)
{
    installDemoPort();
    MainWindow window(context);
    window.resize(1400, 830);
    window.show();
    // The start-up scan of the scanner, or one of our own when it has not started one.
    runFor(300);
    // A scan of our own starts only when nothing is scanning and nothing was found; launchDetached
    // runs it without waiting.
    if (!context.wireless().isScanning() && context.wireless().getFoundChannelCount() == 0) {
        launchDetached(context.registry().startScan(), "demo scan");
    }
    // Waits up to 60 s for a finished scan with at least one channel. Without one there is nothing
    // to place, so the shot is skipped and counted.
    if (!runUntil([&] { return !context.wireless().isScanning() && context.wireless().getFoundChannelCount() > 0; },
                  60000)) {
        std::fprintf(stderr, "gallery: the demo scan found nothing\n");
        ++gFailures;
        return;
    }
    const QList<int> found = context.wireless().getFoundAddressList();
    RackManager &racks = context.racks();
    auto stageLeft = racks.addNewRack();
    stageLeft->name = QStringLiteral("STAGE LEFT");
    auto first = stageLeft->addNewReceiver(4);
    auto second = stageLeft->addNewReceiver(2);
    auto stageRight = racks.addNewRack();
    stageRight->name = QStringLiteral("STAGE RIGHT");
    auto third = stageRight->addNewReceiver(4);
    // Six (receiver, position) placements, filled in the order of the found addresses. With fewer
    // than six found, the rest stay empty: three found addresses fill positions 0 to 2 of the
    // first receiver only.
    const std::vector<std::pair<std::shared_ptr<Receiver>, int>> placements = {{first, 0},  {first, 1}, {first, 2},
                                                                               {second, 0}, {third, 0}, {third, 1}};
    for (size_t i = 0; i < placements.size() && int(i) < found.size(); ++i) {
        placements[i].first->setChannel(placements[i].second, found[int(i)]);
    }
    // A new count rebuilds the views with the placed channels.
    racks.rackCount.setValue(0);
    racks.rackCount.setValue(int(racks.racks().size()));
    // 2.5 s for the rebuilt views to show the placed channels with their polled levels.
    runFor(2500);
    save(window.grab(), QStringLiteral("device_arrangement"));
}

// ---- The report upload dialog and the RF monitor -----------------------------------------------

// A bus of its own: QAV-7 receivers at 01, 03 and 04 and a QAV-8 at 02 (calibrated to read far
// above the chart's scale), microphones on some channels of group 3, and a transmitter that comes
// and goes on 01's frequency. The RF monitor records 45 s of 01 on a scripted clock (one sample
// every 200 ms); then 01 analyses group 3 and uploads the free channels.
void analysisShots(AppContext &context)
{
    // A random fluctuation of 2.5 dB is applied. The clock below drives the environment from
    // simulated time rather than wall time.
    auto environment = std::make_shared<SimRfEnvironment>(11);
    environment->fluctuationDb = 2.5;
    qint64 simMs = 0;
    // simMs is captured by reference, so advancing it inside the monitor clock also moves the
    // simulated RF environment.
    environment->setClock([&simMs] { return simMs; });
    SimBus bus;
    SimChannelConfig first;
    // Five channels at addresses 1 to 5, each with vta and vtb limits of 10 and 78, squelch 3 and
    // a name taken from the list by address.
    for (auto [family, address] :
         {std::pair{SimFamily::qav7, 1}, std::pair{SimFamily::qav8, 2}, std::pair{SimFamily::qav7, 3},
          std::pair{SimFamily::qav7, 4}, std::pair{SimFamily::qav7, 5}}) {
        SimChannelConfig c = SimChannelConfig::defaults(family, address);
        c.vtaMin = c.vtbMin = 10;
        c.vtaMax = c.vtbMax = 78;
        c.initial.squelch = 3;
        c.initial.name = QStringList{"LEAD", "HOST", "GTR", "BASS", "HH 1"}.value(address - 1);
        if (address == 5) { // on a frequency of its own
            c.initial.userDefinedFrequency = true;
            // Offset from the channel's start units, so address 5 is tuned away from the others.
            c.initial.frequencyUnits = c.startUnits + 1234;
        }
        if (address == 1) {
            // Address 1's configuration is kept; the frequencies of the sources below are derived
            // from it.
            first = c;
        }
        bus.setResponder(address, std::make_shared<SimReceiverChannel>(c, environment));
    }
    for (int a = 6; a <= 64; ++a) { // empty addresses refuse at once
        bus.setResponder(a, std::make_shared<SimFunctionResponder>([](const QByteArray &line) {
                             // Only a line starting with '%' whose fourth byte is 'A' gets the
                             // fixed reply; every other line gets none.
                             return line.startsWith('%') && line.mid(3, 1) == "A"
                                        ? std::optional(QByteArray("70000000000"))
                                        : std::nullopt;
                         }));
    }
    // Each simulated source below is placed from address 1: its tuned frequency, or the presets of
    // its group 3.
    const double tuned = simMHzFromUnits(first.initial.frequencyUnits);
    environment->microphones << SimMicrophone{QStringLiteral("LEAD"), tuned, 31.0, 0.8, 0.5, {}};
    environment->rogues << SimRogue{QStringLiteral("IEM"), tuned, 78.0, 200.0, SimSchedule{15000, 4000, 2000}};
    // Microphones on the preset frequencies of channels 2, 5, 9 and 11 of group 3, each at its
    // listed level.
    for (auto [channel, level] : {std::pair{2, 36.0}, std::pair{5, 29.0}, std::pair{9, 44.0}, std::pair{11, 27.0}}) {
        environment->microphones << SimMicrophone{
            QStringLiteral("CH%1").arg(channel), simMHzFromUnits(first.presetUnits(3, channel)), level, 0.9, 0.4, {}};
    }
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("DEMO"), &bus);
    // The simulated backend replaces the serial backends. Each later exit path calls
    // resetToDefault to restore them.
    SerialPorts::setBackends({backend});
    if (!QCoro::waitFor(context.registry().startScan())) {
        std::fprintf(stderr, "gallery: the analysis bus was not scanned\n");
        ++gFailures;
        SerialPorts::resetToDefault();
        return;
    }

    QWidget host;
    host.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new RfMonitorScreen(context, &host);
    layout->addWidget(page);
    host.resize(1400, 700);
    context.values().selectedAddress.setValue(1);
    host.show();
    runFor(300);

    const std::shared_ptr<RfMonitorState> monitor = context.registry().rfMonitorHolder(1)->read();
    // The monitor clock counts microseconds. now starts one step (200 000 µs) early, so the first
    // call returns exactly t0 and sets simMs to 0.
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() * 1000;
    qint64 now = t0 - 200'000;
    monitor->passPauseMs = 0;
    monitor->setClock([&] {
        now += 200'000;
        simMs = (now - t0) / 1000;
        // At 45 000 000 µs, that is after 225 steps of 200 ms, the clock itself stops the
        // spectrum. The recording therefore ends at the same simulated length however long the
        // wall-clock run takes.
        if (now - t0 >= 45'000'000) {
            monitor->stopSpectrum();
        }
        return now;
    });
    // Starts the run through the screen's own button, found by object name; the wait allows 60 s
    // to reach the finish state.
    page->findChild<QAbstractButton *>(QStringLiteral("rfMonitorRun"))->click();
    runUntil([&] { return monitor->chartState == SpectrumChartState::finish; }, 60000);
    runFor(100);
    // Flushes the chart's pending drawing before the grab.
    page->chart()->flush();
    save(host.grab(), QStringLiteral("rf_monitor_qav7"));

    const std::shared_ptr<SpectrumState> spectrum = context.registry().spectrumHolder(1)->read();
    const std::shared_ptr<ChannelState> notifier = context.registry().channelHolder(1)->read();
    // The steps run in order: the channel notifier first, then the address, the analysis group
    // (3), and finally the free-channel analysis that fills analysisReport.
    QCoro::waitFor(notifier->initForSpectrumHome());
    QCoro::waitFor(spectrum->initWithAddress(1));
    QCoro::waitFor(spectrum->setAnalysisGroup(3));
    QCoro::waitFor(spectrum->analyzeFreeChannels(notifier, context.values().busyAddress));
    auto *dialog = FreeChannelUploadDialog::show(&host, context, spectrum->analysisReport, notifier->dBuVSQ());
    // show returns null when there is no report; that case is counted and the upload shots are
    // skipped.
    if (!dialog) {
        std::fprintf(stderr, "gallery: no analysis report\n");
        ++gFailures;
    } else {
        runFor(100);
        save(onBackground(dialog->grab()), QStringLiteral("upload_dialog"));
        // "Upload": the plan first, nothing written yet.
        dialog->findChild<QAbstractButton *>(QStringLiteral("uploadButton"))->click();
        runUntil([dialog] { return dialog->planDialog() && dialog->planDialog()->isVisible(); }, 30000);
        auto *plan = qobject_cast<UploadPlanDialog *>(dialog->planDialog());
        if (!plan) {
            std::fprintf(stderr, "gallery: no upload plan\n");
            ++gFailures;
        } else {
            runFor(100);
            save(onBackground(plan->grab()), QStringLiteral("upload_plan"));
            // Writes the plan and waits up to 60 s until it reports done. It then closes the plan
            // and waits until the upload dialog is no longer uploading before its last shot.
            plan->findChild<QAbstractButton *>(QStringLiteral("uploadPlanWrite"))->click();
            runUntil([plan] { return plan->isDone(); }, 60000);
            runFor(100);
            save(onBackground(plan->grab()), QStringLiteral("upload_plan_done"));
            plan->closeDialog();
            runUntil([dialog] { return !dialog->isUploading(); }, 10000);
        }
        runFor(100);
        save(onBackground(dialog->grab()), QStringLiteral("upload_dialog_uploaded"));
        dialog->close();
    }
    runFor(50);
    // Forgets the channels and restores the serial backends; the short runs let pending events
    // settle on either side of the switch.
    context.registry().clearAllChannels();
    SerialPorts::resetToDefault();
    runFor(50);
}

// The Monitor page with eight cards of the demo installation: with the side panel open, with
// the buttons shown, and with the buttons faded (the unattended display).
void monitorShots(AppContext &context)
{
    installDemoPort();
    context.wireless().setPortsToTry({QStringLiteral("DEMO")});
    // The port list holds "DEMO" only for the duration of this scan.
    const bool scanned = QCoro::waitFor(context.registry().startScan());
    context.wireless().setPortsToTry({});
    const QList<int> found = context.wireless().getFoundAddressList();
    // At least eight channels are needed for the eight cards; the first eight found are selected.
    if (!scanned || found.size() < 8) {
        std::fprintf(stderr, "gallery: the demo installation did not answer\n");
        ++gFailures;
        return;
    }
    context.monitor().setSelectedAddressList(found.mid(0, 8));
    // Straight to the Monitor tab: the device arrangement page (and its start-up scan) stays unseen.
    context.values().homeTab.setValue(MonitorPage::kMonitorTab);
    MainWindow window(context);
    window.resize(1400, 830);
    window.show();
    window.home()->setHomeTabIndex(MonitorPage::kMonitorTab);
    auto *page = window.findChild<MonitorPage *>();
    // Waits up to 5 s for the side panel to be open before the first shot.
    runUntil([page] { return page->isPanelOpen(); });
    runFor(1200); // the panel in, levels polled, bars filled
    save(window.grab(), QStringLiteral("monitor_panel"));
    page->closePanel();
    runFor(600);
    save(window.grab(), QStringLiteral("monitor"));
    // Invoking the timer's timeout signal directly fades the buttons without waiting for the
    // timer.
    QMetaObject::invokeMethod(page->hideTimer(), "timeout");
    runFor(100);
    save(window.grab(), QStringLiteral("monitor_faded"));
    window.home()->setHomeTabIndex(0); // polling stops
}

// The Frequency Analysis tab on the demo installation: the spectrum of a full sweep with the
// analysis of group 1 (result lines in both colours), and the colour dialog.
void spectrumShots(AppContext &context)
{
    installDemoPort();
    context.wireless().setPortsToTry({QStringLiteral("DEMO")});
    // The scan task is polled with isReady for up to 60 s, so that a scan that never finishes can
    // be counted as a failure.
    QCoro::Task<bool> scan = context.registry().startScan();
    if (!runUntil([&scan] { return scan.isReady(); }, 60000)) {
        std::fprintf(stderr, "gallery: the demo scan did not finish\n");
        ++gFailures;
        return;
    }
    const RxChannelInfoList rows = context.registry().scanRows().value();
    if (rows.isEmpty()) {
        std::fprintf(stderr, "gallery: the demo scan found no receiver\n");
        ++gFailures;
        return;
    }
    // The first scanned receiver is the one swept and analysed.
    const int address = rows.first()->intAddress();
    MainWindow window(context);
    window.resize(1600, 900);
    window.show();
    // A start-up scan of the main window (on its first show) ends before the receiver is chosen:
    // a scan starts by forgetting the channels.
    runFor(ReceiverScannerView::kStartupScanDelayMs + 100);
    // Then waits until no scan runs and the progress is either unset or complete, which means any
    // start-up scan has ended.
    runUntil(
        [&] {
            const double progress = context.registry().scanProgress().value().progress;
            return !context.wireless().isScanning() && (progress <= 0 || progress >= 1);
        },
        60000);
    window.home()->setHomeTabIndex(1);
    runFor(100);
    context.values().selectedAddress.setValue(address);
    auto *page = window.findChild<FrequencyAnalysisPage *>();
    const auto spectrum = context.registry().spectrumHolder(address)->read();
    // The spectrum state has taken the receiver once its address matches and its spot list is
    // filled. A timeout is counted, but the shot is still saved.
    if (!runUntil([&] { return spectrum->address == address && !spectrum->spotList.isEmpty(); }, 10000)) {
        std::fprintf(stderr, "gallery: the spectrum screen did not take receiver %d\n", address);
        ++gFailures;
    }
    save(window.grab(), QStringLiteral("spectrum_empty"));

    SpectrumScreen *home = page ? page->spectrumHome() : nullptr;
    auto *run = home ? home->findChild<QAbstractButton *>(QStringLiteral("runButton")) : nullptr;
    // Without the page or its run button no sweep can start, so the remaining shots are skipped
    // and counted.
    if (!run) {
        ++gFailures;
        return;
    }
    // The TV channels of a country behind the trace.
    QCoro::waitFor(context.tvReference().setCountry(QStringLiteral("europe")));
    run->click();
    // Two waits: first for the running state, then for the time counters to be set, so the running
    // shot shows elapsed and remaining time.
    runUntil([&] { return spectrum->chartState == SpectrumChartState::running; }, 5000);
    runUntil([&] { return spectrum->elapsedSeconds >= 1 && spectrum->secondsLeft >= 0; }, 5000);
    save(window.grab(), QStringLiteral("spectrum_running"));
    runUntil([&] { return spectrum->chartState == SpectrumChartState::finish; }, 120000);
    runFor(300);
    // replotNow brings the chart model up to date before the check that the TV bands of the chosen
    // country are drawn.
    home->chart()->replotNow();
    if (home->chart()->model().tvBands.isEmpty()) {
        std::fprintf(stderr, "gallery: the spectrum shows no TV bands\n");
        ++gFailures;
    }
    save(window.grab(), QStringLiteral("spectrum_swept"));
    auto holder = context.registry().channelHolder(address);
    auto channel = holder ? holder->read() : nullptr;
    if (channel) {
        QCoro::waitFor(spectrum->setAnalysisGroup(1));
        QCoro::waitFor(spectrum->analyzeFreeChannels(channel, context.values().busyAddress));
        runFor(300);
    }
    QCoro::waitFor(spectrum->goTopPeak());
    runFor(300);
    home->chart()->replotNow();
    // Checks that the chart still shows this address, that the sweep is finished and that result
    // lines exist. A mismatch is counted, but the shot is still saved.
    if (home->chart()->model().address != address || spectrum->chartState != SpectrumChartState::finish ||
        home->chart()->model().resultLines.isEmpty()) {
        std::fprintf(stderr, "gallery: the spectrum screen does not show the analysed sweep\n");
        ++gFailures;
    }
    save(window.grab(), QStringLiteral("spectrum_analysed"));

    SpectrumColorDialog dialog(context, false, &window);
    dialog.show();
    runFor(100);
    save(onBackground(dialog.grab()), QStringLiteral("spectrum_color_dialog"));
    dialog.close();
}
// The device arrangement with one placed channel fallen silent (its label in the error colour,
// its bars marked as paused) and the names under the addresses; then the two empty states:
// no rack, and no channel chosen for the Monitor page.
void arrangementStateShots(AppContext &context)
{
    SimBus *bus = installDemoPort();
    // Waits for any scan left running by earlier shots before building a new window.
    runUntil([&] { return !context.wireless().isScanning(); }, 60000);
    context.values().homeTab.setValue(0);
    MainWindow window(context);
    window.resize(1400, 830);
    window.show();
    // The start-up scan of the scanner, or one of our own when it has not started one.
    runFor(300);
    if (!context.wireless().isScanning() && context.wireless().getFoundChannelCount() == 0) {
        launchDetached(context.registry().startScan(), "demo scan");
    }
    // More than three channels are needed, because found[0] to found[3] are placed below.
    if (!runUntil([&] { return !context.wireless().isScanning() && context.wireless().getFoundChannelCount() > 3; },
                  60000)) {
        std::fprintf(stderr, "gallery: the demo scan found too little\n");
        ++gFailures;
        return;
    }
    const QList<int> found = context.wireless().getFoundAddressList();
    RackManager &racks = context.racks();
    while (!racks.isEmpty()) { // the arrangement of the shots before
        racks.deleteRack(racks.racks().front());
    }
    auto rack = racks.addNewRack();
    rack->name = QStringLiteral("STAGE LEFT");
    auto receiver = rack->addNewReceiver(4);
    // Positions 0 to 2 of the first receiver take the first three found addresses; the second
    // receiver's position 0 takes the fourth.
    for (int slot = 0; slot < 3; ++slot) {
        receiver->setChannel(slot, found[slot]);
    }
    rack->addNewReceiver(2)->setChannel(0, found[3]);
    // Setting the count to 0 and back rebuilds the views with the placed channels.
    racks.rackCount.setValue(0);
    racks.rackCount.setValue(int(racks.racks().size()));
    runFor(1500); // names read, levels polled
    // The second placed channel is silenced; its state has 15 s to turn offline before the offline
    // shot.
    bus->faults().silentAddresses.insert(found[1]);
    const auto holder = context.registry().channelHolder(found[1]);
    const auto state = holder ? holder->read() : nullptr;
    if (!runUntil([&] { return state && state->isOffline; }, 15000)) {
        std::fprintf(stderr, "gallery: the silent channel did not go offline\n");
        ++gFailures;
    }
    runFor(600);
    save(window.grab(), QStringLiteral("device_arrangement_offline"));
    bus->faults().silentAddresses.clear();

    // Deleting the only rack gives the empty-racks state. Unselecting all channels then gives the
    // empty Monitor state.
    racks.deleteRack(rack);
    runFor(200);
    save(window.grab(), QStringLiteral("empty_racks"));
    context.monitor().unselectAll();
    window.home()->setHomeTabIndex(MonitorPage::kMonitorTab);
    auto *page = window.findChild<MonitorPage *>();
    runUntil([page] { return page->isPanelOpen(); });
    page->closePanel();
    runFor(400);
    save(window.grab(), QStringLiteral("monitor_empty"));
    window.home()->setHomeTabIndex(0); // polling stops
}

// What the console shows when the adapter is pulled: the Monitor cards and the control dialog of
// channels that are no longer live.
void notLiveShots(AppContext &context)
{
    SimBus *bus = installDemoPort();
    context.wireless().setPortsToTry({QStringLiteral("DEMO")});
    const bool scanned = QCoro::waitFor(context.registry().startScan());
    const QList<int> found = context.wireless().getFoundAddressList();
    if (!scanned || found.size() < 4) {
        std::fprintf(stderr, "gallery: the demo installation did not answer\n");
        ++gFailures;
        context.wireless().setPortsToTry({});
        return;
    }
    {
        // found has at least four entries here; the dialog opens on the first of them.
        const auto channel = context.wireless().getChannel(found[0]);
        ChannelControlDialog dialog(context, found[0], channel->model);
        dialog.QDialog::show();
        const auto holder = context.registry().channelHolder(found[0]);
        const auto state = holder ? holder->read() : nullptr;
        runUntil([&] { return state && state->endFrequency > 0 && state->afLevel > 0; });
        // Unplugging the demo bus cuts the link; the wait allows 5 s for the dialog to report
        // itself not live.
        bus->unplug();
        if (!runUntil([&] { return !dialog.isLive(); }, 5000)) {
            std::fprintf(stderr, "gallery: the control dialog did not notice the lost link\n");
            ++gFailures;
        }
        runFor(600);
        save(onBackground(dialog.grab()), QStringLiteral("control_dialog_not_live"));
        dialog.close();
    }
    // Plugging back in and scanning again restores the channels before the Monitor part.
    bus->plugIn();
    const bool again = QCoro::waitFor(context.registry().startScan());
    context.wireless().setPortsToTry({});
    if (!again) {
        std::fprintf(stderr, "gallery: the demo installation did not answer again\n");
        ++gFailures;
        return;
    }
    context.monitor().setSelectedAddressList(context.wireless().getFoundAddressList().mid(0, 4));
    context.values().homeTab.setValue(MonitorPage::kMonitorTab);
    MainWindow window(context);
    window.resize(1400, 830);
    window.show();
    window.home()->setHomeTabIndex(MonitorPage::kMonitorTab);
    auto *page = window.findChild<MonitorPage *>();
    runUntil([page] { return page->isPanelOpen(); });
    page->closePanel();
    runFor(1200); // levels polled, bars filled
    bus->unplug();
    // Waits until the wireless layer reports the connection lost, then lets the cards redraw for
    // 600 ms.
    runUntil([&] { return !context.wireless().keptConnection(); }, 5000);
    runFor(600);
    save(window.grab(), QStringLiteral("monitor_not_live"));
    bus->plugIn();
    window.home()->setHomeTabIndex(0);
    context.registry().clearAllChannels();
    context.monitor().unselectAll();
}

// The Monitor page after a card was dragged to the front: manual order, the sort box empty, the
// buttons in their place.
void monitorAfterDragShot(AppContext &context)
{
    installDemoPort();
    runUntil([&] { return !context.wireless().isScanning(); }, 60000);
    context.wireless().setPortsToTry({QStringLiteral("DEMO")});
    const bool scanned = QCoro::waitFor(context.registry().startScan());
    context.wireless().setPortsToTry({});
    const QList<int> found = context.wireless().getFoundAddressList();
    if (!scanned || found.size() < 8) {
        std::fprintf(stderr, "gallery: the demo installation did not answer\n");
        ++gFailures;
        return;
    }
    // Sorting by address first means the reorder below replaces a sorted order with a manual one.
    context.monitor().setSortBy(MonitorSortBy::address);
    // Up to ten found addresses; mid stops at the end of the list.
    context.monitor().setSelectedAddressList(found.mid(0, 10));
    context.values().homeTab.setValue(MonitorPage::kMonitorTab);
    MainWindow window(context);
    window.resize(1400, 830);
    window.show();
    window.home()->setHomeTabIndex(MonitorPage::kMonitorTab);
    auto *page = window.findChild<MonitorPage *>();
    runUntil([page] { return page->isPanelOpen(); });
    page->closePanel();
    runFor(600);
    // Moves the last card to position 0, in the same way the page is told about a drag.
    page->reorder(int(page->cardOrder().size()) - 1, 0); // what a drag reports
    runFor(800);
    save(window.grab(), QStringLiteral("monitor_after_drag"));
    window.home()->setHomeTabIndex(0);
    context.registry().clearAllChannels();
}

// The QAV-8 control dialog on the screen the gallery runs on (scripts/screenshots runs it on a
// 1920 × 1080 screen at 150 %): fitted to the screen, the controls scrolling below the title area;
// at the top and scrolled to the bottom.
void scaledDialogShots(AppContext &context)
{
    installDemoPort();
    runUntil([&] { return !context.wireless().isScanning(); }, 60000);
    context.wireless().setPortsToTry({QStringLiteral("DEMO")});
    QCoro::waitFor(context.registry().startScan());
    context.wireless().setPortsToTry({});
    QCoro::waitFor(context.tvReference().init(&AppLocalizations::of()));
    const auto channel = context.wireless().getChannel(1);
    if (!channel) {
        std::fprintf(stderr, "gallery: no demo channel at 1\n");
        ++gFailures;
        return;
    }
    // A 1200x660 owner window parents the dialog, which is then fitted to the screen the gallery
    // runs on.
    QWidget owner;
    owner.resize(1200, 660);
    owner.show();
    ChannelControlDialog dialog(context, 1, channel->model, &owner);
    dialog.QDialog::show();
    const auto holder = context.registry().channelHolder(1);
    const auto state = holder ? holder->read() : nullptr;
    runUntil([&] { return state && state->endFrequency > 0 && state->afLevel > 0; });
    runFor(600);
    save(onBackground(dialog.grab()), QStringLiteral("control_dialog_scaled"));
    // Scrolling to the maximum shows the bottom of the controls; without a scroll area, the second
    // shot matches the first.
    if (QScrollArea *scroll = dialog.scrollArea()) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
    runFor(100);
    save(onBackground(dialog.grab()), QStringLiteral("control_dialog_scaled_bottom"));
    dialog.close();
    context.registry().clearAllChannels();
}
} // namespace

} // namespace airdeck

using namespace airdeck;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Application::apply(app);
    AppContext context;
    // The first argument is the output folder, "screenshots" by default. mkpath also succeeds when
    // the folder already exists.
    gOut = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(gOut)) {
        std::fprintf(stderr, "gallery: cannot create %s\n", qPrintable(gOut));
        return 1;
    }
    // "--scaled": only the shots of a dialog on a small or scaled screen.
    if (argc > 2 && std::string_view(argv[2]) == "--scaled") {
        // Only the scaled dialog shots run, and the exit status reflects only their failures.
        scaledDialogShots(context);
        return gFailures == 0 ? 0 : 1;
    }
    // The three kit sheets and the plain dialogs do not use the context. The remaining shots share
    // one AppContext, so each depends on the channels, racks, monitor selection and ports the
    // earlier ones leave behind.
    barsSheet();
    buttonsSheet();
    labelsSheet();
    dialogShots();
    controlDialogShots(context);
    mainWindowShot(context);
    statusFeedShots(context);
    scannerShots(context);
    deviceArrangementShot(context);
    spectrumShots(context);
    monitorShots(context);
    notLiveShots(context);
    // (before the analysis shots, which take the demo port away)
    arrangementStateShots(context);
    monitorAfterDragShot(context);
    analysisShots(context);
    // Exit status 1 when any shot or check failed.
    return gFailures == 0 ? 0 : 1;
}
