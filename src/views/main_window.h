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

    // Marks the window as running on the simulated receivers ("DEMO" in both title bars).
    void setDemoMode(bool demo);

    // Sizes the window by the rule, sets the minimum and no maximum, and centres it.
    void initWindowSize();

private:
    Home *_home;
};
