/*
 * Builds, checks, edits and saves the rack arrangement. The helpers in the anonymous namespace
 * throw RackFileError with a message that says where a value sits. Receiver::fromJson and
 * Rack::fromJson build objects and enforce name, count and channel-type limits, and
 * RackManager::parseRacks turns the array into racks one at a time while it checks the file-wide
 * totals. load replaces _racks only after every check has passed, then starts a single-shot 100 ms
 * timer that resets the observable counts. Removals first hand each assigned address to a
 * ChannelDisposer, and save writes compact JSON whose text isJsonModified later compares against.
 */
#include "state/racks_model.h"

#include "platform/atomic_file.h"
#include "platform/json_text.h"
#include "platform/log.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace airdeck {

namespace {

using Json = nlohmann::ordered_json;

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.racks"));
    return l;
}

[[noreturn]] void fail(const QString &message)
{
    // All parse failures end here. load catches std::exception, so a RackFileError becomes
    // lastError instead of leaving the coroutine.
    throw RackFileError(message.toStdString());
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

QString fromStd(const std::string &text)
{
    // The explicit length is passed, so the whole std::string is converted and conversion does not
    // stop at a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The messages name where a value is (where()), formed only on failure: a large file has many
// values, and a name may be long.
template <typename Where> const Json &member(const Json &object, const char *key, const Where &where)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        fail(QStringLiteral("%1 has no \"%2\"").arg(where(), QLatin1String(key)));
    }
    return *it;
}

template <typename Where> QString stringMember(const Json &object, const char *key, const Where &where)
{
    const Json &value = member(object, key, where);
    if (!value.is_string()) {
        fail(QStringLiteral("\"%1\" of %2 must be a string, not %3")
                 .arg(QLatin1String(key), where(), jsonTypeName(value)));
    }
    // get_ref reads the stored string in place before it is converted to a QString.
    return fromStd(value.get_ref<const std::string &>());
}

// An integer of the JSON text that fits an int; anything else fails with a message about what().
template <typename What> int intValue(const Json &value, const What &what)
{
    // A float such as 1.0 is not an integer here and fails.
    if (!value.is_number_integer()) {
        fail(QStringLiteral("%1 must be an integer, not %2").arg(what(), jsonTypeName(value)));
    }
    // nlohmann keeps non-negative numbers as unsigned, so those are range-checked as uint64.
    // Example: 3000000000 is above INT_MAX and fails, while -5 takes the signed path below and
    // passes.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            fail(QStringLiteral("%1 is out of range").arg(what()));
        }
        return static_cast<int>(v);
    }
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        fail(QStringLiteral("%1 is out of range").arg(what()));
    }
    return static_cast<int>(v);
}

// A name for a message: a long one only by its beginning.
QString shortName(const QString &name)
{
    constexpr int kShown = 40;
    // Example: a 50-character name is shown as its first 40 characters followed by "...".
    return name.size() <= kShown ? name : name.left(kShown) + QStringLiteral("...");
}

QString receiverWhere(const QString &name)
{
    return QStringLiteral("receiver \"%1\"").arg(shortName(name));
}

// Names beyond the limit are refused before anything is built from them.
template <typename Where> void checkNameLength(const QString &name, const Where &where)
{
    // The length is QString::size(), which counts UTF-16 code units.
    if (name.size() > RackManager::kMaxNameLength) {
        fail(QStringLiteral("the name of %1 has %2 characters, more than %3")
                 .arg(where())
                 .arg(name.size())
                 .arg(RackManager::kMaxNameLength));
    }
}

} // namespace

// ---- Receiver -------------------------------------------------------------------------------

Receiver::Receiver(QString name_, int channelType)
    : name(std::move(name_)), _channelType(std::max(0, channelType)),
      _addressOfChannels(static_cast<std::size_t>(_channelType), 0)
{}

bool Receiver::setChannel(int index, int address)
{
    // Any address is stored, negative or above 64 included. Only hardwareWarnings reports those
    // values.
    if (index < 0 || index >= _channelType) {
        return false;
    }
    _addressOfChannels[static_cast<std::size_t>(index)] = address;
    return true;
}

void Receiver::cancelAllChannel(const ChannelDisposer &state)
{
    for (int &address : _addressOfChannels) {
        // Only positive addresses go to the disposer. An empty disposer is skipped, but the slots
        // are still cleared below.
        if (address > 0 && state) {
            state(address);
        }
    }
    // The slots are zeroed rather than removed, so channelType and the slot count stay the same.
    std::fill(_addressOfChannels.begin(), _addressOfChannels.end(), 0);
}

nlohmann::ordered_json Receiver::toJson() const
{
    Json object = Json::object();
    object["name"] = toStd(name);
    object["channelType"] = _channelType;
    Json addresses = Json::array();
    for (const int address : _addressOfChannels) {
        addresses.push_back(address);
    }
    // The list always has exactly channelType entries, because the constructor sized it that way.
    object["address_list"] = std::move(addresses);
    return object;
}

