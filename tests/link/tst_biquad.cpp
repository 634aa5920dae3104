/*
 * Checks the equaliser band type Biquad: its defaults, its coefficient maths, the interplay of its
 * type and flags, and its QDataStream form. Expected values come from tables, either precomputed
 * filter coefficients or exact bytes in hex, so a change to the maths or to the stream layout
 * fails here. The stream tests share two helpers, one building a band with easily recognised field
 * values and one writing a band under a chosen stream version and precision. Reading is tested in
 * both directions: a good record restores the streamed fields, while a cut or already failed
 * stream must leave the target as it was.
 */
#include "link/biquad.h"

#include <QtCore/QBuffer>
#include <QtCore/QDataStream>
#include <QtTest/QtTest>

#include <climits>
#include <cmath>

using Coeffs = QVector<double>;

namespace {

// Version and precision are set before the band is written because both decide how wide its
// numbers come out. A reader has to be given the same precision, or it takes the fields at the
// wrong offsets.
QByteArray writeBand(const Biquad &band, int version, QDataStream::FloatingPointPrecision precision)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(version);
    out.setFloatingPointPrecision(precision);
    out << band;
    return bytes;
}

// A band whose every streamed field differs from the defaults.
Biquad oddBand()
{
    // The members are set directly, past the setters, so the coefficients need not fit the
    // settings. The numbers are short binary fractions that single precision holds exactly, which
    // lets one band serve both the 4-byte and the 8-byte tables.
    Biquad b;
    b.index = 7;
    b.freq = 1000;
    b.q = 2;
    b.gain = -6;
    b.type = Biquad::LowShelf;
    b.custom = true;
    const double c[5] = {0.5, -0.25, 1, 2, -1};
    std::copy(c, c + 5, b.coeff);
    b.active = 1;
    b.enabled = 0;
    return b;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is no test of its
// own: it fills the table of rows for the slot with the same name, which then runs once per row.
class TestBiquad : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void typeNames();
    void coefficients_data();
    void coefficients();
    void offAndUnknownTypesUseFixedSet();
    void setTypeWithDefaults_data();
    void setTypeWithDefaults();
    void enabledAndActive();
    void streamBytes_data();
    void streamBytes();
    void roundTrip_data();
    void roundTrip();
    void readerMapsUnknownTypeToOff_data();
    void readerMapsUnknownTypeToOff();
    void truncatedRecordLeavesBandUnchanged();
    void failedStreamIsNotRead();
};

void TestBiquad::defaults()
{
    const Biquad b;
    QCOMPARE(b.getFreq(), 300.0f);
    QCOMPARE(b.getQ(), 1.0f);
    QCOMPARE(b.getGain(), 0.0f);
    QCOMPARE(b.getType(), 2);
    QVERIFY(b.isActive());
    QVERIFY(b.isEnabled());
    QVERIFY(!b.isMuted());
    QVERIFY(!b.custom);
    QCOMPARE(b.index, 0);
    // The constructor computes the coefficients: a flat 300 Hz parametric.
    const double expected[5] = {1.980175403519, -0.980557174765, 1, -1.980175403519, 0.980557174765};
    // At zero gain the numerator mirrors the feedback terms: coeff[3] is -coeff[0] and coeff[4] is
    // -coeff[1], with coeff[2] at 1, so the filter cancels itself out and passes the signal
    // unchanged.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(std::fabs(b.coeff[i] - expected[i]) < 1e-9, qPrintable(QString::number(i)));
}

// The position in the list is the type number, so the order here is part of the check. Saved bands
// hold the number, not the name.
void TestBiquad::typeNames()
{
    const QStringList names = {"Low Pass", "High Pass", "Parametric EQ", "Low Shelf",
                               "High Shelf", "Off", "All Pass", "Gain Polarity"};
    Biquad b;
    for (int t = 0; t < names.size(); ++t) {
        b.setType(t);
        QCOMPARE(b.getTypeName(), names.at(t));
    }
    // setType takes numbers outside 0 to 7 without complaint, so getTypeName must check the range
    // before it looks a name up. The extremes of int catch a check that covers one side only.
    for (int t : {8, 12, -1, INT_MIN, INT_MAX}) {
        b.setType(t);
        QVERIFY(b.getTypeName().isEmpty());
    }
}

