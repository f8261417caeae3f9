#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <stdexcept>

namespace airdeck {

// The UI text catalogue. The screens take their user-visible texts from the catalogue of the
// current locale. Three catalogues exist: English ("en"), Chinese ("zh") and simplified Chinese
// ("zh_Hans"); all three hold the same English texts, so the UI reads the same in every language.
// The only words that depend on the catalogue in use are the TV country labels, which are
// chosen by which catalogue it is (localeName()).

// A locale as the catalogue sees it: language, optional script and optional country code.
struct AppLocale {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    AppLocale() = default;
    AppLocale(QString language, QString script = {}, QString country = {})
        : languageCode(std::move(language)), scriptCode(std::move(script)), countryCode(std::move(country))
    {}

    // The language code with deprecated codes replaced ("iw" -> "he", "in" -> "id", ...).
    QString replacedLanguageCode() const;
    // The usual written form: language, script and country joined by "_" (for example fr_FR,
    // zh_Hans_CN).
    QString toString() const;
    // A Qt locale's codes (QLocale fills in the likely script, e.g. Hans for zh_CN).
    static AppLocale fromQLocale(const QLocale &locale);

    bool operator==(const AppLocale &other) const = default;
};

// Replaces a deprecated language or country code by its preferred value; other codes unchanged.
QString replaceDeprecatedLanguageCode(const QString &code);
QString replaceDeprecatedCountryCode(const QString &code);

// The catalogue's entries: name and English text.
// clang-format off
#define AIRDECK_L10N_ENTRIES(X) \
    X(appTitle, "VOKRA Airdeck") \
    X(appName, "Airdeck") \
    X(demoMark, "DEMO") \
    X(demoMarkDescription, "Running on simulated receivers") \
    X(tabDeviceArrangement, "Device Arrangement") \
    X(tabFrequencyAnalysis, "Frequency Analysis") \
    X(tabMonitor, "Monitor") \
    X(tabSpectrum, "Spectrum") \
    X(tabRfMonitor, "RF Monitor") \
    X(versionPrefix, "Version ") \
    X(btnViewLicenses, "VIEW OPEN SOURCE LICENSES") \
    X(rackConfiguration, "Rack Configuration") \
    X(btnLoad, "Load") \
    X(btnSave, "Save") \
    X(msgUnableToLoadFile, "Unable to load file.") \
    X(saveFileDialogTitle, "Please specify the file path to save:") \
    X(msgSavedSuccessfully, "has been saved successfully") \
    X(unsavedChangesTitle, "Unsaved Changes") \
    X(unsavedChangesMessage, "Do you want to save these changes?") \
    X(btnNo, "No") \
    X(menuAdd4ChReceiver, "+ 4CH Receiver") \
    X(menuAdd2ChReceiver, "+ 2CH Receiver") \
    X(menuAdd1ChReceiver, "+ 1CH Receiver") \
    X(menuRename, "Rename") \
    X(menuDelete, "Delete") \
    X(deleteConfirmationTitle, "Delete Confirmation") \
    X(deleteConfirmationMessage, "Do you really want to delete this item?") \
    X(btnCancel, "Cancel") \
    X(btnDelete, "Delete") \
    X(btnOk, "OK") \
    X(msgNoChannelAvailable, "No channel available.") \
    X(menuNone, "None") \
    X(emptySlotLabel, "+") \
    X(btnQav, "QAV") \
    X(btnChannelSettings, "...") \
    X(labelRf, "RF") \
    X(labelAf, "AF") \
    X(labelBa, "BA") \
    X(labelSq, "SQ") \
    X(colAddress, "Add.") \
    X(colModel, "Model") \
    X(colGroupAndChannel, "GR \uFF06 CH") \
    X(colFrequency, "Freq. (MHz)") \
    X(colLocation, "Location") \
    X(btnCheck, "Check") \
    X(countdownSecondsSuffix, "s") \
    X(scanSearching, "Searching\u2026") \
    X(btnStop, "Stop") \
    X(btnScan, "Scan") \
    X(msgChannelsFound, " channels found.") \
    X(msgDeviceNotFound, "Device not found.") \
    X(msgDeviceScanStopped, "Device scan stopped.") \
    X(msgPortWasRemoved, "was removed.") \
    X(msgPortCannotOpen, "could not be opened:") \
    X(msgPortPermissionHint, "Serial ports are open to the members of the group dialout: add your user to it with \"sudo usermod -aG dialout $USER\", then log out and in again.") \
    X(noGroupAndChannel, "-") \
    /* Receiver scanner: accessible names and the progress unit */ \
    X(scanPercentSuffix, "%") \
    X(accessibleScannerTable, "Found channels") \
    X(accessibleSelectAll, "Select all") \
    X(accessibleSelectChannelPrefix, "Select channel ") \
    X(accessibleCheckPrefix, "Check ") \
    X(btnSortByAddress, "Sort By Address") \
    X(btnMore, "More\u2026") \
    X(labelGroupShort, "GR:") \
    X(labelChannelShort, " | CH:") \
    X(labelNoGroupAndChannel, "GR:-- | CH:--") \
    X(unitMhz, " MHz") \
    X(titleGroup, "Group") \
    X(titleChannel, "Channel") \
    X(titleName, "Name") \
    X(titleTv, "TV") \
    X(titleFirmware, "Firmware") \
    X(titleFrequencyMhz, "Frequency (MHz)") \
    X(titleEq, "EQ") \
    X(titleAntenna, "Antenna") \
    X(antennaA, "A") \
    X(antennaDiversity, "Diversity") \
    X(antennaB, "B") \
    X(labelEncryption, "Encryption") \
    X(unitMicroVoltTitle, "(uV)") \
    X(unitMicroVolt, "uV") \
    X(valueUnknown, "--") \
    X(rangeSeparator, " ~ ") \
    X(msgOutOfRange, "Out of range") \
    /* Channel control dialog: accessible names */ \
    X(accessibleChannelNameEditor, "Channel name") \
    X(accessibleFrequencyEditor, "Frequency in MHz") \
    X(accessibleFrequencyUp, "Frequency up") \
    X(accessibleFrequencyDown, "Frequency down") \
    X(accessibleGroupUp, "Group up") \
    X(accessibleGroupDown, "Group down") \
    X(accessibleChannelUp, "Channel up") \
    X(accessibleChannelDown, "Channel down") \
    X(accessibleEqUp, "EQ up") \
    X(accessibleEqDown, "EQ down") \
    X(accessibleSquelchUp, "Squelch up") \
    X(accessibleSquelchDown, "Squelch down") \
    X(accessibleTvCountry, "TV channel, choose the country") \
    X(sweepSingle, "Single") \
    X(sweepContinuous, "Continuous") \
    X(titleFrequency, "Frequency") \
    X(titleStrength, "Strength") \
    X(titleSweep, "Sweep") \
    X(titleStepKhz, "Step (kHz)") \
    X(btnRun, "Run") \
    X(btnClear, "Clear") \
    X(btnTopPeak, "\u25B2 Peak") \
    X(btnNextPeak, "\u279C Peak") \
    X(freeChannelAnalysis, "Free Channel Analysis") \
    X(labelTotalChannels, "Total Channels") \
    X(labelFound, "Found") \
    X(btnAnalyze, "Analyze") \
    X(btnReport, "Report") \
    X(noAnalysisGroup, "\uFF0D \u25BC") \
    X(menuArrowSuffix, " \u25BC") \
    X(colorFree, "Free") \
    X(colorInterference, "Interference") \
    X(pickAColor, "Pick a Color") \
    X(tooltipChannelPrefix, "CH: ") \
    X(msgCannotLeaveWhileAnalysing, "Cannot go to other page while performing spectrum analysis.") \
    X(timeSecs, "Time (secs)") \
    X(freeChannelAnalysisReport, "Free Channel Analysis Report") \
    X(colLevelDbm, "Level (dBm)") \
    X(colAssignedAddress, "Address") \
    X(sortBy, "Sort By:") \
    X(sortByLevel, "Level") \
    X(squelchEquals, "SQ = ") \
    X(btnUpload, "Upload") \
    X(msgUploadCompleted, "Upload completed.") \
    X(msgUploading, "Uploading...") \
    /* Frequency analysis: sweep progress, exports, the upload plan and the report file */ \
    X(unitDbuv, " dBuV") \
    X(sweepPassPrefix, "Pass ") \
    X(sweepTimeLeftSuffix, " left") \
    X(a11ySweepProgress, "Sweep progress") \
    X(exportSpectrumFilterDbm, "Points in dBm (*.csv)") \
    X(exportSpectrumFilterDbuv, "Points in dBuV (*.csv)") \
    X(msgNoSpectrumToExport, "Nothing has been measured yet.") \
    X(recordingLengthPrefix, "Recorded ") \
    X(a11yRecordingLength, "Recording length") \
    X(uploadPlanTitle, "Upload Plan") \
    X(uploadPlanSummary, "Group %1, SQ %2: %3 free channel(s), %4 receiver(s) to write") \
    X(uploadPassedOverPrefix, "Not of the same kind: ") \
    X(uploadDoneSummary, "%1 written, %2 failed") \
    X(colUploadWrite, "Write") \
    X(colUploadName, "Name") \
    X(colUploadModel, "Model") \
    X(colUploadNow, "From") \
    X(colUploadNew, "To") \
    X(colUploadResult, "Result") \
    X(btnUploadWrite, "Write") \
    X(a11yUploadWritePrefix, "Write ") \
    X(uploadUserFrequency, "user") \
    X(uploadWillBeWritten, "will be written") \
    X(uploadWriting, "writing\u2026") \
    X(uploadWritten, "written \u2713") \
    X(uploadFailed, "failed \u2717") \
    X(uploadSkipped, "skipped") \
    X(uploadLocked, "locked") \
    X(uploadNotWritten, "not written") \
    X(uploadNoChannelLeft, "no channel left") \
    X(uploadWrittenMark, " \u2713") \
    X(uploadFailedMark, " \u2717") \
    X(msgReadingReceivers, "Reading the receivers\u2026") \
    X(btnSaveReport, "Save\u2026") \
    X(saveReportTitle, "Save the analysis report") \
    X(reportFilterCsv, "CSV (*.csv)") \
    X(reportFilterJson, "JSON (*.json)") \
    /* RF monitor screen and report upload dialog */ \
    X(btnExport, "Export\u2026") \
    X(exportRecordingTitle, "Export the RF recording") \
    X(csvFileFilter, "CSV files (*.csv)") \
    X(msgNothingToExport, "There is no recording to export.") \
    X(accessibleSqUp, "Squelch up") \
    X(accessibleSqDown, "Squelch down") \
    X(renameTitle, "Rename") \
    X(renameHint, "Please enter a new name for the item.") \
    X(btnClose, "Close") \
    X(accessibleMute, "Mute") \
    /* Monitor page */ \
    X(accessibleSelectChannels, "Select channels") \
    X(accessibleChannelSelection, "Channel selection") \
    X(accessibleCloseChannelSelection, "Close channel selection") \
    X(aboutRights, "\u00a9 VOKRA. Free software under the GNU GPL v3 or later.") \
    X(aboutCredits, "Made with care by the Airdeck team \u2014 thanks for listening.") \
    X(licensesIntroSuffix, " is built with these open-source components:") \
    /* Device arrangement page */ \
    X(msgUnableToSaveFile, "Unable to save file.") \
    X(msgSettingsKeptAside, "The settings file could not be read. It was kept as") \
    X(msgSettingsNewFile, "and a new one was written.") \
    X(accessibleAddRack, "Add rack") \
    X(accessibleRackMenu, "Rack menu") \
    X(accessibleChannelSlot, "Channel slot ") \
    X(accessibleEmptyChannelSlot, "Empty channel slot") \
    X(accessibleChannelSettings, "Channel settings") \
    X(accessibleReceiverMenu, "Receiver menu") \
    X(accessibleChannelAddressMenu, "Channel address") \
    X(emptyRacksHint, "Add a rack with +") \
    X(emptyMonitorHint, "Choose channels in the side panel") \
    X(labelPaused, "Paused") \
    X(untitledRackFile, "Untitled") \
    X(titleSeparator, " \u2014 ") \
    X(menuEntrySeparator, " \u00B7 ") \
    X(menuAddressGap, "  ") \
    X(msgReceiverNameTaken, "Another receiver of this rack already has this name.") \
    /* The spectrum screen and the frequency analysis page. */ \
    X(exportSpectrumTitle, "Export the spectrum") \
    X(exportSpectrumFilter, "Points files (*.csv)") \
    X(exportSpectrumFileName, "spectrum.csv") \
    X(a11yFrequencyDown, "Frequency down") \
    X(a11yFrequencyUp, "Frequency up") \
    X(a11ySpectrumChart, "Spectrum chart") \
    X(a11yFreeColor, "Free line colour") \
    X(a11yInterferenceColor, "Interference line colour") \
    X(a11yAnalysisGroup, "Analysis group") \
    X(a11ySquelchBar, "Squelch level") \
    /* A lost link: what it ended, and channels that are not live */ \
    X(labelNotLive, "Not live") \
    X(msgNotLiveScanAgain, "The link to the receivers was lost. Scan again to reconnect.") \
    X(msgRecordingStoppedLinkLost, "Recording stopped: the link to the receivers was lost. What was recorded is kept.") \
    X(msgSweepStoppedLinkLost, "Sweep stopped: the link to the receivers was lost. What was measured is kept.") \
    X(msgAnalysisStoppedLinkLost, "Analysis stopped: the link to the receivers was lost. Scan again and analyse anew.") \
    X(msgUploadStoppedLinkLost, "Upload stopped: the link to the receivers was lost. Receivers not written are marked.") \
    /* The status feed (settings file, "StatusFeed") in the status bar */ \
    X(statusFeedOn, "Status feed on %1") \
    X(statusFeedOnControl, "Status feed on %1, commands allowed") \
    X(statusFeedClients, "%1 client(s)") \
    X(statusFeedCannotListen, "Status feed off: cannot listen on %1 (%2)") \
    X(statusFeedFailed, "Status feed off: %1") \
    X(a11yStatusFeed, "Status feed")
// clang-format on

class AppLocalizations {
public:
    explicit AppLocalizations(QString localeName) : _localeName(std::move(localeName)) {}
    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations &) = delete;
    AppLocalizations &operator=(const AppLocalizations &) = delete;

