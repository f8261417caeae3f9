#include "views/main_window.h"
#include "views/my_app.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MyApp::apply(app);

    MainWindow window;
    window.initWindowSize();
    window.show();
    return app.exec();
}
