#include "link/biquad.h"

#include <QtCore/QDataStream>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;

float defaultFreq(int band)
{
    static const float kFreqs[] = {120, 300, 440, 1250, 3400, 10000};
    if (band < 0 || band >= int(sizeof kFreqs / sizeof kFreqs[0]))
        return 300;
    return kFreqs[band];
}

// Float and double widths by Qt's rules: the precision setting only counts
// from stream version 12 on; before that floats are 4 bytes, doubles 8.
int floatBytes(const QDataStream &s)
{
    return (s.version() >= QDataStream::Qt_4_6
            && s.floatingPointPrecision() == QDataStream::DoublePrecision) ? 8 : 4;
}

int doubleBytes(const QDataStream &s)
{
    return (s.version() >= QDataStream::Qt_4_6
            && s.floatingPointPrecision() == QDataStream::SinglePrecision) ? 4 : 8;
}

} // namespace

Biquad::Biquad()
    : typeNames{QStringLiteral("Low Pass"), QStringLiteral("High Pass"),
                QStringLiteral("Parametric EQ"), QStringLiteral("Low Shelf"),
                QStringLiteral("High Shelf"), QStringLiteral("Off"),
                QStringLiteral("All Pass"), QStringLiteral("Gain Polarity")}
{
    calcCoefficients();
}

Biquad::~Biquad() = default;

void Biquad::setType(int newType)
{
    type = newType;
    active = newType != Off;
}

void Biquad::setTypeWithDefaults(int newType, int band)
{
    if (type == Off) {
        gain = 0;
        q = 1;
        freq = defaultFreq(band);
    }
    setType(newType);
}

void Biquad::setEnabled(bool on)
{
    active = on;
    enabled = on;
}

QString Biquad::getTypeName() const
{
    if (type < 0 || type >= kTypeCount)
        return QString();
    return typeNames[type];
}

void Biquad::calcCoefficients()
{
    if (type == GainPolarity) {
        // The gain is a plain signed factor here, not dB.
        const double c[5] = {0, 0, double(gain), 0, 0};
        std::copy(c, c + 5, coeff);
        return;
    }
    if (type < 0 || type >= kTypeCount || type == Off) {
        // Two-sample delay: magnitude 1 everywhere, which is all the views use.
        const double c[5] = {-0.0, -0.0, 0, 0, 1};
        std::copy(c, c + 5, coeff);
        return;
    }

    const double w0 = double(freq) * kTwoPi / kSampleRate;
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    const double A = std::pow(10.0, double(gain) / 40.0);
    const double alpha = sn / (2.0 * double(q));
    const double S = 2.0 * std::sqrt(A) * alpha;

    double a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
    switch (type) {
    case LowPass:
        a0 = 1 + alpha; a1 = -2 * cs; a2 = 1 - alpha;
        b0 = (1 - cs) / 2; b1 = 1 - cs; b2 = (1 - cs) / 2;
        break;
    case HighPass:
        a0 = 1 + alpha; a1 = -2 * cs; a2 = 1 - alpha;
        b0 = (1 + cs) / 2; b1 = -(1 + cs); b2 = (1 + cs) / 2;
        break;
    case Parametric: {
        // The bandwidth widens with the amount of boost or cut; the factor is
        // kept at single precision like the amplifier's own.
        const float B = float(std::pow(10.0, 0.025 * std::fabs(double(gain))));
        const double qp = double(q) / double(B);
        const double alphaP = sn / (2.0 * qp);
        a0 = 1 + alphaP / A; a1 = -2 * cs; a2 = 1 - alphaP / A;
        b0 = 1 + alphaP * A; b1 = -2 * cs; b2 = 1 - alphaP * A;
        break;
    }
    case LowShelf:
        a0 = (A + 1) + (A - 1) * cs + S;
        a1 = -2 * ((A - 1) + (A + 1) * cs);
        a2 = (A + 1) + (A - 1) * cs - S;
        b0 = A * ((A + 1) - (A - 1) * cs + S);
        b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - S);
        break;
    case HighShelf:
        a0 = (A + 1) - (A - 1) * cs + S;
        a1 = 2 * ((A - 1) - (A + 1) * cs);
        a2 = (A + 1) - (A - 1) * cs - S;
        b0 = A * ((A + 1) + (A - 1) * cs + S);
        b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - S);
        break;
    case AllPass:
        a0 = 1 + alpha; a1 = -2 * cs; a2 = 1 - alpha;
        b0 = 1 - alpha; b1 = -2 * cs; b2 = 1 + alpha;
        break;
    }

    coeff[0] = -a1 / a0;
    coeff[1] = -a2 / a0;
    coeff[2] = b0 / a0;
    coeff[3] = b1 / a0;
    coeff[4] = b2 / a0;
}

int Biquad::streamSize(const QDataStream &stream)
{
    // index, type, active, enabled (4 each), custom (1), 3 floats, 5 doubles
    return 4 * 4 + 1 + 3 * floatBytes(stream) + 5 * doubleBytes(stream);
}

QDataStream &operator<<(QDataStream &out, const Biquad &band)
{
    out << qint32(band.index) << band.freq << band.q << band.gain << qint32(band.type)
        << band.custom;
    for (double c : band.coeff)
        out << c;
    out << qint32(band.active) << qint32(band.enabled);
    return out;
}

QDataStream &operator>>(QDataStream &in, Biquad &band)
{
    // A stream that has already failed may still deliver bytes (Qt keeps
    // reading after a corrupt-data mark), so nothing more is taken from it.
    if (!in.device()) {
        in.setStatus(QDataStream::ReadPastEnd); // would read zeros and stay Ok
        return in;
    }
    if (in.status() != QDataStream::Ok)
        return in;

    qint32 index = 0, type = 0, active = 0, enabled = 0;
    float freq = 0, q = 0, gain = 0;
    bool custom = false;
    double coeff[5] = {};
    in >> index >> freq >> q >> gain >> type >> custom;
    for (double &c : coeff)
        in >> c;
    in >> active >> enabled;
    if (in.status() != QDataStream::Ok)
        return in; // a short record must not replace a good band

    band.index = index;
    band.freq = freq;
    band.q = q;
    band.gain = gain;
    band.type = quint32(type) < quint32(Biquad::kTypeCount) ? type : qint32(Biquad::Off);
    band.custom = custom;
    std::copy(coeff, coeff + 5, band.coeff);
    band.active = active;
    band.enabled = enabled;
    return in;
}
