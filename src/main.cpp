#include "platform/settings_store.h"
#include "protocol/vokra_wireless_system.h"
#include "sim/demo_port.h"
#include "state/app_context.h"
#include "views/arrangement/device_arrangement_page.h"
#include "views/shell/application.h"
#include "views/shell/main_window.h"
#include "views/shell/status_feed_switch.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace airdeck {

namespace {

// Ends the program once the main window has painted its first frame, printing how long that
// took from the start of main(): what the start-up benchmark measures.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget *window, const QElapsedTimer &clock) : _window(window), _clock(clock) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == _window) {
            _seen = true;
            // After the paint pass in progress has reached the screen.
            QTimer::singleShot(0, this, [this] {
                std::printf("first frame after %lld ms\n", static_cast<long long>(_clock.elapsed()));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QWidget *_window;
    const QElapsedTimer &_clock;
    bool _seen = false;
};

// The console's command line.
struct ConsoleOptions {
    QCommandLineOption demo{QStringLiteral("demo"),
                            QStringLiteral("Adds the port DEMO with a simulated installation of receivers.")};
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Also tries this port, first (for a port the system does not list, such "
                                           "as the pseudo-terminal of a serial-over-network tool). May be repeated."),
                            QStringLiteral("NAME")};
    // For the start-up benchmark only: not listed by --help.
    QCommandLineOption firstFrame{
        QStringLiteral("first-frame-exit"),
        QStringLiteral("Prints the time from start to the first frame of the window, then exits.")};

    void addTo(QCommandLineParser &parser)
    {
        parser.setApplicationDescription(
            QStringLiteral("The console for the receivers on a serial port. The ports the settings file names "
                           "under \"ExtraPorts\" are tried first as well."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(demo);
        parser.addOption(port);
        firstFrame.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(firstFrame);
        parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A rack arrangement file to open."),
                                     QStringLiteral("[FILE]"));
    }
};

// Whether the command line asks only for the help or the version: answered without a display
// (the window system is not needed to print them, and may not be there).
bool asksForTextOnly(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--") {
            return false;
        }
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" || arg == "--version") {
            return true;
        }
    }
    return false;
}

} // namespace

} // namespace airdeck

using namespace airdeck;

int main(int argc, char *argv[])
{
    QElapsedTimer clock;
    clock.start();
    if (asksForTextOnly(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("airdeck"));
        QCoreApplication::setApplicationVersion(QStringLiteral(AIRDECK_VERSION));
        QCommandLineParser parser;
        ConsoleOptions options;
        options.addTo(parser);
        parser.process(core); // prints the help or the version and exits
        return 0;
    }
    QApplication app(argc, argv);
    Application::apply(app);
    // The application-wide objects, handed to the window and its pages.
    AppContext context;

    QCommandLineParser parser;
    ConsoleOptions options;
    options.addTo(parser);
    parser.process(app);
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "airdeck: give at most one rack arrangement file (see airdeck --help)\n");
        return 2;
    }
    if (parser.isSet(options.demo)) {
        installDemoPort();
    }
    // Ports the system does not list: from the command line, then from the settings.
    QStringList extraPorts = parser.values(options.port);
    extraPorts += context.settings().stringListNow(QStringLiteral("ExtraPorts"));
    context.wireless().setExtraPorts(extraPorts);

    MainWindow window(context);
    window.setDemoMode(parser.isSet(options.demo));
    FirstFrameWatch watch(&window, clock);
    if (parser.isSet(options.firstFrame)) {
        app.installEventFilter(&watch);
    }
    // The status feed for control surfaces, when the settings file switches it on.
    StatusFeedSwitch statusFeed(context, &window);
    statusFeed.startFromSettings();
    window.initWindowSize();
    window.show();
    // A rack file named on the command line (as a desktop entry passes it) opens at start.
    if (!parser.positionalArguments().isEmpty()) {
        window.deviceArrangementPage()->loadPath(parser.positionalArguments().first());
    }
    return app.exec();
}
