// The simulated amplifier's show: levels that move like music, limiter and
// clip values at 1.0 but for brief reductions on one channel at a time,
// status values in their normal ranges, and the live-value faults that make
// them alarming, on the wire as the program reads them.

#include "support_wireclient.h"

#include "sim/simamp.h"
#include "sim/simshow.h"
#include "tests/support/netns.h"

#include <climits>
#include <cmath>
#include <memory>

using namespace simproto;

namespace {

const quint32 kSeeds[] = {11, 12, 13, 31};
constexpr int kChannels = 4;
constexpr qint64 kMeterMs = 100;

enum Quantity { Mains, ChannelTemp, SmpsTemp, FanSpeed };

// An amplitude ratio in decibels: 1.0 gives 0, 0.5 about -6. Zero would give minus infinity, so
// the level test checks the range before it converts.
double dB(float linear)
{
    return 20.0 * std::log10(double(linear));
}

// The overview's limit lamp lights below this clip value.
constexpr double kLampDb = -4.0;

struct MeterReport
{
    QVector<float> in, out, limit, clip, current;
};

// Reads one count followed by five runs of that many floats, in the order in, out, limit, clip,
// current. A report that ends early or has bytes left over comes back empty, which callers can
// tell by the size of a list.
MeterReport readMeters(const QByteArray &args)
{
    wire::ArgReader r(args);
    const int n = r.readInt();
    MeterReport m;
    for (QVector<float> *v : {&m.in, &m.out, &m.limit, &m.clip, &m.current}) {
        for (int i = 0; i < n && r.ok(); ++i)
            *v << r.readFloat();
    }
    return r.ok() && r.atEnd() ? m : MeterReport();
}

struct AmpData
{
    QList<qint32> temps, smps, fans;
    qint32 mains = 0;
};

// Unlike the meters, each list here carries its own count; the mains value follows the last list.
// A malformed report gives empty lists and mains 0, which lies outside the range a normal
// amplifier must show.
AmpData readAmpData(const QByteArray &args)
{
    wire::ArgReader r(args);
    AmpData d;
    for (QList<qint32> *v : {&d.temps, &d.smps, &d.fans}) {
        const int n = r.readInt();
        for (int i = 0; i < n && r.ok(); ++i)
            *v << r.readInt();
    }
    d.mains = r.readInt();
    return r.ok() && r.atEnd() ? d : AmpData();
}

// Reads a count and then that many raw bytes. Only a short report gives an empty result; data
// behind the counted bytes is accepted.
QByteArray readStatus(const QByteArray &args)
{
    wire::ArgReader r(args);
    const int n = r.readInt();
    QByteArray bytes;
    for (int i = 0; i < n && r.ok(); ++i)
        bytes.append(char(r.readInt8()));
    return r.ok() ? bytes : QByteArray();
}

} // namespace

// QtTest runs the private slots in order; the slot ending in _data fills the table for the slot of
// the same name.
class TstSimShow : public QObject
{
    Q_OBJECT

private slots:
    void levelsMoveLikeMusic();
    void reductionsAreBriefAndOnOneChannelAtATime();
    void statusValuesStayInTheirNormalRanges();
    void storedValuesAtTheEndsOfTheRange_data();
    void storedValuesAtTheEndsOfTheRange();
    void faultSwitchesStreamAlarmingValues();
};

