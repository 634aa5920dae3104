// The client's commands: bytes and send path of every command against a
// simulated amplifier, store-and-announce before sending, the settings timer,
// channel names by role, logo-blink counting, solo and oversized frames.

#include "support/netns.h"
#include "support_clientrig.h"

#include <QtCore/QStandardPaths>

#include <functional>

using namespace simproto;

using Action = std::function<void(client &)>;
// Test data columns hold their values by meta type, so std::function has to be declared as one
// before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Action)

namespace {
enum Path { W, D0, D1, D2 };

// Client states in which each path writes.
enum class State { NotOnline, Standby, Ready };

// Gives the expectation for the command table. D0 and D2 write in each of the three states, D1
// needs the client online, and W needs it online and out of standby. A D1 command is therefore
// expected to give 0, 1 and 1 frames over NotOnline, Standby and Ready, a W command 0, 0 and 1.
bool pathWrites(int path, State state)
{
    switch (state) {
    case State::NotOnline:
        return path == D0 || path == D2;
    case State::Standby:
        return path != W;
    case State::Ready:
        return true;
    }
    // None of the three enumerators gets here; the line gives the function a result for a value
    // outside them.
    return false;
}

// Calls a slot without arguments by its name. The direct connection runs it before this returns,
// so its frame is already on its way when the caller goes on, and a misspelt name fails the test
// instead of doing nothing.
void invoke(client &c, const char *slot)
{
    QVERIFY(QMetaObject::invokeMethod(&c, slot, Qt::DirectConnection));
}
} // namespace

// Runs the client's commands and compares what reaches a SimAmp with the expected codes and
// argument bytes. A connected test settles the link, calls fence() and clearReceived(), runs the
// command and calls barrier() before it looks at the received frames, so that traffic from
// connecting is not counted. Tests of stored values, signals and the save timer use a bare client
// with no connection. The command table starts tableRig in its first row, and the solo and
// oversized-frame tests reuse it, so they have to run after the table; cleanupTestCase() takes it
// down.
class TestClientCommands : public QObject
{
    Q_OBJECT

