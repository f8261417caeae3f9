/*
 * The first tab page lays out the receiver scanner and a scrolling list of RackWidgets, keeps that
 * list in step with the RackManager, runs the load and save flows through replaceable file
 * dialogs, and answers the main window's close, minimise and restore. Rack changes arrive through
 * rackCount's changed signal, which resyncs the widgets, resets the Save action and notes an edit.
 * Work that waits (loading a file, reading the remembered folder, reading channel names, closing)
 * runs as detached coroutines holding a QPointer to the page, so each one stops touching the page
 * once the page is gone. Closing takes two passes: onWindowClose refuses and starts the close
 * sequence, whose end sets _closeAllowed and closes the window again.
 */
#include "views/arrangement/device_arrangement_page.h"

#include "views/shell/main_tab.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "platform/file_paths.h"
#include "platform/log.h"
#include "platform/settings_store.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_context.h"
#include "state/channel_state.h"
#include "state/racks_model.h"
#include "state/state_registry.h"
#include "uikit/button_factory.h"
#include "uikit/floating_action_button.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/snack_bar.h"
#include "uikit/theme.h"
#include "views/arrangement/arrangement_confirm_dialog.h"
#include "views/arrangement/rack_widget.h"
#include "views/scanner/receiver_scanner_view.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace airdeck {

namespace {
// The logger is created on the first call and then reused.
const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.arrangement"));
    return logger;
}

const QString kDefaultFileName = QStringLiteral("rackConf");
constexpr int kMessageMs = 3000;

// "Unable to load file." and the reason, which the user can act on (the file is not there, not
// JSON, beyond a limit).
QString withReason(const QString &message, const QString &reason)
{
    // With an empty reason, the message stands alone; otherwise the two are joined by one space.
    return reason.isEmpty() ? message : message + QLatin1Char(' ') + reason;
}

// A reason is shown longer than the bare message: it takes time to read.
constexpr int kReasonMessageMs = 6000;

// The page is held weakly because the load can finish after the page is destroyed, and then
// nothing more happens. On success the manager notes an edit. On failure, the manager's lastError
// is shown for 6 s.
QCoro::Task<void> loadInto(QPointer<DeviceArrangementPage> page, RackManager *manager, QString path)
{
    const bool loaded = co_await manager->load(path);
    if (!page) {
        co_return;
    }
    if (loaded) {
        manager->noteEdited();
    } else {
        SnackBar::showWarning(page, withReason(AppLocalizations::of().msgUnableToLoadFile(), manager->lastError()),
                              kReasonMessageMs);
    }
}

// The folder the rack dialogs start in, shared by the open and save dialogs of a page: read from
// the settings when the page is made, stored there whenever a file is chosen.
struct RememberedFolder {
    QString folder;
    // This becomes true when the settings read arrives or when a folder is chosen, whichever comes
    // first, so a late settings read cannot overwrite a newer choice.
    bool read = false;
};

// A failed read is logged and leaves the folder empty, so startFolder falls back to documents or
// home.
QCoro::Task<void> readRememberedFolder(SettingsStore *settings, std::shared_ptr<RememberedFolder> remembered)
{
    QString folder;
    try {
        folder = co_await settings->getString(QString::fromLatin1(ArrangementFolders::kSettingKey));
    } catch (const std::exception &e) {
        log().w(QStringLiteral("the rack file folder setting is unreadable: ") + QString::fromUtf8(e.what()));
    }
    // A folder chosen meanwhile wins.
    if (!remembered->read) {
        remembered->folder = folder;
        remembered->read = true;
    }
}

void rememberFolder(SettingsStore &settings, RememberedFolder &remembered, const QString &path)
{
    // The folder is kept, not the file: "/a/b/rack.json" stores "/a/b". It is marked read so a
    // pending settings read will not replace it.
    remembered.folder = QFileInfo(path).absolutePath();
    remembered.read = true;
    settings.setString(QString::fromLatin1(ArrangementFolders::kSettingKey), remembered.folder);
    // A failed flush is only logged, and the in-memory folder is still used for the rest of this
    // run.
    if (!settings.flush()) {
        log().w(QStringLiteral("Cannot store the rack file folder: ") + settings.lastError());
    }
}

