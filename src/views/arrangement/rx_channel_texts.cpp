/*
 * Turns a SlotChannelInfo into the two texts the arrangement shows for a channel: a multi-line
 * tooltip and one line of the address menu, both leaving out a name, model or frequency that is
 * empty or zero.
 */
#include "views/arrangement/rx_channel_texts.h"

#include "l10n/app_localizations.h"
#include "protocol/receiver_texts.h"

#include <QStringList>

namespace airdeck {

namespace {
QString twoDigitsOrDashes(int value, bool unknown)
{
    // Gives "--" when unknown or below 1, otherwise at least two digits: 3 gives "03", 12 gives
    // "12", and 123 stays "123" since nothing is cut.
    return unknown || value < 1 ? QStringLiteral("--") : QString::number(value).rightJustified(2, QLatin1Char('0'));
}
} // namespace

QString slotToolTip(const SlotChannelInfo &info)
{
    const AppLocalizations &texts = AppLocalizations::of();
    QStringList lines;
    if (!info.name.isEmpty()) {
        lines << info.name;
    }
    if (!info.model.isEmpty()) {
        lines << info.model;
    }
    if (info.frequency > 0) {
        lines << ReceiverTexts::mhzText(info.frequency) + texts.unitMhz();
    }
    // A directly set frequency or a missing group dashes both group and channel, even when the
    // channel number itself is set.
    const bool noPreset = info.userDefinedFrequency || info.group < 1;
    // This line is always present, so an info with nothing known still gives a one-line tooltip.
    lines << texts.labelGroupShort() + twoDigitsOrDashes(info.group, noPreset) + texts.labelChannelShort() +
                 twoDigitsOrDashes(info.channel, noPreset);
    return lines.join(QLatin1Char('\n'));
}

QString addressMenuText(const SlotChannelInfo &info)
{
    const AppLocalizations &texts = AppLocalizations::of();
    QStringList parts;
    if (!info.name.isEmpty()) {
        parts << info.name;
    }
    if (!info.model.isEmpty()) {
        parts << info.model;
    }
    if (info.frequency > 0) {
        parts << ReceiverTexts::mhzText(info.frequency);
    }
    const QString address = ReceiverTexts::addressText(info.address);
    // Only the address when nothing else is known, without the gap text.
    if (parts.isEmpty()) {
        return address;
    }
    return address + texts.menuAddressGap() + parts.join(texts.menuEntrySeparator());
}

} // namespace airdeck
