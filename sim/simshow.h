#pragma once
// The live values a simulated amplifier streams while no fault is switched
// on: a show at 120 beats a minute, levels following the beat and the song's
// sections, limiter and clip values at 1.0 (no reduction) except for an
// occasional brief reduction on one channel, temperatures, fans and mains in
// their normal ranges. Pure functions of the amplifier's seed and the show
// time, so tests can look at hours of a show without waiting for them.

#include <QtCore/QtGlobal>

namespace simshow {

constexpr float kNoReduction = 1.0f; ///< a limiter or clip value with nothing limited (0 dB)
constexpr float kHotLevel = 0.9f;    ///< the transient that comes with a reduction

// Linear level of a channel's input (1 is full scale), -28 to -5 dB.
float level(quint32 seed, qint64 ms, int channel);

// Limiter and clip values of a channel: kNoReduction, or for a few hundred
// milliseconds now and then on one channel of the amplifier, less.
struct Reduction
{
    float limit = kNoReduction;
    float clip = kNoReduction;
};
Reduction reduction(quint32 seed, qint64 ms, int channel, int channels);

// Status values around the amplifier's resting values: a few degrees of
// warmth and drift, fans following the heat, mains a volt or so either way
// (the mains value is half the voltage, as the amplifier reports it).
int channelTemp(int resting, qint64 ms, int channel);
int smpsTemp(int resting, qint64 ms, int smps);
int fanSpeed(int resting, qint64 ms, int fan);
int mains(int resting, qint64 ms);

} // namespace simshow