// Reads the names of the found channels one after the other (each waits its turn on the bus),
// for the slots and the address menu; a new scan ends it.
// The page goes before its context, so the context is in reach while the page is.
QCoro::Task<void> readFoundNames(QPointer<DeviceArrangementPage> page, AppContext &context)
{
    // The address list is taken once at the start. Before each channel the loop checks that the
    // page still exists and that no new scan has begun.
    const QList<int> found = context.wireless().getFoundAddressList();
    for (const int address : found) {
        if (!page || context.wireless().isScanning()) {
            co_return;
        }
        const auto holder = context.registry().channelHolder(address);
        // An address with no channel holder in the registry is skipped.
        if (!holder) {
            continue;
        }
        const std::shared_ptr<ChannelState> state = holder->read();
        // Awaiting here means only one name read is outstanding at a time.
        co_await state->readNameOnce();
    }
}
} // namespace

ArrangementFolders ArrangementFolders::system()
{
    ArrangementFolders places;
    places.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    places.home = QDir::homePath();
    return places;
}

QString ArrangementFolders::startFolder(const QString &remembered) const
{
    // The remembered folder comes first, then documents, and each must be non-empty and an
    // existing directory. If the remembered folder was deleted but documents exists, documents is
    // used. Home is returned unchecked.
    for (const QString &folder : {remembered, documents}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return home;
}

// The close sequence: remote control off (awaited), the wireless system disposed, then the
// window closes for good.
class DeviceArrangementCloser {
public:
    static QCoro::Task<void> run(QPointer<DeviceArrangementPage> page, QPointer<VokraWirelessSystem> wireless)
    {
        co_await wireless->setAllRemoteControl(false);
        // Both pointers are checked after the await, since either object may have been destroyed
        // while remote control was being switched off.
        if (wireless) {
            wireless->dispose();
        }
        if (page) {
            // _finishClose is private and reached through the friend declaration.
            page->_finishClose();
        }
    }
};

ArrangementFileDialogs ArrangementFileDialogs::platform(SettingsStore &settings, ArrangementFolders folders)
{
    // The remembered folder is shared by both lambdas and the settings read. A dialog opened
    // before that read finishes starts from the documents or home fallback. The store is held by
    // pointer, so it must outlive the returned dialogs.
    auto remembered = std::make_shared<RememberedFolder>();
    launchDetached(readRememberedFolder(&settings, remembered), "rack file folder");
    ArrangementFileDialogs d;
    SettingsStore *store = &settings;
    d.open = [store, remembered, folders](QWidget *parent) {
        const QString path = QFileDialog::getOpenFileName(parent, QString(), folders.startFolder(remembered->folder),
                                                          QStringLiteral("JSON (*.json)"));
        if (!path.isEmpty()) {
            rememberFolder(*store, *remembered, path);
        }
        return path;
    };
    d.save = [store, remembered, folders](QWidget *parent, const QString &title, const QString &suggestedName) {
        // The save dialog opens at the start folder joined with the suggested name, for example
        // "<documents>/rackConf".
        const QString start = QDir(folders.startFolder(remembered->folder)).filePath(suggestedName);
        const QString path = QFileDialog::getSaveFileName(parent, title, start);
        if (!path.isEmpty()) {
            rememberFolder(*store, *remembered, path);
        }
        return path;
    };
    return d;
}

DeviceArrangementPage::DeviceArrangementPage(AppContext &context, std::function<void(int)> setHomeTab, QWidget *parent)
    : QWidget(parent), _context(context), _setHomeTab(std::move(setHomeTab)),
      _dialogs(ArrangementFileDialogs::platform(context.settings())),
      _sizes(DeviceArrangementSizes::forWindowWidth(1400))
{
    setObjectName(QStringLiteral("deviceArrangementPage"));
    const AppLocalizations &texts = AppLocalizations::of();
    RackManager &racks = _context.racks();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);

    _scanner = new ReceiverScannerView(context, ReceiverScannerMode::main, this);
    row->addWidget(_scanner);

    auto *right = new QVBoxLayout();
    right->setContentsMargins(0, 12, 0, 0);
    right->setSpacing(10);
    auto *header = new QHBoxLayout();
    header->setSpacing(14);
    auto *title = new QLabel(texts.rackConfiguration(), this);
    title->setObjectName(QStringLiteral("rackConfigurationTitle"));
    title->setFont(KitStyle::font(24));
    _addRack = ButtonFactory::buildIconFAB(
        24, icons::add(), [this] { _context.racks().addNewRack(); }, this);
    _addRack->setObjectName(QStringLiteral("addRackButton"));
    _addRack->setAccessibleName(texts.accessibleAddRack());
    _load = ButtonFactory::buildFilledButton(this, texts.btnLoad(), QSize(100, 34), QString(), [this] { loadFile(); });
    _load->setObjectName(QStringLiteral("loadButton"));
    // Save starts with no action, and _updateSaveEnabled gives it one while racks exist.
    _save = ButtonFactory::buildFilledButton(this, texts.btnSave(), QSize(100, 34), QString(), {});
    _save->setObjectName(QStringLiteral("saveButton"));
    header->addWidget(title);
    header->addWidget(_addRack);
    header->addStretch(1);
    header->addWidget(_load);
    header->addWidget(_save);
    header->addSpacing(24);
    right->addLayout(header);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("rackScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The slot width leaves room for the margins: the list scrolls only vertically.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(_scroll);
    list->setObjectName(QStringLiteral("rackList"));
    _rackColumn = new QVBoxLayout(list);
    _rackColumn->setContentsMargins(0, 0, 4, 16);
    _rackColumn->setSpacing(14);
    // What to do next while there is no rack.
    _emptyHint = new QLabel(texts.emptyRacksHint(), list);
    _emptyHint->setObjectName(QStringLiteral("emptyRacksHint"));
    _emptyHint->setFont(KitStyle::font(18));
    _emptyHint->setAlignment(Qt::AlignCenter);
    _emptyHint->setContentsMargins(0, 48, 0, 0);
    QPalette hintPalette = _emptyHint->palette();
    hintPalette.setColor(QPalette::WindowText, Theme::secondary());
    _emptyHint->setPalette(hintPalette);
    _rackColumn->addWidget(_emptyHint);
    // The hint and this stretch stay below the racks, because _syncRacks inserts rack widgets from
    // index 0, and the stretch keeps the racks packed at the top.
    _rackColumn->addStretch(1);
    _scroll->setWidget(list);
    right->addWidget(_scroll, 1);
    row->addLayout(right, 1);

    // Every change in the rack count also counts as an edit through noteEdited.
    connect(&racks.rackCount, &ObservableInt::changed, this, [this] {
        _syncRacks();
        _updateSaveEnabled();
        _context.racks().noteEdited();
    });
    // The names of the channels a scan found, for the slots and the address menu.
    connect(&_context.registry().scanProgress(), &ObservableScanStatus::changed, this,
            [this](const VokraScanStatus &previous, const VokraScanStatus &current) {
                _onScanProgress(previous.progress, current.progress);
            });
    // This first sync covers racks that existed before the page was built.
    _syncRacks();
    _updateSaveEnabled();
}

DeviceArrangementPage::~DeviceArrangementPage() = default;

void DeviceArrangementPage::_updateSaveEnabled()
{
    // Save gets its action only while at least one rack exists. Otherwise it gets an empty action
    // rather than being disabled.
    if (_context.racks().rackCount.value() >= 1) {
        _save->setAction([this] { onButtonSaveFile(); });
    } else {
        _save->setAction({});
    }
}

void DeviceArrangementPage::_syncRacks()
{
    RackManager &manager = _context.racks();
    // Never more entries than racks: after a load the count catches up later.
    const int shown = std::min<int>(manager.rackCount.value(), int(manager.racks().size()));
    // std::max guards the slice against a negative count. With a count of 2 and 3 racks, only the
    // first 2 are shown.
    std::vector<std::shared_ptr<Rack>> racks(manager.racks().begin(), manager.racks().begin() + std::max(0, shown));

    QList<RackWidget *> kept;
    // A widget whose rack is still shown is kept. Any other is detached, hidden, taken out of the
    // layout and deleted later on the event loop.
    for (RackWidget *view : std::as_const(_racks)) {
        const auto rack = view->rack();
        if (rack && std::find(racks.begin(), racks.end(), rack) != racks.end()) {
            kept.append(view);
        } else {
            view->detach();
            view->hide();
            _rackColumn->removeWidget(view);
            view->deleteLater();
        }
    }
    QList<RackWidget *> ordered;
    for (const auto &rack : racks) {
        RackWidget *view = nullptr;
        // Reusing a kept widget preserves its state, and only racks without a widget get a new
        // one.
        for (RackWidget *k : std::as_const(kept)) {
            if (k->rack() == rack) {
                view = k;
                break;
            }
        }
        if (!view) {
            view = new RackWidget(_context, rack, _sizes, _scroll->widget());
        }
        ordered.append(view);
    }
    // Inserting at i in the manager's order moves kept widgets into place and leaves the hint and
    // stretch after them.
    for (int i = 0; i < ordered.size(); ++i) {
        _rackColumn->insertWidget(i, ordered[i]);
        ordered[i]->show();
    }
    _racks = ordered;
    _emptyHint->setVisible(_racks.isEmpty());
}

void DeviceArrangementPage::_onScanProgress(double previous, double current)
{
    // This fires once per scan, when progress crosses from below 1 to 1 or more, so later updates
    // at 1 do not relaunch the reads.
    if (previous < 1 && current >= 1) {
        launchDetached(readFoundNames(QPointer<DeviceArrangementPage>(this), _context), "channel names");
    }
}

void DeviceArrangementPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _updateSizes();
}

void DeviceArrangementPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _updateSizes();
}

void DeviceArrangementPage::_updateSizes()
{
    // The sizes follow the window's width, not the page's. The equality check avoids pushing
    // identical sizes to every rack.
    const DeviceArrangementSizes sizes = DeviceArrangementSizes::forWindowWidth(window()->width());
    if (sizes == _sizes) {
        return;
    }
    _sizes = sizes;
    for (RackWidget *view : std::as_const(_racks)) {
        view->setSizes(sizes);
    }
}

QString DeviceArrangementPage::suggestedFileName() const
{
    const std::optional<QString> &path = _context.racks().filePath();
    if (path) {
        // completeBaseName drops only the last suffix: "/x/show.v2.json" gives "show.v2".
        const QString base = QFileInfo(*path).completeBaseName();
        Log::trace(QStringLiteral("_onButtonSaveFile > ") + base);
        return base;
    }
    return kDefaultFileName;
}

void DeviceArrangementPage::saveFile(const std::function<void(const QString &fileName)> &after)
{
    const QString suggested = suggestedFileName();
    QString path = _dialogs.save(this, AppLocalizations::of().saveFileDialogTitle(), suggested);
    if (path.isEmpty()) {
        return;
    }
    path = FilePaths::addExtensionIfNeeded(path);
    // On a failed write, the failure is logged, the warning is shown for 6 s, and `after` is not
    // called, so the load or close chained on it does not go on.
    if (!_context.racks().save(path)) {
        log().w(QStringLiteral("Unable to save ") + path + QStringLiteral(": ") + _context.racks().lastError());
        SnackBar::showWarning(this,
                              withReason(AppLocalizations::of().msgUnableToSaveFile(), _context.racks().lastError()),
                              kReasonMessageMs);
        return;
    }
    _context.racks().noteEdited();
    if (after) {
        // `after` receives the file name of the final path, after FilePaths has adjusted it.
        after(QFileInfo(path).fileName());
    }
}