// The expected sets are ordered as negated a1, negated a2, b0, b1, b2, each divided by a0. The
// figures belong to a sampling rate of 96 kHz: at 1 kHz and q 0.7071, w is 0.06545 and alpha
// 0.04625, so the second value is -(1 - 0.04625) / (1 + 0.04625) = -0.9116. Another rate would
// change the rows for types 0 to 4 and 6.
void TestBiquad::coefficients_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("freq");
    QTest::addColumn<float>("q");
    QTest::addColumn<float>("gain");
    QTest::addColumn<Coeffs>("expected");

    // Values computed independently from the cookbook forms in double precision.
    QTest::newRow("low pass 1k") << 0 << 1000.f << 0.7071f << 0.f
        << Coeffs{1.907500814355, -0.911593683167, 0.001023217203, 0.002046434406, 0.001023217203};
    // Same expected set as the row above in spite of 12 dB of gain.
    QTest::newRow("low pass ignores gain") << 0 << 1000.f << 0.7071f << 12.f
        << Coeffs{1.907500814355, -0.911593683167, 0.001023217203, 0.002046434406, 0.001023217203};
    QTest::newRow("high pass 1k") << 1 << 1000.f << 0.7071f << 0.f
        << Coeffs{1.907500814355, -0.911593683167, 0.954773624380, -1.909547248761, 0.954773624380};
    QTest::newRow("high pass 40") << 1 << 40.f << 0.5f << 0.f
        << Coeffs{1.994770854193, -0.994777690185, 0.997387136094, -1.994774272189, 0.997387136094};
    QTest::newRow("parametric +6") << 2 << 1000.f << 2.f << 6.f
        << Coeffs{1.963611265454, -0.967824528823, 1.016011516964, -1.963611265454, 0.951813011859};
    QTest::newRow("parametric -6") << 2 << 1000.f << 2.f << -6.f
        << Coeffs{1.932666345477, -0.936813211235, 0.984240811549, -1.932666345477, 0.952572399686};
    QTest::newRow("parametric -12 at 50") << 2 << 50.f << 0.5f << -12.f
        << Coeffs{1.974268514451, -0.974279085923, 0.990369943715, -1.974268514451, 0.983909142208};
    QTest::newRow("low shelf +6") << 3 << 1000.f << 0.7071f << 6.f
        << Coeffs{1.922148758374, -0.925067623538, 1.016182468424, -1.920696240124, 0.910337673364};
    QTest::newRow("low shelf -3") << 3 << 100.f << 1.f << -3.f
        << Coeffs{1.992839459009, -0.992890189401, 0.999432470742, -1.992846867022, 0.993450310647};
    QTest::newRow("high shelf -6") << 4 << 1000.f << 0.7071f << -6.f
        << Coeffs{1.922148758374, -0.925067623538, 0.509297680210, -0.962628435226, 0.456249620180};
    QTest::newRow("high shelf +3 at 8k") << 4 << 8000.f << 0.7071f << 3.f
        << Coeffs{1.220823738167, -0.448608005914, 1.327279513848, -1.771444146788, 0.671948900686};
    QTest::newRow("all pass 1k") << 6 << 1000.f << 0.7071f << 0.f
        << Coeffs{1.907500814355, -0.911593683167, 0.911593683167, -1.907500814355, 1};
    // This type uses the gain as a plain factor, not in dB: it goes straight into b0, so -1
    // inverts the signal and 0 silences it.
    QTest::newRow("gain polarity -1") << 7 << 1000.f << 1.f << -1.f << Coeffs{0, 0, -1, 0, 0};
    QTest::newRow("gain polarity 0") << 7 << 1000.f << 1.f << 0.f << Coeffs{0, 0, 0, 0, 0};
    QTest::newRow("off") << 5 << 1000.f << 2.f << 6.f << Coeffs{0, 0, 0, 0, 1};
    // A q of 0 goes in on purpose of the row: the fixed set must come out whatever the other
    // settings are.
    QTest::newRow("type 9") << 9 << 50.f << 0.f << -3.f << Coeffs{0, 0, 0, 0, 1};
    QTest::newRow("type -1") << -1 << 50.f << 1.f << 0.f << Coeffs{0, 0, 0, 0, 1};
}

