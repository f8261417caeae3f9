#include "sim/demo_port.h"
#include "views/main_window.h"
#include "views/my_app.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MyApp::apply(app);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Adds the port DEMO with a simulated installation of receivers."));
    parser.addOption(demo);
    parser.process(app);
    if (parser.isSet(demo)) {
        installDemoPort();
    }

    MainWindow window;
    window.initWindowSize();
    window.show();
    return app.exec();
}
