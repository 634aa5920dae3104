#include "sim/simshow.h"

#include <QtCore/QtMath>

#include <cmath>
#include <limits>

namespace simshow {

namespace {

constexpr double kBeatMs = 500.0;       ///< 120 beats a minute
constexpr double kSectionMs = 24000.0;  ///< verse and chorus swell and fall back
constexpr qint64 kTextureMs = 100;      ///< a new random grain per meter message
constexpr qint64 kEventWindowMs = 20000; ///< at most one reduction per window
constexpr double kEventChance = 0.6;
constexpr float kFloor = 0.04f;         ///< -28 dB: the quietest moment

// A repeatable random number in [0, 1) for the given coordinates (splitmix64).
double noise(quint64 a, quint64 b, quint64 c)
{
    quint64 x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^ c;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return double(x >> 11) / double(1ull << 53);
}

// The one reduction of a window, if it has one.
struct Event
{
    bool happens = false;
    qint64 startMs = 0;
    qint64 endMs = 0;
    int channel = 0;
    float limit = kNoReduction;
    float clip = kNoReduction;
};

Event eventOf(quint32 seed, qint64 window, int channels)
{
    Event e;
    if (channels <= 0 || window < 0 || noise(seed, quint64(window), 1) >= kEventChance)
        return e;
    e.happens = true;
    e.startMs = window * kEventWindowMs + 2000 + qint64(noise(seed, quint64(window), 2) * 15000);
    e.endMs = e.startMs + 250 + qint64(noise(seed, quint64(window), 3) * 350);
    e.channel = qMin(channels - 1, int(noise(seed, quint64(window), 4) * channels));
    // 5 to 8 dB of clip limiting, a little less on the limiter.
    e.clip = float(0.4 + 0.16 * noise(seed, quint64(window), 5));
    e.limit = e.clip + 0.1f;
    return e;
}

Event eventAt(quint32 seed, qint64 ms, int channel, int channels)
{
    const Event e = eventOf(seed, ms >= 0 ? ms / kEventWindowMs : -1, channels);
    if (e.happens && e.channel == channel && ms >= e.startMs && ms < e.endMs)
        return e;
    return Event();
}

double wave(qint64 ms, double periodMs, double phase)
{
    return std::sin(2.0 * M_PI * double(ms) / periodMs + phase);
}

// Summed in 64 bits and held to what the report can carry: a stored INT_MAX
// or INT_MIN stays at its end of the range.
int moved(int resting, double by)
{
    const qint64 value = qint64(resting) + qint64(std::lround(by));
    return int(qBound<qint64>(std::numeric_limits<int>::min(), value, std::numeric_limits<int>::max()));
}

} // namespace

float level(quint32 seed, qint64 ms, int channel)
{
    // Every beat a hit that decays, on odd channels a softer one on the off-beat
    // too; the song's sections swell and fall back; a random grain on top.
    const double beat = std::fmod(double(qMax<qint64>(0, ms)), kBeatMs) / kBeatMs;
    double hit = std::exp(-5.0 * beat);
    if (channel % 2)
        hit += 0.5 * std::exp(-5.0 * std::fmod(beat + 0.5, 1.0));
    const double section = 0.775 + 0.225 * wave(ms, kSectionMs, double(seed % 7));
    const double grain = 2.0 * noise(seed, quint64(qMax<qint64>(0, ms) / kTextureMs), quint64(channel) + 16) - 1.0;
    const double trim = 0.8 + 0.05 * double((quint32(channel) * 37u + seed) % 5u);
    const double value = section * trim * (0.06 + 0.45 * hit + 0.03 * grain);
    return float(qBound(double(kFloor), value, 1.0));
}

Reduction reduction(quint32 seed, qint64 ms, int channel, int channels)
{
    const Event e = eventAt(seed, ms, channel, channels);
    Reduction r;
    if (e.happens) {
        r.limit = e.limit;
        r.clip = e.clip;
    }
    return r;
}

int channelTemp(int resting, qint64 ms, int channel)
{
    return moved(resting, 2.0 + 2.0 * wave(ms, 300000.0, 1.3 * channel));
}

int smpsTemp(int resting, qint64 ms, int smps)
{
    return moved(resting, 1.5 + 1.5 * wave(ms, 420000.0, 2.0 * smps));
}

int fanSpeed(int resting, qint64 ms, int fan)
{
    return moved(resting, 150.0 * wave(ms, 300000.0, 0.5 * fan));
}

int mains(int resting, qint64 ms)
{
    return moved(resting, 1.2 * wave(ms, 47000.0, 0.0));
}

} // namespace simshow
