/*
 * Drives one receiver channel, named by its address text, over a connection it holds only weakly:
 * each query or write builds a one-line request, hands it to the connection and decodes the reply
 * through the replies helpers into the channel's public fields. Queries start with '%' and writes
 * with '#'. Each coroutine takes shared_from_this first so the channel outlives its awaits, and a
 * lost connection yields false or a null command. The model must be known before levels, group
 * replies and EQ are decoded, and the start frequency before the user channel count, which is
 * added to it.
 */
#include "protocol/vokra_channel.h"

#include "platform/log.h"
#include "protocol/receiver_texts.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace airdeck {

namespace {
// Created on first use and shared by every channel, so the logger is looked up once.
const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.channel"));
    return logger;
}

// Milliseconds passed to the connection as each request's timeout and delay; group/channel writes
// get the longest timeout.
constexpr int kQueryTimeoutMs = 80;
constexpr int kGroupChannelTimeoutMs = 350;
constexpr int kGroupChannelDelayMs = 100;
constexpr int kEqDelayMs = 200;
// Inclusive MHz range a frequency write accepts; decoded frequencies below kMinPlausibleFrequency
// are rejected as strange.
constexpr double kMinWriteFrequency = 470.0;
constexpr double kMaxWriteFrequency = 952.0;
constexpr double kMinPlausibleFrequency = 400.0;
// Largest group and channel numbers a long group/channel reply may report before it is refused.
constexpr int kMaxGroupLimit = 30;
constexpr int kMaxChannelLimit = 60;
constexpr int kMaxWritableGroup = 16;
constexpr int kMaxEqLevel = 29;
constexpr int kDefaultMaxSquelch = 5;
// Retry bounds: rounds of guaranteedGetFrequencyRange and reads per getMaxChannel call.
constexpr int kFrequencyRounds = 5;
constexpr int kMaxChannelAttempts = 3;

// 25 kHz units to MHz.
double unitsToMHz(int units)
{
    // The int product is formed before the division: 18805 units -> 470125 / 1000.0 = 470.125 MHz.
    return units * 25 / 1000.0;
}

QString describe(const VokraCommand &command)
{
    // The command's status as text followed by the quoted reply, used in the outcome log lines.
    return statusText(command.status) + QStringLiteral(" '") + command.reply + QLatin1Char('\'');
}

bool isAnalogFamily(VokraModel model)
{
    return model == VokraModel::qav7 || model == VokraModel::qav5;
}

// Battery bars of the analogue families: a higher raw value means a weaker battery.
int batteryBars(int raw)
{
    // Example: raw 20 falls in 19..23 and gives 4 bars; raw 37 or more gives 0.
    if (raw <= 18) {
        return 5;
    }
    if (raw <= 23) {
        return 4;
    }
    if (raw <= 28) {
        return 3;
    }
    if (raw <= 32) {
        return 2;
    }
    if (raw <= 36) {
        return 1;
    }
    return 0;
}

// Audio bars of the analogue families (level 1 is never produced).
int audioBars(int raw)
{
    // Example: raw 99..101 gives 2 bars, 130 gives 5; anything from 158 up gives 6.
    if (raw < 99) {
        return 0;
    }
    if (raw <= 101) {
        return 2;
    }
    if (raw <= 114) {
        return 3;
    }
    if (raw <= 129) {
        return 4;
    }
    if (raw <= 157) {
        return 5;
    }
    return 6;
}

QCoro::Task<std::shared_ptr<VokraCommand>> noCommand()
{
    // An already finished task holding a null command: callers of _send treat it like any failed
    // exchange.
    co_return std::shared_ptr<VokraCommand>();
}

int barsOf(double offset, double span)
{
    // Written negated so a NaN span, as well as a span below 1, gives 0 bars.
    if (!(span >= 1)) {
        return 0;
    }
    // Five equal steps over the span, counted from 1: offset 250 over span 500 gives floor(250 /
    // 100) + 1 = 3; an offset at the top gives 6, one below the low point 0 or less.
    return static_cast<int>(std::floor(offset / (span / 5))) + 1;
}
} // namespace

QString modelLabel(VokraModel model)
{
    switch (model) {
    case VokraModel::unknown:
        return QStringLiteral("Unknown");
    case VokraModel::qav7:
        return QStringLiteral("QAV-7");
    case VokraModel::qav8:
        return QStringLiteral("QAV-8");
    case VokraModel::qav5:
        return QStringLiteral("QAV-5");
    }
    // Reached only for a value outside the named enumerators.
    return QStringLiteral("Unknown");
}

VokraChannel::VokraChannel(QString addr, std::weak_ptr<VokraConnect> connect)
    : address(std::move(addr)), _connect(std::move(connect))
{}

// ---------------------------------------------------------------------------------------------
// Transactions

QString VokraChannel::_request(QChar kind, QChar letter, const QString &payload) const
{
    // Written in place: one allocation, as every level poll builds one.
    QString request(address.size() + payload.size() + 3, Qt::Uninitialized);
    // Layout: kind, address, command letter, payload, then the closing terminator, which is why
    // three is added to the size; for address "07", kind '%' and letter 'A' it holds "%07A" and
    // the terminator.
    QChar *out = request.data();
    *out++ = kind;
    out = std::copy(address.cbegin(), address.cend(), out);
    *out++ = letter;
    out = std::copy(payload.cbegin(), payload.cend(), out);
    *out = QLatin1Char(kASCII_0x0D);
    return request;
}

