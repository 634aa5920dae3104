// Channel presets, option choices and FIR filters as a simulated amplifier
// receives them: exact frames, the FIR limits, the FIR reset that follows a
// new preset, and the choice map rebuilt from the option texts by name.

#include "sim/simpresetlibrary.h"
#include "support/netns.h"
#include "support/promptrecorder.h"
#include "support_clientwait.h"

#include <QtTest/QtTest>

namespace {

Preset presetNamed(const QString &name)
{
    Preset p;
    p.name = name;
    return p;
}

// A preset whose options have choices with the given names.
Preset presetWithOptions(const QString &name, const QList<QStringList> &options)
{
    Preset p = presetNamed(name);
    for (const QStringList &choices : options)
        p.options << simpresets::makeOption(QString(), choices);
    return p;
}

QList<float> ramp(int n)
{
    QList<float> out;
    for (int i = 0; i < n; ++i)
        out << float(i) / 8.0f - 1.0f;
    return out;
}

} // namespace

class TestClientPresets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void presetChainOptionAndFirFrames();
    void firOutsideLimitsIsRefused_data();
    void firOutsideLimitsIsRefused();
    void presetKeepsFirUntilSynchronised();
    void pushSendsChoicesRebuiltFromTexts_data();
    void pushSendsChoicesRebuiltFromTexts();

private:
    int nextId = 40;
};

void TestClientPresets::initTestCase()
{
    initSyncedClientTests();
}

void TestClientPresets::presetChainOptionAndFirFrames()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;

    QSignalSpy firReports(&c, &client::channelFirCoeffsChanged);
    QSignalSpy firLocal(&c, &client::localFirFilterChanged);

    // A two-preset chain on channels 0 and 1, then the empty preset and an
    // unknown one, which never go out through the preset command.
    c.setChannelPreset(0, 7, presetNamed(QStringLiteral("Top A")));
    c.setChannelPreset(1, 8, presetNamed(QStringLiteral("Sub B")));
    c.setChannelPreset(2, -1, presetNamed(QStringLiteral("EMPTY")));
    c.setChannelPreset(3, client::kDeadPreset, presetNamed(QStringLiteral("Unknown")));
    c.setChannelPresetOption(0, 3, 1);
    QVERIFY(QMetaObject::invokeMethod(&c, "setEmptyPreset", Q_ARG(int, 3)));

    const QList<float> coeffs = ramp(664);
    c.setFirCoeffs(0, coeffs, QStringLiteral("horn.txt"));
    QVERIFY(ClientProbe::saveTimer(c)->isActive());

    wire::FrameBuilder fir(56);
    fir << qint32(0) << QStringLiteral("horn.txt") << qint32(664);
    for (float v : coeffs)
        fir << v;
    const QByteArray firArgs = fir.frame().mid(6);
    QCOMPARE(firArgs.size(), 4 + 4 + 2 * 8 + 4 + 2656);

    QVERIFY(rig.barrier());
    const QList<SentFrame> expected {
        sent(36, qint32(0), qint32(7), QStringLiteral("Top A")),
        sent(36, qint32(1), qint32(8), QStringLiteral("Sub B")),
        sent(38, qint32(0), qint32(3), qint32(1)),
        sent(36, qint32(3), qint32(-1), QStringLiteral("EMPTY")),
        SentFrame(56, firArgs),
    };
    QCOMPARE(sentFrames(*rig.amp), expected);

    QCOMPARE(c.getChannelPresetIndex(3), int(client::kDeadPreset)); // setEmptyPreset stores nothing
    QCOMPARE(c.getChannelPresetName(1), QStringLiteral("Sub B"));
    QCOMPARE(c.getFirCoeffs(0), coeffs);
    QCOMPARE(c.getFirCoeffsName(0), QStringLiteral("horn.txt"));

    // Each new preset on a synchronised client dropped the channel's FIR.
    QCOMPARE(firReports.size(), 4);
    for (int ch = 0; ch < 4; ++ch) {
        QCOMPARE(firReports.at(ch).at(0).value<QList<float>>(), QList<float>());
        QCOMPARE(firReports.at(ch).at(1).toString(), QStringLiteral("impulse_empty"));
        QCOMPARE(firReports.at(ch).at(2).toInt(), (ch << 28) | c.getMatchIndex());
    }
    QCOMPARE(firLocal.size(), 5); // four resets and the new filter
    QCOMPARE(firLocal.last().at(0).toInt(), 0);
}

void TestClientPresets::firOutsideLimitsIsRefused_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("665") << 665 << false;
    QTest::newRow("666") << 666 << false;
    QTest::newRow("odd 3") << 3 << false;
    QTest::newRow("664") << 664 << true;
    QTest::newRow("2") << 2 << true;
    QTest::newRow("none") << 0 << true;
}

