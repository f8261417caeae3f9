#include "protocol/receiver_texts.h"

#include <cmath>
#include <cstdio>

namespace airdeck {

QString ReceiverTexts::mhzText(double mhz)
{
    // QString::number always formats in the C locale.
    return QString::number(mhz, 'f', 3);
}

qint64 ReceiverTexts::toKHz(double mhz)
{
    return std::llround(mhz * 1000.0);
}

QString ReceiverTexts::addressText(int n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

QString ReceiverTexts::microvoltText(double dBuV)
{
    const double uV = std::pow(10.0, dBuV / 20.0);
    if (!std::isfinite(uV)) {
        return QStringLiteral("-- uV"); // no calibration: there is no strength to show
    }
    if (uV >= 100) {
        const QString fixed = QString::number(uV, 'f', 0) + QStringLiteral(" uV");
        if (fixed.size() < 8) {
            return fixed;
        }
        // Three significant digits in exponent form, the exponent without leading zeros.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2e", uV);
        QString text = QString::fromLatin1(buffer);
        const qsizetype e = text.indexOf(QLatin1Char('e'));
        if (e >= 0 && e + 2 < text.size()) {
            const QString sign = text.mid(e + 1, 1);
            QString digits = text.mid(e + 2);
            while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) {
                digits.remove(0, 1);
            }
            text = text.left(e + 1) + sign + digits;
        }
        return text + QStringLiteral(" uV");
    }
    return QString::number(uV, 'f', 1) + QStringLiteral(" uV");
}

QString ReceiverTexts::dbmText(double dBuV)
{
    const double dBm = std::trunc(dBuV - 107.0);
    if (!std::isfinite(dBm)) {
        return QStringLiteral("-- dBm");
    }
    // "+ 0.0" turns a negative zero (from -0.5 truncated) into 0.
    return QString::number(dBm + 0.0, 'f', 0) + QStringLiteral(" dBm");
}

} // namespace airdeck
