// Output modes: channel roles and bridge flags of the ten modes, and the
// commands that move a simulated amplifier from its reported mode to the
// project's.

#include "support/netns.h"
#include "support/promptrecorder.h"
#include "support_clientwait.h"

#include <QtTest/QtTest>

// Checks output modes in two ways: on an unconnected client, the role and bridge flag each mode
// gives a channel; on a client synchronised with a simulated amplifier, the commands a mode switch
// sends. The switch tests feed a report of the old mode, set the wanted one, empty the amplifier's
// record of received frames and only then call switchOutputMode(), so that what is recorded
// afterwards comes from the switch.
class TestClientModes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rolesAndBridgeFlags();
    void switchSendsTransitionCommands_data();
    void switchSendsTransitionCommands();
    void switchInStandbySendsNothing();

private:
    // Each rig start takes a new number. The 17 table rows and the standby test use 20 to 37,
    // which stays below the 40 where the preset tests begin.
    int nextId = 20;
};

void TestClientModes::initTestCase()
{
    initSyncedClientTests();
}

void TestClientModes::rolesAndBridgeFlags()
{
    client c(nullptr);

    c.setOutputModus(6);
    QVERIFY(c.getBridgeMode(0));
    QVERIFY(c.getBridgeMode(2));
    QCOMPARE(c.getOuputModeAtCh(1), 0);
    c.setOutputModus(2);
    QVERIFY(!c.getBridgeMode(0));
    QVERIFY(!c.getBridgeMode(2));
    QCOMPARE(c.getOuputModeAtCh(0), 2);
    QCOMPARE(c.getOuputModeAtCh(5), 1); // channels above 3 take channel 3's role

    c.setOutputModus(9);
    QCOMPARE(c.getOuputModeAtCh(0), 4);
    QCOMPARE(c.getOuputModeAtCh(3), 0);
    QCOMPARE(c.getOuputModeAtCh(5), 0);

    // An unknown mode is stored; flags stay, every channel stands alone.
    c.setOutputModus(6);
    // Mode 6 was set just before so that both bridge flags are on; only then can the checks below
    // tell flags left alone from flags reset to off.
    c.setOutputModus(12);
    QCOMPARE(c.getOutputModus(), 12);
    QVERIFY(c.getBridgeMode(0));
    QVERIFY(c.getBridgeMode(2));
    QCOMPARE(c.getOuputModeAtCh(1), 1);
    c.setOutputModus(-3);
    QCOMPARE(c.getOuputModeAtCh(0), 1);

    // Channels outside the cache stand for nothing.
    c.setOutputModus(0);
    // Index 16 is the first past the end. Such channels get role 0, whereas a valid channel under
    // an unknown mode gets role 1.
    QCOMPARE(c.getOuputModeAtCh(16), 0);
    QCOMPARE(c.getOuputModeAtCh(-1), 0);
}

