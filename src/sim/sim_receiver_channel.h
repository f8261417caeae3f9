#pragma once

#include "sim/sim_bus.h"
#include "sim/sim_rf_environment.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace airdeck {

// One simulated receiver channel of the QAV-5, QAV-7 or QAV-8 family on the simulated bus.
//
// It answers the receivers' ASCII protocol the way the console decodes it (reply data after
// "$" + address, positions counted with "$" at 0):
//
//   %A  model code (3 chars, first = family digit 5/7/8), then vtaMin vtbMin vtaMax vtbMax (2 hex each)
//   %B  firmware (digit + 2 digits), status character: bit 0 user frequency, bit 1 mute,
//       QAV-8 also bit 3 locked and bit 5 set when encryption is OFF. Bit 6 is always set so the
//       character stays printable (never NUL, CR or "$").
//   %C  name, 6 characters padded with blanks
//   %D  group and channel, 2 hex each; QAV-5: one hex digit group + channel character
//       "1".."?" (1..15) or "@" (16)
//   %E  frequency, 4 hex digits in 25 kHz units
//   %F  maximum squelch, device squelch value, squelch threshold as raw RF (2 hex each). The
//       device value runs the other way on QAV-7 and QAV-5 (maximum − level).
//   %G  QAV-8: maximum EQ, EQ (2 hex each)
//   %H  QAV-5: group count (1 hex digit), then one hex digit per group with its channel count
//       (0 = 16). Others: group count, channel count of the current group (2 hex each)
//   %I  first user frequency (4 hex, 25 kHz units); %J number of 25 kHz steps to the last one
//   %N  levels, 2 hex each: QAV-7/5 AF, RF A, RF B, battery (raw; higher = weaker);
//       QAV-8 AF bars 0..6, RF, phase (18 = antenna A, 0 = B, between = diversity), battery bars 0..5
//   %O  transmitter sync: no reply, and the channel stays silent for qavSyncMs
//
//   #A1 / #A0  remote control on/off (also as broadcast "#00A…"); answered with the flag
//   #B<flag>   mute; #Q<flag> encryption (QAV-8); answered with the %B layout
//   #C<6 chars> name; answered with the %C layout
//   #D<group><channel> select a preset (2 hex each; QAV-5: decimal group + 1 hex digit channel,
//              "0" = 16); answered with the preset's frequency (4 hex)
//   #E<hex>    tune to a user frequency in 25 kHz units; answered with the %N layout on the new
//              frequency
//   #F<2 dec>  squelch, device direction; answered with the %F layout
//   #G<2 dec>  EQ (QAV-8); answered with the %G layout
//   #R<digit>  antenna 0 = A, 1 = B, 2 = diversity (QAV-8); answered with the digit
//   #N         store the settings permanently; answered with "OK"
//
// A channel answers only while remote control is on. It stays silent, as a real receiver
// ignores what it cannot take, for: unknown letters, malformed or out-of-range values
// (a frequency outside its user range, a group or channel it does not have, a squelch or EQ
// above its scale, a name with characters it cannot show), and the letters of settings its
// family lacks (G, Q and R on QAV-7 and QAV-5). Broadcasts other than remote control are ignored.

enum class SimFamily { qav7, qav8, qav5 };

QString simFamilyName(SimFamily family); // "QAV-7", "QAV-8", "QAV-5"
std::optional<SimFamily> simFamilyFromName(const QString &name);
char simFamilyDigit(SimFamily family); // '7', '8', '5'

// Frequencies on the wire are integers in 25 kHz units.
int simUnitsFromMHz(double mhz);
double simMHzFromUnits(int units);
bool simIsOnGrid(double mhz);

// What the channel can change and store. The squelch is on the console's scale (0 = open,
// maximum = tightest), whatever direction the family's wire format uses.
struct SimChannelSettings {
    QString name;
    bool userDefinedFrequency = false;
    int frequencyUnits = 0; // current frequency
    int group = 1;          // the preset last selected (kept while on a user frequency)
    int channel = 1;
    int squelch = 2;
    int eq = 8;
    bool mute = false;
    bool encryption = false;
    bool locked = false;
    int antenna = 2; // 0 = A, 1 = B, 2 = diversity
    bool operator==(const SimChannelSettings &) const = default;
};

struct SimChannelConfig {
    SimFamily family = SimFamily::qav7;
    int address = 1;
    QByteArray modelCode;        // 3 characters
    QByteArray firmware = "105"; // shown as 1.05
    int startUnits = 0;          // first user frequency
    int maxUserChannel = 0;      // 25 kHz steps from the first to the last user frequency
    QList<QList<int>> presets;   // [group − 1][channel − 1] = frequency in 25 kHz units
    int vtaMin = 0, vtbMin = 0, vtaMax = 0, vtbMax = 0;
    int maxSquelch = 5;
    int maxEq = 15;
    double antennaBOffsetDb = -1.5; // antenna B sees a little less than A
    int qavSyncMs = 6000;
    SimChannelSettings initial;

    // A complete configuration of the family with its usual range, presets and calibration,
    // tuned to group 1 channel 1.
    static SimChannelConfig defaults(SimFamily family, int address);
    static QList<int> defaultChannelCounts(SimFamily family);
    // A preset plan: for each group the given number of channels spread over the user range.
    static QList<QList<int>> generatePresets(int startUnits, int maxUserChannel, const QList<int> &channelCounts);

    int endUnits() const { return startUnits + maxUserChannel; }
    bool isInRange(int units) const { return units >= startUnits && units <= endUnits(); }
    int presetUnits(int group, int channel) const; // 0 when the receiver has no such preset

    // Empty when the configuration is one a receiver of its family can have, else why not.
    QString validate() const;
};

class SimReceiverChannel : public SimResponder {
public:
    SimReceiverChannel(SimChannelConfig config, std::shared_ptr<SimRfEnvironment> environment);

    std::optional<QByteArray> respond(const QByteArray &line) override;

    const SimChannelConfig &config() const { return _config; }
    SimFamily family() const { return _config.family; }
    int address() const { return _config.address; }
    const std::shared_ptr<SimRfEnvironment> &environment() const { return _environment; }

    const SimChannelSettings &settings() const { return _settings; }
    const SimChannelSettings &storedSettings() const { return _stored; }
    void setSettings(const SimChannelSettings &settings) { _settings = settings; }
    double frequencyMHz() const { return simMHzFromUnits(_settings.frequencyUnits); }

    bool isRemoteControlOn() const { return _remoteControl; }
    bool isSyncing() const;

    // Power off and on: the stored settings come back, remote control is off, a sync ends.
    void powerCycle();

    // The level reply on the current frequency (one reading of the RF environment).
    QByteArray levelReply();

private:
    std::optional<QByteArray> _query(char letter);
    std::optional<QByteArray> _write(char letter, const QByteArray &payload);
    std::optional<QByteArray> _selectPreset(const QByteArray &payload);
    std::optional<QByteArray> _tune(const QByteArray &payload);

    QByteArray _modelReply() const;
    QByteArray _statusReply() const;
    QByteArray _nameReply() const;
    QByteArray _groupChannelReply() const;
    QByteArray _squelchReply() const;
    QByteArray _eqReply() const;
    QByteArray _maxGroupReply() const;
    int _squelchDeviceValue() const;
    double _squelchThresholdDbuv() const;

    SimChannelConfig _config;
    std::shared_ptr<SimRfEnvironment> _environment;
    SimChannelSettings _settings;
    SimChannelSettings _stored;
    bool _remoteControl = false;
    qint64 _syncUntilMs = 0;
    bool _syncing = false;
};

} // namespace airdeck