std::shared_ptr<Receiver> Receiver::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object()) {
        fail(QStringLiteral("a receiver must be an object, not %1").arg(jsonTypeName(object)));
    }
    const QString name = stringMember(object, "name", [] { return QStringLiteral("a receiver"); });
    const auto where = [&name] { return receiverWhere(name); };
    checkNameLength(name, where);
    const int channelType = intValue(member(object, "channelType", where),
                                     [&where] { return QStringLiteral("\"channelType\" of ") + where(); });
    // The check is done before construction, so the Receiver constructor's clamp of negative
    // counts never applies to file data.
    if (channelType < 0 || channelType > RackManager::kMaxChannelType) {
        fail(QStringLiteral("\"channelType\" of %1 must be 0 to %2, not %3")
                 .arg(where())
                 .arg(RackManager::kMaxChannelType)
                 .arg(channelType));
    }
    const Json &addresses = member(object, "address_list", where);
    if (!addresses.is_array()) {
        fail(QStringLiteral("\"address_list\" of %1 must be an array, not %2").arg(where(), jsonTypeName(addresses)));
    }
    auto receiver = std::make_shared<Receiver>(name, channelType);
    // Entries beyond the slots are skipped unchecked; missing entries leave their slots empty.
    const std::size_t taken = std::min(addresses.size(), static_cast<std::size_t>(channelType));
    for (std::size_t i = 0; i < taken; ++i) {
        const int address = intValue(
            addresses[i], [&] { return QStringLiteral("entry %1 of \"address_list\" of %2").arg(i + 1).arg(where()); });
        receiver->_addressOfChannels[i] = address;
    }
    return receiver;
}

// ---- Rack -----------------------------------------------------------------------------------

Rack::Rack(QString name_) : name(std::move(name_)) {}

std::shared_ptr<Receiver> Rack::addReceiver(const QString &receiverName, int channelType)
{
    auto receiver = std::make_shared<Receiver>(receiverName, channelType);
    receivers.push_back(receiver);
    return receiver;
}

bool Rack::hasReceiverNamed(const QString &receiverName, const Receiver *except) const
{
    return std::any_of(receivers.begin(), receivers.end(), [&](const std::shared_ptr<Receiver> &r) {
        return r.get() != except && r->name == receiverName;
    });
}

std::shared_ptr<Receiver> Rack::addNewReceiver(int channelType)
{
    // The search starts at count + 1 and skips names that are taken. Example: with RX1 and RX3
    // present, RX3 is tried first and taken, so the new receiver is RX4.
    qsizetype number = receivers.size() + 1;
    QString receiverName = QStringLiteral("RX") + QString::number(number);
    while (hasReceiverNamed(receiverName)) {
        receiverName = QStringLiteral("RX") + QString::number(++number);
    }
    auto receiver = addReceiver(receiverName, channelType);
    receiverCount.setValue(static_cast<int>(receivers.size()));
    return receiver;
}

bool Rack::removeReceiver(const std::shared_ptr<Receiver> &receiverToRemove, const ChannelDisposer &state)
{
    // A copy: the argument may be the very element that is erased below.
    const std::shared_ptr<Receiver> receiver = receiverToRemove;
    // A receiver that is not in this rack returns false before the disposer is called.
    if (std::find(receivers.begin(), receivers.end(), receiver) == receivers.end()) {
        return false;
    }
    // Addresses are disposed while the receiver is still in the rack.
    receiver->cancelAllChannel(state);
    // Looked up again: the disposer runs code of others.
    const auto it = std::find(receivers.begin(), receivers.end(), receiver);
    if (it != receivers.end()) {
        receivers.erase(it);
    }
    // The count is set even when the disposer's code has already removed the receiver.
    receiverCount.setValue(static_cast<int>(receivers.size()));
    return true;
}

nlohmann::ordered_json Rack::toJson() const
{
    Json object = Json::object();
    object["name"] = toStd(name);
    Json list = Json::array();
    for (const auto &receiver : receivers) {
        list.push_back(receiver->toJson());
    }
    object["receivers"] = std::move(list);
    return object;
}