    ClientRig tableRig; ///< one connected client for the command table

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Called first, so that the long intervals assigned below have the last word.
        useShortClientIntervals();
        // Nothing may write on its own while a row looks at the wire.
        client::pingIntervalMs = 600000;
        // The intervals are static members, so they hold for the clients of the later tests as
        // well. 600000 ms is ten minutes, far longer than a table row takes.
        client::watchdogIntervalMs = 600000;
        client::standbyLeaveDelayMs = 600000;
        client::firmwareRetryDelayMs = 600000;
    }

    void commandBytesAndPath_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<int>("path");

        // A value streamed into a row must have exactly the type of its column. The parameter
        // turns each lambda into an Action, and int(path) turns the enumerator into the int that
        // the column was declared with.
        auto row = [](const char *name, Action a, int code, const QByteArray &args, Path path) {
            QTest::newRow(name) << a << code << args << int(path);
        };
        row("3 remote controller", [](client &c) { invoke(c, "sendRemoteController"); }, 3, {}, D1);
        // Expected arguments are built from values of the exact wire type, hence qint32(1) for the
        // channel. Another integer width would change the number of bytes and fail the comparison.
        row("4 eq enable", [](client &c) { c.setEqEnable(1, false); }, 4, wireArgs(qint32(1), false), W);
        row("6 band mute", [](client &c) { c.setEqBandMuteStatus(1, 2, true); }, 6, wireArgs(qint32(1), qint32(2), true), W);
        // Requests that take the parameter path are held back in standby just like the set
        // commands.
        row("7 band mute request", [](client &c) { c.getEqBandMuteStatus(1, 2); }, 7, wireArgs(qint32(1), qint32(2)), W);
        row("8 band type", [](client &c) { c.setEqBandType(0, 3, 4); }, 8, wireArgs(qint32(0), qint32(3), qint32(4)), W);
        row("10 band freq", [](client &c) { c.setEqBandFreq(2, 1, 1234.5f); }, 10, wireArgs(qint32(2), qint32(1), 1234.5f), W);
        row("12 band q", [](client &c) { c.setEqBandQ(2, 5, 0.7f); }, 12, wireArgs(qint32(2), qint32(5), 0.7f), W);
        row("14 band gain", [](client &c) { c.setEqBandGain(3, 0, -4.5f); }, 14, wireArgs(qint32(3), qint32(0), -4.5f), W);
        // One frame is expected, for channel 0 alone. In other output modes the same call can send
        // several, which channelNameReachesTheLedChannels() covers.
        row("16 channel name", [](client &c) { c.setChannelName(0, QStringLiteral("Left")); }, 16, wireArgs(qint32(0), QStringLiteral("Left")), W);
        row("17 channel name request", [](client &c) { c.nwGetChannelName(2); }, 17, wireArgs(qint32(2)), W);
        row("18 gain", [](client &c) { c.setGainValue(3, -10.5f); }, 18, wireArgs(qint32(3), -10.5f), W);
        // The result of invokeMethod is not checked here. A call that finds no matching slot sends
        // nothing, and the row then fails in the Ready state, where one frame is due.
        row("19 gain request", [](client &c) { QMetaObject::invokeMethod(&c, "getGainValue", Q_ARG(int, 1)); }, 19, wireArgs(qint32(1)), W);
        row("20 delay power", [](client &c) { c.setDelayPower(1, true); }, 20, wireArgs(qint32(1), true), W);
        row("21 delay power request", [](client &c) { c.getDelayPower(1); }, 21, wireArgs(qint32(1)), W);
        // The delay travels as a double, while gain, frequency and Q are floats. A float literal
        // in the expected arguments would come out four bytes short.
        row("22 delay", [](client &c) { c.setDelay(1, 480.25); }, 22, wireArgs(qint32(1), 480.25), W);
        // getDelay() puts a request on the wire; the cached value is read with getDelayValue().
        // The delay power pair getDelayPower() and getDelayPowerState() is split the same way.
        row("23 delay request", [](client &c) { c.getDelay(0); }, 23, wireArgs(qint32(0)), W);
        row("24 routing", [](client &c) { c.setActiveInputs(1, 2, true); }, 24, wireArgs(qint32(1), qint32(2), true), W);
        row("26 input source", [](client &c) { c.setInputSource(2, 1); }, 26, wireArgs(qint32(2), qint32(1)), W);
        row("30 mute", [](client &c) { c.setMuteState(1, false); }, 30, wireArgs(qint32(1), false), W);
        row("31 panic mute", [](client &c) { c.setPanicMute(); }, 31, {}, W);
        row("32 mute request", [](client &c) { QMetaObject::invokeMethod(&c, "getMuteStatus", Q_ARG(int, 3)); }, 32, wireArgs(qint32(3)), W);
        // This takes D1 because the standby switch still has to get through in standby, where W
        // sends nothing.
        row("33 standby", [](client &c) { c.switchStandbyState(false); }, 33, wireArgs(false), D1);
        row("34 standby request", [](client &c) { invoke(c, "getStdbyPowerStatus"); }, 34, {}, D0);
        row("41 status updates on", [](client &c) { c.setStatusUpdatesOn(); }, 41, {}, D1);
        row("42 status updates off", [](client &c) { c.setStatusUpdatesOff(); }, 42, {}, D1);
        row("43 device name", [](client &c) { c.setVarnolithName(QStringLiteral("FOH")); }, 43, wireArgs(QStringLiteral("FOH")), W);
        row("50 pre-amp", [](client &c) { c.setPreAmpInLowNoise(true); }, 50, wireArgs(true), W);
        row("51 firmware request", [](client &c) { invoke(c, "getFirmwareVersions"); }, 51, {}, D0);
        row("52 amp error reset", [](client &c) { c.resetAmpErrorState(); }, 52, {}, D0);
        row("53 solo", [](client &c) { c.channelSolo(1, true); }, 53, wireArgs(qint32(1), true), W);
        row("54 download", [](client &c) { c.downLoadFile(QStringLiteral("/logs/error.log")); }, 54, wireArgs(QStringLiteral("/logs/error.log")), D0);
        row("57 amp status request", [](client &c) { c.getAmpStatus(); }, 57, {}, D0);
        row("58 gain up", [](client &c) { c.chGainUp(2); }, 58, wireArgs(qint32(2)), W);
        row("59 gain down", [](client &c) { c.chGainDown(2); }, 59, wireArgs(qint32(2)), W);
        row("60 polarity", [](client &c) { c.setPolarityReversedState(2, true); }, 60, wireArgs(qint32(2), true), W);
        row("61 polarity request", [](client &c) { QMetaObject::invokeMethod(&c, "getPolarityReversedStatus", Q_ARG(int, 3)); }, 61, wireArgs(qint32(3)), W);
        row("61 eq enable request", [](client &c) { QMetaObject::invokeMethod(&c, "getEqEnableStatus", Q_ARG(int, 3)); }, 61, wireArgs(qint32(3)), W);
        row("63 upload name", [](client &c) { QMetaObject::invokeMethod(&c, "initFileUpload", Q_ARG(QString, QStringLiteral("pack.tgz"))); }, 63, wireArgs(QStringLiteral("pack.tgz")), D0);
        row("67 power-up mode", [](client &c) { c.setDeviceStartupMode(2); }, 67, wireArgs(qint32(2)), W);
        // The arguments stay empty because the time is not known in advance. commandBytesAndPath()
        // decodes this row's frame instead of comparing bytes.
        row("68 date and time", [](client &c) { invoke(c, "sendDateTime"); }, 68, QByteArray(), D1);
    }

    void commandBytesAndPath()
    {
        REQUIRE_PRIVATE_NETNS();
        QFETCH(Action, action);
        QFETCH(int, code);
        QFETCH(QByteArray, args);
        QFETCH(int, path);

        // The first row makes the connection and the later ones reuse it, which spares each row a
        // full connect and sync.
        if (!tableRig.cl) {
            QVERIFY(tableRig.start(41));
            // Take the amplifier's values without pushing anything back.
            tableRig.cl->setSyncMode(1);
            tableRig.cl->setClientDiscovered();
            // The spy is set up before connecting, so a sync that ends early is still counted.
            // Waiting for it keeps the frames of the sync out of the rows.
            QSignalSpy done(tableRig.cl.get(), &client::syncFromAmpDone);
            QVERIFY(tableRig.connectAndSettle());
            QTRY_COMPARE(done.count(), 1);
            QVERIFY(tableRig.fence());
        }
        client &c = *tableRig.cl;
        // Solo is sent from front firmware 1.29 on, so without a version above that the solo row
        // would see no frame in the Ready state.
        ClientProbe::frontFirmware(c) = QStringLiteral("v 1.40");

        for (State state : {State::NotOnline, State::Standby, State::Ready}) {
            // The states are forced through the client's flags while the socket stays connected. A
            // frame missing in NotOnline was thus held back by the client and not lost for want of
            // a connection.
            ClientProbe::online(c) = state != State::NotOnline;
            ClientProbe::remoteStandby(c) = state == State::Standby;
            tableRig.amp->clearReceived();
            action(c);
            QVERIFY(tableRig.barrier());
            const auto frames = tableRig.amp->receivedWithCode(code);
            // Exactly one frame with this code is due, or none. A doubled send fails just as a
            // missing one does.
            const bool expected = pathWrites(path, state);
            QVERIFY2(frames.size() == (expected ? 1 : 0),
                     qPrintable(QStringLiteral("state %1: %2 frames").arg(int(state)).arg(frames.size())));
            if (!expected)
                continue;
            if (code == 68) {
                // Julian day, milliseconds and time spec of the local time.
                QCOMPARE(frames.first().args.size(), 9);
                QDataStream in(frames.first().args);
                // The reader needs the stream version that matches the sender's encoding. In the
                // Qt 4.0 format a QDateTime takes four bytes for the day, four for the
                // milliseconds and one for the time spec, the nine bytes checked above.
                in.setVersion(QDataStream::Qt_4_0);
                QDateTime sent;
                in >> sent;
                // The clock moves on between sending and checking, so a difference below ten
                // seconds passes.
                QVERIFY(qAbs(sent.secsTo(QDateTime::currentDateTime())) < 10);
            } else {
                QCOMPARE(frames.first().args, args);
            }
        }
        // Leaves the shared client in the Ready state for the tests that use it after the table.
        ClientProbe::online(c) = true;
        ClientProbe::remoteStandby(c) = false;
    }

    void cleanupTestCase()
    {
        // The client goes first, while the amplifier it is connected to still exists.
        tableRig.cl.reset();
        tableRig.amp.reset();
    }

    // Pins the layout to literal bytes. The table builds its expectations with wireArgs(), so only
    // a fixed byte string shows a change in the encoding itself. The two-byte size field does not
    // count itself: 4 bytes of code, 4 of channel and 4 of gain make 12, in a frame of 14 bytes.
    void gainFrameBytes()
    {
        REQUIRE_PRIVATE_NETNS();
        ClientRig rig;
        QVERIFY(rig.start(42));
        QVERIFY(rig.connectAndSettle());
        QVERIFY(rig.fence());
        rig.amp->clearReceived();
        // The whole frame as it leaves: size 12, code 18, channel 0, gain 0.0.
        QCOMPARE(wireFrame(18, qint32(0), 0.0f), QByteArray::fromHex("000c000000120000000000000000"));
        rig.cl->setGainValue(0, 0.0f);
        QVERIFY(rig.barrier());
        QCOMPARE(rig.amp->receivedWithCode(18).size(), 1);
        QCOMPARE(rig.amp->receivedWithCode(18).first().args, QByteArray::fromHex("0000000000000000"));
    }

    void parameterPathWaitsForTheFirstStandbyReport()
    {
        REQUIRE_PRIVATE_NETNS();
        ClientRig rig;
        QVERIFY(rig.start(43));
        // With answers off the client gets online without having heard whether the amplifier is in
        // standby, which is the state this test needs.
        rig.amp->setAnswerCommands(false); // no identity, no dump
        QSignalSpy ampSeen(rig.amp.get(), &SimAmp::clientConnected);
        rig.connectClient();
        QVERIFY(ampSeen.wait(2000));
        // The spy above reports the amplifier's side of the connection. The client may learn of it
        // later, so its own state is polled.
        QTRY_VERIFY(rig.cl->isOnline());
        QVERIFY(rig.barrier());

        rig.cl->setGainValue(0, -3.0f);
        rig.cl->setStatusUpdatesOff(); // D1 is not held back
        QVERIFY(rig.barrier());
        QCOMPARE(rig.amp->countReceived(Cmd::Gain), 0);
        QCOMPARE(rig.amp->countReceived(Cmd::StatusUpdatesOff), 1);
        QCOMPARE(rig.cl->getGain(0), -3.0f);

        QSignalSpy standby(rig.cl.get(), &client::standbyChanged);
        // This report is sent on the test's demand, although answers to commands are switched off.
        rig.amp->report(Msg::Standby);
        QVERIFY(standby.wait(2000));
        rig.cl->setGainValue(0, -4.0f);
        QVERIFY(rig.barrier());
        // One frame and not two: the gain of -3.0 that was held back is stored in the client but
        // not sent later in addition to the new one.
        QCOMPARE(rig.amp->countReceived(Cmd::Gain), 1);
    }

    void setStoresAndAnnouncesBeforeSending_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArray>("signal"); // empty: the operation has none
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<bool>("restartsTimer");
        QTest::addColumn<Action>("check");

        // The signal is kept as the text that SIGNAL() yields, so one column can name signals with
        // different arguments. Its expected arguments follow in the signal's own order, the value
        // before the channel for gain, mute, polarity and delay.
        auto row = [](const char *name, Action a, const char *sig, QVariantList args, bool timer, Action check) {
            QTest::newRow(name) << a << QByteArray(sig) << args << timer << check;
        };
        row("gain", [](client &c) { c.setGainValue(2, -10.5f); }, SIGNAL(localGainChanged(float,int)), {-10.5f, 2}, true,
            [](client &c) { QCOMPARE(c.getGain(2), -10.5f); });
        row("mute", [](client &c) { c.setMuteState(1, false); }, SIGNAL(localMuteChanged(bool,int)), {false, 1}, true,
            [](client &c) { QVERIFY(!c.getMuteState(1)); });
        row("polarity", [](client &c) { c.setPolarityReversedState(3, true); }, SIGNAL(localPolarityChanged(bool,int)), {true, 3}, true,
            [](client &c) { QVERIFY(c.getPolarityReversedState(3)); });
        row("delay", [](client &c) { c.setDelay(0, 96.0); }, SIGNAL(localDelayChanged(double,int)), {96.0, 0}, true,
            [](client &c) { QCOMPARE(c.getDelayValue(0), 96.0); });
        // Announcing and restarting the timer are independent. This row restarts the timer without
        // a signal, while the pre-amp and power-up mode rows have a signal and leave the timer
        // alone.
        row("delay power", [](client &c) { c.setDelayPower(0, true); }, "", {}, true,
            [](client &c) { QVERIFY(c.getDelayPowerState(0)); });
        // The switch changes all bands of the channel but is announced once, as channel 1, band 0.
        // One signal per band would fail the count in the test.
        row("eq enable", [](client &c) { c.setEqEnable(1, false); }, SIGNAL(localUserEqChanged(int,int)), {1, 0}, true,
            [](client &c) {
                for (int band = 0; band < client::kBands; ++band)
                    QVERIFY(!c.getUserEq(1, band)->isEnabled() && !c.getUserEq(1, band)->isActive());
            });
        row("band mute", [](client &c) { c.setEqBandMuteStatus(1, 4, true); }, SIGNAL(localUserEqChanged(int,int)), {1, 4}, true,
            [](client &c) { QVERIFY(c.getUserEq(1, 4)->isMuted()); });
        row("band freq", [](client &c) { c.setEqBandFreq(1, 4, 5000); }, SIGNAL(localUserEqChanged(int,int)), {1, 4}, true,
            [](client &c) { QCOMPARE(c.getUserEq(1, 4)->getFreq(), 5000.0f); });
        row("band q", [](client &c) { c.setEqBandQ(1, 4, 4); }, SIGNAL(localUserEqChanged(int,int)), {1, 4}, true,
            [](client &c) { QCOMPARE(c.getUserEq(1, 4)->getQ(), 4.0f); });
        row("band gain", [](client &c) { c.setEqBandGain(1, 4, -6); }, SIGNAL(localUserEqChanged(int,int)), {1, 4}, true,
            [](client &c) { QCOMPARE(c.getUserEq(1, 4)->getGain(), -6.0f); });
        row("band type", [](client &c) { c.setEqBandType(1, 4, 0); }, SIGNAL(localUserEqChanged(int,int)), {1, 4}, true,
            [](client &c) { QCOMPARE(c.getUserEq(1, 4)->getType(), 0); });
        row("pre-amp", [](client &c) { c.setPreAmpInLowNoise(true); }, SIGNAL(localPreAmpInLowNoise(bool)), {true}, false,
            [](client &c) { QVERIFY(c.getPreAmpInLowNoise()); });
        row("power-up mode", [](client &c) { c.setDeviceStartupMode(1); }, SIGNAL(localStartupModeChanged(int)), {1}, false,
            [](client &c) { QCOMPARE(c.getDeviceStartupMode(), 1); });
        row("device name", [](client &c) { c.setVarnolithName(QStringLiteral("Delay")); }, "", {}, false,
            [](client &c) { QCOMPARE(c.getVarnolithName(), QStringLiteral("Delay")); });
        row("channel name", [](client &c) { c.setChannelName(2, QStringLiteral("Sub")); }, "", {}, false,
            [](client &c) { QCOMPARE(c.getChannelName(2), QStringLiteral("Sub")); });
        row("routing", [](client &c) { c.setActiveInputs(2, 3, true); }, "", {}, false,
            [](client &c) { QVERIFY(c.getActiveInputs(2, 3)); });
        row("input source", [](client &c) { c.setInputSource(2, 1); }, "", {}, false,
            [](client &c) { QCOMPARE(c.getInputSource(2), 1); });
        row("solo", [](client &c) { c.channelSolo(2, true); }, "", {}, false,
            [](client &c) { QVERIFY(ClientProbe::solo(c, 2)); });
        // The check is empty because this row looks at the timer alone: switching standby must not
        // start it.
        row("standby", [](client &c) { c.switchStandbyState(true); }, "", {}, false, [](client &) {});
        row("logo", [](client &c) { c.setLogoBlinking(true); }, "", {}, false,
            [](client &c) { QVERIFY(ClientProbe::blinkState(c)); });
    }

    void setStoresAndAnnouncesBeforeSending()
    {
        // No connection: nothing can be sent, yet the value stays and is
        // announced, and the parameter path clears the synchronised mark.
        QFETCH(Action, action);
        QFETCH(QByteArray, signal);
        QFETCH(QVariantList, arguments);
        QFETCH(bool, restartsTimer);
        QFETCH(Action, check);

        client c;
        ClientProbe::synced(c) = true;
        // The spy exists only for rows that name a signal, since an empty signature has nothing to
        // connect to. It is created before the action runs, because the signal is expected during
        // the call.
        std::unique_ptr<QSignalSpy> spy;
        if (!signal.isEmpty())
            spy.reset(new QSignalSpy(&c, signal.constData()));
        action(c);
        check(c);
        if (spy) {
            QCOMPARE(spy->count(), 1);
            QCOMPARE(spy->first(), arguments);
        }
        // The client is new, so an active timer can only come from the action itself.
        QCOMPARE(ClientProbe::saveTimer(c)->isActive(), restartsTimer);
    }

    // The gain is stored but cannot reach an amplifier, so the two may differ and the mark has to
    // go. The mark is set again before the second half, which otherwise would prove nothing.
    void unsentParameterClearsSynced()
    {
        client c;
        ClientProbe::synced(c) = true;
        c.setGainValue(2, -10.5f);
        QVERIFY(!ClientProbe::synced(c));
        ClientProbe::synced(c) = true;
        c.setStatusUpdatesOn(); // other paths leave it
        c.getAmpStatus();
        QVERIFY(ClientProbe::synced(c));
    }

    // Each sync operation changes the cache like its set counterpart but emits no signal. The one
    // EQ signal counted at the end comes from setEqEnable(), which prepares the bands for the sync
    // call after it.
    void syncOperationsOnlyStore()
    {
        client c;
        QSignalSpy gain(&c, &client::localGainChanged);
        QSignalSpy eq(&c, &client::localUserEqChanged);
        c.syncGainValue(1, -7);
        c.syncMuteState(1, false);
        c.syncPolarityReversedState(1, true);
        c.syncDelayValue(1, 12);
        c.setEqEnable(0, false); // all six bands off
        c.syncEqEnable(0, true); // band 0 only
        QCOMPARE(c.getGain(1), -7.0f);
        QVERIFY(!c.getMuteState(1));
        QVERIFY(c.getPolarityReversedState(1));
        QCOMPARE(c.getDelayValue(1), 12.0);
        // getEqEnable() reports true although band 1 is still off, so its answer does not stand
        // for all six bands.
        QVERIFY(c.getEqEnable(0));
        QVERIFY(!c.getUserEq(0, 1)->isEnabled());
        QCOMPARE(gain.count(), 0);
        QCOMPARE(eq.count(), 1); // from the set operation only
    }

    // Going to type 5 keeps the band's values, so 777 survives. Going from 5 to type 2 drops them
    // for the defaults of that band: 777 becomes 1250, the starting frequency of band 3, and the
    // gain of 5 becomes 0.
    void bandTypeLeavingOffTakesTheDefaults()
    {
        client c;
        c.setEqBandFreq(0, 3, 777);
        c.setEqBandGain(0, 3, 5);
        c.setEqBandType(0, 3, 5);
        QCOMPARE(c.getUserEq(0, 3)->getFreq(), 777.0f);
        c.setEqBandType(0, 3, 2);
        const Biquad *b = c.getUserEq(0, 3);
        QCOMPARE(b->getType(), 2);
        QCOMPARE(b->getFreq(), 1250.0f);
        QCOMPARE(b->getQ(), 1.0f);
        QCOMPARE(b->getGain(), 0.0f);
        QVERIFY(b->isActive());
    }

    // Each row gives the output mode, the channel that is named and the channels that must take
    // the name. In mode 3 channel 2 passes its name on to channel 3, and in mode 9 channel 0 names
    // all four.
    void channelNameReachesTheLedChannels_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QList<int>>("named");
        QTest::newRow("single channels") << 0 << 2 << QList<int> {2};
        QTest::newRow("single + 2 way, lead") << 3 << 2 << QList<int> {2, 3};
        // An empty list means that the call has no effect: no frame goes out and the cached names
        // stay as they were.
        QTest::newRow("2 way + 2 way, led channel") << 1 << 1 << QList<int> {};
        QTest::newRow("4 way") << 9 << 0 << QList<int> {0, 1, 2, 3};
    }

    void channelNameReachesTheLedChannels()
    {
        REQUIRE_PRIVATE_NETNS();
        QFETCH(int, mode);
        QFETCH(int, channel);
        QFETCH(QList<int>, named);
        ClientRig rig;
        QVERIFY(rig.start(44 + mode));
        rig.cl->setSyncMode(1);
        rig.cl->setClientDiscovered();
        QSignalSpy done(rig.cl.get(), &client::syncFromAmpDone);
        QVERIFY(rig.connectAndSettle());
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(rig.fence());
        // Set once the sync is over, so that values taken from the amplifier do not replace it.
        rig.cl->setOutputModus(mode);
        rig.amp->clearReceived();

        rig.cl->setChannelName(channel, QStringLiteral("Main"));
        QVERIFY(rig.barrier());
        const auto frames = rig.amp->receivedWithCode(Cmd::ChannelName);
        QCOMPARE(frames.size(), named.size());
        // The frames have to arrive in the order of the list, and the cache has to hold the name
        // for each of these channels.
        for (int i = 0; i < named.size(); ++i) {
            QCOMPARE(frames.at(i).args, wireArgs(qint32(named.at(i)), QStringLiteral("Main")));
            QCOMPARE(rig.cl->getChannelName(named.at(i)), QStringLiteral("Main"));
        }
        for (int ch = 0; ch < 4; ++ch) {
            if (!named.contains(ch))
                QVERIFY(rig.cl->getChannelName(ch) != QStringLiteral("Main"));
        }
    }

    // Requests are counted, and a frame goes out when the count leaves or reaches zero. The
    // request before connecting makes it 1, unsent. The calls after it then give 0 with off sent,
    // 1 with on sent, 2 and 1 with nothing sent, and 0 with off sent. A release at zero leaves it
    // at zero.
    void logoBlinkCountsRequests()
    {
        REQUIRE_PRIVATE_NETNS();
        ClientRig rig;
        QVERIFY(rig.start(60));
        // A request while not connected changes the state, sends nothing.
        rig.cl->setLogoBlinking(true);
        QVERIFY(ClientProbe::blinkState(*rig.cl));
        QVERIFY(rig.connectAndSettle());
        QVERIFY(rig.fence());
        QCOMPARE(rig.amp->countReceived(Cmd::LogoBlink), 0);

        // Reads the whole record on each call. It is not cleared between the two checks, so the
        // second list repeats the first and adds one entry.
        auto sent = [&] {
            QList<bool> out;
            for (const auto &r : rig.amp->receivedWithCode(Cmd::LogoBlink))
                out << (r.args == wireArgs(true));
            return out;
        };
        rig.cl->setLogoBlinking(false); // the release: off
        rig.cl->setLogoBlinking(true);  // on again
        rig.cl->setLogoBlinking(true);  // second request: no change
        rig.cl->setLogoBlinking(false); // one release of two: still on
        QVERIFY(rig.barrier());
        QCOMPARE(sent(), (QList<bool> {false, true}));
        QCOMPARE(ClientProbe::blinkCount(*rig.cl), 1);

        rig.cl->setLogoBlinking(false); // last release
        rig.cl->setLogoBlinking(false); // release without request
        QVERIFY(rig.barrier());
        QCOMPARE(sent(), (QList<bool> {false, true, false}));
        QCOMPARE(ClientProbe::blinkCount(*rig.cl), 0);
        QVERIFY(rig.amp->state().logoBlinking == false);
    }

    void soloNeedsFront129_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<bool>("sent");
        QTest::newRow("v 1.28") << "v 1.28" << false;
        QTest::newRow("v 1.29") << "v 1.29" << true;
        // The second word is read as a decimal number, so 1.3 counts as 1.30 and lies above 1.29.
        // Compared part by part, 3 would be below 29 and nothing would be sent.
        QTest::newRow("v 1.3") << "v 1.3" << true;
        QTest::newRow("v 2.00") << "v 2.00" << true;
        QTest::newRow("unknown") << "v 0.0" << false;
        QTest::newRow("empty") << "" << false;
        // Without a blank there is no second word to read, so the version counts as too old even
        // though it names 1.40.
        QTest::newRow("no second word") << "v1.40" << false;
        QTest::newRow("not a number") << "v beta" << false;
    }

    void soloNeedsFront129()
    {
        REQUIRE_PRIVATE_NETNS();
        QFETCH(QString, front);
        QFETCH(bool, sent);
        // Run on its own, this test finds no connected client, because the command table is what
        // starts it.
        if (!tableRig.cl)
            QSKIP("needs the connected client of the command table");
        ClientProbe::frontFirmware(*tableRig.cl) = front;
        tableRig.amp->clearReceived();
        tableRig.cl->channelSolo(1, true);
        QVERIFY(tableRig.barrier());
        // The solo state is stored for each version, also where the firmware is too old for the
        // command to be sent.
        QVERIFY(ClientProbe::solo(*tableRig.cl, 1));
        QCOMPARE(tableRig.amp->countReceived(Cmd::Solo), sent ? 1 : 0);
        // Takes the solo back so that the next row starts without it. The barrier at the end keeps
        // this frame from being counted there.
        tableRig.cl->channelSolo(1, false);
        QVERIFY(!ClientProbe::solo(*tableRig.cl, 1));
        QVERIFY(tableRig.barrier());
    }

    void oversizedFramesAreRefusedOnEveryPath()
    {
        REQUIRE_PRIVATE_NETNS();
        if (!tableRig.cl)
            QSKIP("needs the connected client of the command table");
        client &c = *tableRig.cl;
        tableRig.amp->clearReceived();

        // A size field cannot state 70000 bytes; a frame claiming less is a lie.
        QByteArray tooLong(2 + 70000, 'x');
        // The two size bytes state 0x1116, which is 4374, while 70000 bytes follow them.
        tooLong[0] = char(0x11);
        tooLong[1] = char(0x16);
        QCOMPARE(ClientProbe::writeData(c, tooLong), -1);
        QCOMPARE(ClientProbe::writeD0(c, tooLong), -1);
        QCOMPARE(ClientProbe::writeD1(c, tooLong), -1);
        QCOMPARE(ClientProbe::writeD2(c, tooLong), -1);
        // The size of 3 agrees with the three bytes after it, but the code alone takes four, so
        // the frame is too short to be one.
        QCOMPARE(ClientProbe::writeD0(c, QByteArray::fromHex("0003000000")), -1);
        QCOMPARE(ClientProbe::writeD0(c, QByteArray()), -1);

        // Commands whose arguments do not fit are not sent at all.
        const QString huge(40000, QLatin1Char('n'));
        c.setVarnolithName(huge);
        c.downLoadFile(huge);
        c.setChannelName(0, huge);
        QCOMPARE(c.getVarnolithName(), huge); // still stored

        // The largest frame that fits goes out.
        wire::FrameBuilder largest(54);
        // 32760 characters take 65520 bytes. With 4 bytes for the string's length and 4 for the
        // code that makes 65528, still within 65535.
        largest << QString(32760, QLatin1Char('p'));
        QVERIFY(largest.fits());
        QVERIFY(ClientProbe::writeD0(c, largest.frame()) > 0);

        QVERIFY(tableRig.barrier());
        QCOMPARE(tableRig.amp->countReceived(Cmd::DeviceName), 0);
        QCOMPARE(tableRig.amp->countReceived(Cmd::ChannelName), 0);
        // The one download frame is the one built by hand above; the call to downLoadFile() with
        // the long name added none.
        QCOMPARE(tableRig.amp->countReceived(Cmd::Download), 1);
        QVERIFY(c.isOnline());
    }

    // Inside a send batch the values are stored and written at once, but the
    // announcements wait until the outermost batch ends; by then every
    // amplifier written to has its frames. A client gone meanwhile is skipped.
    void sendBatchWritesBeforeAnnouncing()
    {
        REQUIRE_PRIVATE_NETNS();
        ClientRig a;
        ClientRig b;
        QVERIFY(a.start(44));
        QVERIFY(b.start(45));
        QVERIFY(a.connectAndSettle());
        QVERIFY(b.connectAndSettle());
        QVERIFY(a.fence());
        QVERIFY(b.fence());
        a.amp->clearReceived();
        b.amp->clearReceived();
        // This client is never connected. It takes part so that it can be destroyed while its
        // announcement is still waiting.
        auto gone = std::make_unique<client>(nullptr);

        QStringList heard;
        bool framesOutFirst = false;
        // The sockets are looked at on the first announcement only. Nothing left to write on
        // either one means that the frames for both amplifiers went out before any listener ran.
        const auto hear = [&](const QString &what) {
            if (heard.isEmpty())
                framesOutFirst = ClientProbe::socket(*a.cl)->bytesToWrite() == 0
                    && ClientProbe::socket(*b.cl)->bytesToWrite() == 0;
            heard << what;
        };
        connect(a.cl.get(), &client::localGainChanged, this,
                [&](float g, int ch) { hear(QStringLiteral("a gain %1 %2").arg(ch).arg(g)); });
        connect(b.cl.get(), &client::localMuteChanged, this,
                [&](bool m, int ch) { hear(QStringLiteral("b mute %1 %2").arg(ch).arg(m)); });
        connect(b.cl.get(), &client::localGainChanged, this,
                [&](float g, int ch) { hear(QStringLiteral("b gain %1 %2").arg(ch).arg(g)); });
        connect(gone.get(), &client::localGainChanged, this, [&] { hear(QStringLiteral("gone")); });
        {
            const client::SendBatch outer;
            {
                const client::SendBatch inner;
                a.cl->setGainValue(0, -3.0f);
                b.cl->setMuteState(2, false);
                gone->setGainValue(1, -7.0f);
            }
            // The inner batch has ended here, but the outer one still holds the announcements
            // back.
            QVERIFY(heard.isEmpty());
            QCOMPARE(a.cl->getGain(0), -3.0f);
            QVERIFY(!b.cl->getMuteState(2));
            a.cl->setGainValue(1, -4.0f);
            b.cl->setGainValue(3, -5.0f);
            // Destroyed with its gain announcement pending. When the batch ends, that entry must
            // be passed over without touching the deleted client.
            gone.reset();
        }
        // The announcements come in the order of the calls across both clients, not grouped by
        // client, and no entry for the destroyed one appears.
        QCOMPARE(heard, (QStringList {QStringLiteral("a gain 0 -3"), QStringLiteral("b mute 2 0"),
                                      QStringLiteral("a gain 1 -4"), QStringLiteral("b gain 3 -5")}));
        // The flag starts as false, so this also fails if no announcement was heard at all.
        QVERIFY(framesOutFirst);

        QVERIFY(a.barrier());
        QVERIFY(b.barrier());
        QCOMPARE(a.amp->receivedWithCode(Cmd::Gain).size(), 2);
        QCOMPARE(a.amp->receivedWithCode(Cmd::Gain).at(1).args, wireArgs(qint32(1), -4.0f));
        QCOMPARE(b.amp->receivedWithCode(Cmd::Mute).size(), 1);
        QCOMPARE(b.amp->receivedWithCode(Cmd::Gain).size(), 1);

        // Outside a batch a set operation announces at once again.
        heard.clear();
        a.cl->setGainValue(2, -1.0f);
        QCOMPARE(heard, QStringList {QStringLiteral("a gain 2 -1")});
    }

    // The signal comes exactly once, within the call, even though this client has no amplifier to
    // write to.
    void ampErrorResetAnnouncesAfterWriting()
    {
        client c;
        QSignalSpy reset(&c, &client::resetAmpError);
        c.resetAmpErrorState();
        QCOMPARE(reset.count(), 1);
    }
};

// The generated main() creates the application object that the sockets and timers in these tests
// depend on.
QTEST_MAIN(TestClientCommands)
#include "tst_client_commands.moc"
