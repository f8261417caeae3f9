#pragma once

// Intermodulation of transmitters on a stage and the compatibility of their frequencies.
//
// Transmitters close together mix in each other's output stages and in the receivers' front ends
// and make products at 2f1 − f2 (third order, two transmitters), f1 + f2 − f3 (third order, three
// transmitters) and 3f1 − 2f2 (fifth order). A product that lands on a receiver's frequency is
// heard there as interference. All arithmetic is in whole kHz.

#include "coordination/guard_rules.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

namespace airdeck {

enum class ProductOrder { twoTxThird, threeTxThird, fifth };

// "3rd 2-tx", "3rd 3-tx", "5th" (text); "3rd-2tx", "3rd-3tx", "5th" (JSON).
QString productOrderText(ProductOrder order);
QString productOrderKey(ProductOrder order);
// 3 or 5.
int productOrderNumber(ProductOrder order);
// The guard of an order in a row of rules.
qint64 guardFor(const GuardRules &rules, ProductOrder order);

// One product and the transmitters that make it, as indexes into the set: 2 × a − b
// (two-transmitter third order), a + b − c (three-transmitter third order), 3 × a − 2 × b (fifth
// order). The third maker is -1 for products of two transmitters.
struct Product {
    qint64 frequencyKhz = 0;
    ProductOrder order = ProductOrder::twoTxThird;
    std::array<int, 3> makers{-1, -1, -1};

    bool madeBy(int index) const { return makers[0] == index || makers[1] == index || makers[2] == index; }
    bool operator==(const Product &) const = default;
};

// "2*470.000 - 480.000", "470.000 + 480.000 - 490.000", "3*470.000 - 2*480.000".
QString productFormula(const Product &product, const std::vector<qint64> &frequencies);

// Every product of a set of transmitters: 2a − b for every ordered pair, a + b − c for every pair
// {a, b} with every third transmitter c, and, with fifthOrder, 3a − 2b for every ordered pair; in
// ascending frequency (then by order and makers). Transmitters are told apart by their index.
std::vector<Product> intermodProducts(const std::vector<qint64> &frequencies, bool fifthOrder);

// Why frequencies cannot be used together: two closer than the spacing, or a product closer to a
// frequency than the guard of its order (or exactly on it). A product never counts against the
// transmitters that make it.
struct Conflict {
    enum class Kind { spacing, product };
    Kind kind = Kind::spacing;
    int frequency = -1; // index of the frequency hit (spacing: of one of the two)
    int other = -1;     // spacing: index of the other frequency
    Product product;    // kind product: what hits it
    qint64 distanceKhz = 0;
    qint64 limitKhz = 0; // the spacing or the guard
};

// "470.000 and 470.200 MHz are 200 kHz apart (spacing 350 kHz)";
// "3rd 2-tx product 2*480.000 - 470.000 = 490.000 MHz lands 0 kHz from 490.000 MHz (guard 100 kHz)".
QString conflictText(const Conflict &conflict, const std::vector<qint64> &frequencies);

// Every conflict within a set of frequencies: each pair closer than the spacing (lower frequency
// first), then each product hit, by product frequency.
std::vector<Conflict> findConflicts(const std::vector<qint64> &frequencies, const GuardRules &rules);

// A set of frequencies that new ones join only when compatible with all of it. The frequencies
// already in use join first, unchecked: what their own products do to each other is not held
// against a new frequency. A new frequency is compatible when it keeps the spacing to every member,
// no product of the set lands on it, and no product that it makes with the members lands on a
// member. Joining costs about n² (the products with the n members are kept in a few sorted runs,
// merged as they grow, so that no join moves all of them); a check looks the stored products up
// and computes the new frequency's own.
class CompatibleSet {
public:
    explicit CompatibleSet(const GuardRules &rules, const std::vector<qint64> &inUseKhz = {});

    const GuardRules &rules() const { return m_rules; }
    // In the order they joined; the in-use frequencies first (each once, ascending).
    const std::vector<qint64> &members() const { return m_members; }
    int inUseCount() const { return m_inUseCount; }

    // The first reason the frequency cannot join (its index in the conflict is members().size());
    // nothing when it can.
    std::optional<Conflict> conflictFor(qint64 khz) const;
    bool accepts(qint64 khz) const { return !conflictFor(khz).has_value(); }
    // Adds a frequency whether it is compatible or not.
    void add(qint64 khz);

private:
    // A member closer to khz than the window allows (|d| < window, or d == 0), other than the
    // excluded indexes; the nearest one.
    std::optional<int> memberNear(qint64 khz, qint64 limitKhz, int excludeA = -1, int excludeB = -1) const;

    GuardRules m_rules;
    std::vector<qint64> m_members;
    std::vector<std::pair<qint64, int>> m_sorted; // (kHz, index), ascending
    // By order: sorted runs of products, each at most half the size of the one before it.
    std::array<std::vector<std::vector<Product>>, 3> m_runs;
    int m_inUseCount = 0;
};

} // namespace airdeck