QCoro::Task<std::shared_ptr<VokraCommand>> VokraChannel::_send(QString request, int timeoutMs, int delayMs,
                                                               BusPriority priority)
{
    // The connection's own transaction, handed over as it is: it keeps the connection alive, and
    // nothing of this channel is used once it has been started.
    const std::shared_ptr<VokraConnect> connect = _connection(request);
    // Without a live connection the request is dropped, already logged by _connection, and the
    // caller gets a null command.
    if (!connect) {
        return noCommand();
    }
    return connect->send(std::move(request), timeoutMs, delayMs, priority);
}

std::shared_ptr<VokraConnect> VokraChannel::_connection(const QString &request) const
{
    // Locking fails once the connection has been destroyed; the warning names the request that was
    // not sent.
    std::shared_ptr<VokraConnect> connect = _connect.lock();
    if (!connect) {
        log().w(address + QStringLiteral(" no connection, not sent: ") + request.trimmed());
    }
    return connect;
}

QCoro::Task<std::shared_ptr<VokraCommand>> VokraChannel::_queryCommand(QChar letter, QString what)
{
    // Keeps the channel alive while suspended, since _succeeded runs on it after the await.
    auto self = shared_from_this();
    co_return _succeeded(co_await _send(_request(QLatin1Char('%'), letter), kQueryTimeoutMs), what);
}

std::shared_ptr<VokraCommand> VokraChannel::_succeeded(std::shared_ptr<VokraCommand> command, const QString &what) const
{
    // A null command passes through unchanged; a reply with any other status is logged and turned
    // into null, so callers only test for null.
    if (command && command->status != VokraCmdStatus::success) {
        log().w(address + QLatin1Char(' ') + what + QStringLiteral(" failed. ") + describe(*command));
        command.reset();
    }
    return command;
}

QCoro::Task<bool> VokraChannel::_query(QChar letter, QString what, std::function<bool(const QString &reply)> accept)
{
    auto self = shared_from_this();
    const std::shared_ptr<VokraCommand> command = co_await _queryCommand(letter, std::move(what));
    if (!command) {
        co_return false;
    }
    // The accept callback decodes the reply into fields; its result becomes the query's result.
    co_return accept(command->reply);
}

void VokraChannel::_logUnreadable(const QString &what, const QString &reply) const
{
    log().w(address + QLatin1Char(' ') + what + QStringLiteral(" - unreadable reply '") + reply +
            QStringLiteral("' (") + VokraCommand::toHexString(reply.toLatin1()) + QLatin1Char(')'));
}

// ---------------------------------------------------------------------------------------------
// Decoding

int VokraChannel::_intFromHexString(const QString &text, int start, int end)
{
    // end is exclusive, which is why the warning prints end - 1 as the last index.
    const std::optional<int> value = replies::hexField(text, start, end);
    if (!value) {
        log().w(QStringLiteral("_intFromHexString - no hexadecimal number at %1..%2 in '%3'")
                    .arg(start)
                    .arg(end - 1)
                    .arg(text));
        // 0 stands both for an unreadable field and for a real zero.
        return 0;
    }
    return *value;
}

bool VokraChannel::_parseModelReply(const QString &reply)
{
    const std::optional<replies::Model> m = replies::decodeModel(reply);
    if (!m) {
        _logUnreadable(QStringLiteral("readModel"), reply);
        return false;
    }
    // An unrecognised model code keeps the previous model but still stores the four limits below.
    if (m->model) {
        model = *m->model;
    } else {
        log().w(address + QStringLiteral(" Unknown Model '") + m->code + QLatin1Char('\''));
    }
    vtaMin = m->vtaMin;
    vtbMin = m->vtbMin;
    vtaMax = m->vtaMax;
    vtbMax = m->vtbMax;
    const QString values = QStringLiteral("%1, vtaMin %2, vtbMin %3, vtaMax %4, vtbMax %5")
                               .arg(modelLabel(model))
                               .arg(vtaMin)
                               .arg(vtbMin)
                               .arg(vtaMax)
                               .arg(vtbMax);
    // The limits scale the RF readings in _calculateAllRF_dBuV_model7 and _model8; any zero makes
    // the read fail, though the values stay stored.
    if (vtaMin == 0 || vtbMin == 0 || vtaMax == 0 || vtbMax == 0) {
        log().w(address + QStringLiteral(" Model: FAILED! ") + values);
        return false;
    }
    log().i(address + QStringLiteral(" Model: ") + values);
    return true;
}

bool VokraChannel::_parseFirmwareReply(const QString &reply)
{
    const std::optional<replies::Status> s = replies::decodeStatus(reply);
    if (!s) {
        _logUnreadable(QStringLiteral("readFirmwareVersion"), reply);
        return false;
    }
    firmwareVer = s->firmwareVer;
    isMute = s->isMute;
    isUserDefinedFrequency = s->isUserDefinedFrequency;
    // Encryption and lock state are taken only from a QAV-8 reply; other models keep what they
    // had.
    if (model == VokraModel::qav8) {
        isEncryption = s->isEncryption;
        isLocked = s->isLocked;
    }
    log().i(address + QStringLiteral(" Firmware: %1, status %2, mute %3, user frequency %4, encryption %5, locked %6")
                          .arg(firmwareVer)
                          .arg(QString::number(s->bits, 2).rightJustified(8, QLatin1Char('0')))
                          .arg(isMute)
                          .arg(isUserDefinedFrequency)
                          .arg(isEncryption)
                          .arg(isLocked));
    return true;
}

bool VokraChannel::_parseNameReply(const QString &reply)
{
    const std::optional<QString> n = replies::decodeName(reply);
    if (!n) {
        _logUnreadable(QStringLiteral("readName"), reply);
        return false;
    }
    name = *n;
    log().i(address + QStringLiteral(" Name: '") + name + QLatin1Char('\''));
    return true;
}

