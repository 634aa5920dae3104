// Reconciliation after a state dump against a simulated amplifier: the push
// of program values (order and count), the silent adoption of a just
// discovered amplifier, the operator's question on a mismatch, and the
// preset records read from the local preset files.

#include "sim/simpresetlibrary.h"
#include "support/netns.h"
#include "support/promptrecorder.h"
#include "support_clientwait.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QtTest>

namespace {

constexpr float kDefaultFreq[6] = {120, 300, 440, 1250, 3400, 10000};

// Frames the client sent after its connect sequence (the last of which is
// command 41, status updates on).
QList<SentFrame> framesAfterConnect(const SimAmp &amp)
{
    const QList<SentFrame> all = sentFrames(amp);
    int start = 0;
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).first == 41) {
            start = i + 1;
            break;
        }
    }
    return all.mid(start);
}

// The push of one channel's parameters with the client's defaults.
QList<SentFrame> defaultChannelPush(int ch, int inputs)
{
    const qint32 c = ch;
    QList<SentFrame> out;
    out << sent(16, c, QStringLiteral("ch_name")) << sent(26, c, qint32(0));
    for (int in = 0; in < inputs; ++in)
        out << sent(24, c, qint32(in), false);
    out << sent(18, c, -60.0f) << sent(60, c, false) << sent(4, c, true);
    for (int band = 0; band < 6; ++band) {
        const qint32 b = band;
        out << sent(6, c, b, false) << sent(8, c, b, qint32(2)) << sent(10, c, b, kDefaultFreq[band])
            << sent(12, c, b, 1.0f) << sent(14, c, b, 0.0f);
    }
    out << sent(20, c, false) << sent(22, c, 0.0);
    return out;
}

void writePresetFile(const QString &fileName, const Preset &preset)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/presets");
    QVERIFY(QDir().mkpath(dir));
    QFile f(dir + QLatin1Char('/') + fileName);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QDataStream out(&f);
    out.setVersion(Preset::kFileStreamVersion);
    out << preset;
    QCOMPARE(out.status(), QDataStream::Ok);
}

Preset presetNamed(const QString &name, const QStringList &choices = {})
{
    Preset p;
    p.name = name;
    if (!choices.isEmpty())
        p.options << simpresets::makeOption(QStringLiteral("Tuning"), choices);
    return p;
}

// Gives the amplifier exactly the values of a freshly made client, so that
// its dump shows no difference.
void matchClientDefaults(SimState &s)
{
    for (SimChannel &c : s.channels) {
        c.name = QStringLiteral("ch_name");
        c.mute = true;
        c.gain = -60.0f;
        c.activeInputs.fill(false);
        for (int b = 0; b < 6; ++b)
            c.bands[b] = SimBand {2, kDefaultFreq[b], 1.0f, 0.0f, false};
    }
}

} // namespace

class TestClientSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void modeZeroPushesEveryValueInOrder();
    void pushOfPresetChannels();
    void discoveredAdoptsSilently();
    void mismatchAsksTheOperator_data();
    void mismatchAsksTheOperator();
    void modeOneWithoutDifferenceAdoptsWithoutAsking();

private:
    int nextId = 60;
};

void TestClientSync::initTestCase()
{
    initSyncedClientTests();
}