void DeviceArrangementPage::onButtonSaveFile()
{
    saveFile([this](const QString &fileName) {
        SnackBar::showMessage(this,
                              QStringLiteral("\"") + fileName + QStringLiteral("\" ") +
                                  AppLocalizations::of().msgSavedSuccessfully(),
                              kMessageMs);
    });
}

std::optional<DeviceArrangementPage::SaveAnswer> DeviceArrangementPage::_confirmSaveModifiedFile(bool showHomeTab)
{
    RackManager &manager = _context.racks();
    // With no racks or no unsaved change there is nothing to ask, and this counts as No so callers
    // go straight on.
    if (manager.isEmpty() || !manager.isJsonModified()) {
        return SaveAnswer::no;
    }
    // With showHomeTab, the arrangement tab is selected first so the question appears over this
    // page.
    if (showHomeTab && _setHomeTab) {
        _setHomeTab(tabIndex(MainTab::arrangement));
    }
    const AppLocalizations &texts = AppLocalizations::of();
    const std::optional<int> answer = ArrangementConfirmDialog::ask(
        this, texts.unsavedChangesTitle(), texts.unsavedChangesMessage(), {{texts.btnSave(), 1}, {texts.btnNo(), 0}});
    if (!answer) {
        return std::nullopt;
    }
    // Value 1 is the Save button and 0 is No.
    return *answer == 1 ? SaveAnswer::yes : SaveAnswer::no;
}

