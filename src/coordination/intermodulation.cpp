/*
 * Finds the intermodulation products of frequencies in whole kHz and the conflicts they cause.
 * forEachProductWith makes the products of one transmitter with the transmitters before it, so
 * calling it for each index covers every product once. intermodProducts collects and sorts all
 * products. findConflicts checks spacing over a sorted copy and looks each product up in it as the
 * product is made. CompatibleSet grows one frequency at a time, keeping its members sorted and
 * their products in runs per order, sorted by frequency, so that conflictFor can test a candidate
 * without rebuilding anything.
 */
#include "coordination/intermodulation.h"

#include "coordination/frequency.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace airdeck {

namespace {

// A hit is closer than the limit, or exactly on the frequency: the window of whole kHz around a
// frequency in which a hit lies is ±(limit − 1), and at least the frequency itself.
qint64 windowFor(qint64 limitKhz)
{
    // A guard of 100 gives a window of 99, so a product exactly 100 kHz away is no hit; guards of
    // 0 and 1 both give 0, exact hits only.
    return std::max<qint64>(limitKhz, 1) - 1;
}

qint64 distance(qint64 a, qint64 b)
{
    return a > b ? a - b : b - a;
}

bool productLess(const Product &a, const Product &b)
{
    // A full order with the makers included, so equal products at one frequency always sort the
    // same way.
    return std::tie(a.frequencyKhz, a.order, a.makers) < std::tie(b.frequencyKhz, b.order, b.makers);
}

bool frequencyLess(const Product &a, const Product &b)
{
    return a.frequencyKhz < b.frequencyKhz;
}

bool frequencyBelow(const Product &p, qint64 khz)
{
    return p.frequencyKhz < khz;
}

// Hands `use` every product of the transmitter at `index` with the transmitters before it (the
// ones the set had). Over index 1 .. n − 1 that is every product of the n transmitters, each once.
template <typename Use> void forEachProductWith(const std::vector<qint64> &f, int index, bool fifthOrder, Use &&use)
{
    // With f = {470000, 470400} and index 1, the two-transmitter products are 2n − m = 470800 and
    // 2m − n = 469600; makers list the doubled transmitter first.
    const qint64 n = f[size_t(index)];
    for (int j = 0; j < index; ++j) {
        const qint64 m = f[size_t(j)];
        use(Product{2 * n - m, ProductOrder::twoTxThird, {index, j, -1}});
        use(Product{2 * m - n, ProductOrder::twoTxThird, {j, index, -1}});
        if (fifthOrder) {
            use(Product{3 * n - 2 * m, ProductOrder::fifth, {index, j, -1}});
            use(Product{3 * m - 2 * n, ProductOrder::fifth, {j, index, -1}});
        }
        for (int k = 0; k < index; ++k) {
            if (k == j) {
                continue;
            }
            // n + m − o: the new transmitter added, with every ordered pair of the others.
            use(Product{n + m - f[size_t(k)], ProductOrder::threeTxThird, {j, index, k}});
            // m + o − n for each pair {m, o} of the others: the new transmitter subtracted.
            if (k > j) {
                // k > j visits each unordered pair of older transmitters once, since m + o − n is
                // the same for either order.
                use(Product{m + f[size_t(k)] - n, ProductOrder::threeTxThird, {j, k, index}});
            }
        }
    }
}

// The same, appended to one list per order.
void appendProductsWith(const std::vector<qint64> &f, int index, bool fifthOrder,
                        std::array<std::vector<Product>, 3> &out)
{
    // Each product goes to the list at the index of its order, the indexing also used by the
    // guards array in findConflicts and by CompatibleSet's runs.
    forEachProductWith(f, index, fifthOrder, [&out](const Product &p) { out[size_t(p.order)].push_back(p); });
}

} // namespace

QString productOrderText(ProductOrder order)
{
    switch (order) {
    case ProductOrder::twoTxThird:
        return QStringLiteral("3rd 2-tx");
    case ProductOrder::threeTxThird:
        return QStringLiteral("3rd 3-tx");
    case ProductOrder::fifth:
        return QStringLiteral("5th");
    }
    return QString();
}

QString productOrderKey(ProductOrder order)
{
    switch (order) {
    case ProductOrder::twoTxThird:
        return QStringLiteral("3rd-2tx");
    case ProductOrder::threeTxThird:
        return QStringLiteral("3rd-3tx");
    case ProductOrder::fifth:
        return QStringLiteral("5th");
    }
    return QString();
}

int productOrderNumber(ProductOrder order)
{
    return order == ProductOrder::fifth ? 5 : 3;
}

