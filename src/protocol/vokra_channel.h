#pragma once

#include "link/vokra_command.h"
#include "link/vokra_connect.h"
#include "protocol/vokra_channel_replies.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace airdeck {

// Antenna selection. The digit written to a receiver is the value's position here.
enum class VokraAntenna { a, b, phase };

// How a level reading uses the bus: a user's read (the default), a level poll (background, one
// poll at a time through the connection's poll lane) or a step of a sweep or an analysis
// (background).
enum class LevelRead { user, poll, step };

// The carriage return that ends every request.
inline constexpr char kASCII_0x0D = '\x0D';

// One receiver channel on the bus: its protocol driver and the cache of what was last read from
// it. Every operation sends one or more transactions through the connection, decodes replies by
// character position and stores the values in the fields below. Operations never throw: they
// yield false (or null, or 0) and log a warning.
//
// Channels are owned by std::shared_ptr; a running operation keeps its channel alive. The
// connection is held weakly: once it is gone every operation yields false without sending.
class VokraChannel : public std::enable_shared_from_this<VokraChannel> {
public:
    VokraChannel(QString address, std::weak_ptr<VokraConnect> connect);

    QString address; // "01".."64"
    int intAddress() const { return address.toInt(); }
    std::weak_ptr<VokraConnect> _connect;

    VokraModel model = VokraModel::unknown;
    int vtaMin = 0, vtbMin = 0, vtaMax = 0, vtbMax = 0;
    QString name;
    QString firmwareVer;
    bool isMute = false;
    bool isUserDefinedFrequency = false;
    bool isEncryption = false;
    bool isLocked = false;
    double frequency = 0;
    double startFrequency = 0;
    double endFrequency = 0;
    int maxUserChannel = 0;
    int group = 0;
    int channel = 0;
    int squelch = 0;
    int maxSquelch = 0;
    int squelchAd = 0;
    int maxEq = 0;
    int eq = 0;
    bool _backupIsUserDefined = false;
    double _backupFrequency = 0;
    int _backupGroup = 0;
    int _backupChannel = 0;
    // Level readings.
    int afLevel = 0;
    int batteryLevel = 0;
    int adcRfA = 0;
    int adcRfB = 0;
    int adcPhase = 0;
    int rfLevelA = 0;
    int rfLevelB = 0;
    double rfDbuvA = 0;
    double rfDbuvB = 0;
    int maxGroup = 0;
    QList<int> maxChannels; // channel count per group (index group - 1); 0 = not known yet

    // Queries.
    QCoro::Task<bool> readModel();
    QCoro::Task<bool> readFirmwareVersion();
    QCoro::Task<bool> readName();
    QCoro::Task<bool> readGroupAndChannel();
    QCoro::Task<bool> readFrequency();
    QCoro::Task<bool> readSquelch();
    QCoro::Task<bool> readEQ();
    QCoro::Task<std::shared_ptr<VokraCommand>> _readMaxGroupAndChannel();
    QCoro::Task<bool> readStartFrequency();
    QCoro::Task<bool> readMaxUserChannel();
    QCoro::Task<bool> readAdcValue(LevelRead read = LevelRead::user);
    // The same level poll awaited without a coroutine of its own (a polling loop's path):
    // co_await channel->pollLevels() -> bool. It starts when it is made.
    class LevelPoll;
    [[nodiscard]] LevelPoll pollLevels();
    QCoro::Task<bool> readMaxGroupOnly(bool readFirstGroupChannels);
    QCoro::Task<bool> readMaxChannelWithGroup(int group, bool backupRestore);
    QCoro::Task<int> getMaxChannel(int group, bool backupRestore);
    QCoro::Task<void> guaranteedGetFrequencyRange();

