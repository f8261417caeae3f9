#pragma once

#include <QString>

namespace airdeck {

// What the device arrangement tells of a channel beside its address: the slot's tooltip and the
// entries of the address menu. Pure rules over the channel's values.
struct SlotChannelInfo {
    int address = 0;
    QString name;         // empty while not read
    QString model;        // "QAV-8" …, empty when unknown
    double frequency = 0; // MHz, 0 when unknown
    int group = 0;
    int channel = 0;
    bool userDefinedFrequency = false;
};

// The slot's tooltip, one line each: the name (when known), the model, the frequency
// ("470.500 MHz") and group and channel ("GR:01 | CH:03", "GR:-- | CH:--" on a directly set
// frequency or while they are not known).
QString slotToolTip(const SlotChannelInfo &info);

// An entry of the address menu: "01  LEAD · QAV-8 · 470.500", leaving out what is not known
// ("05  QAV-7 · 606.125", or "05" alone).
QString addressMenuText(const SlotChannelInfo &info);

} // namespace airdeck