void TestClientModes::switchSendsTransitionCommands_data()
{
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<int>("newMode");
    QTest::addColumn<QList<SentFrame>>("expected");

    const SentFrame empty0 = sent(36, qint32(0), qint32(-1), QStringLiteral("EMPTY"));
    const SentFrame empty2 = sent(36, qint32(2), qint32(-1), QStringLiteral("EMPTY"));
    auto bridge = [](int ch, bool on) { return sent(29, qint32(ch), on); };

    // The order is part of the expectation: everything for channel 0 comes before channel 2, and
    // where a channel needs both commands, its preset is emptied before the bridge is switched.
    QTest::newRow("1 to 6") << 1 << 6 << QList<SentFrame>{empty0, bridge(0, true), empty2, bridge(2, true)};
    QTest::newRow("0 to 1") << 0 << 1 << QList<SentFrame>{};
    QTest::newRow("0 to 9") << 0 << 9 << QList<SentFrame>{};
    QTest::newRow("2 to 1") << 2 << 1 << QList<SentFrame>{};
    // The bridge commands are the same as from mode 1, but no preset is emptied: what is sent
    // depends on the old mode as well as the new one.
    QTest::newRow("0 to 6") << 0 << 6 << QList<SentFrame>{bridge(0, true), bridge(2, true)};
    QTest::newRow("1 to 0") << 1 << 0 << QList<SentFrame>{empty0, empty2};
    QTest::newRow("3 to 8") << 3 << 8 << QList<SentFrame>{bridge(0, true), empty2};
    QTest::newRow("4 to 7") << 4 << 7 << QList<SentFrame>{empty0};
    QTest::newRow("7 to 5") << 7 << 5 << QList<SentFrame>{bridge(0, true), bridge(2, false)};
    QTest::newRow("8 to 4") << 8 << 4 << QList<SentFrame>{bridge(0, false), bridge(2, true)};
    QTest::newRow("5 to 4") << 5 << 4 << QList<SentFrame>{bridge(0, false), empty2, bridge(2, true)};
    QTest::newRow("6 to 9") << 6 << 9 << QList<SentFrame>{bridge(0, false), bridge(2, false)};
    QTest::newRow("7 to 4") << 7 << 4 << QList<SentFrame>{};
    QTest::newRow("9 to 6") << 9 << 6 << QList<SentFrame>{empty0, bridge(0, true), bridge(2, true)};
    QTest::newRow("9 to 4") << 9 << 4 << QList<SentFrame>{empty0, bridge(2, true)};
    // 10 lies outside the ten modes 0 to 9. Nothing is sent for it, yet the client still has to
    // lose its synchronised state because the modes differ.
    QTest::newRow("reported 10 to 1") << 10 << 1 << QList<SentFrame>{};
    QTest::newRow("3 to 3") << 3 << 3 << QList<SentFrame>{};
}

void TestClientModes::switchSendsTransitionCommands()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, oldMode);
    QFETCH(int, newMode);
    QFETCH(QList<SentFrame>, expected);

    PromptRecorder prompts;
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    QVERIFY(ClientProbe::synced(*rig.cl));

    // The amplifier reports the old mode; the project wants the new one.
    ClientProbe::feed(*rig.cl, wireFrame(19, qint32(oldMode)));
    rig.cl->setOutputModus(newMode);
    QVERIFY(rig.barrier());
    // The barrier before this lets frames from the set-up arrive first; otherwise a late one could
    // be counted as part of the switch.
    rig.amp->clearReceived();

    rig.cl->switchOutputMode();
    QVERIFY(rig.barrier());
    // Only bridge and preset commands belong to a mode change.
    QList<SentFrame> modeFrames;
    for (const SentFrame &f : sentFrames(*rig.amp)) {
        if (f.first == 29 || f.first == 36)
            modeFrames << f;
    }
    QCOMPARE(modeFrames, expected);
    // Any change of mode leaves the client to be synchronised again.
    QCOMPARE(ClientProbe::synced(*rig.cl), oldMode == newMode);
    QCOMPARE(prompts.count(), 0);
}

void TestClientModes::switchInStandbySendsNothing()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));

    ClientProbe::feed(*rig.cl, wireFrame(19, qint32(6)));
    ClientProbe::remoteStandby(*rig.cl) = true;
    rig.cl->setOutputModus(0);
    QVERIFY(rig.barrier());
    rig.amp->clearReceived();
    rig.cl->switchOutputMode();
    QVERIFY(rig.barrier());

    // The whole list is compared here, without picking out codes 29 and 36, so in standby a frame
    // of any other kind would fail too.
    QCOMPARE(sentFrames(*rig.amp), QList<SentFrame>{});
    // The bridge flags follow the project's mode 0 although the amplifier was told nothing; the
    // lost synchronised state below marks that the two may differ.
    QVERIFY(!rig.cl->getBridgeMode(0));
    QVERIFY(!rig.cl->getBridgeMode(2));
    QVERIFY(!ClientProbe::synced(*rig.cl));
}

QTEST_MAIN(TestClientModes)
#include "tst_client_modes.moc"