    // Writes.
    // priority: background for a sweep's steps.
    QCoro::Task<bool> writeFrequencyReturnADC(double frequencyMHz, int timeoutMs,
                                              BusPriority priority = BusPriority::user);
    QCoro::Task<bool> writeGroupAndChannel(int group, int channel);
    QCoro::Task<bool> writeSquelch(int level);
    QCoro::Task<bool> writeEQ(int level);
    QCoro::Task<bool> writeMute(bool on);
    QCoro::Task<bool> writeEncryption(bool on);
    QCoro::Task<bool> writeAntenna(VokraAntenna antenna);
    QCoro::Task<bool> writeName(QString text);
    QCoro::Task<bool> writeToEEPROM();
    QCoro::Task<bool> qav();
    void backupFreqSettings();
    QCoro::Task<bool> restoreFreqSettings();

    // What each query does with its reply (public for tests): decodes it (vokra_channel_replies.h),
    // stores the values and yields whether the reply was accepted. A reply that cannot be read
    // (too short, not digits where digits belong) changes nothing, is logged with its bytes and
    // counts as no reply.
    bool _parseModelReply(const QString &reply);
    bool _parseFirmwareReply(const QString &reply);
    bool _parseNameReply(const QString &reply);
    bool _parseGroupAndChannelReply(const QString &reply);
    bool _parseFrequencyReply(const QString &reply);
    bool _parseSquelchReply(const QString &reply);
    bool _parseEqReply(const QString &reply);
    bool _parseStartFrequencyReply(const QString &reply);
    bool _parseMaxUserChannelReply(const QString &reply);
    bool _parseMaxGroupReply(const QString &reply);
    bool _parseAdcValue(const QString &reply);
    void _calculateAllRF_dBuV_model7();
    void _calculateAllRF_dBuV_model8();
    // Stores the number of groups (at most 30) and resets the per-group channel counts.
    void _setMaxGroup(int value);
    static int _intFromHexString(const QString &text, int start, int end);

    // Request encodings (public for tests).
    static QString _frequencyPayload(double frequencyMHz);
    QString _groupAndChannelPayload(int group, int channel) const;
    static QString _namePayload(const QString &text);

private:
    // One transaction through the connection; null when the connection is gone (nothing sent).
    QCoro::Task<std::shared_ptr<VokraCommand>> _send(QString request, int timeoutMs, int delayMs = 0,
                                                     BusPriority priority = BusPriority::user);
    // The connection, or null when it is gone (logged with the request that is not sent).
    std::shared_ptr<VokraConnect> _connection(const QString &request) const;
    // A query ("%" + address + letter): the command when it succeeded, else null (failure logged).
    QCoro::Task<std::shared_ptr<VokraCommand>> _queryCommand(QChar letter, QString what);
    // The command when it succeeded; null otherwise, a failure logged with `what`.
    std::shared_ptr<VokraCommand> _succeeded(std::shared_ptr<VokraCommand> command, const QString &what) const;
    // A query whose reply goes to `accept`: false when nothing was sent, the transaction failed or
    // accept refused the reply.
    QCoro::Task<bool> _query(QChar letter, QString what, std::function<bool(const QString &reply)> accept);
    void _logUnreadable(const QString &what, const QString &reply) const;
    QString _request(QChar kind, QChar letter, const QString &payload = {}) const;
    QString _levelRequest; // "%" + address + "N", kept for the next poll
    // The level poll of a channel whose model is not known yet: the model is read first.
    QCoro::Task<bool> _readModelThenLevels(LevelRead read);
};

class VokraChannel::LevelPoll {
public:
    // modelRead: the model query has been tried (the poll goes out whatever it found).
    LevelPoll(std::shared_ptr<VokraChannel> channel, bool modelRead, LevelRead read);
    LevelPoll(LevelPoll &&) noexcept = default;
    LevelPoll &operator=(LevelPoll &&) noexcept = default;

    bool await_ready() const noexcept;
    bool await_suspend(std::coroutine_handle<> waiter);
    bool await_resume();

private:
    std::shared_ptr<VokraChannel> _channel;
    std::optional<VokraConnect::Exchange> _exchange; // none: nothing was sent
    std::optional<QCoro::Task<bool>> _afterModel;    // the model is read first
};

// "Unknown", "QAV-7", "QAV-8", "QAV-5".
QString modelLabel(VokraModel model);

} // namespace airdeck
