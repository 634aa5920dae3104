#pragma once
// One EQ band: filter type, frequency, Q, gain, flags and the five
// coefficients of its second-order section at the amplifiers' fixed rate.
// A plain value record; the fields are public because the cache, the editors
// and the response views all read them directly.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

class QDataStream;

class Biquad
{
public:
    enum Type {
        LowPass = 0,
        HighPass = 1,
        Parametric = 2,
        LowShelf = 3,
        HighShelf = 4,
        Off = 5,
        AllPass = 6,
        GainPolarity = 7,
    };
    static constexpr int kTypeCount = 8;
    static constexpr double kSampleRate = 96000.0; ///< Hz, fixed on every amplifier

    Biquad();
    ~Biquad();

    void setFreq(float hz) { freq = hz; }
    void setQ(float value) { q = value; }
    void setGain(float dB) { gain = dB; }
    // Takes a type as reported, copied or pasted: nothing else changes.
    void setType(int newType);
    // Takes a type the operator chose for band number `band`: a band leaving
    // "Off" starts again from that band's default frequency, q 1 and gain 0.
    void setTypeWithDefaults(int newType, int band);
    void setEnabled(bool on);
    void setActive(bool on) { active = on; }
    void setMuted(bool on) { muted = on; }

    float getFreq() const { return freq; }
    float getQ() const { return q; }
    float getGain() const { return gain; }
    int getType() const { return type; }
    // Name of the current type; an empty string for a type outside 0 to 7.
    QString getTypeName() const;
    bool isEnabled() const { return enabled != 0; }
    bool isActive() const { return active != 0; }
    bool isMuted() const { return muted; }

    // Coefficients are derived data: no setter refreshes them, so call this on
    // your own copy before evaluating a response.
    void calcCoefficients();

    // Bytes one band record takes in the given stream (49 in single
    // precision, 81 in double precision, 69 before stream version 12).
    static int streamSize(const QDataStream &stream);

    QString typeNames[kTypeCount];
    /// -a1/a0, -a2/a0, b0/a0, b1/a0, b2/a0 of
    /// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 - coeff[0] z^-1 - coeff[1] z^-2)
    double coeff[5];
    float freq = 300;    ///< Hz
    float q = 1;
    float gain = 0;      ///< dB; a plain signed factor for GainPolarity
    qint32 type = Parametric;
    qint32 active = 1;   ///< (type != Off), also set by setEnabled
    qint32 enabled = 1;
    bool muted = false;  ///< never streamed
    qint32 index = 0;    ///< carried in the stream only
    bool custom = false; ///< carried in the stream only
};

// Field order: index, freq, q, gain, type, custom, coeff[0..4], active,
// enabled. The float and double widths follow the stream's version and
// precision; neither operator changes them. The reader maps a type outside
// 0 to 7 to Off, keeps typeNames and muted, and leaves the band untouched
// when the stream fails (status not Ok before or after the read).
QDataStream &operator<<(QDataStream &out, const Biquad &band);
QDataStream &operator>>(QDataStream &in, Biquad &band);