bool VokraChannel::_parseGroupAndChannelReply(const QString &reply)
{
    const std::optional<replies::GroupChannel> gc = replies::decodeGroupChannel(reply, model);
    if (!gc) {
        _logUnreadable(QStringLiteral("readGroupAndChannel"), reply);
        return false;
    }
    if (gc->shortForm) {
        // Values of the short form that name no group or channel change nothing.
        group = gc->group.value_or(group);
        channel = gc->channel.value_or(channel);
        log().i(address +
                QStringLiteral(" Group: %1, Channel: %2 (short form '%3')").arg(group).arg(channel).arg(reply));
        return true;
    }
    // The long form treats a missing value as 0, so only values above 30 groups or 60 channels are
    // refused, leaving group and channel as they were.
    const int g = gc->group.value_or(0);
    const int c = gc->channel.value_or(0);
    if (g > kMaxGroupLimit || c > kMaxChannelLimit) {
        log().w(address + QStringLiteral(" Strange Group/Channel: group %1, channel %2").arg(g).arg(c));
        return false;
    }
    group = g;
    channel = c;
    log().i(address + QStringLiteral(" Group: %1, Channel: %2").arg(group).arg(channel));
    return true;
}

bool VokraChannel::_parseFrequencyReply(const QString &reply)
{
    const std::optional<int> units = replies::decodeUnits(reply);
    if (!units) {
        _logUnreadable(QStringLiteral("readFrequency"), reply);
        return false;
    }
    const double f = unitsToMHz(*units);
    // Example: 0 units gives 0 MHz, which is logged as strange and leaves frequency unchanged.
    if (f >= kMinPlausibleFrequency) {
        frequency = f;
        log().i(address + QStringLiteral(" Frequency: ") + ReceiverTexts::mhzText(frequency));
        return true;
    }
    log().w(address + QStringLiteral(" Strange Frequency: ") + ReceiverTexts::mhzText(f));
    return false;
}

bool VokraChannel::_parseSquelchReply(const QString &reply)
{
    const std::optional<replies::Squelch> s = replies::decodeSquelch(reply);
    if (!s) {
        _logUnreadable(QStringLiteral("readSquelch"), reply);
        return false;
    }
    maxSquelch = s->maxSquelch;
    squelchAd = s->ad;
    // The analogue families count their squelch the other way round.
    squelch = isAnalogFamily(model) ? maxSquelch - s->raw : s->raw;
    log().i(
        address +
        QStringLiteral(" Squelch: %1 of %2 (raw %3, ad %4)").arg(squelch).arg(maxSquelch).arg(s->raw).arg(squelchAd));
    return true;
}

bool VokraChannel::_parseEqReply(const QString &reply)
{
    const std::optional<replies::Eq> e = replies::decodeEq(reply);
    if (!e) {
        _logUnreadable(QStringLiteral("readEQ"), reply);
        return false;
    }
    maxEq = e->maxEq;
    eq = e->eq;
    log().i(address + QStringLiteral(" EQ: %1 of %2").arg(eq).arg(maxEq));
    return true;
}

bool VokraChannel::_parseStartFrequencyReply(const QString &reply)
{
    const std::optional<int> units = replies::decodeUnits(reply);
    if (!units) {
        _logUnreadable(QStringLiteral("readStartFrequency"), reply);
        return false;
    }
    startFrequency = unitsToMHz(*units);
    log().i(address + QStringLiteral(" Start Frequency: ") + ReceiverTexts::mhzText(startFrequency));
    return true;
}

bool VokraChannel::_parseMaxUserChannelReply(const QString &reply)
{
    const std::optional<int> n = replies::decodeUnits(reply);
    if (!n) {
        _logUnreadable(QStringLiteral("readMaxUserChannel"), reply);
        return false;
    }
    // A count of 0 is refused so that endFrequency keeps its value and guaranteedGetFrequencyRange
    // can ask again.
    if (*n == 0) {
        log().w(address + QStringLiteral(" Read Max User Channel: 0"));
        return false;
    }
    maxUserChannel = *n;
    // Uses whatever startFrequency holds, so it must be read first: start 470.000 and n 1000 give
    // 470.000 + 25.000 = 495.000 MHz.
    endFrequency = startFrequency + unitsToMHz(*n);
    log().i(address + QStringLiteral(" Read Max User Channel: %1, End Frequency: %2")
                          .arg(*n)
                          .arg(ReceiverTexts::mhzText(endFrequency)));
    return true;
}

bool VokraChannel::_parseMaxGroupReply(const QString &reply)
{
    const std::optional<replies::MaxGroup> m = replies::decodeMaxGroup(reply, model);
    if (!m) {
        _logUnreadable(QStringLiteral("readMaxGroupAndChannel"), reply);
        return false;
    }
    _setMaxGroup(m->maxGroup);
    // _setMaxGroup has just reset maxChannels to maxGroup zeros; counts are copied up to the
    // shorter of the list and the reply, and a refused group count leaves maxGroup 0 so nothing is
    // copied.
    for (int i = 0; i < maxGroup && i < maxChannels.size() && i < m->channelsPerGroup.size(); ++i) {
        maxChannels[i] = m->channelsPerGroup[i];
    }
    return true;
}

void VokraChannel::_setMaxGroup(int value)
{
    // Counts above 30 are refused: maxGroup becomes 0 while maxChannels is left as it was; a
    // negative count gives an empty list.
    if (value <= kMaxGroupLimit) {
        maxGroup = value;
        log().i(address + QStringLiteral(" Read Max Group : %1").arg(value));
        maxChannels = QList<int>(qMax(0, maxGroup), 0);
    } else {
        log().w(address + QStringLiteral(" Read Max Group : %1").arg(value));
        maxGroup = 0;
    }
}

