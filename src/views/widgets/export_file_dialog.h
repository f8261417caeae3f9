#pragma once

// The save dialog of the analysis screens' exports (the spectrum, the RF recording, the analysis
// report). It starts in the folder of the last export, kept in the settings ("ExportFolder") so
// that it is the same after a restart; before the first export, in the documents folder when
// that exists, else in the home folder. A folder that has gone since is passed over the same way.
//
//     const auto answer = co_await askExportPath(this, context, {title, "spectrum.csv", filters});
//     if (answer) { ... answer->path, answer->filterIndex ... }
//
// The dialog is a QFileDialog opened window-modal with open(); the coroutine resumes when it
// closes (or when its parent goes away, with no answer).

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace airdeck {

class AppContext;
class SettingsStore;

struct ExportRequest {
    QString title;
    QString suggestedName; // a file name; the folder is chosen as above
    QStringList filters;   // name filters, such as "Points in dBm (*.csv)"
    QString defaultSuffix; // added when the name has none
};

struct ExportAnswer {
    QString path;
    int filterIndex = 0; // which of the request's filters was selected
};

// The folder the dialog starts in (see above).
QCoro::Task<QString> exportStartFolder(SettingsStore &settings);

// Asks for the file to write. Remembers the chosen file's folder in the settings.
QCoro::Task<std::optional<ExportAnswer>> askExportPath(QPointer<QWidget> parent, AppContext &context,
                                                       ExportRequest request);

// The settings key of the last export folder.
inline constexpr const char *kExportFolderSetting = "ExportFolder";

} // namespace airdeck