void TestBiquad::coefficients()
{
    QFETCH(int, type);
    QFETCH(float, freq);
    QFETCH(float, q);
    QFETCH(float, gain);
    QFETCH(Coeffs, expected);

    Biquad b;
    b.setType(type);
    b.setFreq(freq);
    b.setQ(q);
    b.setGain(gain);
    b.setEnabled(false); // flags do not matter to the maths
    b.setMuted(true);
    // The coefficients are worked out explicitly after the last setter, so the result rests on the
    // complete set of values and not on the order in which they were set.
    b.calcCoefficients();
    for (int i = 0; i < 5; ++i) {
        QVERIFY2(std::fabs(b.coeff[i] - expected.at(i)) < 1e-9,
                 qPrintable(QStringLiteral("coeff[%1] = %2, expected %3")
                                .arg(i).arg(b.coeff[i], 0, 'g', 12).arg(expected.at(i), 0, 'g', 12)));
    }
    // These two relations hold by the form of an all pass, whose numerator is its denominator
    // reversed. QCOMPARE checks them to a relative 1e-12, tighter than the 1e-9 used for the
    // table.
    if (type == Biquad::AllPass) {
        QCOMPARE(b.coeff[4], 1.0);
        QCOMPARE(b.coeff[2], -b.coeff[1]);
    }
}

// A comparison by difference, as in the coefficients test, cannot tell -0.0 from 0.0. Here signbit
// looks at the sign itself, and the comparison with 0.0 makes sure the value is still a zero.
void TestBiquad::offAndUnknownTypesUseFixedSet()
{
    // The feedback terms are negative zeros, and the 1 stands in b2.
    for (int type : {5, 9, -1}) {
        Biquad b;
        b.setType(type);
        b.calcCoefficients();
        QVERIFY(std::signbit(b.coeff[0]) && b.coeff[0] == 0.0);
        QVERIFY(std::signbit(b.coeff[1]) && b.coeff[1] == 0.0);
        QCOMPARE(b.coeff[4], 1.0);
    }
}

// The rows pin down two separate rules. Frequency, q and gain are replaced only when the band was
// Off before, and the active flag follows the new type alone: false for Off, true otherwise.
void TestBiquad::setTypeWithDefaults_data()
{
    QTest::addColumn<int>("startType");
    QTest::addColumn<int>("newType");
    QTest::addColumn<int>("band");
    QTest::addColumn<float>("freq");
    QTest::addColumn<float>("q");
    QTest::addColumn<float>("gain");
    QTest::addColumn<bool>("active");

    // Start: 80 Hz, q 0.5, gain 3.
    const float bandFreqs[] = {120, 300, 440, 1250, 3400, 10000};
    for (int band = 0; band < 6; ++band)
        QTest::addRow("off to low shelf, band %d", band) << 5 << 3 << band << bandFreqs[band] << 1.f << 0.f << true;
    // Only bands 0 to 5 have a start frequency of their own; an index beyond either end falls back
    // to 300 Hz.
    QTest::newRow("off, band 6") << 5 << 2 << 6 << 300.f << 1.f << 0.f << true;
    QTest::newRow("off, band -1") << 5 << 2 << -1 << 300.f << 1.f << 0.f << true;
    // From Off to Off the defaults are still loaded, here 120 Hz for band 0, yet the band stays
    // inactive.
    QTest::newRow("off to off") << 5 << 5 << 0 << 120.f << 1.f << 0.f << false;
    QTest::newRow("low pass keeps settings") << 0 << 3 << 3 << 80.f << 0.5f << 3.f << true;
    QTest::newRow("to off keeps settings") << 2 << 5 << 0 << 80.f << 0.5f << 3.f << false;
}

void TestBiquad::setTypeWithDefaults()
{
    QFETCH(int, startType);
    QFETCH(int, newType);
    QFETCH(int, band);

    // The start values 80, 0.5 and 3 differ from the defaults in the table, so settings that were
    // kept cannot be mistaken for settings that were reset.
    Biquad b;
    b.setType(startType);
    b.setFreq(80);
    b.setQ(0.5f);
    b.setGain(3);
    b.setTypeWithDefaults(newType, band);
    QCOMPARE(b.getType(), newType);
    QTEST(b.getFreq(), "freq");
    QTEST(b.getQ(), "q");
    QTEST(b.getGain(), "gain");
    QTEST(b.isActive(), "active");
}