void TestClientSync::modeZeroPushesEveryValueInOrder()
{
    REQUIRE_PRIVATE_NETNS();
    PromptRecorder prompts;
    ClientRig rig;
    QVERIFY(rig.start(nextId++));
    client &c = *rig.cl;
    // An "Off" band: setting its type resets a band in the cache, but the
    // push must still carry the band's own values.
    c.setEqBandType(0, 3, Biquad::Off);
    c.setEqBandFreq(0, 3, 777.0f);
    c.setEqBandQ(0, 3, 2.5f);
    c.setEqBandGain(0, 3, -3.0f);
    QSignalSpy saved(&c, &client::saveSettings);

    QVERIFY(connectAndSync(rig));
    QVERIFY(rig.barrier());

    QList<SentFrame> expected;
    for (int ch = 0; ch < 4; ++ch)
        expected << defaultChannelPush(ch, 4);
    const int offBand = 9 + 3 * 5; // name, source, 4 routings, gain, polarity, enable; then 5 per band
    expected[offBand + 1] = sent(8, qint32(0), qint32(3), qint32(Biquad::Off));
    expected[offBand + 2] = sent(10, qint32(0), qint32(3), 777.0f);
    expected[offBand + 3] = sent(12, qint32(0), qint32(3), 2.5f);
    expected[offBand + 4] = sent(14, qint32(0), qint32(3), -3.0f);
    for (int ch = 0; ch < 4; ++ch)
        expected << sent(36, qint32(ch), qint32(-1), QStringLiteral("EMPTY")) << sent(30, qint32(ch), true);
    // "no_name" takes the amplifier's name without a command 43.
    expected << sent(50, false) << sent(67, qint32(0));

    const QList<SentFrame> pushed = framesAfterConnect(*rig.amp);
    QCOMPARE(pushed.size(), 174);
    QCOMPARE(pushed, expected);
    QCOMPARE(c.getVarnolithName(), QStringLiteral("sim amp"));
    QCOMPARE(c.getUserEq(0, 3)->getFreq(), 777.0f);
    QVERIFY(ClientProbe::synced(c));
    QCOMPARE(prompts.count(), 0);

    // The reconciliation itself does not mark the project changed; a later
    // program change does.
    QVERIFY(!QTest::qWaitFor([&] { return !saved.isEmpty(); }, 2 * client::settingsDelayMs));
    c.setGainValue(1, -6.0f);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 2000);
}

void TestClientSync::pushOfPresetChannels()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(rig.start(nextId++));
    client &c = *rig.cl;
    Preset top = presetNamed(QStringLiteral("Top"));
    c.setChannelPreset(1, 3, top);
    c.setChannelPreset(2, client::kDeadPreset, presetNamed(QStringLiteral("Foreign")));
    c.setVarnolithName(QStringLiteral("Stage left"));

    QVERIFY(connectAndSync(rig));
    QVERIFY(rig.barrier());
    const QList<SentFrame> pushed = framesAfterConnect(*rig.amp);

    QList<SentFrame> expected;
    for (int ch : {0, 1, 3})
        expected << defaultChannelPush(ch, 4);
    expected << sent(36, qint32(0), qint32(-1), QStringLiteral("EMPTY")) << sent(30, qint32(0), true)
             << sent(36, qint32(1), qint32(3), QStringLiteral("Top")) << sent(30, qint32(1), true)
             << sent(56, qint32(1), QStringLiteral("impulse_empty"), qint32(0))
             << sent(36, qint32(3), qint32(-1), QStringLiteral("EMPTY")) << sent(30, qint32(3), true)
             << sent(43, QStringLiteral("Stage left")) << sent(50, false) << sent(67, qint32(0));
    // Channel 2 carries a preset the program does not know: nothing for it.
    QCOMPARE(pushed, expected);
}