bool VokraChannel::_parseAdcValue(const QString &reply)
{
    const std::optional<replies::Levels> l = replies::decodeLevels(reply, model);
    if (!l) {
        _logUnreadable(QStringLiteral("readAdcValue"), reply);
        return false;
    }
    // With no known model the RF readings are not taken, while the battery and audio values below
    // still are, and the read still counts as a success.
    if (model != VokraModel::unknown) {
        adcRfA = l->rfA;
        adcRfB = l->rfB;
    }
    if (model == VokraModel::qav8) {
        adcPhase = l->phase;
    }
    // The analogue families report raw values that become bars and RF on the shared scale; other
    // models report their levels directly, and only QAV-8 gets its RF computed.
    if (isAnalogFamily(model)) {
        batteryLevel = batteryBars(l->batteryRaw);
        afLevel = audioBars(l->afRaw);
        _calculateAllRF_dBuV_model7();
    } else {
        batteryLevel = l->batteryRaw;
        afLevel = l->afRaw;
        if (model == VokraModel::qav8) {
            _calculateAllRF_dBuV_model8();
        }
    }
    return true;
}

void VokraChannel::_calculateAllRF_dBuV_model8()
{
    // Linear scale from the model limits: vtaMin maps to 6 dBuV, vtaMax to 40. Example: limits
    // 100..600 and reading 350 give 250 / 500 * 34 + 6 = 23 dBuV and 3 bars; antenna B copies A.
    const double span = vtaMax - vtaMin;
    const double d = adcRfA - vtaMin;
    rfDbuvA = d / span * 34 + 6;
    rfDbuvB = rfDbuvA;
    rfLevelA = barsOf(d, span);
    rfLevelB = rfLevelA;
    if (log().enabled()) {
        log().d(address + QStringLiteral(" RF: level %1, %2 dBuV, phase %3").arg(rfLevelA).arg(rfDbuvA).arg(adcPhase));
    }
}