void TestBiquad::enabledAndActive()
{
    Biquad b;
    // Choosing Off this way clears the active flag only; the enabled flag keeps its initial true.
    b.setTypeWithDefaults(Biquad::Off, 0);
    QVERIFY(!b.isActive());
    QVERIFY(b.isEnabled());
    // setEnabled sets both flags, whatever the type.
    b.setEnabled(true);
    QVERIFY(b.isActive());
    QCOMPARE(b.getType(), int(Biquad::Off));
    b.setEnabled(false);
    QVERIFY(!b.isActive() && !b.isEnabled());
    // setActive touches one flag, unlike setEnabled, so a band can be active while not enabled.
    b.setActive(true);
    QVERIFY(b.isActive() && !b.isEnabled());
    b.setType(Biquad::HighPass);
    QVERIFY(b.isActive());
}

// The hex strings fix the field order: index, freq, q, gain, type, custom, five coefficients,
// active, enabled. Integers and flags take 4 bytes, custom takes 1. In single precision that is 4
// + 12 + 4 + 1 + 20 + 8 = 49 bytes, in double precision 4 + 24 + 4 + 1 + 40 + 8 = 81.
void TestBiquad::streamBytes_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray head = "00000007";       // index
    const QByteArray tail = "00000001" "00000000"; // active, enabled
    const QByteArray typeCustom = "00000003" "01";
    QTest::newRow("single, 49 bytes") << int(QDataStream::Qt_5_2) << int(QDataStream::SinglePrecision)
        << QByteArray(head + "447A0000" "40000000" "C0C00000" + typeCustom
                      + "3F000000" "BE800000" "3F800000" "40000000" "BF800000" + tail);
    QTest::newRow("double, 81 bytes") << int(QDataStream::Qt_5_2) << int(QDataStream::DoublePrecision)
        << QByteArray(head + "408F400000000000" "4000000000000000" "C018000000000000" + typeCustom
                      + "3FE0000000000000" "BFD0000000000000" "3FF0000000000000"
                        "4000000000000000" "BFF0000000000000" + tail);
    // Stream versions below 12 (Qt 4.6) ignore the precision setting: a float is written in 4
    // bytes and a double in 8. The settings then take 12 bytes and the coefficients 40, which
    // gives 4 + 12 + 4 + 1 + 40 + 8 = 69.
    QTest::newRow("before version 12, 69 bytes") << int(QDataStream::Qt_4_5) << int(QDataStream::SinglePrecision)
        << QByteArray(head + "447A0000" "40000000" "C0C00000" + typeCustom
                      + "3FE0000000000000" "BFD0000000000000" "3FF0000000000000"
                        "4000000000000000" "BFF0000000000000" + tail);
}

void TestBiquad::streamBytes()
{
    QFETCH(int, version);
    QFETCH(int, precision);
    QFETCH(QByteArray, expected);

    // The stream is built here and not by writeBand because it is still needed after the write,
    // for streamSize and for the check of its settings.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(version);
    out.setFloatingPointPrecision(QDataStream::FloatingPointPrecision(precision));
    out << oddBand();
    QCOMPARE(bytes.toHex().toUpper(), expected.toUpper());
    // streamSize has to follow the version and precision of the stream it is given, so it is
    // compared with the bytes really written for each row.
    QCOMPARE(Biquad::streamSize(out), bytes.size());
    // The operator leaves the caller's stream settings alone.
    QCOMPARE(out.version(), version);
    QCOMPARE(int(out.floatingPointPrecision()), precision);
}

void TestBiquad::roundTrip_data()
{
    QTest::addColumn<int>("precision");
    QTest::newRow("single") << int(QDataStream::SinglePrecision);
    QTest::newRow("double") << int(QDataStream::DoublePrecision);
}