void TstSimShow::levelsMoveLikeMusic()
{
    for (quint32 seed : kSeeds) {
        // Counts the samples where channel 1 differs from channel 0 by more than 0.5 dB, out of
        // 6000 per seed (600 s in steps of 100 ms).
        int channelsApart = 0;
        for (qint64 from = 0; from < 10 * 60 * 1000; from += 2000) {
            for (int ch = 0; ch < kChannels; ++ch) {
                // Starting at the opposite ends lets the first sample replace both, as levels lie
                // between 0.04 and 1.
                float low = 1, high = 0;
                for (qint64 ms = from; ms < from + 2000; ms += kMeterMs) {
                    const float v = simshow::level(seed, ms, ch);
                    // -28 dB to full scale: the overview meter's busy part.
                    QVERIFY2(v >= 0.04f && v <= 1.0f, qPrintable(QString::number(v)));
                    low = qMin(low, v);
                    high = qMax(high, v);
                    if (ch == 1 && std::fabs(dB(v) - dB(simshow::level(seed, ms, 0))) > 0.5)
                        ++channelsApart;
                }
                // Every two seconds hold a few beats: the level moves.
                QVERIFY2(dB(high) - dB(low) >= 6.0, qPrintable(QStringLiteral("seed %1 ch %2 at %3 ms: %4 to %5")
                                                                .arg(seed).arg(ch).arg(from).arg(low).arg(high)));
            }
        }
        QVERIFY(channelsApart > 100); // channels are not copies of each other
    }
}

void TstSimShow::reductionsAreBriefAndOnOneChannelAtATime()
{
    const qint64 hour = 3600 * 1000;
    for (quint32 seed : kSeeds) {
        int reductions = 0;
        int reducedSamples = 0;
        int samples = 0;
        // Consecutive reduced samples per channel. The length is judged when the channel returns
        // to no reduction: at most 6 samples, or 600 ms.
        int run[kChannels] = {};
        QSet<int> channelsHit;
        for (qint64 ms = 0; ms < hour; ms += kMeterMs) {
            int reducedNow = 0;
            for (int ch = 0; ch < kChannels; ++ch) {
                const simshow::Reduction r = simshow::reduction(seed, ms, ch, kChannels);
                ++samples;
                // An exact comparison on purpose: at rest both values must be the constant itself,
                // and anything else counts as a reduction and has to pass the checks below.
                if (r.clip == simshow::kNoReduction && r.limit == simshow::kNoReduction) {
                    QVERIFY2(run[ch] <= 6, qPrintable(QStringLiteral("%1 ms at %2").arg(run[ch] * kMeterMs).arg(ms)));
                    run[ch] = 0;
                    continue;
                }
                // A reduction lights the lamp and shows on the limiter too.
                QVERIFY(dB(r.clip) < kLampDb && dB(r.clip) > -12.0);
                // The limiter must drop too, but less than the clip value. With clip at 0.5 (-6
                // dB), a limit of 0.7 passes, while 0.5 or an untouched limiter fails.
                QVERIFY(r.limit < simshow::kNoReduction && r.limit > r.clip);
                // Only the first sample of a run counts as a new reduction; the later ones just
                // lengthen it.
                if (run[ch]++ == 0)
                    ++reductions;
                ++reducedSamples;
                ++reducedNow;
                channelsHit << ch;
            }
            QVERIFY(reducedNow <= 1);
        }
        // About one every half minute, and the lamps are dark 99 % of the time.
        QVERIFY2(reductions >= 60 && reductions <= 180, qPrintable(QString::number(reductions)));
        // An hour gives 36000 steps on 4 channels, 144000 samples, so fewer than 1440 may be
        // reduced.
        QVERIFY(reducedSamples * 100 < samples);
        QVERIFY(channelsHit.size() >= 3);
    }
    // No channels, no reductions.
    QCOMPARE(simshow::reduction(11, 5000, 0, 0).clip, simshow::kNoReduction);
}

