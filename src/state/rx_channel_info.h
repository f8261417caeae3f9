#pragma once

#include "protocol/vokra_channel.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace airdeck {

// One row of the scan result: what the scan found at one bus address, a weak reference to the
// channel object, and the row's check mark in the multi-select scanner (observable).
class RxChannelInfo : public QObject {
    Q_OBJECT
public:
    RxChannelInfo() = default;

    // Copies address, model label, frequency, group and channel and keeps a weak reference.
    static std::shared_ptr<RxChannelInfo> fromVokraChannel(const std::shared_ptr<VokraChannel> &channel);

    QString address; // two digits
    QString model;   // "Unknown", "QAV-7", "QAV-8", "QAV-5"
    double frequency = 0;
    int group = 0;
    int channel = 0;
    std::weak_ptr<VokraChannel> weakVokraChannel;

    int intAddress() const { return address.toInt(); }

    bool selected() const { return _selected; }
    // Notifies selectedChanged when the value differs.
    void setSelected(bool selected);

Q_SIGNALS:
    void selectedChanged(bool selected);

private:
    bool _selected = true;
};

// Rows are shared: a new list value holds the same row objects as the previous one.
using RxChannelInfoList = QList<std::shared_ptr<RxChannelInfo>>;

} // namespace airdeck
