/*
 * Evaluates a band's filter at a frequency and maps frequencies and levels to pixels. A curve
 * takes each column through columnFrequency, magnitude, levelDb and levelY, then hands the point
 * to a CurveTracer. gridX follows the same logarithmic axis, so grid lines match the curve
 * columns.
 */
#include "channel/eqresponse.h"

#include <QtCore/QtMath>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <complex>

namespace eqresponse {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kFloorMagnitude = 1e-6f; // -120 dB
constexpr qreal kBeyondEdge = 4;         // pixels

std::complex<double> response(const Biquad &band, float freq)
{
    // The transfer function is evaluated on the unit circle, at z = e^(jw), with w reaching 2 pi
    // at the sample rate.
    const double w = double(freq) / Biquad::kSampleRate * kTwoPi;
    const std::complex<double> z = std::polar(1.0, w);
    const std::complex<double> z2 = z * z;
    // coeff[0] = -a1, coeff[1] = -a2
    const std::complex<double> num = band.coeff[2] * z2 + band.coeff[3] * z + band.coeff[4];
    const std::complex<double> den = z2 - band.coeff[0] * z - band.coeff[1];
    return num / den;
}

} // namespace

float columnFrequency(int x, int width)
{
    if (width <= 0)
        return 20.0f;
    // Equals 20 * 1000^(x/width), so the middle column is about 632 Hz.
    return 20.0f + 20.0f * (std::pow(1000.0f, float(x) / float(width)) - 1.0f);
}

float magnitude(const Biquad &band, float freq)
{
    return float(std::abs(response(band, freq)));
}

float phase(const Biquad &band, float freq)
{
    const std::complex<double> h = response(band, freq);
    return float(std::atan2(h.imag(), h.real()));
}

float levelDb(float magnitude)
{
    if (std::isnan(magnitude))
        return magnitude;
    if (magnitude < kFloorMagnitude)
        magnitude = kFloorMagnitude;
    return 20.0f * std::log10(magnitude); // +inf stays +inf, levelY clamps it
}

qreal levelY(float dB, int height)
{
    if (std::isnan(dB))
        return qQNaN();
    // With height 300, +6 dB gives 90 and 0 dB gives 150; +40 dB gives -250, clamped to -4.
    const qreal y = (15.0 - qreal(dB)) / 30.0 * height;
    return std::clamp(y, -kBeyondEdge, height + kBeyondEdge);
}

void CurveTracer::to(QPainter &painter, qreal x, qreal y)
{
    if (!std::isfinite(y)) {
        hasLast = false;
        return;
    }
    const QPointF point(x, y);
    painter.drawLine(hasLast ? last : point, point);
    last = point;
    hasLast = true;
}

QVector<float> gridFrequencies()
{
    QVector<float> out;
    for (int decade = 10; decade <= 1000; decade *= 10) {
        // Starting at 2 keeps 100 and 1000 from being listed twice.
        for (int m = 2; m <= 10; ++m)
            out << float(m * decade);
    }
    return out;
}

bool isDecade(float freq)
{
    // Exact comparison works because gridFrequencies yields whole numbers that a float holds
    // exactly.
    return freq == 100.0f || freq == 1000.0f || freq == 10000.0f;
}

int gridX(float freq, int width)
{
    return int((std::log10(double(freq) / 20000.0) + 3.0) * (width / 3.0));
}

} // namespace eqresponse
