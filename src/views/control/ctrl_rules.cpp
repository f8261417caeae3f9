/*
 * Implements the control dialog's value rules as free functions that hold no widget state. They
 * format values for display through ReceiverTexts and the localized strings, and check frequency
 * typing against an anchored pattern. They also turn a committed frequency entry into a
 * CtrlFrequencyCommit by comparing whole-kHz values and snapping to the 25 kHz grid.
 */
#include "views/control/ctrl_rules.h"

#include "l10n/app_localizations.h"
#include "protocol/receiver_texts.h"

#include <QRegularExpression>

namespace airdeck {

namespace {
// Spacing of the tuning grid in kHz; 12 is the largest remainder that rounds down.
constexpr qint64 kGridKHz = 25;
} // namespace

int ctrlDialogHeight(VokraModel model)
{
    return model == VokraModel::qav8 ? 750 : 620;
}

QString ctrlTwoDigitText(int value, int minimum, bool unknown)
{
    if (unknown || value < minimum) {
        return AppLocalizations::of().valueUnknown();
    }
    return ReceiverTexts::addressText(value);
}

std::optional<QString> ctrlTvText(int tvChannel)
{
    if (tvChannel < 0) {
        return std::nullopt;
    }
    if (tvChannel == 0) {
        return AppLocalizations::of().valueUnknown();
    }
    return QString::number(tvChannel);
}

QString ctrlRangeText(double startMHz, double endMHz)
{
    return ReceiverTexts::mhzText(startMHz) + AppLocalizations::of().rangeSeparator() + ReceiverTexts::mhzText(endMHz);
}

QString ctrlFrequencyInputPattern()
{
    return QStringLiteral("\\d{1,3}\\.?\\d{0,3}");
}

bool ctrlFrequencyInputAllowed(const QString &text)
{
    // Compiled once. Anchoring makes the whole text match, so "1234" and "470.1234" are refused
    // while "470." is let through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(ctrlFrequencyInputPattern()));
    return text.isEmpty() || (text.size() <= kCtrlFrequencyMaxLength && pattern.match(text).hasMatch());
}

CtrlFrequencyCommit ctrlCommitFrequency(const QString &text, double currentMHz, double startMHz, double endMHz)
{
    using Kind = CtrlFrequencyCommit::Kind;
    const QString trimmed = text.trimmed();
    bool ok = false;
    // A trailing point is dropped before parsing, so "470." reads as 470.
    const double value = trimmed.endsWith(QLatin1Char('.')) ? trimmed.chopped(1).toDouble(&ok) : trimmed.toDouble(&ok);
    if (trimmed.isEmpty() || !ok) {
        // Empty or unparsable text is reported as outOfRange, so the caller warns and shows the
        // current frequency.
        return {Kind::outOfRange, 0, false};
    }
    const qint64 k = ReceiverTexts::toKHz(value);
    const qint64 current = ReceiverTexts::toKHz(currentMHz);
    const qint64 start = ReceiverTexts::toKHz(startMHz);
    const qint64 end = ReceiverTexts::toKHz(endMHz);
    // The current-frequency check comes before the range check, so re-entering the current value
    // sends nothing, even when it lies outside the range.
    if (k == current) {
        return {Kind::nothing, 0, false};
    }
    if (k < start || k > end) {
        return {Kind::outOfRange, 0, false};
    }
    const qint64 r = k % kGridKHz;
    // Example: 470.012 is 470012 kHz with remainder 12 and snaps down to 470000; 470.013 has
    // remainder 13 and snaps up to 470025.
    qint64 snapped = r <= 12 ? k - r : k - r + kGridKHz;
    // Ends off the grid: stay inside the range rather than let the channel wrap around.
    if (snapped > end) {
        snapped -= kGridKHz;
    } else if (snapped < start) {
        snapped += kGridKHz;
    }
    return {Kind::set, snapped, snapped != k};
}

std::optional<QString> ctrlNameToCommit(const QString &editorText, const QString &lastKnownName)
{
    // The comparison is exact, so clearing a non-empty name yields the empty string as the new
    // name.
    if (editorText == lastKnownName) {
        return std::nullopt;
    }
    return editorText;
}

} // namespace airdeck
