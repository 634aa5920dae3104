/*
 * Resizes the simulated amplifier's channel, input and temperature tables to new counts, keeping
 * what the remaining entries hold and filling defaults in only for added ones.
 */
#include "sim/simstate.h"

#include <QtCore/QtGlobal>

void SimState::setCounts(int outputCount, int inputCount)
{
    outputCount = qBound(0, outputCount, simproto::kMaxChannels);
    inputs = qBound(0, inputCount, simproto::kMaxChannels);
    const int old = channels.size();
    channels.resize(outputCount);
    for (int ch = old; ch < outputCount; ++ch) {
        SimChannel &c = channels[ch];
        c.name = QStringLiteral("Ch %1").arg(ch + 1);
        static const float kDefaultFreq[simproto::kBands] = {120, 300, 440, 1250, 3400, 10000};
        for (int b = 0; b < simproto::kBands; ++b)
            c.bands[b].freq = kDefaultFreq[b];
    }
    // Channels that were there before get added inputs switched off, as ch >= old fails for them.
    // With 4 inputs, a new channel 5 listens to input 5 % 4 = 1.
    for (int ch = 0; ch < outputCount; ++ch) {
        QVector<bool> &in = channels[ch].activeInputs;
        const int had = in.size();
        in.resize(inputs);
        // A fresh channel listens to the input of the same number.
        for (int i = had; i < inputs; ++i)
            in[i] = (i == ch % qMax(1, inputs)) && ch >= old;
    }
    while (channelTemps.size() < outputCount)
        channelTemps << 35 + channelTemps.size();
    while (channelTemps.size() > outputCount)
        channelTemps.removeLast();
}