void TestClientPresets::firOutsideLimitsIsRefused()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, count);
    QFETCH(bool, accepted);

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    c.syncFirCoeffs(1, ramp(4), QStringLiteral("before.txt"));
    QVERIFY(rig.barrier());
    rig.amp->clearReceived();
    QSignalSpy firLocal(&c, &client::localFirFilterChanged);

    c.setFirCoeffs(1, ramp(count), QStringLiteral("new.txt"));
    QVERIFY(rig.barrier());

    QCOMPARE(framesWithCode(*rig.amp, 56).size(), accepted ? 1 : 0);
    QCOMPARE(firLocal.size(), accepted ? 1 : 0);
    QCOMPARE(c.getFirCoeffs(1), accepted ? ramp(count) : ramp(4));
    QCOMPARE(c.getFirCoeffsName(1), accepted ? QStringLiteral("new.txt") : QStringLiteral("before.txt"));
}

void TestClientPresets::presetKeepsFirUntilSynchronised()
{
    // Not synchronised (never connected): the preset is taken, the FIR stays.
    client c(nullptr);
    c.syncFirCoeffs(2, ramp(6), QStringLiteral("keep.txt"));
    QSignalSpy firReports(&c, &client::channelFirCoeffsChanged);
    QSignalSpy firLocal(&c, &client::localFirFilterChanged);

    c.setChannelPreset(2, 4, presetNamed(QStringLiteral("Mid")));
    QCOMPARE(c.getChannelPresetIndex(2), 4);
    QCOMPARE(c.getChannelPreset(2)->name, QStringLiteral("Mid"));
    QCOMPARE(c.getFirCoeffs(2), ramp(6));
    QCOMPARE(c.getFirCoeffsName(2), QStringLiteral("keep.txt"));
    QCOMPARE(firReports.size(), 0);
    QCOMPARE(firLocal.size(), 0);
}

void TestClientPresets::pushSendsChoicesRebuiltFromTexts_data()
{
    QTest::addColumn<QList<QStringList>>("options");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("storedOption"); ///< a choice stored before, -1 none
    QTest::addColumn<QList<SentFrame>>("expected");

    const QList<QStringList> abef {{"A", "B"}, {"E", "F"}};
    auto option = [](int o, int c) { return sent(38, qint32(0), qint32(o), qint32(c)); };

    QTest::newRow("B, E") << abef << QStringList {"B", "E"} << -1
                          << QList<SentFrame> {option(0, 1), option(1, 0)};
    QTest::newRow("later text wins") << abef << QStringList {"B", "A"} << -1 << QList<SentFrame> {option(0, 0)};
    QTest::newRow("no match") << abef << QStringList {"X"} << -1 << QList<SentFrame> {};
    QTest::newRow("shared name sets both") << QList<QStringList> {{"A", "B"}, {"B", "F"}} << QStringList {"B"} << -1
                                           << QList<SentFrame> {option(0, 1), option(1, 0)};
    // An option the map skips goes out as choice 0 and the stored one stays.
    QTest::newRow("gap filled with 0") << abef << QStringList {"F"} << 3
                                       << QList<SentFrame> {option(0, 0), option(1, 1), option(2, 0), option(3, 1)};
}

void TestClientPresets::pushSendsChoicesRebuiltFromTexts()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(QList<QStringList>, options);
    QFETCH(QStringList, texts);
    QFETCH(int, storedOption);
    QFETCH(QList<SentFrame>, expected);

    ClientRig rig;
    QVERIFY(rig.start(nextId++));
    client &c = *rig.cl;
    // Set while off-line: stored, nothing sent. The amplifier already has the
    // preset (its name differs only in case), so no preset command goes out.
    c.setChannelPreset(0, 5, presetWithOptions(QStringLiteral("Two Way"), options));
    c.setChannelPresetOptionsString(0, texts);
    if (storedOption >= 0)
        c.setChannelPresetOption(0, storedOption, 1);
    rig.amp->state().channels[0].presetIndex = 5;
    rig.amp->state().channels[0].presetName = QStringLiteral("TWO WAY");

    QVERIFY(connectAndSync(rig));
    QVERIFY(rig.barrier());
    QCOMPARE(framesWithCode(*rig.amp, 38), expected);
    for (const SentFrame &f : framesWithCode(*rig.amp, 36))
        QVERIFY2(wire::ArgReader(f.second).readInt() != 0, "no preset command for channel 0");
}

QTEST_MAIN(TestClientPresets)
#include "tst_client_presets.moc"
