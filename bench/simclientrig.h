#pragma once
// A simulated amplifier that sends no live values, so that only what a
// benchmark provokes crosses its connection, and a client shaped like it.

#include "link/client.h"
#include "sim/simamp.h"

#include <QtCore/QString>

namespace bench {

inline SimAmp::Config quietAmpConfig(const QString &address)
{
    SimAmp::Config config;
    config.address = address;
    config.udp = false;
    config.meterIntervalMs = 3600000;
    config.statusIntervalMs = 3600000;
    return config;
}

// As the main window shapes a client for the simulated amplifier's model.
inline void shapeLikeSimAmp(client &c, const QString &model = SimAmp::Config().model)
{
    c.setNumChannelOutputs(4);
    c.setNumChannelInputs(4);
    c.setNumSmps(2);
    c.setNumFanControllers(1);
    c.setUnitType(model);
}

} // namespace bench
