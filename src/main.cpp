#include "providers/app_context.h"
#include "sim/demo_port.h"
#include "views/main_window.h"
#include "views/my_app.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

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

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    MyApp::apply(app);
    // The application-wide objects, handed to the window and its pages.
    AppContext context;

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Adds the port DEMO with a simulated installation of receivers."));
    parser.addOption(demo);
    // For the start-up benchmark only: not listed by --help.
    QCommandLineOption firstFrame(
        QStringLiteral("first-frame-exit"),
        QStringLiteral("Prints the time from start to the first frame of the window, then exits."));
    firstFrame.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(firstFrame);
    parser.process(app);
    if (parser.isSet(demo)) {
        installDemoPort();
    }

    MainWindow window(context);
    window.setDemoMode(parser.isSet(demo));
    FirstFrameWatch watch(&window, clock);
    if (parser.isSet(firstFrame)) {
        app.installEventFilter(&watch);
    }
    window.initWindowSize();
    window.show();
    return app.exec();
}
