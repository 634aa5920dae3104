// What a connection made anew sends again of the frames the old one may have
// lost, without a connection: settings known by command and channel, band,
// input or option; only the last value of each, in the order written; what
// the held frames set again later is not sent twice.

#include "link/frame.h"
#include "link/lostframes.h"

#include <QtTest/QtTest>

namespace {

QByteArray gain(int ch, float dB)
{
    return (wire::FrameBuilder(18) << qint32(ch) << dB).frame();
}

QByteArray mute(int ch, bool on)
{
    return (wire::FrameBuilder(30) << qint32(ch) << on).frame();
}

QByteArray bandFreq(int ch, int band, float hz)
{
    return (wire::FrameBuilder(10) << qint32(ch) << qint32(band) << hz).frame();
}

QByteArray routing(int ch, int input, bool routed)
{
    return (wire::FrameBuilder(24) << qint32(ch) << qint32(input) << routed).frame();
}

QByteArray presetOption(int ch, int option, int choice)
{
    return (wire::FrameBuilder(38) << qint32(ch) << qint32(option) << qint32(choice)).frame();
}

} // namespace

class TestLostFrames : public QObject
{
    Q_OBJECT

private slots:
    void settingsAreKnownByWhatTheySet_data();
    void settingsAreKnownByWhatTheySet();
    void lostAtTheCloseAndDropped();
};

void TestLostFrames::settingsAreKnownByWhatTheySet_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same"); ///< else two settings (or not followed)
    QTest::newRow("one gain, two values") << gain(2, -3) << gain(2, -7) << true;
    QTest::newRow("gains of two channels") << gain(2, -3) << gain(3, -3) << false;
    QTest::newRow("one band's frequency") << bandFreq(1, 4, 100) << bandFreq(1, 4, 200) << true;
    QTest::newRow("two bands") << bandFreq(1, 4, 100) << bandFreq(1, 5, 100) << false;
    QTest::newRow("one input's routing") << routing(1, 2, true) << routing(1, 2, false) << true;
    QTest::newRow("two inputs") << routing(1, 2, true) << routing(1, 3, true) << false;
    QTest::newRow("one preset option") << presetOption(1, 2, 0) << presetOption(1, 2, 1) << true;
    QTest::newRow("two preset options") << presetOption(1, 2, 1) << presetOption(1, 3, 1) << false;
    QTest::newRow("gain and mute of a channel") << gain(1, -3) << mute(1, true) << false;
}

void TestLostFrames::settingsAreKnownByWhatTheySet()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);
    quint64 ka = 0, kb = 0;
    QVERIFY(LostFrames::settingOf(a, &ka));
    QVERIFY(LostFrames::settingOf(b, &kb));
    QCOMPARE(ka == kb, same);

    // Requests, the connection's own commands, transfers and relative steps
    // are not followed; nor is a frame too short for its key.
    quint64 k = 0;
    for (const QByteArray &other :
         {(wire::FrameBuilder(19) << qint32(2)).frame(), wire::emptyFrame(1), wire::emptyFrame(2),
          (wire::FrameBuilder(54) << QStringLiteral("/logs/gig.log")).frame(),
          (wire::FrameBuilder(64) << qint32(10) << QByteArray("abc")).frame(),
          (wire::FrameBuilder(65) << qint32(2)).frame(), (wire::FrameBuilder(58) << qint32(2)).frame(),
          wire::emptyFrame(18)})
        QVERIFY2(!LostFrames::settingOf(other, &k), other.toHex().constData());
}

void TestLostFrames::lostAtTheCloseAndDropped()
{
    LostFrames lost;
    const QByteArray g0a = gain(0, -1), g1 = gain(1, -5), m0 = mute(0, true), g0b = gain(0, -2);
    lost.wroteOther(wire::emptyFrame(0).size());
    for (const QByteArray &f : {g0a, g1, m0, g0b})
        lost.written(f);
    lost.written(wire::emptyFrame(1)); // a ping, not followed but counted
    // The mute, the last gain of channel 0 and the ping were not acknowledged.
    lost.closed(m0.size() + g0b.size() + wire::emptyFrame(1).size());
    QCOMPARE(lost.lostSettings(), 2);

    // Held meanwhile: channel 0's gain again, and channel 3's. Then the
    // held frames ran over: channel 2's gain twice, and the mute, dropped.
    const QByteArray g0c = gain(0, -3), g3 = gain(3, -4);
    const QByteArray g2a = gain(2, -6), m0b = mute(0, false), g2b = gain(2, -8);
    for (const QByteArray &f : {g2a, m0b, g2b})
        lost.dropped(f);
    QCOMPARE(lost.lostSettings(), 3);
    QCOMPARE(lost.resend({g0c, g3}), (QList<QByteArray>{g0c, g3, m0b, g2b}));
    QCOMPARE(lost.resend({g3}), QList<QByteArray>{g3});

    // A close with everything acknowledged loses nothing; a connection lost
    // as after a cable pull sends nothing again.
    lost.written(g1);
    lost.closed(0);
    QCOMPARE(lost.resend({}), QList<QByteArray>());
    lost.written(g1);
    lost.closed(g1.size());
    lost.dropped(g0a);
    lost.clear();
    QCOMPARE(lost.lostSettings(), 0);
    QCOMPARE(lost.resend({g3}), QList<QByteArray>{g3});
}

QTEST_APPLESS_MAIN(TestLostFrames)
#include "tst_lostframes.moc"