void TestBiquad::roundTrip()
{
    QFETCH(int, precision);
    const auto prec = QDataStream::FloatingPointPrecision(precision);

    Biquad source;
    source.setType(Biquad::HighShelf);
    source.setFreq(1234.5f);
    source.setQ(0.7071f);
    source.setGain(-4.5f);
    source.setEnabled(false);
    source.setMuted(true);
    // A negative index shows that the field travels as a signed number.
    source.index = -3;
    source.custom = true;
    source.calcCoefficients();
    const QByteArray bytes = writeBand(source, QDataStream::Qt_5_2, prec);
    QCOMPARE(bytes.size(), prec == QDataStream::SinglePrecision ? 49 : 81);

    Biquad target;
    // A changed type name and the source's mute are marks for the two things the stream must not
    // carry.
    target.typeNames[2] = QStringLiteral("kept");
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_2);
    in.setFloatingPointPrecision(prec);
    in >> target;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    QCOMPARE(in.floatingPointPrecision(), prec);

    QCOMPARE(target.getType(), int(Biquad::HighShelf));
    QCOMPARE(target.getFreq(), 1234.5f);
    QCOMPARE(target.getQ(), 0.7071f);
    QCOMPARE(target.getGain(), -4.5f);
    QCOMPARE(target.index, -3);
    QVERIFY(target.custom);
    QVERIFY(!target.isActive() && !target.isEnabled());
    // Neither the mute nor the type names travel in the stream.
    QVERIFY(!target.isMuted());
    QCOMPARE(target.typeNames[2], QStringLiteral("kept"));
    for (int i = 0; i < 5; ++i) {
        // Single precision rounds each coefficient to a float on its way out, so the expected
        // value goes through the same rounding. The settings need no such step, being floats
        // already.
        const double want = prec == QDataStream::SinglePrecision ? double(float(source.coeff[i])) : source.coeff[i];
        QCOMPARE(target.coeff[i], want);
    }
}

// Numbers 0 to 7 are known types and stay; those outside become 5, which is Off.
void TestBiquad::readerMapsUnknownTypeToOff_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("7 stays") << 7 << 7;
    QTest::newRow("0 stays") << 0 << 0;
    QTest::newRow("8") << 8 << 5;
    QTest::newRow("12") << 12 << 5;
    QTest::newRow("-1") << -1 << 5;
    QTest::newRow("INT_MIN") << INT_MIN << 5;
}

void TestBiquad::readerMapsUnknownTypeToOff()
{
    QFETCH(int, stored);
    Biquad source = oddBand();
    // The member is written directly so that the unknown number reaches the bytes as it is; the
    // mapping under test belongs to the reader.
    source.type = stored;
    source.active = 1;
    const QByteArray bytes = writeBand(source, QDataStream::Qt_5_2, QDataStream::SinglePrecision);

    Biquad target;
    QDataStream in(bytes);
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    in >> target;
    QCOMPARE(in.status(), QDataStream::Ok);
    QTEST(target.getType(), "expected");
    // Flags and coefficients are taken as stored, not derived from the type.
    QVERIFY(target.isActive());
    QVERIFY(!target.isEnabled());
    QCOMPARE(target.coeff[0], 0.5);
    QCOMPARE(target.coeff[4], -1.0);
}

// The record is cut at each length from 0 to 48 bytes. The reader must therefore collect the whole
// record before it changes the band, since a field assigned early would show in one of these cuts.
void TestBiquad::truncatedRecordLeavesBandUnchanged()
{
    const QByteArray bytes = writeBand(oddBand(), QDataStream::Qt_5_2, QDataStream::SinglePrecision);
    Biquad fresh;
    const QByteArray before = writeBand(fresh, QDataStream::Qt_5_2, QDataStream::SinglePrecision);
    for (int len = 0; len < bytes.size(); ++len) {
        Biquad target;
        QDataStream in(bytes.left(len));
        in.setFloatingPointPrecision(QDataStream::SinglePrecision);
        in >> target;
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
        // Comparing written bytes covers the streamed fields in one step, coefficients and flags
        // included.
        QCOMPARE(writeBand(target, QDataStream::Qt_5_2, QDataStream::SinglePrecision), before);
    }
}

void TestBiquad::failedStreamIsNotRead()
{
    const QByteArray bytes = writeBand(oddBand(), QDataStream::Qt_5_2, QDataStream::DoublePrecision);
    // Reading through a QBuffer makes the position visible, and a position of 0 proves that
    // nothing was consumed. The status is set before the read, so the operator meets a stream that
    // has failed already although its data is whole.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    in.setStatus(QDataStream::ReadCorruptData);
    Biquad target;
    in >> target;
    QCOMPARE(buffer.pos(), qint64(0));
    // The record holds a low shelf, so a type that is still Parametric shows the band was not
    // filled.
    QCOMPARE(target.getType(), int(Biquad::Parametric));

    // A stream without a device fails instead of yielding a zero band.
    QDataStream none;
    none >> target;
    QVERIFY(none.status() != QDataStream::Ok);
    QCOMPARE(target.getFreq(), 300.0f);
}

// A core application without a GUI is enough for these tests. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestBiquad)
#include "tst_biquad.moc"
