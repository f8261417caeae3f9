/*
 * Builds a CliLevels record either from a channel's last decoded reply or from a channel state,
 * then renders it as JSON or as table cells. Both builders fill the B antenna fields only for the
 * two-antenna models; other models get a phase instead. dBµV is converted to µV and dBm for both
 * the JSON and the cells.
 */
#include "cli/cli_levels.h"

#include "state/channel_state.h"

#include <cmath>

namespace airdeck {

namespace {

// Rounds to 0.01, so 43.456 becomes 43.46; a value that is not finite, such as an uncalibrated
// level, becomes null.
nlohmann::ordered_json rounded(double value)
{
    return std::isfinite(value) ? nlohmann::ordered_json(std::round(value * 100) / 100) : nlohmann::ordered_json();
}

nlohmann::ordered_json roundedOrNull(std::optional<double> value)
{
    return value ? rounded(*value) : nlohmann::ordered_json();
}

QString antennaText(VokraAntenna antenna)
{
    switch (antenna) {
    case VokraAntenna::a:
        return QStringLiteral("A");
    case VokraAntenna::b:
        return QStringLiteral("B");
    case VokraAntenna::phase:
        break;
    }
    return QStringLiteral("diversity");
}

// Every other model, including one not yet known, takes the single-antenna phase path.
bool twoAntennas(VokraModel model)
{
    return model == VokraModel::qav7 || model == VokraModel::qav5;
}

} // namespace

CliLevels cliLevelsOf(const VokraChannel &c)
{
    CliLevels l;
    l.address = c.address;
    l.af = c.afLevel;
    l.battery = c.batteryLevel;
    l.rfA = c.rfLevelA;
    l.dBuVA = c.rfDbuvA;
    if (twoAntennas(c.model)) {
        l.rfB = c.rfLevelB;
        l.dBuVB = c.rfDbuvB;
        // The antenna with the higher dBµV is chosen; when both are equal, B is chosen.
        l.antenna = c.rfDbuvA > c.rfDbuvB ? QStringLiteral("A") : QStringLiteral("B");
    } else {
        l.phase = c.adcPhase;
        // The phase tells which antenna a QAV-8 receiver listens to: 0 is B, 18 is A.
        l.antenna = c.model == VokraModel::qav8 && c.adcPhase == 0    ? QStringLiteral("B")
                    : c.model == VokraModel::qav8 && c.adcPhase == 18 ? QStringLiteral("A")
                                                                      : QStringLiteral("diversity");
    }
    return l;
}

// Unlike the reply path, the antenna comes from the state's antennaPhase rather than a level
// comparison. The phase is filled only while the state's channel object still exists and the model
// is QAV-8.
CliLevels cliLevelsOf(const ChannelState &n, const QString &address)
{
    CliLevels l;
    l.address = address;
    l.offline = n.isOffline;
    l.af = n.afLevel;
    l.battery = n.batteryLevel;
    l.rfA = n.rfLevelA;
    l.dBuVA = n.dBuVA;
    if (twoAntennas(n.model)) {
        l.rfB = n.rfLevelB;
        l.dBuVB = n.dBuVB;
    } else if (const auto channel = n.weakVokraChannel.lock(); channel && n.model == VokraModel::qav8) {
        l.phase = channel->adcPhase;
    }
    // An antennaPhase of phase, or any value the switch does not name, is shown as "diversity".
    l.antenna = antennaText(n.antennaPhase);
    l.mute = n.isMute;
    return l;
}

double cliMicrovolts(double dbuv)
{
    // Each 20 dB is a factor of ten, so 40 dBµV gives 100 µV and 0 dBµV gives 1 µV.
    return std::pow(10.0, dbuv / 20.0);
}

nlohmann::ordered_json cliLevelsJson(const CliLevels &l)
{
    nlohmann::ordered_json r;
    r["address"] = l.address.toStdString();
    r["offline"] = l.offline;
    // An offline record keeps its address, offline flag and mute, and every other field is null.
    const bool values = !l.offline;
    auto number = [values](nlohmann::ordered_json v) { return values ? v : nlohmann::ordered_json(); };
    r["af"] = number(l.af);
    r["battery"] = number(l.battery);
    r["rfA"] = number(l.rfA);
    r["dBuVA"] = number(rounded(l.dBuVA));
    r["uVA"] = number(rounded(cliMicrovolts(l.dBuVA)));
    // For example, 40 dBµV is written as -67 dBm.
    r["dBmA"] = number(rounded(l.dBuVA - 107.0));
    r["rfB"] = number(l.rfB ? nlohmann::ordered_json(*l.rfB) : nlohmann::ordered_json());
    r["dBuVB"] = number(roundedOrNull(l.dBuVB));
    r["uVB"] = number(l.dBuVB ? rounded(cliMicrovolts(*l.dBuVB)) : nlohmann::ordered_json());
    r["dBmB"] = number(l.dBuVB ? rounded(*l.dBuVB - 107.0) : nlohmann::ordered_json());
    r["phase"] = number(l.phase ? nlohmann::ordered_json(*l.phase) : nlohmann::ordered_json());
    r["antenna"] = values ? nlohmann::ordered_json(l.antenna.toStdString()) : nlohmann::ordered_json();
    r["mute"] = l.mute ? nlohmann::ordered_json(*l.mute) : nlohmann::ordered_json();
    return r;
}

QString cliDbuvCell(double dbuv)
{
    return std::isfinite(dbuv) ? QString::number(dbuv, 'f', 2) : QStringLiteral("-");
}

QString cliMicrovoltCell(double dbuv)
{
    const double uv = cliMicrovolts(dbuv);
    if (!std::isfinite(uv)) {
        return QStringLiteral("-");
    }
    // Fewer decimals are used as the value grows: 5.123 gives "5.12", 56.78 gives "56.8" and 316.2
    // gives "316".
    return QString::number(uv, 'f', uv < 10 ? 2 : (uv < 100 ? 1 : 0));
}

QString cliDbmCell(double dbuv)
{
    return std::isfinite(dbuv) ? QString::number(dbuv - 107.0, 'f', 2) : QStringLiteral("-");
}

} // namespace airdeck