qint64 guardFor(const GuardRules &rules, ProductOrder order)
{
    switch (order) {
    case ProductOrder::twoTxThird:
        return rules.twoTxThirdKhz;
    case ProductOrder::threeTxThird:
        return rules.threeTxThirdKhz;
    case ProductOrder::fifth:
        return rules.fifthKhz;
    }
    return 0;
}

QString productFormula(const Product &p, const std::vector<qint64> &frequencies)
{
    auto at = [&frequencies](int i) {
        // Indices outside the list print "?" instead of reading past it.
        return i >= 0 && size_t(i) < frequencies.size() ? mhzText(frequencies[size_t(i)]) : QStringLiteral("?");
    };
    switch (p.order) {
    case ProductOrder::twoTxThird:
        return QStringLiteral("2*%1 - %2").arg(at(p.makers[0]), at(p.makers[1]));
    case ProductOrder::threeTxThird:
        return QStringLiteral("%1 + %2 - %3").arg(at(p.makers[0]), at(p.makers[1]), at(p.makers[2]));
    case ProductOrder::fifth:
        return QStringLiteral("3*%1 - 2*%2").arg(at(p.makers[0]), at(p.makers[1]));
    }
    return QString();
}

std::vector<Product> intermodProducts(const std::vector<qint64> &frequencies, bool fifthOrder)
{
    std::array<std::vector<Product>, 3> byOrder;
    const size_t n = frequencies.size();
    // Estimates only: each new transmitter adds two two-transmitter products per older one, about
    // n² in all, and about n³/2 three-transmitter products. Nothing is reserved for the fifth
    // order.
    byOrder[0].reserve(n * n);
    byOrder[1].reserve(n * n * n / 2);
    for (int i = 1; i < int(n); ++i) {
        appendProductsWith(frequencies, i, fifthOrder, byOrder);
    }
    std::vector<Product> all;
    all.reserve(byOrder[0].size() + byOrder[1].size() + byOrder[2].size());
    for (auto &list : byOrder) {
        all.insert(all.end(), list.begin(), list.end());
    }
    // Generation groups products by order; this sort puts them by frequency, then order, then
    // makers.
    std::sort(all.begin(), all.end(), productLess);
    return all;
}

QString conflictText(const Conflict &c, const std::vector<qint64> &frequencies)
{
    auto at = [&frequencies](int i) {
        return i >= 0 && size_t(i) < frequencies.size() ? mhzText(frequencies[size_t(i)]) : QStringLiteral("?");
    };
    if (c.kind == Conflict::Kind::spacing) {
        return QStringLiteral("%1 and %2 MHz are %3 kHz apart (spacing %4 kHz)")
            .arg(at(c.frequency), at(c.other))
            .arg(c.distanceKhz)
            .arg(c.limitKhz);
    }
    return QStringLiteral("%1 product %2 = %3 MHz lands %4 kHz from %5 MHz (guard %6 kHz)")
        .arg(productOrderText(c.product.order), productFormula(c.product, frequencies), mhzText(c.product.frequencyKhz))
        .arg(c.distanceKhz)
        .arg(at(c.frequency))
        .arg(c.limitKhz);
}

