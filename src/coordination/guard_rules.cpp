/*
 * Keeps one row of guard rules per receiver family and converts the table to and from JSON.
 * rulesFor falls back to the other row for a family not in the table. toJson writes each family of
 * families() through the key table kFields. fromJson starts from defaults() and overlays each
 * usable stored value, reporting each rejected row or value through the optional problems list.
 * The fifthOrder switch never reaches the stored rows: setRules clears it and kFields has no key
 * for it.
 */
#include "coordination/guard_rules.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace airdeck {

namespace {

// The stored names of a row's values, and where each goes.
struct Field {
    const char *key;
    // A pointer to the GuardRules member that the key reads and writes, so one table drives both
    // toJson and fromJson.
    qint64 GuardRules::*member;
};
// This order is the order of the keys in each written row.
constexpr std::array<Field, 4> kFields{{{"spacingKHz", &GuardRules::spacingKhz},
                                        {"guard3KHz", &GuardRules::twoTxThirdKhz},
                                        {"guard3xKHz", &GuardRules::threeTxThirdKhz},
                                        {"guard5KHz", &GuardRules::fifthKhz}}};

} // namespace

QString rulesText(const GuardRules &rules)
{
    QString text = QStringLiteral("spacing %1, 2-tx 3rd %2, 3-tx 3rd %3")
                       .arg(rules.spacingKhz)
                       .arg(rules.twoTxThirdKhz)
                       .arg(rules.threeTxThirdKhz);
    if (rules.checksFifthOrder()) {
        text += QStringLiteral(", 5th %1").arg(rules.fifthKhz);
    }
    return text + QStringLiteral(" kHz");
}

GuardTable GuardTable::defaults()
{
    GuardTable table;
    for (const QString &family : families()) {
        table.m_rows[family] = GuardRules{};
    }
    return table;
}

QStringList GuardTable::families()
{
    return {QStringLiteral("QAV-5"), QStringLiteral("QAV-7"), QStringLiteral("QAV-8"), kOtherFamily};
}

GuardRules GuardTable::rulesFor(const QString &family) const
{
    auto it = m_rows.find(family);
    if (it == m_rows.end()) {
        // An unknown family uses the other row. A table without even that row, such as a
        // default-constructed one, yields the built-in GuardRules values.
        it = m_rows.find(kOtherFamily);
    }
    return it != m_rows.end() ? it->second : GuardRules{};
}

void GuardTable::setRules(const QString &family, const GuardRules &rules)
{
    GuardRules stored = rules;
    stored.fifthOrder = false; // a switch of one check, not a stored value
    m_rows[family] = stored;
}

nlohmann::ordered_json GuardTable::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // Every family is written, also one never set, so the stored object always has the four rows
    // with the four keys each.
    for (const QString &family : families()) {
        const GuardRules rules = rulesFor(family);
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        for (const Field &field : kFields) {
            row[field.key] = rules.*field.member;
        }
        json[family.toStdString()] = row;
    }
    return json;
}

GuardTable GuardTable::fromJson(const nlohmann::ordered_json &json, QStringList *problems)
{
    GuardTable table = defaults();
    auto note = [problems](const QString &text) {
        if (problems) {
            *problems << text;
        }
    };
    // A null value, as when nothing is stored, gives the defaults without a note.
    if (json.is_null()) {
        return table;
    }
    if (!json.is_object()) {
        note(QStringLiteral("the rules are not a JSON object; the defaults apply"));
        return table;
    }
    for (const auto &[key, row] : json.items()) {
        const QString family = QString::fromStdString(key);
        if (!families().contains(family)) {
            note(QStringLiteral("unknown family \"%1\" left out").arg(family));
            continue;
        }
        if (!row.is_object()) {
            note(QStringLiteral("%1: not an object; its defaults apply").arg(family));
            continue;
        }
        // Starts from the row already in the table, the default, so missing or rejected keys keep
        // their default.
        GuardRules rules = table.rulesFor(family);
        for (const auto &[valueKey, value] : row.items()) {
            const Field *field = nullptr;
            for (const Field &f : kFields) {
                if (valueKey == f.key) {
                    field = &f;
                }
            }
            if (!field) {
                note(QStringLiteral("%1: unknown value \"%2\" left out").arg(family, QString::fromStdString(valueKey)));
                continue;
            }
            // Floating numbers such as 100.0 fail is_number_integer. A negative value fails the
            // lower bound. The unsigned comparison covers a value too large for int64, whose int64
            // reading cannot be relied on.
            if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
                value.get<std::int64_t>() > kMaxGuardKhz ||
                (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(kMaxGuardKhz))) {
                note(QStringLiteral("%1: %2 must be a whole number of kHz from 0 to %3; its default applies")
                         .arg(family, QString::fromStdString(valueKey))
                         .arg(kMaxGuardKhz));
                continue;
            }
            rules.*(field->member) = value.get<std::int64_t>();
        }
        // The row is replaced whole. A family listed twice in the JSON is applied twice, starting
        // from the table's current row each time.
        table.m_rows[family] = rules;
    }
    return table;
}

} // namespace airdeck
