#pragma once
// Band responses of the EQ views: one evaluation of a band's transfer
// function for the editor's response view and for the small curves, so the
// pictures agree with each other.

#include "link/biquad.h"

#include <QtCore/QPointF>
#include <QtCore/QVector>

class QPainter;

namespace eqresponse {

// Frequency of pixel column x in a view `width` columns wide: 20 Hz at the
// left edge, rising by a factor of 1000 over the width.
float columnFrequency(int x, int width);

// The band's complex response at `freq` Hz from its current coefficients
// (the caller runs Biquad::calcCoefficients first), as magnitude and phase.
float magnitude(const Biquad &band, float freq);
// atan2 of the response in radians.
float phase(const Biquad &band, float freq);

// 20 log10 of a linear magnitude; a zero magnitude (a gain factor of 0) is
// floored so that no painter gets -inf. NaN (a band with Q 0 or a frequency
// of 0) stays NaN, and the curves leave such points out.
float levelDb(float magnitude);

// y of a level on a +15 dB (top) to -15 dB (bottom) scale `height` pixels
// high, kept a few pixels beyond the edges: the curve leaves the picture
// there without handing the painter absurd coordinates. NaN for NaN.
qreal levelY(float dB, int height);

// Joins the points of one curve column by column; a point without a value
// breaks the curve instead of reaching the painter.
class CurveTracer
{
public:
    void to(QPainter &painter, qreal x, qreal y);

private:
    QPointF last;
    bool hasLast = false;
};

// Frequencies of the vertical grid lines: 20 to 100 Hz in steps of 10,
// 200 to 1000 in steps of 100 and 2000 to 10000 in steps of 1000.
QVector<float> gridFrequencies();
// Whether a grid frequency is one of the decades 100 Hz, 1 kHz, 10 kHz, which
// the grids draw three times over so they stand out.
bool isDecade(float freq);
// Grid column of a frequency in the EQ views: 20 Hz at the left edge, three
// decades over the width.
int gridX(float freq, int width);

} // namespace eqresponse
