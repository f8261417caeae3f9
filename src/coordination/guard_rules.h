#pragma once

// The distances that keep transmitters compatible, per receiver family, in one table.
//
// A row holds the minimum spacing between any two frequencies and a guard per product order:
// two-transmitter third order (2f1 − f2), three-transmitter third order (f1 + f2 − f3) and fifth
// order (3f1 − 2f2). A product conflicts with a frequency when it lies closer than the guard, or
// exactly on it (a guard of 0 catches exact hits only); two frequencies conflict when they lie
// closer than the spacing, or on the same frequency. The fifth order is checked only when it is
// switched on, or when its guard is above 0. docs/coordination.md has the table and the rules.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <map>

namespace airdeck {

struct GuardRules {
    qint64 spacingKhz = 350;
    qint64 twoTxThirdKhz = 100;  // 2f1 − f2
    qint64 threeTxThirdKhz = 50; // f1 + f2 − f3
    qint64 fifthKhz = 0;         // 3f1 − 2f2
    bool fifthOrder = false;     // check the fifth order also with a guard of 0

    bool checksFifthOrder() const { return fifthOrder || fifthKhz > 0; }
    bool operator==(const GuardRules &) const = default;
};

// The largest spacing or guard a row may hold (a larger one is a mistake in the settings).
inline constexpr qint64 kMaxGuardKhz = 10'000;

// "spacing 350, 2-tx 3rd 100, 3-tx 3rd 50 kHz" (and ", 5th 0 kHz" when the fifth order is checked).
QString rulesText(const GuardRules &rules);

// One row per receiver family ("QAV-5", "QAV-7", "QAV-8") and the row kOtherFamily for receivers
// of an unknown family and for plans that name none.
class GuardTable {
public:
    static inline const QString kOtherFamily = QStringLiteral("other");

    // The defaults: 350 / 100 / 50 / 0 kHz for every family.
    static GuardTable defaults();
    // The families of the table, in its order (the other row last).
    static QStringList families();

    GuardRules rulesFor(const QString &family) const;
    void setRules(const QString &family, const GuardRules &rules);

    // {"QAV-7": {"spacingKHz": 350, "guard3KHz": 100, "guard3xKHz": 50, "guard5KHz": 0}, ...}
    nlohmann::ordered_json toJson() const;
    // The rows of a stored table over the defaults: a missing row or value keeps its default; a
    // value that is not a whole number from 0 to kMaxGuardKhz, an unknown family or key, or a
    // value of another JSON type is left out with a note in *problems.
    static GuardTable fromJson(const nlohmann::ordered_json &json, QStringList *problems);

    bool operator==(const GuardTable &) const = default;

private:
    std::map<QString, GuardRules> m_rows;
};

} // namespace airdeck
