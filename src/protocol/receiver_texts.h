#pragma once

#include <QString>
#include <QtGlobal>

namespace airdeck {

// Small text helpers shared by the channel protocol and the screens.
class ReceiverTexts {
public:
    // A frequency in MHz with three decimals, as the console shows, logs and prints it: "470.125".
    static QString mhzText(double mhz);

    // A frequency in MHz as whole kilohertz (x 1000 to the nearest whole number, halves away from
    // zero): the unit in which frequencies are compared, stepped and laid on grids.
    static qint64 toKHz(double mhz);

    // n in decimal, padded on the left with "0" to at least two digits (7 -> "07", 123 -> "123").
    static QString addressText(int n);

    // The RF strength as a microvolt text: "10.0 uV", "1000 uV", "1.00e+5 uV".
    static QString microvoltText(double dBuV);

    // The RF strength in dBm (dBuV - 107), truncated toward zero: "-87 dBm".
    static QString dbmText(double dBuV);
};

} // namespace airdeck