void DeviceArrangementPage::loadFile()
{
    // Loading replaces the arrangement: unsaved changes are asked about first, as on close.
    const std::optional<SaveAnswer> answer = _confirmSaveModifiedFile(false);
    if (!answer) {
        return;
    }
    if (*answer == SaveAnswer::yes) {
        // If the save is cancelled or fails, the callback never runs and no open dialog appears.
        // The QPointer guards against the page being gone by then.
        QPointer<DeviceArrangementPage> self(this);
        saveFile([self](const QString &) {
            if (self) {
                self->_openAndLoad();
            }
        });
        return;
    }
    _openAndLoad();
}

void DeviceArrangementPage::_openAndLoad()
{
    const QString path = _dialogs.open(this);
    if (path.isEmpty()) {
        return;
    }
    loadPath(path);
}

void DeviceArrangementPage::loadPath(const QString &path)
{
    launchDetached(loadInto(QPointer<DeviceArrangementPage>(this), &_context.racks(), path), "rack file load");
}

bool DeviceArrangementPage::onWindowClose()
{
    // _closeAllowed is set only by _finishClose, so the close it starts passes here. _closing
    // refuses repeat requests while the sequence runs.
    if (_closeAllowed) {
        return true;
    }
    if (_closing) {
        return false;
    }
    const std::optional<SaveAnswer> answer = _confirmSaveModifiedFile(true);
    if (!answer) {
        return false; // dismissed: the window stays open
    }
    if (*answer == SaveAnswer::yes) {
        // Saved: the repeated close finds nothing modified. Cancelled: the window stays open.
        QPointer<QWidget> window(this->window());
        saveFile([window](const QString &) {
            if (window) {
                // A zero-delay timer posts the second close to the event loop, so it runs after
                // the current close request has returned.
                QTimer::singleShot(0, window, [window] { window->close(); });
            }
        });
        return false;
    }
    // This is set before the sequence is launched, so any close request in the meantime is
    // refused.
    _closing = true;
    launchDetached(DeviceArrangementCloser::run(QPointer<DeviceArrangementPage>(this), &_context.wireless()),
                   "close sequence");
    return false;
}

void DeviceArrangementPage::_finishClose()
{
    _closeAllowed = true;
    // This re-enters onWindowClose, which now returns true.
    window()->close();
}

void DeviceArrangementPage::onWindowMinimize()
{
    // Minimising switches remote control off and restoring switches it back on. Neither call is
    // awaited.
    launchDetached(_context.wireless().setAllRemoteControl(false), "remote control off");
}

void DeviceArrangementPage::onWindowRestore()
{
    launchDetached(_context.wireless().setAllRemoteControl(true), "remote control on");
}

} // namespace airdeck
