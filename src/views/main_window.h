#pragma once

#include <QMainWindow>

class AppContext;
class DeviceArrangementPage;
class Home;

// The program's main window: hosts Home and sizes itself by the window size rule.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppContext &context, QWidget *parent = nullptr);

    Home *home() const { return _home; }
    DeviceArrangementPage *deviceArrangementPage() const { return _arrangement; }

    // Marks the window as running on the simulated receivers ("DEMO" in both title bars).
    void setDemoMode(bool demo);

    // Sizes the window by the rule, sets the minimum and no maximum, and centres it.
    void initWindowSize();

protected:
    // The close request goes to the device arrangement page, which may ask about unsaved changes
    // and runs the close sequence before the window really closes.
    void closeEvent(QCloseEvent *event) override;
    // Minimise and restore release and retake remote control of the receivers.
    void changeEvent(QEvent *event) override;

private:
    Home *_home;
    DeviceArrangementPage *_arrangement = nullptr;
};