void TestClientSync::discoveredAdoptsSilently()
{
    REQUIRE_PRIVATE_NETNS();
    // Library presets on the amplifier: one as ".pst", one only as ".apst"
    // (beside a damaged ".pst", which does not count), and a name that tries
    // to leave the presets folder.
    writePresetFile(QStringLiteral("Foo.pst"), presetNamed(QStringLiteral("Foo"), {"Flat", "Loud"}));
    writePresetFile(QStringLiteral("Bar.apst"), presetNamed(QStringLiteral("Bar")));
    {
        QFile damaged(QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/presets/Bar.pst"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("\0\0\0\x02\0", 5);
    }
    {
        QFile evil(QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/evil.pst"));
        QVERIFY(evil.open(QIODevice::WriteOnly));
        QDataStream out(&evil);
        out.setVersion(Preset::kFileStreamVersion);
        out << presetNamed(QStringLiteral("Evil"));
    }

    PromptRecorder prompts;
    SimAmp::Config config;
    config.outputMode = 3;
    ClientRig rig;
    QVERIFY(rig.start(nextId++, QStringLiteral("KRV Torvanel 3"), QString(), config));
    SimState &s = rig.amp->state();
    for (int ch = 0; ch < 4; ++ch) {
        s.channels[ch].name = QStringLiteral("amp ch %1").arg(ch);
        s.channels[ch].gain = -12.5f - ch;
    }
    SimBand &shelf = s.channels[0].bands[2];
    shelf.type = Biquad::LowShelf;
    shelf.freq = 250.0f;
    shelf.q = 0.7f;
    shelf.gain = 4.0f;
    shelf.muted = true;
    s.channels[1].presetIndex = 4;
    s.channels[1].presetName = QStringLiteral("Foo");
    s.channels[1].presetOptions = QStringList {QStringLiteral("Loud")};
    s.channels[2].presetIndex = 6;
    s.channels[2].presetName = QStringLiteral("Bar");
    s.channels[3].presetIndex = 2;
    s.channels[3].presetName = QStringLiteral("../evil");

    client &c = *rig.cl;
    c.setSyncMode(1);
    c.setClientDiscovered();
    c.channelAddedToGroup(3); // its EQ follows the group: sent, not adopted
    QSignalSpy modeAdopted(&c, &client::outputModeChanged);
    QSignalSpy modeSwitched(&c, &client::syncModeChanged);
    QSignalSpy gains(&c, &client::gainChanged);

    QVERIFY(connectAndSync(rig));
    QVERIFY(rig.barrier());

    QCOMPARE(prompts.count(), 0);
    QCOMPARE(modeAdopted.size(), 1);
    QCOMPARE(c.getOutputModus(), 3);
    QCOMPARE(c.getSyncMode(), 0);
    QCOMPARE(modeSwitched.size(), 0);
    QCOMPARE(c.getVarnolithName(), QStringLiteral("sim amp"));
    QCOMPARE(gains.size(), 4);
    QCOMPARE(c.getGain(2), -14.5f);
    QCOMPARE(c.getUserEq(0, 2)->getType(), int(Biquad::LowShelf));
    QCOMPARE(c.getUserEq(0, 2)->getFreq(), 250.0f);
    QVERIFY(c.getUserEq(0, 2)->isMuted());
    QVERIFY(ClientProbe::synced(c));

    // ".pst": the record and the reported index; the choice map follows the
    // reported option texts.
    QCOMPARE(c.getChannelPresetName(1), QStringLiteral("Foo"));
    QCOMPARE(c.getChannelPresetIndex(1), 4);
    QCOMPARE(c.getChannelPresetOptionsString(1), QStringList {QStringLiteral("Loud")});
    QCOMPARE(c.getChannelName(1), QStringLiteral("amp ch 1"));
    // ".apst" only: unknown to the program, named after the channel before.
    QCOMPARE(c.getChannelPresetName(2), QStringLiteral("Bar"));
    QCOMPARE(c.getChannelPresetIndex(2), int(client::kDeadPreset));
    QCOMPARE(ClientProbe::remotePresetIndex(c, 2), int(client::kDeadPreset));
    QCOMPARE(c.getChannelName(2), QStringLiteral("amp ch 1"));
    // A name with a path in it is not looked up at all.
    QCOMPARE(c.getChannelPresetName(3), ClientProbe::emptyPreset(c).name);
    QCOMPARE(c.getChannelPresetIndex(3), 2);

    // Only the grouped channel's program EQ went to the amplifier.
    QList<SentFrame> expectedEq {sent(4, qint32(3), true)};
    for (int band = 0; band < 6; ++band) {
        const qint32 b = band;
        expectedEq << sent(6, qint32(3), b, false) << sent(8, qint32(3), b, qint32(2))
                   << sent(10, qint32(3), b, kDefaultFreq[band]) << sent(12, qint32(3), b, 1.0f)
                   << sent(14, qint32(3), b, 0.0f);
    }
    QCOMPARE(framesAfterConnect(*rig.amp), expectedEq);
    // The option of the ".pst" record was chosen by name ("Loud" = choice 1).
    rig.amp->clearReceived();
    c.setForceSync();
    c.syncRemoteToClient();
    QVERIFY(rig.barrier());
    QVERIFY(sentFrames(*rig.amp).contains(sent(38, qint32(1), qint32(0), qint32(1))));
}

void TestClientSync::mismatchAsksTheOperator_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("adopt");
    QTest::newRow("device to Varnolith") << int(prompt::customButton(0)) << true;
    QTest::newRow("Varnolith to device") << int(prompt::customButton(1)) << false;
}

void TestClientSync::mismatchAsksTheOperator()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, answer);
    QFETCH(bool, adopt);

    PromptRecorder prompts;
    prompts.queueAnswer(QMessageBox::StandardButton(answer));
    ClientRig rig;
    const int id = nextId++;
    QVERIFY(rig.start(id));
    rig.amp->state().channels[0].gain = -3.0f; // differs from the project's -60 dB
    client &c = *rig.cl;
    c.setSyncMode(1);
    c.setVarnolithName(QStringLiteral("FOH"));

    bool syncedWhenSwitched = true;
    QSignalSpy modeSwitched(&c, &client::syncModeChanged);
    connect(&c, &client::syncModeChanged, this, [&] { syncedWhenSwitched = ClientProbe::synced(c); });

    QVERIFY(connectAndSync(rig));
    QVERIFY(rig.barrier());

    QCOMPARE(prompts.count(), 1);
    const prompt::Request &r = prompts.requests().first();
    QCOMPARE(r.title, QStringLiteral("Varnolith"));
    QCOMPARE(r.icon, QMessageBox::Warning);
    QVERIFY(r.text.contains(QStringLiteral("(127.0.0.%1 - FOH)").arg(id)));
    QCOMPARE(r.customButtons,
             QStringList({QStringLiteral("device to Varnolith"), QStringLiteral("Varnolith to device")}));

    const QList<SentFrame> after = framesAfterConnect(*rig.amp);
    if (adopt) {
        QCOMPARE(c.getSyncMode(), 1);
        QCOMPARE(modeSwitched.size(), 0);
        QCOMPARE(c.getGain(0), -3.0f);
        QCOMPARE(c.getVarnolithName(), QStringLiteral("sim amp"));
        QCOMPARE(after, QList<SentFrame>());
    } else {
        QCOMPARE(c.getSyncMode(), 0);
        QCOMPARE(modeSwitched.size(), 1);
        QVERIFY(!syncedWhenSwitched); // announced before the push ran
        QCOMPARE(c.getGain(0), -60.0f);
        QCOMPARE(after.size(), 174 + 1); // the push, with the device name
        QCOMPARE(after.at(6), sent(18, qint32(0), -60.0f));
        QCOMPARE(rig.amp->state().channels[0].gain, -60.0f);
    }
}

void TestClientSync::modeOneWithoutDifferenceAdoptsWithoutAsking()
{
    REQUIRE_PRIVATE_NETNS();
    PromptRecorder prompts;
    ClientRig rig;
    QVERIFY(rig.start(nextId++));
    matchClientDefaults(rig.amp->state());
    client &c = *rig.cl;
    c.setSyncMode(1);
    QSignalSpy modeAdopted(&c, &client::outputModeChanged);

    QVERIFY(connectAndSync(rig));
    QVERIFY(rig.barrier());

    QCOMPARE(prompts.count(), 0);
    QCOMPARE(c.getSyncMode(), 1);
    QCOMPARE(modeAdopted.size(), 0);
    QCOMPARE(framesAfterConnect(*rig.amp), QList<SentFrame>());
    QCOMPARE(c.getVarnolithName(), QStringLiteral("sim amp"));
    QVERIFY(ClientProbe::synced(c));
}

QTEST_MAIN(TestClientSync)
#include "tst_client_sync.moc"