// Spacing conflicts come first, ordered by the sorted frequencies; product conflicts follow,
// sorted by product and then by the index of the frequency hit.
std::vector<Conflict> findConflicts(const std::vector<qint64> &frequencies, const GuardRules &rules)
{
    std::vector<Conflict> conflicts;
    std::vector<std::pair<qint64, int>> sorted;
    sorted.reserve(frequencies.size());
    for (int i = 0; i < int(frequencies.size()); ++i) {
        sorted.emplace_back(frequencies[size_t(i)], i);
    }
    // Pairs sort by frequency, then by original index, so duplicates stay in index order and each
    // entry keeps its index for reports.
    std::sort(sorted.begin(), sorted.end());

    const qint64 spacingWindow = windowFor(rules.spacingKhz);
    for (size_t i = 0; i < sorted.size(); ++i) {
        // The sorted order lets the inner loop stop at the first frequency beyond the window.
        // Equal frequencies are 0 apart and always conflict, since the window is never below 0.
        for (size_t j = i + 1; j < sorted.size() && sorted[j].first - sorted[i].first <= spacingWindow; ++j) {
            Conflict c;
            c.kind = Conflict::Kind::spacing;
            c.frequency = sorted[i].second;
            c.other = sorted[j].second;
            c.distanceKhz = sorted[j].first - sorted[i].first;
            c.limitKhz = rules.spacingKhz;
            conflicts.push_back(c);
        }
    }

    // Every product looked up among the frequencies as it is made: no list of them is kept.
    std::vector<Conflict> hits;
    const bool fifth = rules.checksFifthOrder();
    const std::array<qint64, 3> guards{rules.twoTxThirdKhz, rules.threeTxThirdKhz, rules.fifthKhz};
    // With no frequencies or only one, the loop below does not run, so these fallback 0s are never
    // compared.
    const qint64 lowest = sorted.empty() ? 0 : sorted.front().first;
    const qint64 highest = sorted.empty() ? 0 : sorted.back().first;
    for (int i = 1; i < int(frequencies.size()); ++i) {
        forEachProductWith(frequencies, i, fifth, [&](const Product &p) {
            const qint64 guard = guards[size_t(p.order)];
            const qint64 window = windowFor(guard);
            // Products outside the span of the frequencies widened by the window are dropped
            // before the binary search.
            if (p.frequencyKhz + window < lowest || p.frequencyKhz - window > highest) {
                return;
            }
            // Index −1 sorts before any real index, so the search starts at the first frequency at
            // or above the window's low end.
            auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(p.frequencyKhz - window, -1));
            for (; it != sorted.end() && it->first <= p.frequencyKhz + window; ++it) {
                // A transmitter is never reported as hit by a product it helps to make.
                if (p.madeBy(it->second)) {
                    continue;
                }
                Conflict c;
                c.kind = Conflict::Kind::product;
                c.frequency = it->second;
                c.product = p;
                c.distanceKhz = distance(p.frequencyKhz, it->first);
                c.limitKhz = guard;
                hits.push_back(c);
            }
        });
    }
    // Hits arrive in generation order; this sort gives the report a fixed order matching
    // intermodProducts.
    std::sort(hits.begin(), hits.end(), [](const Conflict &a, const Conflict &b) {
        if (!(a.product == b.product)) {
            return productLess(a.product, b.product);
        }
        return a.frequency < b.frequency;
    });
    conflicts.insert(conflicts.end(), hits.begin(), hits.end());
    return conflicts;
}

// ---------------------------------------------------------------------------------------------

CompatibleSet::CompatibleSet(const GuardRules &rules, const std::vector<qint64> &inUseKhz) : m_rules(rules)
{
    // Duplicates are dropped so members are distinct, and sorting first gives the in-use
    // frequencies indices in ascending frequency order.
    std::vector<qint64> inUse = inUseKhz;
    std::sort(inUse.begin(), inUse.end());
    inUse.erase(std::unique(inUse.begin(), inUse.end()), inUse.end());
    for (qint64 khz : inUse) {
        add(khz);
    }
    // The distinct in-use frequencies hold indices 0 up to m_inUseCount; members added later
    // follow them.
    m_inUseCount = int(m_members.size());
}

void CompatibleSet::add(qint64 khz)
{
    const int index = int(m_members.size());
    m_members.push_back(khz);
    // upper_bound with the new index keeps m_sorted ordered by frequency, then index.
    m_sorted.insert(std::upper_bound(m_sorted.begin(), m_sorted.end(), std::make_pair(khz, index)),
                    std::make_pair(khz, index));
    std::array<std::vector<Product>, 3> added;
    // Only the new member's products with the older members are made; earlier products are already
    // in the runs.
    appendProductsWith(m_members, index, m_rules.checksFifthOrder(), added);
    for (size_t order = 0; order < added.size(); ++order) {
        if (added[order].empty()) {
            continue;
        }
        // Each order keeps a list of runs, each sorted by frequency; the new member's products
        // become one more run.
        std::vector<std::vector<Product>> &runs = m_runs[order];
        std::sort(added[order].begin(), added[order].end(), frequencyLess);
        runs.push_back(std::move(added[order]));
        // Merged while the newest run is at least half the one before it: few runs, and each
        // product is moved about log(n) times over all joins.
        while (runs.size() >= 2 && 2 * runs.back().size() >= runs[runs.size() - 2].size()) {
            // Runs of 8 and 5 products merge, since 2 × 5 ≥ 8, into one of 13; with 8 and 3, 6 < 8
            // and both stay.
            std::vector<Product> merged;
            merged.reserve(runs.back().size() + runs[runs.size() - 2].size());
            std::merge(runs[runs.size() - 2].begin(), runs[runs.size() - 2].end(), runs.back().begin(),
                       runs.back().end(), std::back_inserter(merged), frequencyLess);
            runs.pop_back();
            runs.back() = std::move(merged);
        }
    }
}