std::shared_ptr<Rack> Rack::fromJson(const nlohmann::ordered_json &object)
{
    if (!object.is_object()) {
        fail(QStringLiteral("a rack must be an object, not %1").arg(jsonTypeName(object)));
    }
    const QString name = stringMember(object, "name", [] { return QStringLiteral("a rack"); });
    const auto where = [&name] { return QStringLiteral("rack \"%1\"").arg(shortName(name)); };
    checkNameLength(name, where);
    const Json &list = member(object, "receivers", where);
    if (!list.is_array()) {
        fail(QStringLiteral("\"receivers\" of %1 must be an array, not %2").arg(where(), jsonTypeName(list)));
    }
    // The receiver count is checked before any receiver is built, so an oversized rack is refused
    // without parsing its entries.
    if (list.size() > std::size_t(RackManager::kMaxReceivers)) {
        fail(QStringLiteral("%1 has %2 receivers, more than the %3 a file may hold")
                 .arg(where())
                 .arg(list.size())
                 .arg(RackManager::kMaxReceivers));
    }
    auto rack = std::make_shared<Rack>(name);
    rack->receivers.reserve(list.size());
    for (const Json &entry : list) {
        rack->receivers.push_back(Receiver::fromJson(entry));
    }
    return rack;
}

// ---- RackManager ----------------------------------------------------------------------------

RackManager::RackManager()
{
    _notifyTimer.setSingleShot(true);
    // Because the timer is single-shot, one notification follows a load. A second load within 100
    // ms restarts the timer, so both loads share one notification.
    _notifyTimer.setInterval(100);
    QObject::connect(&_notifyTimer, &QTimer::timeout, [this] { _notifyAfterLoad(); });
}

std::shared_ptr<Rack> RackManager::addNewRack()
{
    // The name comes from the current count alone and is not checked against existing rack names.
    auto rack = std::make_shared<Rack>(QStringLiteral("RACK") + QString::number(_racks.size() + 1));
    _racks.push_back(rack);
    rackCount.setValue(static_cast<int>(_racks.size()));
    return rack;
}

void RackManager::deleteRack(const std::shared_ptr<Rack> &rackToDelete, const ChannelDisposer &state)
{
    // A copy: the argument may be the very element that is erased below.
    const std::shared_ptr<Rack> rack = rackToDelete;
    const auto it = std::find(_racks.begin(), _racks.end(), rack);
    if (it == _racks.end()) {
        return;
    }
    // A non-empty argument takes precedence over the installed disposer.
    const ChannelDisposer &disposer = state ? state : _channelDisposer;
    for (const auto &receiver : rack->receivers) {
        receiver->cancelAllChannel(disposer);
    }
    // The rack is emptied before it is removed, so a view that still holds the rack sees no
    // receivers.
    rack->receivers.clear();
    // Looked up again: the disposer runs code of others.
    const auto at = std::find(_racks.begin(), _racks.end(), rack);
    if (at != _racks.end()) {
        _racks.erase(at);
    }
    rackCount.setValue(static_cast<int>(_racks.size()));
}

std::vector<int> RackManager::getSelectedChannelList() const
{
    std::vector<int> list;
    for (const auto &rack : _racks) {
        for (const auto &receiver : rack->receivers) {
            const auto &addresses = receiver->addressOfChannels();
            // Empty slots (0) are copied as well, so the result has one entry per slot.
            list.insert(list.end(), addresses.begin(), addresses.end());
        }
    }
    return list;
}

QString RackManager::toJsonText() const
{
    Json list = Json::array();
    for (const auto &rack : _racks) {
        list.push_back(rack->toJson());
    }
    // save and isJsonModified both use this same serialisation, so the texts they compare are
    // formatted alike.
    return QString::fromUtf8(dumpCompactJson(list));
}

bool RackManager::isJsonModified() const
{
    // The racks are serialised again on every call. A loaded file that was not written in compact
    // form counts as modified until it is saved, because _lastSavedJson holds the raw file text.
    return toJsonText() != _lastSavedJson;
}

bool RackManager::save(const QString &path)
{
    const QString text = toJsonText();
    QString error;
    // On failure _filePath and _lastSavedJson keep their old values, so the arrangement still
    // counts as unsaved.
    if (!AtomicFile::write(path, text.toUtf8(), &error)) {
        _lastError = error;
        log().w(QStringLiteral("Error saving JSON file: ") + error);
        return false;
    }
    _filePath = path;
    _lastSavedJson = text;
    _lastError.clear();
    return true;
}

QByteArray RackManager::readRackFile(const QString &path)
{
    QString error;
    std::optional<QByteArray> data = AtomicFile::readRegularFile(path, kMaxFileSize, &error);
    if (!data) {
        // A read failure becomes a RackFileError carrying the reason reported by AtomicFile.
        fail(error);
    }
    return *data;
}