void VokraChannel::_calculateAllRF_dBuV_model7()
{
    // Both antennas go onto the scale of the one whose low point is higher.
    double base, top, a, b;
    // Example: vtaMin 100 and vtbMin 80 take A's scale from 100 to vtaMax and raise B's reading by
    // 20 before scaling.
    if (vtbMin < vtaMin) {
        base = vtaMin;
        top = vtaMax;
        a = adcRfA;
        b = adcRfB + (vtaMin - vtbMin);
    } else {
        base = vtbMin;
        top = vtbMax;
        a = adcRfA + (vtbMin - vtaMin);
        b = adcRfB;
    }
    const double span = top - base;
    rfDbuvA = (a - base) / span * 34 + 6;
    rfDbuvB = (b - base) / span * 34 + 6;
    rfLevelA = barsOf(a - base, span);
    rfLevelB = barsOf(b - base, span);
    if (log().enabled()) {
        log().d(address + QStringLiteral(" RF: A level %1, %2 dBuV; B level %3, %4 dBuV")
                              .arg(rfLevelA)
                              .arg(QString::number(rfDbuvA, 'f', 2))
                              .arg(rfLevelB)
                              .arg(QString::number(rfDbuvB, 'f', 2)));
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

QCoro::Task<bool> VokraChannel::readModel()
{
    // Each read names its command letter and the decoder that fills the fields; the shared _query
    // does the exchange.
    return _query(QLatin1Char('A'), QStringLiteral("readModel"),
                  [this](const QString &r) { return _parseModelReply(r); });
}

QCoro::Task<bool> VokraChannel::readFirmwareVersion()
{
    return _query(QLatin1Char('B'), QStringLiteral("readFirmwareVersion"),
                  [this](const QString &r) { return _parseFirmwareReply(r); });
}

QCoro::Task<bool> VokraChannel::readName()
{
    return _query(QLatin1Char('C'), QStringLiteral("readName"),
                  [this](const QString &r) { return _parseNameReply(r); });
}

QCoro::Task<bool> VokraChannel::readGroupAndChannel()
{
    return _query(QLatin1Char('D'), QStringLiteral("readGroupAndChannel"),
                  [this](const QString &r) { return _parseGroupAndChannelReply(r); });
}

QCoro::Task<bool> VokraChannel::readFrequency()
{
    return _query(QLatin1Char('E'), QStringLiteral("readFrequency"),
                  [this](const QString &r) { return _parseFrequencyReply(r); });
}

QCoro::Task<bool> VokraChannel::readSquelch()
{
    return _query(QLatin1Char('F'), QStringLiteral("readSquelch"),
                  [this](const QString &r) { return _parseSquelchReply(r); });
}

QCoro::Task<bool> VokraChannel::readEQ()
{
    auto self = shared_from_this();
    if (_connect.expired()) {
        co_return false;
    }
    // The model read's own result is ignored: the model test below decides, so a model that stays
    // unknown ends as not supported.
    if (model == VokraModel::unknown) {
        log().w(address + QStringLiteral(" Read EQ - Ignore, No Model Name"));
        const bool modelRead = co_await readModel();
        Q_UNUSED(modelRead);
    }
    if (model != VokraModel::qav8) {
        log().w(address + QStringLiteral(" Read EQ - Not Support"));
        co_return false;
    }
    std::function<bool(const QString &)> accept = [this](const QString &r) { return _parseEqReply(r); };
    const bool read = co_await _query(QLatin1Char('G'), QStringLiteral("readEQ"), std::move(accept));
    co_return read;
}

QCoro::Task<std::shared_ptr<VokraCommand>> VokraChannel::_readMaxGroupAndChannel()
{
    // Returns the raw command for callers that decode the H reply themselves.
    return _queryCommand(QLatin1Char('H'), QStringLiteral("readMaxGroupAndChannel"));
}

QCoro::Task<bool> VokraChannel::readStartFrequency()
{
    return _query(QLatin1Char('I'), QStringLiteral("readStartFrequency"),
                  [this](const QString &r) { return _parseStartFrequencyReply(r); });
}

QCoro::Task<bool> VokraChannel::readMaxUserChannel()
{
    return _query(QLatin1Char('J'), QStringLiteral("readMaxUserChannel"),
                  [this](const QString &r) { return _parseMaxUserChannelReply(r); });
}

QCoro::Task<bool> VokraChannel::readAdcValue(LevelRead read)
{
    // A coroutine wrapper around the level awaitable; pollLevels returns the awaitable directly,
    // without a coroutine frame.
    co_return co_await LevelPoll(shared_from_this(), false, read);
}

VokraChannel::LevelPoll VokraChannel::pollLevels()
{
    return LevelPoll(shared_from_this(), false, LevelRead::poll);
}

QCoro::Task<bool> VokraChannel::_readModelThenLevels(LevelRead read)
{
    auto self = shared_from_this();
    // Runs only from LevelPoll when the model is unknown; the second LevelPoll is marked as after
    // the model read so it never reads the model again, even if it stays unknown.
    log().w(address + QStringLiteral(" Read ADC - Ignore, Unknown Model"));
    const bool modelRead = co_await readModel();
    Q_UNUSED(modelRead);
    co_return co_await LevelPoll(self, true, read);
}

// The level poll is the most frequent query: it awaits the connection's exchange itself and
// decodes the reply here, rather than through coroutines of its own, _queryCommand, send() and
// _query's callback.
VokraChannel::LevelPoll::LevelPoll(std::shared_ptr<VokraChannel> channel, bool modelRead, LevelRead read)
    : _channel(std::move(channel))
{
    VokraChannel &c = *_channel;
    // With no connection both optionals stay empty: await_ready reports true and await_resume
    // false.
    if (c._connect.expired()) {
        return;
    }
    if (!modelRead && c.model == VokraModel::unknown) {
        _afterModel.emplace(c._readModelThenLevels(read));
        return;
    }
    // The cached request is rebuilt when its length or address part no longer match this channel's
    // address.
    if (c._levelRequest.size() != c.address.size() + 3 ||
        QStringView(c._levelRequest).mid(1, c.address.size()) != c.address) {
        c._levelRequest = c._request(QLatin1Char('%'), QLatin1Char('N')); // built once, then shared
    }
    if (const std::shared_ptr<VokraConnect> connect = c._connection(c._levelRequest)) {
        // user and step use exchange, step at background priority; poll uses the connection's
        // poll.
        switch (read) {
        case LevelRead::user:
            _exchange.emplace(connect->exchange(c._levelRequest, kQueryTimeoutMs));
            break;
        case LevelRead::poll:
            _exchange.emplace(connect->poll(c._levelRequest, kQueryTimeoutMs));
            break;
        case LevelRead::step:
            _exchange.emplace(connect->exchange(c._levelRequest, kQueryTimeoutMs, BusPriority::background));
            break;
        }
    }
}

bool VokraChannel::LevelPoll::await_ready() const noexcept
{
    // The model-read path is ready when its task has finished; otherwise it is ready when nothing
    // was sent or the exchange is.
    if (_afterModel) {
        return _afterModel->isReady();
    }
    return !_exchange || _exchange->await_ready();
}

bool VokraChannel::LevelPoll::await_suspend(std::coroutine_handle<> waiter)
{
    if (_afterModel) {
        // Registers the waiter with the model-read task and always suspends; on the exchange path
        // the exchange decides whether to suspend.
        _afterModel->operator co_await().await_suspend(waiter);
        return true;
    }
    return _exchange->await_suspend(waiter);
}

bool VokraChannel::LevelPoll::await_resume()
{
    if (_afterModel) {
        return _afterModel->operator co_await().await_resume();
    }
    if (!_exchange) {
        return false;
    }
    // Same handling as _queryCommand: a failed status is logged and becomes null before the levels
    // are decoded.
    const std::shared_ptr<VokraCommand> command =
        _channel->_succeeded(_exchange->await_resume(), QStringLiteral("readAdcValue"));
    return command && _channel->_parseAdcValue(command->reply);
}

QCoro::Task<void> VokraChannel::guaranteedGetFrequencyRange()
{
    auto self = shared_from_this();
    if (_connect.expired()) {
        co_return;
    }
    // Up to five rounds; each reads only what is still missing, an end of 0 or below the start
    // counts as missing, and failed reads leave 0 for the next round. The range is logged whether
    // or not it was found.
    for (int round = 0; round < kFrequencyRounds; ++round) {
        if (startFrequency == 0) {
            const bool startRead = co_await readStartFrequency();
            Q_UNUSED(startRead);
        }
        if (endFrequency == 0 || endFrequency < startFrequency) {
            const bool endRead = co_await readMaxUserChannel();
            Q_UNUSED(endRead);
        }
        if (startFrequency != 0 && endFrequency != 0) {
            break;
        }
    }
    log().i(address + QStringLiteral(" Frequency range: %1 ~ %2")
                          .arg(ReceiverTexts::mhzText(startFrequency), ReceiverTexts::mhzText(endFrequency)));
}

QCoro::Task<bool> VokraChannel::readMaxGroupOnly(bool readFirstGroupChannels)
{
    auto self = shared_from_this();
    std::function<bool(const QString &)> accept = [this](const QString &r) { return _parseMaxGroupReply(r); };
    const bool read = co_await _query(QLatin1Char('H'), QStringLiteral("readMaxGroupAndChannel"), std::move(accept));
    if (!read) {
        co_return false;
    }
    // QAV-5 skips the group 1 channel count; the others read it with the receiver's setting backed
    // up and put back.
    if (model != VokraModel::qav5 && readFirstGroupChannels) {
        const bool firstRead = co_await readMaxChannelWithGroup(1, true);
        Q_UNUSED(firstRead);
    }
    co_return true;
}

QCoro::Task<bool> VokraChannel::readMaxChannelWithGroup(int requestedGroup, bool backupRestore)
{
    auto self = shared_from_this();
    if (_connect.expired()) {
        co_return false;
    }
    bool restore = false;
    if (backupRestore) {
        // A backup is needed when the receiver is on a user frequency or on any preset other than
        // the requested group's channel 1, which the switch below moves it to.
        restore = isUserDefinedFrequency || group != requestedGroup || channel != 1;
        if (restore) {
            backupFreqSettings();
        }
    }

    // The receiver reports the channel count of the group it is set to: switch there first.
    bool onGroup = true;
    // Already on the group: nothing is switched, so the backup is not put back.
    if (group == requestedGroup) {
        restore = false;
    } else {
        const bool sent = co_await writeGroupAndChannel(requestedGroup, 1);
        // The write reports true without a reply; only a stored group proves the switch. A refused
        // write changed nothing, so there is nothing to put back either.
        onGroup = sent && group == requestedGroup;
        restore = restore && sent;
    }

    std::optional<int> count;
    bool read = false;
    if (onGroup) {
        // count lives in this coroutine's frame and is filled while _query is awaited, before it
        // is read below.
        std::function<bool(const QString &)> accept = [this, &count](const QString &r) {
            count = replies::decodeCurrentGroupChannels(r);
            if (!count) {
                _logUnreadable(QStringLiteral("readMaxGroupAndChannel"), r);
            }
            return count.has_value();
        };
        read = co_await _query(QLatin1Char('H'), QStringLiteral("readMaxGroupAndChannel"), std::move(accept));
    } else {
        log().w(address + QStringLiteral(" Read Max Channel - could not switch to group %1").arg(requestedGroup));
    }
    // Put back even when the read failed, so the receiver is returned to the setting it had.
    if (restore) {
        const bool restored = co_await restoreFreqSettings();
        Q_UNUSED(restored);
    }
    if (!read) {
        co_return false;
    }
    const int n = *count;
    log().i(address + QStringLiteral(" Read Max Channel of group %1 : %2").arg(requestedGroup).arg(n));
    // Only counts of 1..98 for a group inside the list are stored; others are logged but leave the
    // cached value.
    if (n > 0 && n < 99 && requestedGroup >= 1 && requestedGroup <= maxChannels.size()) {
        maxChannels[requestedGroup - 1] = n;
    }
    co_return true;
}

QCoro::Task<int> VokraChannel::getMaxChannel(int requestedGroup, bool backupRestore)
{
    auto self = shared_from_this();
    if (_connect.expired()) {
        co_return 0;
    }
    // Groups are numbered from 1 into maxChannels; a group outside it gives 0 without asking the
    // receiver.
    if (requestedGroup < 1 || requestedGroup > maxChannels.size()) {
        co_return 0;
    }
    int n = maxChannels[requestedGroup - 1];
    // A cached 0 means not read yet: up to three reads fill it, stopping at the first nonzero
    // count.
    for (int attempt = 0; n == 0 && attempt < kMaxChannelAttempts; ++attempt) {
        const bool ok = co_await readMaxChannelWithGroup(requestedGroup, backupRestore);
        // The list may have been replaced meanwhile: look the group up again.
        if (ok && requestedGroup <= maxChannels.size()) {
            n = maxChannels[requestedGroup - 1];
            log().i(address + QStringLiteral(" Update Total Channels = %1").arg(n));
        }
    }
    co_return n;
}

// ---------------------------------------------------------------------------------------------
// Writes

QString VokraChannel::_frequencyPayload(double frequencyMHz)
{
    // Whole kilohertz over 25, as uppercase hex: 470.125 MHz -> 470125 kHz -> 18805 -> "4975"; a
    // frequency off the 25 kHz grid is cut down to it.
    return QString::number(ReceiverTexts::toKHz(frequencyMHz) / 25, 16).toUpper();
}

QString VokraChannel::_groupAndChannelPayload(int g, int c) const
{
    // QAV-5 takes the group in decimal and one hex digit of channel, channels from 16 sent as "0":
    // group 3 channel 12 -> "3C". Others take two hex digits each: group 2 channel 10 -> "020A".
    if (model == VokraModel::qav5) {
        const QString channelDigit = c >= 16 ? QStringLiteral("0") : QString::number(c, 16).toUpper();
        return QString::number(g) + channelDigit;
    }
    return QString::number(g, 16).toUpper().rightJustified(2, QLatin1Char('0')) +
           QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QString VokraChannel::_namePayload(const QString &text)
{
    // Exactly six characters: cut to six and padded with spaces, so "Mic" becomes "Mic   ".
    return text.left(6).leftJustified(6, QLatin1Char(' '));
}

QCoro::Task<bool> VokraChannel::writeFrequencyReturnADC(double frequencyMHz, int timeoutMs, BusPriority priority)
{
    auto self = shared_from_this();
    // Negated so NaN is refused as well.
    if (!(frequencyMHz >= kMinWriteFrequency && frequencyMHz <= kMaxWriteFrequency)) {
        log().w(address + QStringLiteral(" write Frequency-E ") + ReceiverTexts::mhzText(frequencyMHz) +
                QStringLiteral(" - not within reasonable range (470.0 ~ 952.0)"));
        co_return false;
    }
    // The caller chooses timeout and priority; the delay is 0.
    const std::shared_ptr<VokraCommand> command = co_await _send(
        _request(QLatin1Char('#'), QLatin1Char('E'), _frequencyPayload(frequencyMHz)), timeoutMs, 0, priority);
    if (!command) {
        co_return false;
    }
    const QString outcome = address + QStringLiteral(" write Frequency-E ") + ReceiverTexts::mhzText(frequencyMHz) +
                            QStringLiteral(" : ") + describe(*command);
    if (command->status != VokraCmdStatus::success) {
        log().w(outcome);
        co_return false;
    }
    // The receiver answers with its levels on the new frequency; a reply without them is no answer.
    if (!_parseAdcValue(command->reply)) {
        log().w(outcome);
        co_return false;
    }
    log().d(outcome);
    // frequency changes only after the levels decoded, so a failed write keeps the old value.
    frequency = frequencyMHz;
    co_return true;
}

QCoro::Task<bool> VokraChannel::writeGroupAndChannel(int newGroup, int newChannel)
{
    auto self = shared_from_this();
    // Groups 1..16 only, fewer than the 30 a reply may report.
    if (newGroup < 1 || newGroup > kMaxWritableGroup) {
        log().w(address + QStringLiteral(" write group %1 - not within reasonable range").arg(newGroup));
        co_return false;
    }
    if (newChannel < 0 || newChannel > 0xFF) {
        // Not representable in the request.
        log().w(address + QStringLiteral(" write channel %1 - not within reasonable range").arg(newChannel));
        co_return false;
    }
    const std::shared_ptr<VokraCommand> command =
        co_await _send(_request(QLatin1Char('#'), QLatin1Char('D'), _groupAndChannelPayload(newGroup, newChannel)),
                       kGroupChannelTimeoutMs, kGroupChannelDelayMs);
    if (!command) {
        co_return false;
    }
    // Any reply returns true below; the status and decoded frequency only decide whether group,
    // channel and frequency change, and 0 units keeps the old frequency.
    if (command->status == VokraCmdStatus::success) {
        // The receiver answers with the frequency of the new preset; a reply without it counts as
        // no answer and changes nothing.
        const std::optional<int> units = replies::decodeUnits(command->reply);
        if (units) {
            group = newGroup;
            channel = newChannel;
            if (*units > 0) {
                frequency = unitsToMHz(*units);
            }
        } else {
            _logUnreadable(QStringLiteral("writeGroupAndChannel"), command->reply);
        }
    }
    log().i(address +
            QStringLiteral(" Write Gr:%1 Ch:%2 Freq:%3 : ")
                .arg(newGroup)
                .arg(newChannel)
                .arg(ReceiverTexts::mhzText(frequency)) +
            describe(*command));
    co_return true;
}

QCoro::Task<bool> VokraChannel::writeSquelch(int level)
{
    auto self = shared_from_this();
    if (_connect.expired()) {
        co_return false;
    }
    // A never-read maximum falls back to 5 and is kept from then on.
    if (maxSquelch == 0) {
        maxSquelch = kDefaultMaxSquelch;
    }
    if (level < 0 || level > maxSquelch) {
        log().w(address +
                QStringLiteral(" write SQ %1 - not within reasonable range (0 ~ %2)").arg(level).arg(maxSquelch));
        co_return false;
    }
    // Sent as at least two decimal digits: on QAV-7/QAV-5 with maximum 5, level 4 goes out as
    // "01".
    const int deviceValue = isAnalogFamily(model) ? maxSquelch - level : level;
    const std::shared_ptr<VokraCommand> command = co_await _send(
        _request(QLatin1Char('#'), QLatin1Char('F'), ReceiverTexts::addressText(deviceValue)), kQueryTimeoutMs);
    if (!command) {
        co_return false;
    }
    if (command->status == VokraCmdStatus::success) {
        squelch = level;
    }
    log().i(address + QStringLiteral(" write SQ %1 : ").arg(level) + describe(*command));
    co_return true;
}

QCoro::Task<bool> VokraChannel::writeEQ(int level)
{
    auto self = shared_from_this();
    if (level < 0 || level > kMaxEqLevel) {
        log().w(address + QStringLiteral(" write EQ %1 - not within reasonable range (0 ~ 29)").arg(level));
        co_return false;
    }
    // Unlike readEQ, the model is not read here; an unknown model only refuses the write.
    if (model == VokraModel::unknown) {
        log().w(address + QStringLiteral(" write EQ - Ignore, No Model Name"));
        co_return false;
    }
    if (model != VokraModel::qav8) {
        log().w(address + QStringLiteral(" write EQ - Not Support"));
        co_return false;
    }
    const std::shared_ptr<VokraCommand> command = co_await _send(
        _request(QLatin1Char('#'), QLatin1Char('G'), ReceiverTexts::addressText(level)), kQueryTimeoutMs, kEqDelayMs);
    if (!command) {
        co_return false;
    }
    // eq is not updated; true once any reply arrived, whatever its status.
    log().i(address + QStringLiteral(" write EQ %1 : ").arg(level) + describe(*command));
    co_return true;
}

QCoro::Task<bool> VokraChannel::writeMute(bool on)
{
    auto self = shared_from_this();
    const std::shared_ptr<VokraCommand> command = co_await _send(
        _request(QLatin1Char('#'), QLatin1Char('B'), on ? QStringLiteral("1") : QStringLiteral("0")), kQueryTimeoutMs);
    if (!command) {
        co_return false;
    }
    log().i(address + QStringLiteral(" write Mute: %1 : ").arg(on) + describe(*command));
    // Unlike the other writes, only a success status counts.
    co_return command->status == VokraCmdStatus::success;
}

QCoro::Task<bool> VokraChannel::writeEncryption(bool on)
{
    auto self = shared_from_this();
    const std::shared_ptr<VokraCommand> command = co_await _send(
        _request(QLatin1Char('#'), QLatin1Char('Q'), on ? QStringLiteral("1") : QStringLiteral("0")), kQueryTimeoutMs);
    if (!command) {
        co_return false;
    }
    log().i(address + QStringLiteral(" write Encryption: %1 : ").arg(on) + describe(*command));
    co_return true;
}

QCoro::Task<bool> VokraChannel::writeAntenna(VokraAntenna antenna)
{
    auto self = shared_from_this();
    // The enum's value goes out in decimal.
    const int number = static_cast<int>(antenna);
    const std::shared_ptr<VokraCommand> command =
        co_await _send(_request(QLatin1Char('#'), QLatin1Char('R'), QString::number(number)), kQueryTimeoutMs);
    if (!command) {
        co_return false;
    }
    log().i(address + QStringLiteral(" write Antenna: %1 : ").arg(number) + describe(*command));
    co_return true;
}

QCoro::Task<bool> VokraChannel::writeName(QString text)
{
    auto self = shared_from_this();
    // Checked after cutting to six, so characters beyond the sixth are dropped, not refused.
    const QString payload = _namePayload(text);
    // The line protocol is plain ASCII and ends a request at the first carriage return: a control
    // or non-ASCII character would change what the receiver is told.
    for (const QChar c : payload) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
            log().w(address + QStringLiteral(" write Name '") + text + QStringLiteral("' - unsupported character"));
            co_return false;
        }
    }
    const std::shared_ptr<VokraCommand> command =
        co_await _send(_request(QLatin1Char('#'), QLatin1Char('C'), payload), kQueryTimeoutMs);
    if (!command) {
        co_return false;
    }
    log().i(address + QStringLiteral(" write Name '") + payload + QStringLiteral("' : ") + describe(*command));
    co_return true;
}

QCoro::Task<bool> VokraChannel::writeToEEPROM()
{
    auto self = shared_from_this();
    // The same letter as the level poll, but with the write kind '#'.
    const std::shared_ptr<VokraCommand> command =
        co_await _send(_request(QLatin1Char('#'), QLatin1Char('N')), kQueryTimeoutMs);
    if (!command) {
        co_return false;
    }
    log().i(address + QStringLiteral(" write To EEPROM : ") + describe(*command));
    co_return true;
}

QCoro::Task<bool> VokraChannel::qav()
{
    auto self = shared_from_this();
    // The receiver goes quiet during the sync: nothing is awaited.
    const std::shared_ptr<VokraCommand> command = co_await _send(_request(QLatin1Char('%'), QLatin1Char('O')), -1);
    if (!command) {
        co_return false;
    }
    // Only success counts; any other status is logged with the QAV tag.
    if (command->status != VokraCmdStatus::success) {
        log().w(QStringLiteral("[QAV] ") + statusText(command->status) + QStringLiteral(" (") + address +
                QLatin1Char(')'));
        co_return false;
    }
    co_return true;
}

void VokraChannel::backupFreqSettings()
{
    // Either the frequency or the group and channel is kept, the other zeroed, and
    // restoreFreqSettings follows the same flag.
    _backupIsUserDefined = isUserDefinedFrequency;
    if (_backupIsUserDefined) {
        _backupFrequency = frequency;
        _backupGroup = 0;
        _backupChannel = 0;
    } else {
        _backupFrequency = 0;
        _backupGroup = group;
        _backupChannel = channel;
    }
    log().i(address + QStringLiteral(" Backup: user defined %1, frequency %2, group %3, channel %4")
                          .arg(_backupIsUserDefined)
                          .arg(ReceiverTexts::mhzText(_backupFrequency))
                          .arg(_backupGroup)
                          .arg(_backupChannel));
}

QCoro::Task<bool> VokraChannel::restoreFreqSettings()
{
    auto self = shared_from_this();
    if (_connect.expired()) {
        co_return false;
    }
    if (_backupIsUserDefined) {
        // The range is refreshed first so the backed-up frequency is only written inside it, with
        // a 150 ms timeout.
        co_await guaranteedGetFrequencyRange();
        if (startFrequency <= _backupFrequency && _backupFrequency <= endFrequency) {
            const bool written = co_await writeFrequencyReturnADC(_backupFrequency, 150);
            Q_UNUSED(written);
        } else {
            log().w(address + QStringLiteral(" Restore: frequency %1 outside %2 ~ %3, not written")
                                  .arg(ReceiverTexts::mhzText(_backupFrequency), ReceiverTexts::mhzText(startFrequency),
                                       ReceiverTexts::mhzText(endFrequency)));
        }
    } else if (_backupGroup > 0 && _backupChannel > 0) {
        // Group/channel backups need both above 0; a backup of channel 0 is not written back.
        const bool written = co_await writeGroupAndChannel(_backupGroup, _backupChannel);
        Q_UNUSED(written);
    }
    // True whenever the connection is there, whether or not anything was written.
    co_return true;
}

} // namespace airdeck
