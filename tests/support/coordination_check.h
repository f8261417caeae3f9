#pragma once

// An independent check of frequency coordination for the tests: every pair and every product of
// every choice of makers, by brute force, without the library's search.

#include "coordination/guard_rules.h"

#include <QList>
#include <QStringList>

#include <cstdlib>
#include <vector>

using namespace airdeck;

// The conflicts of a set whose first `inUse` frequencies were in use before the others came, by
// brute force: every pair, and every product of every choice of makers against every frequency.
// A conflict is held against the set unless it lies among the frequencies in use alone (a pair of
// them, or a product of them on one of them). One text per conflict.
inline QStringList bruteForceConflicts(const std::vector<qint64> &f, int inUse, const airdeck::GuardRules &r)
{
    QStringList found;
    const int n = int(f.size());
    auto hits = [](qint64 d, qint64 limit) { return d == 0 || d < limit; };
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (i < inUse && j < inUse) {
                continue;
            }
            if (hits(std::abs(f[size_t(i)] - f[size_t(j)]), r.spacingKhz)) {
                found << QStringLiteral("spacing %1 %2").arg(f[size_t(i)]).arg(f[size_t(j)]);
            }
        }
    }
    auto product = [&](qint64 p, const QList<int> &makers, qint64 guard, const QString &what) {
        bool madeOfInUse = true;
        for (int m : makers) {
            madeOfInUse = madeOfInUse && m < inUse;
        }
        for (int v = 0; v < n; ++v) {
            if (makers.contains(v) || (madeOfInUse && v < inUse)) {
                continue;
            }
            if (hits(std::abs(p - f[size_t(v)]), guard)) {
                found << QStringLiteral("%1 = %2 on %3").arg(what).arg(p).arg(f[size_t(v)]);
            }
        }
    };
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            if (b == a) {
                continue;
            }
            product(2 * f[size_t(a)] - f[size_t(b)], {a, b}, r.twoTxThirdKhz,
                    QStringLiteral("2*%1-%2").arg(f[size_t(a)]).arg(f[size_t(b)]));
            if (r.fifthOrder || r.fifthKhz > 0) {
                product(3 * f[size_t(a)] - 2 * f[size_t(b)], {a, b}, r.fifthKhz,
                        QStringLiteral("3*%1-2*%2").arg(f[size_t(a)]).arg(f[size_t(b)]));
            }
            if (b < a) {
                continue;
            }
            for (int c = 0; c < n; ++c) {
                if (c != a && c != b) {
                    product(f[size_t(a)] + f[size_t(b)] - f[size_t(c)], {a, b, c}, r.threeTxThirdKhz,
                            QStringLiteral("%1+%2-%3").arg(f[size_t(a)]).arg(f[size_t(b)]).arg(f[size_t(c)]));
                }
            }
        }
    }
    return found;
}
