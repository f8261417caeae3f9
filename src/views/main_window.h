#pragma once

#include <QMainWindow>

class AppContext;
class Home;

// The program's main window: hosts Home and sizes itself by the window size rule.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppContext &context, QWidget *parent = nullptr);

    Home *home() const { return _home; }

    // Sizes the window by the rule, sets the minimum and no maximum, and centres it.
    void initWindowSize();

private:
    Home *_home;
};
