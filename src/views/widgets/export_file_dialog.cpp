/*
 * Asks for the file an export is written to, through a window-modal save dialog that a coroutine
 * awaits. exportStartFolder picks the start folder: the stored one, else the documents folder,
 * else home. askExportPath awaits it, builds the QFileDialog and waits on DialogEnd. DialogEnd
 * turns either the dialog finishing or its destruction into a single ended signal. After an
 * accepted choice, the chosen file's folder is written back to the settings, so the next call
 * starts there.
 */
#include "views/widgets/export_file_dialog.h"

#include "platform/log.h"
#include "platform/settings_store.h"
#include "state/app_context.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace airdeck {

namespace {

const Logger &log()
{
    // Built once, on the first call, and shared by every later call.
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.export"));
    return l;
}

// Passes on the end of a dialog: its result when it finishes, -1 when it goes away first.
class DialogEnd : public QObject {
    Q_OBJECT
public:
    explicit DialogEnd(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, &DialogEnd::ended);
        // The dialog is owned by its parent, so deleting the parent can destroy it without it ever
        // finishing; the -1 lets the waiting coroutine resume anyway.
        connect(dialog, &QObject::destroyed, this, [this] { Q_EMIT ended(-1); });
    }
Q_SIGNALS:
    void ended(int result);
};

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

QCoro::Task<QString> exportStartFolder(SettingsStore &settings)
{
    QString last;
    try {
        last = co_await settings.getString(QString::fromLatin1(kExportFolderSetting));
    } catch (const SettingsStoreError &e) {
        log().w(QStringLiteral("the last export folder cannot be read: ") + QString::fromUtf8(e.what()));
    }
    if (isFolder(last)) {
        co_return last;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (isFolder(documents)) {
        co_return documents;
    }
    co_return QDir::homePath();
}

QCoro::Task<std::optional<ExportAnswer>> askExportPath(QPointer<QWidget> parent, AppContext &context,
                                                       ExportRequest request)
{
    const QString folder = co_await exportStartFolder(context.settings());
    // The parent may have gone while the settings were being read; no dialog is shown then.
    if (!parent) {
        co_return std::nullopt;
    }
    QPointer<QFileDialog> dialog = new QFileDialog(parent, request.title, folder);
    dialog->setObjectName(QStringLiteral("exportFileDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.filters.isEmpty()) {
        dialog->setNameFilters(request.filters);
    }
    if (!request.defaultSuffix.isEmpty()) {
        dialog->setDefaultSuffix(request.defaultSuffix);
    }
    dialog->selectFile(QDir(folder).filePath(request.suggestedName));
    DialogEnd end(dialog);
    // The awaitable is created before open(), so the signal is already watched by the time the
    // dialog can finish.
    auto ended = qCoro(&end, &DialogEnd::ended);
    dialog->open();
    const int result = co_await std::move(ended);
    if (!dialog) {
        co_return std::nullopt; // its window went away
    }
    const QStringList files = dialog->selectedFiles();
    // indexOf gives -1 when the request has no filters or the selected filter is not one of them;
    // for example, empty filters give -1, which std::max turns into index 0.
    const int filterIndex = int(request.filters.indexOf(dialog->selectedNameFilter()));
    // The files and the filter are read first, because the dialog is released here on every path.
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty()) {
        co_return std::nullopt;
    }
    ExportAnswer answer{files.constFirst(), std::max(0, filterIndex)};
    // The next export starts here, also after a restart.
    SettingsStore &settings = context.settings();
    settings.setString(QString::fromLatin1(kExportFolderSetting), QFileInfo(answer.path).absolutePath());
    // A failed flush is only logged; the chosen path is still returned.
    if (!settings.flush()) {
        log().w(QStringLiteral("the export folder cannot be stored: ") + settings.lastError());
    }
    co_return answer;
}

} // namespace airdeck

#include "export_file_dialog.moc"
