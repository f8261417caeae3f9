#pragma once

#include "sim/sim_receiver_channel.h"

// Calibration of a simulated channel that makes the level arithmetic exact: dBµV = raw − 4.
inline void exactCalibration(airdeck::SimChannelConfig &c)
{
    c.vtaMin = c.vtbMin = 10;
    c.vtaMax = c.vtbMax = 44;
}
