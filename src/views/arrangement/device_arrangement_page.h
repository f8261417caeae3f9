#pragma once

#include "views/arrangement/device_arrangement_sizes.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace airdeck {

class AppContext;
class SettingsStore;
class RackWidget;
class ReceiverScannerView;
class KitButton;
class FloatingActionButton;

// Where the rack file dialogs start: the folder of the last file chosen (kept in the settings
// across runs) while it exists, else the documents folder, else the home folder.
struct ArrangementFolders {
    static constexpr const char *kSettingKey = "RackFileFolder";

    QString documents; // the platform's documents folder ("" when it has none)
    QString home;

    // The documents and home folders of this system.
    static ArrangementFolders system();
    // The folder to start in, given the folder remembered ("" when none).
    QString startFolder(const QString &remembered) const;
};

// The file dialogs of the page: the platform's own by default, replaceable (tests).
struct ArrangementFileDialogs {
    // The file to open (filter "json"), empty when cancelled.
    std::function<QString(QWidget *parent)> open;
    // The path to save to, from a title and a suggested file name; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &title, const QString &suggestedName)> save;

    // The platform's dialogs, starting in the folder the rule above gives and remembering the
    // folder of every file chosen in the settings.
    static ArrangementFileDialogs platform(SettingsStore &settings,
                                           ArrangementFolders folders = ArrangementFolders::system());
};

// The first tab: the receiver scanner (main mode) on the left, the rack configuration on the right (header
// with "Rack Configuration", the add-rack button, "Load" and "Save"; the racks below). It also
// answers the main window's close, minimise and restore.
class DeviceArrangementPage : public QWidget {
    Q_OBJECT
public:
    // The answers of the "Unsaved Changes" question.
    enum class SaveAnswer { yes, no };

    DeviceArrangementPage(AppContext &context, std::function<void(int)> setHomeTab, QWidget *parent = nullptr);
    ~DeviceArrangementPage() override;

    void setFileDialogs(ArrangementFileDialogs dialogs) { _dialogs = std::move(dialogs); }

    // "Load": asks about unsaved changes first, then opens the file dialog and loads the file.
    void loadFile();
    // Loads a rack file without asking (a file named on the command line at start); a file that
    // cannot be loaded shows the warning with the reason.
    void loadPath(const QString &path);
    // The save flow: suggested name, the save dialog, ".json" added, the write; `after` gets the
    // file name (with extension) once the file is written. A failed write shows a warning.
    void saveFile(const std::function<void(const QString &fileName)> &after);
    // "Save" with the success message.
    void onButtonSaveFile();

    // The main window's close request: true when the window may close now. Otherwise the page
    // asks about unsaved changes and runs the close sequence (remote control off, the wireless
    // system disposed), after which it closes the window itself.
    bool onWindowClose();
    void onWindowMinimize();
    void onWindowRestore();

    // The suggested file name of the save dialog.
    QString suggestedFileName() const;

    ReceiverScannerView *scanner() const { return _scanner; }
    KitButton *loadButton() const { return _load; }
    KitButton *saveButton() const { return _save; }
    FloatingActionButton *addRackButton() const { return _addRack; }
    const QList<RackWidget *> &rackWidgets() const { return _racks; }
    // "Add a rack with +", shown while there is no rack.
    QLabel *emptyHint() const { return _emptyHint; }
    const DeviceArrangementSizes &sizes() const { return _sizes; }
    bool isClosing() const { return _closing; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class DeviceArrangementCloser;

    // Nothing when the user dismissed the question.
    std::optional<SaveAnswer> _confirmSaveModifiedFile(bool showHomeTab);
    void _openAndLoad();
    void _syncRacks();
    void _updateSaveEnabled();
    void _updateSizes();
    void _finishClose();
    void _onScanProgress(double previous, double current);

    AppContext &_context;
    std::function<void(int)> _setHomeTab;
    ArrangementFileDialogs _dialogs;
    DeviceArrangementSizes _sizes;
    ReceiverScannerView *_scanner = nullptr;
    FloatingActionButton *_addRack = nullptr;
    KitButton *_load = nullptr;
    KitButton *_save = nullptr;
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_rackColumn = nullptr;
    QLabel *_emptyHint = nullptr;
    QList<RackWidget *> _racks;
    bool _closing = false;
    bool _closeAllowed = false;
};

} // namespace airdeck
