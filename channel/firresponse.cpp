#include "channel/firresponse.h"

#include <cmath>

namespace firresponse {

std::complex<float> bin(const QList<float> &taps, int k)
{
    const int n = taps.size();
    if (n == 0)
        return {};
    constexpr float kTwoPi = 6.28318530717958647692f;
    std::complex<float> sum;
    for (int i = 0; i < n; ++i) {
        // k n mod N keeps the angle small, so single precision stays exact
        // enough for the largest sets.
        const long long turn = (static_cast<long long>(k) * i) % n;
        const float angle = -kTwoPi * float(turn) / float(n);
        sum += taps.at(i) * std::complex<float>(std::cos(angle), std::sin(angle));
    }
    return sum;
}

float binFrequency(int k, int tapCount)
{
    return tapCount > 0 ? float(k) * kSampleRate / float(tapCount) : 0.0f;
}

float levelDb(std::complex<float> x)
{
    return 20.0f * std::log10(std::abs(x));
}

float phaseDeg(std::complex<float> x)
{
    constexpr float kDegPerRad = 57.295779513082320876f;
    return std::atan(x.imag() / x.real()) * kDegPerRad;
}

} // namespace firresponse
