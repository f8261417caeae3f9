#pragma once

#include <QMainWindow>
#include <QString>

#include <optional>

namespace airdeck {

class AppContext;
class DeviceArrangementPage;
class Home;

// The program's main window: hosts Home and sizes itself by the window size rule. Its title names
// the rack file and marks unsaved changes; Ctrl+S saves the arrangement and Ctrl+O loads one (with
// the question about unsaved changes), wherever the focus is in the window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppContext &context, QWidget *parent = nullptr);

    Home *home() const { return _home; }
    DeviceArrangementPage *deviceArrangementPage() const { return _arrangement; }

    // Marks the window as running on the simulated receivers ("DEMO" in both title bars).
    void setDemoMode(bool demo);

    // The window title: the base title alone while no file is open and nothing changed, else the
    // file's name ("Untitled" before the first save) with the unsaved-changes placeholder "[*]"
    // and the base title: "rackConf.json[*] — VOKRA Airdeck".
    static QString titleFor(const QString &baseTitle, const std::optional<QString> &filePath, bool modified);

    // Sizes the window by the rule, sets the minimum and no maximum, and centres it.
    void initWindowSize();

protected:
    // The close request goes to the device arrangement page, which may ask about unsaved changes
    // and runs the close sequence before the window really closes.
    void closeEvent(QCloseEvent *event) override;
    // Minimise and restore release and retake remote control of the receivers.
    void changeEvent(QEvent *event) override;

private:
    void _syncTitle();

    AppContext &_context;
    Home *_home;
    DeviceArrangementPage *_arrangement = nullptr;
    bool _demo = false;
};

} // namespace airdeck
