#pragma once

#include "state/observable_value.h"

#include <QCoroFwd>
#include <QString>
#include <QTimer>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace airdeck {

// The user's drawing of the installation: racks of receivers, each receiver with its channel
// slots holding the bus addresses of the discovered channels placed there. RackManager owns the
// racks, a rack owns its receivers; views hold weak references to both.
//
// The rack configuration file is one compact JSON array:
//   [{"name":"RACK1","receivers":[{"name":"RX1","channelType":4,"address_list":[1,2,0,0]}]}]

// What a slot leaving the arrangement does with the channel at a bus address: it lets go of its
// own use of the channel's state (the views stop the slot's polling). The state itself belongs to
// the registry and lives until the next scan: other screens (the Monitor cards, the scanner's
// "Check") keep using it. An empty function does nothing.
using ChannelDisposer = std::function<void(int address)>;

// A malformed rack or receiver object in a rack file.
class RackFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Receiver {
public:
    // A receiver with channelType empty slots (a negative count gives none).
    Receiver(QString name, int channelType);

    QString name;

    int channelType() const { return _channelType; }
    // Per slot the bus address of the assigned channel, 0 for an empty slot.
    const std::vector<int> &addressOfChannels() const { return _addressOfChannels; }

    // Stores an address in a slot (0 clears it). False, and nothing changes, for an index
    // outside the slots.
    bool setChannel(int index, int address);

    // Hands every assigned slot's address to the disposer (the slot lets go of its channel), then
    // empties every slot.
    void cancelAllChannel(const ChannelDisposer &state);

    nlohmann::ordered_json toJson() const;
    // Throws RackFileError when the object does not describe a receiver.
    static std::shared_ptr<Receiver> fromJson(const nlohmann::ordered_json &object);

private:
    int _channelType;
    std::vector<int> _addressOfChannels;
};

class Rack {
public:
    explicit Rack(QString name);
    Rack(const Rack &) = delete;
    Rack &operator=(const Rack &) = delete;

    QString name;
    std::vector<std::shared_ptr<Receiver>> receivers; // top to bottom
    // Set after every change of receivers so that views redraw.
    ObservableInt receiverCount;

    // Appends a receiver and returns it. Does not touch receiverCount.
    std::shared_ptr<Receiver> addReceiver(const QString &name, int channelType);
    // What the rack view's menu does: appends a receiver named "RX" + (receivers before + 1), or
    // the next number after it that no receiver of the rack has (names stay unique in a rack after
    // a receiver was deleted), and updates receiverCount.
    std::shared_ptr<Receiver> addNewReceiver(int channelType);
    // Whether another receiver of the rack than `except` has this name.
    bool hasReceiverNamed(const QString &name, const Receiver *except = nullptr) const;
    // What the receiver view's "Delete" does: cancelAllChannel, removal from the rack, and the
    // new count. False when the receiver is not in this rack.
    bool removeReceiver(const std::shared_ptr<Receiver> &receiver, const ChannelDisposer &state);

    nlohmann::ordered_json toJson() const;
    // Throws RackFileError when the object does not describe a rack.
    static std::shared_ptr<Rack> fromJson(const nlohmann::ordered_json &object);
};

class RackManager {
public:
    // Limits of a rack file that load accepts. One bus has 64 channels, so no real arrangement
    // comes near them; a file beyond one is refused with the reason before anything is built,
    // which keeps every accepted file quick to load and to draw.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
    static constexpr int kMaxNesting = 32;
    static constexpr int kMaxChannelType = 64;
    static constexpr int kMaxRacks = 256;
    static constexpr int kMaxReceivers = 1024;  // in all racks together
    static constexpr int kMaxSlots = 4096;      // channel slots of all receivers together
    static constexpr int kMaxPlacedSlots = 256; // slots holding an address (one bus has 64)
    static constexpr int kMaxNameLength = 256;  // characters of a rack's or a receiver's name

    RackManager();
    RackManager(const RackManager &) = delete;
    RackManager &operator=(const RackManager &) = delete;

    const std::vector<std::shared_ptr<Rack>> &racks() const { return _racks; }
    // The number of racks; the rack list and the "Save" button watch it.
    ObservableInt rackCount;

    // Counts the edits of the arrangement that the views report (noteEdited()), and the loads and
    // saves they run: the window title watches it to name the file and mark unsaved changes.
    ObservableInt revision;
    // A view changed the arrangement (or loaded or saved it): revision moves on.
    void noteEdited() { revision.setValue(revision.value() + 1); }

    // Path of the file last loaded or saved; absent at start.
    const std::optional<QString> &filePath() const { return _filePath; }
    // The text last read from or written to a file; "[]" at start.
    const QString &lastSavedJson() const { return _lastSavedJson; }
    // The reason of the last failed load or save.
    const QString &lastError() const { return _lastError; }

    // The disposer used by deleteRack when none is given (the shell installs the slots' release).
    void setChannelDisposer(ChannelDisposer disposer) { _channelDisposer = std::move(disposer); }
    const ChannelDisposer &channelDisposer() const { return _channelDisposer; }

    // Appends a rack named "RACK" + (racks before + 1) and updates rackCount.
    std::shared_ptr<Rack> addNewRack();
    // Cancels the channels of every receiver of the rack, empties and removes it, and updates
    // rackCount. The other racks keep their names. An empty disposer means the one set
    // with setChannelDisposer.
    void deleteRack(const std::shared_ptr<Rack> &rack, const ChannelDisposer &state = {});

    // Every slot of every receiver of every rack in order, empty slots (0) included.
    std::vector<int> getSelectedChannelList() const;
    bool isEmpty() const { return _racks.empty(); }
    // Whether the compact JSON of the racks differs from the text last read or written.
    bool isJsonModified() const;
    // The compact JSON of the racks, as save writes it.
    QString toJsonText() const;

    // Writes the file through a temporary file in the same folder that replaces the old one only
    // once it is complete, so a failed save leaves the old file whole. On failure returns false,
    // keeps filePath and lastSavedJson, and lastError() tells why.
    bool save(const QString &path);

    // Reads and checks the whole file, then replaces the arrangement in one step; 100 ms later
    // the counts are set to 0 and then to their numbers so that every view redraws. On failure
    // returns false, changes nothing, logs "Error loading from JSON file: " + the reason and
    // keeps the reason in lastError(). A load does not dispose channel states.
    QCoro::Task<bool> load(const QString &path);

    // Parses a rack file's text into racks (throws RackFileError with the reason).
    static std::vector<std::shared_ptr<Rack>> parseRacks(const QByteArray &text);

    // A value that the file format allows but no receiver can have: a slot address outside the
    // bus addresses 1 to 64 (0 is an empty slot), a channel count other than 1, 2 or 4. `path`
    // says where it is in the file: "[0].receivers[1].address_list[2]".
    struct HardwareWarning {
        QString path;
        QString message;
    };
    static std::vector<HardwareWarning> hardwareWarnings(const std::vector<std::shared_ptr<Rack>> &racks);
    // Reads a rack file with the size and type checks of load (throws RackFileError).
    static QByteArray readRackFile(const QString &path);

private:
    void _notifyAfterLoad();

    std::vector<std::shared_ptr<Rack>> _racks;
    std::optional<QString> _filePath;
    QString _lastSavedJson = QStringLiteral("[]");
    QString _lastError;
    ChannelDisposer _channelDisposer;
    QTimer _notifyTimer;
};

} // namespace airdeck