void TstSimShow::statusValuesStayInTheirNormalRanges()
{
    SimState resting;
    resting.setCounts(4, 4);
    QSet<int> temps, fans, mains;
    for (qint64 ms = 0; ms < 3600 * 1000; ms += 10000) {
        for (int ch = 0; ch < resting.outputs(); ++ch) {
            const int t = simshow::channelTemp(resting.channelTemps.at(ch), ms, ch);
            QVERIFY2(t >= 30 && t <= 50, qPrintable(QString::number(t)));
            temps << t;
        }
        for (int s = 0; s < resting.smpsTemps.size(); ++s) {
            const int t = simshow::smpsTemp(resting.smpsTemps.at(s), ms, s);
            QVERIFY(t >= 30 && t <= 50);
        }
        for (int f = 0; f < resting.fanSpeeds.size(); ++f) {
            const int rpm = simshow::fanSpeed(resting.fanSpeeds.at(f), ms, f);
            QVERIFY(rpm >= 900 && rpm <= 1500);
            fans << rpm;
        }
        // The amplifier reports half the voltage: 230 V give 115.
        const int m = simshow::mains(resting.mainsVoltage, ms);
        // The report holds whole numbers, so doubling gives even volts only: 113 to 117 pass,
        // which is 226 to 234 V.
        QVERIFY2(2 * m >= 225 && 2 * m <= 235, qPrintable(QString::number(2 * m)));
        mains << m;
    }
    QVERIFY(temps.size() > 3 && fans.size() > 10 && mains.size() > 1); // they drift
}

void TstSimShow::storedValuesAtTheEndsOfTheRange_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<int>("resting");
    QTest::addColumn<int>("span"); // how far the wave takes a value
    QTest::addColumn<bool>("moves");
    const struct {
        const char *name;
        int quantity, span;
        // Whether any movement is left when the stored value is already at that end. The
        // temperature waves only add to the resting value, so they stand still at INT_MAX but move
        // at INT_MIN; mains and fan speed swing both ways.
        bool movesAtTop, movesAtBottom;
    } rows[] = {
        {"mains", Mains, 3, true, true},
        {"channel temperature", ChannelTemp, 4, false, true},
        {"smps temperature", SmpsTemp, 3, false, true},
        {"fan speed", FanSpeed, 300, true, true},
    };
    for (const auto &r : rows) {
        // The values must follow the order of the columns added above; each quantity gives two
        // rows, one for each end of the range.
        QTest::addRow("%s, INT_MAX", r.name) << r.quantity << INT_MAX << r.span << r.movesAtTop;
        QTest::addRow("%s, INT_MIN", r.name) << r.quantity << INT_MIN << r.span << r.movesAtBottom;
    }
}

void TstSimShow::storedValuesAtTheEndsOfTheRange()
{
    QFETCH(int, quantity);
    QFETCH(int, resting);
    QFETCH(int, span);
    QFETCH(bool, moves);
    // The wave still moves, but never past what the report can carry.
    QSet<int> seen;
    for (qint64 ms = 0; ms < 420 * 1000; ms += 1000) {
        int v = 0;
        switch (quantity) {
        case Mains: v = simshow::mains(resting, ms); break;
        case ChannelTemp: v = simshow::channelTemp(resting, ms, 1); break;
        case SmpsTemp: v = simshow::smpsTemp(resting, ms, 1); break;
        default: v = simshow::fanSpeed(resting, ms, 1); break;
        }
        // A sum that wrapped round would land at the other end of the range and fail here. The
        // bound is formed by moving inwards from the end, so it cannot overflow itself.
        if (resting == INT_MAX)
            QVERIFY2(v >= INT_MAX - span, qPrintable(QString::number(v)));
        else
            QVERIFY2(v <= INT_MIN + span, qPrintable(QString::number(v)));
        seen << v;
    }
    // The resting value itself must turn up, and other values beside it exactly when the row
    // expects movement.
    QVERIFY(seen.contains(resting));
    QCOMPARE(seen.size() > 1, moves);
}

