#pragma once

#include <QString>

// Small text helpers shared by the channel protocol and the screens.
class VokraHelper {
public:
    // n in decimal, padded on the left with "0" to at least two digits (7 -> "07", 123 -> "123").
    static QString toStringAddress(int n);

    // The RF strength as a microvolt text: "10.0 uV", "1000 uV", "1.00e+5 uV".
    static QString getString_uV_from_dBuV(double dBuV);

    // The RF strength in dBm (dBuV - 107), truncated toward zero: "-87 dBm".
    static QString getString_dBm_From_dBuV(double dBuV);
};