// Finds the member within the window of limitKhz nearest to khz, skipping the one or two excluded
// indices, where −1 excludes none. Only a strictly smaller distance replaces the current best, so
// on a tie the member earlier in m_sorted wins.
std::optional<int> CompatibleSet::memberNear(qint64 khz, qint64 limitKhz, int excludeA, int excludeB) const
{
    const qint64 window = windowFor(limitKhz);
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), std::make_pair(khz - window, -1));
    std::optional<int> nearest;
    qint64 best = 0;
    for (; it != m_sorted.end() && it->first <= khz + window; ++it) {
        if (it->second == excludeA || it->second == excludeB) {
            continue;
        }
        const qint64 d = distance(it->first, khz);
        if (!nearest || d < best) {
            nearest = it->second;
            best = d;
        }
    }
    return nearest;
}

std::optional<Conflict> CompatibleSet::conflictFor(qint64 khz) const
{
    // The candidate's would-be index, used as its maker index in products and in the reported
    // conflict.
    const int self = int(m_members.size());

    // The spacing to every member.
    if (const std::optional<int> near = memberNear(khz, m_rules.spacingKhz)) {
        Conflict c;
        c.kind = Conflict::Kind::spacing;
        c.frequency = self;
        c.other = *near;
        c.distanceKhz = distance(khz, m_members[size_t(*near)]);
        c.limitKhz = m_rules.spacingKhz;
        return c;
    }

    const bool fifth = m_rules.checksFifthOrder();
    // Products of the members that land on it.
    for (ProductOrder order : {ProductOrder::twoTxThird, ProductOrder::threeTxThird, ProductOrder::fifth}) {
        // Fifth-order runs are filled only when the rules check that order, and are skipped here
        // on the same condition.
        if (order == ProductOrder::fifth && !fifth) {
            continue;
        }
        const qint64 guard = guardFor(m_rules, order);
        const qint64 window = windowFor(guard);
        const Product *closest = nullptr;
        for (const std::vector<Product> &run : m_runs[size_t(order)]) {
            // Each run is searched separately, since runs are sorted only within themselves;
            // frequencyBelow finds the first product at or above the window's low end.
            auto it = std::lower_bound(run.begin(), run.end(), khz - window, frequencyBelow);
            for (; it != run.end() && it->frequencyKhz <= khz + window; ++it) {
                // The nearest product over all runs wins, and on equal distance the lower one in
                // productLess, so the result does not depend on how the products are split into
                // runs.
                if (!closest || distance(it->frequencyKhz, khz) < distance(closest->frequencyKhz, khz) ||
                    (distance(it->frequencyKhz, khz) == distance(closest->frequencyKhz, khz) &&
                     productLess(*it, *closest))) {
                    closest = &*it;
                }
            }
        }
        // Orders are tried in turn and the first with a hit is returned, so a two-transmitter
        // conflict hides a three-transmitter one.
        if (closest) {
            Conflict c;
            c.kind = Conflict::Kind::product;
            c.frequency = self;
            c.product = *closest;
            c.distanceKhz = distance(closest->frequencyKhz, khz);
            c.limitKhz = guard;
            return c;
        }
    }

    // Products that it makes with the members, landing on a member other than their makers.
    auto hit = [&](const Product &p, int excludeA, int excludeB) -> std::optional<Conflict> {
        const qint64 guard = guardFor(m_rules, p.order);
        // The product's other maker is excluded. The candidate is not a member yet, so it can
        // never be the victim.
        const std::optional<int> victim = memberNear(p.frequencyKhz, guard, excludeA, excludeB);
        if (!victim) {
            return std::nullopt;
        }
        Conflict c;
        c.kind = Conflict::Kind::product;
        c.frequency = *victim;
        c.product = p;
        c.distanceKhz = distance(p.frequencyKhz, m_members[size_t(*victim)]);
        c.limitKhz = guard;
        return c;
    };
    const int n = self;
    for (int j = 0; j < n; ++j) {
        const qint64 m = m_members[size_t(j)];
        // For a candidate at 470000 and a member at 470400 with the default guard of 100, 2 ×
        // 470000 − 470400 = 469600 hits any other member from 469501 to 469699.
        if (auto c = hit({2 * khz - m, ProductOrder::twoTxThird, {self, j, -1}}, j, -1)) {
            return c;
        }
        if (auto c = hit({2 * m - khz, ProductOrder::twoTxThird, {j, self, -1}}, j, -1)) {
            return c;
        }
        if (fifth) {
            if (auto c = hit({3 * khz - 2 * m, ProductOrder::fifth, {self, j, -1}}, j, -1)) {
                return c;
            }
            if (auto c = hit({3 * m - 2 * khz, ProductOrder::fifth, {j, self, -1}}, j, -1)) {
                return c;
            }
        }
    }
    // Its three-transmitter products need no search of their own: c + m − o lands near a member v
    // exactly when o + v − m (a product of three members) lands as near c, and m + o − c near v
    // exactly when m + o − v lands near c; the stored products above hold those.
    return std::nullopt;
}

} // namespace airdeck