    // "en", "zh" or "zh_Hans".
    const QString &localeName() const { return _localeName; }

#define AIRDECK_L10N_DECLARE(name, text) virtual QString name() const = 0;
    AIRDECK_L10N_ENTRIES(AIRDECK_L10N_DECLARE)
#undef AIRDECK_L10N_DECLARE

    // The catalogue of the current locale.
    static const AppLocalizations &of();

    // The locales the application declares, in this order: en, zh, zh_Hans.
    static QList<AppLocale> supportedLocales();
    // Whether a locale's language (deprecated codes replaced) is "en" or "zh".
    static bool isSupported(const AppLocale &locale);

    // The current locale, one of supportedLocales(). At start it is resolved from the system's
    // locale; the shell sets it again when the system locale changes.
    static AppLocale currentLocale();
    static void setCurrentLocale(const AppLocale &locale);
    // Picks the supported locale for a system locale: Chinese with the script Hans gives zh_Hans,
    // other Chinese zh, English en, and any other language the first supported locale, en.
    static AppLocale resolveLocale(const AppLocale &system);

private:
    QString _localeName;
};

class AppLocalizationsEn : public AppLocalizations {
public:
    AppLocalizationsEn() : AppLocalizations(QStringLiteral("en")) {}

#define AIRDECK_L10N_OVERRIDE(name, text) QString name() const override;
    AIRDECK_L10N_ENTRIES(AIRDECK_L10N_OVERRIDE)
#undef AIRDECK_L10N_OVERRIDE
};

class AppLocalizationsZh : public AppLocalizations {
public:
    AppLocalizationsZh() : AppLocalizationsZh(QStringLiteral("zh")) {}

#define AIRDECK_L10N_OVERRIDE(name, text) QString name() const override;
    AIRDECK_L10N_ENTRIES(AIRDECK_L10N_OVERRIDE)
#undef AIRDECK_L10N_OVERRIDE

protected:
    explicit AppLocalizationsZh(QString localeName) : AppLocalizations(std::move(localeName)) {}
};

// Simplified Chinese: the Chinese catalogue under its own name.
class AppLocalizationsZhHans : public AppLocalizationsZh {
public:
    AppLocalizationsZhHans() : AppLocalizationsZh(QStringLiteral("zh_Hans")) {}
};

// The error of a catalogue lookup for a locale that is not supported.
class AppLocalizationsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The catalogue for a locale (one instance each for the life of the process). Throws
// AppLocalizationsError for a language other than English or Chinese.
const AppLocalizations &lookupAppLocalizations(const AppLocale &locale);

// The application's version, from the build, and the text the About dialog shows.
QString appVersion();
QString appVersionText(); // "Version " + appVersion()

} // namespace airdeck