std::vector<std::shared_ptr<Rack>> RackManager::parseRacks(const QByteArray &text)
{
    // Each rack is converted as soon as it is parsed: a large file is refused at its first bad
    // rack, and never sits in memory as a whole document.
    std::vector<std::shared_ptr<Rack>> racks;
    // Set only when the top-level value is not an array. It then holds that value, so its type can
    // be named in the message.
    std::optional<Json> other;
    int receivers = 0;
    int slotCount = 0;
    int placed = 0;
    const auto take = [&](Json &&entry) {
        // The rack-count limit is checked before the rack is converted.
        if (racks.size() >= std::size_t(kMaxRacks)) {
            fail(QStringLiteral("the file has more than %1 racks").arg(kMaxRacks));
        }
        auto rack = Rack::fromJson(entry);
        // The int cast cannot overflow, because each rack was already limited to kMaxReceivers and
        // the total is checked right after.
        receivers += int(rack->receivers.size()); // each rack holds at most kMaxReceivers
        if (receivers > kMaxReceivers) {
            fail(QStringLiteral("the file has more than %1 receivers").arg(kMaxReceivers));
        }
        for (const auto &receiver : rack->receivers) {
            slotCount += receiver->channelType(); // at most kMaxChannelType each
            for (const int address : receiver->addressOfChannels()) {
                // Every nonzero address counts as placed, negative ones included.
                placed += address != 0 ? 1 : 0;
            }
        }
        // Example: 300 nonzero addresses spread over any number of racks fail here once the
        // running total passes 256.
        if (placed > kMaxPlacedSlots) {
            fail(QStringLiteral("the file places channels in more than %1 slots").arg(kMaxPlacedSlots));
        }
        if (slotCount > kMaxSlots) {
            fail(QStringLiteral("the file has more than %1 channel slots").arg(kMaxSlots));
        }
        racks.push_back(std::move(rack));
    };
    try {
        other = parseJsonArrayText(text, kMaxNesting, take);
    } catch (const JsonTextError &e) {
        // Syntax and nesting errors from the parser are rethrown as RackFileError with the prefix
        // "not JSON: ".
        fail(QStringLiteral("not JSON: ") + QString::fromUtf8(e.what()));
    }
    if (other) {
        fail(QStringLiteral("the file must hold an array of racks, not %1").arg(jsonTypeName(*other)));
    }
    return racks;
}

std::vector<RackManager::HardwareWarning> RackManager::hardwareWarnings(const std::vector<std::shared_ptr<Rack>> &racks)
{
    std::vector<HardwareWarning> warnings;
    for (std::size_t r = 0; r < racks.size(); ++r) {
        const auto &rack = racks[r];
        for (std::size_t x = 0; x < rack->receivers.size(); ++x) {
            const Receiver &receiver = *rack->receivers[x];
            // Indices are counted from 0, for example "[0].receivers[1]", and the field name is
            // appended for each warning.
            const QString at = QStringLiteral("[%1].receivers[%2]").arg(r).arg(x);
            const QString names = QStringLiteral(" (rack \"%1\", receiver \"%2\")").arg(rack->name, receiver.name);
            const int count = receiver.channelType();
            if (count != 1 && count != 2 && count != 4) {
                warnings.push_back({at + QStringLiteral(".channelType"),
                                    QStringLiteral("%1 channels: receivers have 1, 2 or 4").arg(count) + names});
            }
            const auto &addresses = receiver.addressOfChannels();
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                const int address = addresses[i];
                // 0 is accepted as an empty slot. Both negatives and values above 64 are reported.
                if (address < 0 || address > 64) {
                    warnings.push_back(
                        {at + QStringLiteral(".address_list[%1]").arg(i),
                         QStringLiteral("address %1 is not a bus address (1 to 64, 0 for an empty slot)").arg(address) +
                             names});
                }
            }
        }
    }
    return warnings;
}

QCoro::Task<bool> RackManager::load(const QString &path)
{
    // Everything is read and checked before anything of the arrangement changes.
    QByteArray text;
    // These are locals and are moved into _racks only after both steps have succeeded, so a
    // failure leaves the old arrangement and its file path untouched.
    std::vector<std::shared_ptr<Rack>> racks;
    try {
        text = readRackFile(path);
        racks = parseRacks(text);
    } catch (const std::exception &e) {
        _lastError = QString::fromUtf8(e.what());
        log().w(QStringLiteral("Error loading from JSON file: ") + _lastError);
        co_return false;
    }
    _racks = std::move(racks);
    // The counts are not set here, so views keep their old numbers until the timer fires 100 ms
    // later.
    _notifyTimer.start();
    _filePath = path;
    // The raw file text is stored here, not a re-serialisation of the racks.
    _lastSavedJson = QString::fromUtf8(text);
    _lastError.clear();
    co_return true;
}

void RackManager::_notifyAfterLoad()
{
    // Setting 0 first makes every watcher redraw, also where a count equals its old value.
    rackCount.setValue(0);
    rackCount.setValue(static_cast<int>(_racks.size()));
    for (const auto &rack : _racks) {
        // Each rack's receiver count gets the same reset to 0 and then to its size.
        rack->receiverCount.setValue(0);
        rack->receiverCount.setValue(static_cast<int>(rack->receivers.size()));
    }
}

} // namespace airdeck
