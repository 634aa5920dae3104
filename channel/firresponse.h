#pragma once
// The frequency response of a set of FIR taps at the amplifiers' 96000 Hz,
// as the FIR page's plot and the small FIR curves show it: a direct DFT in
// single precision, one bin at a time.

#include <QtCore/QList>

#include <complex>

namespace firresponse {

constexpr float kSampleRate = 96000.0f;

// X_k of the taps: the sum of h_n e^(-i 2 pi k n / N) over all N taps.
std::complex<float> bin(const QList<float> &taps, int k);

// Frequency of bin k of N taps in Hz.
float binFrequency(int k, int tapCount);

// 20 log10 |X|: -inf for a zero bin, which callers leave out.
float levelDb(std::complex<float> x);

// The principal arctangent of Im/Re in degrees (-90 to +90); NaN for a zero
// bin.
float phaseDeg(std::complex<float> x);

} // namespace firresponse