void TstSimShow::faultSwitchesStreamAlarmingValues()
{
    REQUIRE_PRIVATE_NETNS();
    SimAmp::Config config;
    config.meterIntervalMs = 10;
    config.statusIntervalMs = 20;
    SimAmp amp(config);
    QVERIFY(amp.start());
    WireClient client;
    QVERIFY(client.connectTo(amp.address()));
    QTRY_VERIFY(amp.hasClient());
    client.send(wire::emptyFrame(Cmd::StatusUpdatesOn));
    QVERIFY(client.waitFor(Msg::Meters, 5));
    QVERIFY(client.waitFor(Msg::AmpStatus));

    // Whatever the show time: a normal amplifier.
    auto normal = [&] {
        const AmpData d = readAmpData(client.last(Msg::AmpData).args);
        const QByteArray status = readStatus(client.last(Msg::AmpStatus).args);
        const MeterReport m = readMeters(client.last(Msg::Meters).args);
        // The size checks come before the loops that index by channel, since an unreadable report
        // arrives here as empty lists.
        QCOMPARE(d.temps.size(), 4);
        for (int t : d.temps + d.smps)
            QVERIFY(t >= 30 && t <= 50);
        for (int rpm : d.fans)
            QVERIFY(rpm >= 900);
        QVERIFY(2 * d.mains >= 225 && 2 * d.mains <= 235);
        // Of the 18 bytes, 10 and 11 are 1 while the fans run; the fault steps below change the
        // first eight bytes, these two, and byte 12.
        QCOMPARE(status, QByteArray::fromHex("000000000000000000000101000000000000"));
        QCOMPARE(m.clip.size(), 4);
        int reduced = 0;
        for (int ch = 0; ch < 4; ++ch) {
            reduced += m.clip.at(ch) < simshow::kNoReduction;
            QVERIFY(m.in.at(ch) >= 0.04f && m.in.at(ch) <= 1.0f);
        }
        QVERIFY(reduced <= 1);
    };
    normal();
    // A failed check inside the lambda only leaves the lambda, so the test has to stop itself
    // here.
    if (QTest::currentTestFailed())
        return;

    // A switch reports at once; a marker frame behind that report tells the
    // frames streamed before the switch from those after it.
    auto reported = [&] {
        // The count is taken before the marker is sent, so an older marker cannot satisfy the
        // wait.
        const int markers = client.count(150);
        amp.injectUnknownCode(150, 0);
        return client.waitFor(150, markers + 1);
    };
    // The meter count is read only after the marker has arrived, so the awaited frame is one
    // streamed after the switch.
    auto nextMeters = [&] { return reported() && client.waitFor(Msg::Meters, client.count(Msg::Meters) + 1); };

    amp.setOverheating(true);
    QVERIFY(reported());
    for (int t : readAmpData(client.last(Msg::AmpData).args).temps)
        QVERIFY(t >= 90);
    QCOMPARE(readAmpData(client.last(Msg::AmpData).args).smps, (QList<qint32>{95, 95}));
    QCOMPARE(readStatus(client.last(Msg::AmpStatus).args).left(8), QByteArray::fromHex("0008000800080008"));

    amp.setOverheating(false);
    // The old fault is cleared and the next one set before waiting, so one marker covers both
    // changes.
    amp.setFanFailure(true);
    QVERIFY(reported());
    QCOMPARE(readAmpData(client.last(Msg::AmpData).args).fans, (QList<qint32>{0, 0}));
    QCOMPARE(readStatus(client.last(Msg::AmpStatus).args).mid(10, 2), QByteArray(2, '\0'));

    amp.setFanFailure(false);
    amp.setMainsFault(true);
    QVERIFY(reported());
    // A report of 87 stands for 174 V.
    QCOMPARE(2 * readAmpData(client.last(Msg::AmpData).args).mains, 174);
    QCOMPARE(readStatus(client.last(Msg::AmpStatus).args).at(12), char(1));

    amp.setMainsFault(false);
    amp.setClippingChannel(2);
    QVERIFY(nextMeters());
    const MeterReport clipping = readMeters(client.last(Msg::Meters).args);
    // Channel 2 counts from zero. The input is near full scale while clip lies below about 0.32,
    // deeper than the lamp needs.
    QVERIFY(dB(clipping.clip.at(2)) < -10.0 && clipping.limit.at(2) < 0.5f && clipping.in.at(2) > 0.95f);

    amp.setClippingChannel(-1);
    QVERIFY(nextMeters());
    // The last check reads temperatures and mains as well as meters, so it waits for a further
    // report of those too.
    QVERIFY(client.waitFor(Msg::AmpData, client.count(Msg::AmpData) + 1));
    normal();
}

QTEST_MAIN(TstSimShow)
#include "tst_simshow.moc"
