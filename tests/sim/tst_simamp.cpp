// The simulated amplifier as a peer: discovery, identity and ping, the state
// dump, echoes of set commands, file transfer, firmware steps, the fault
// switches, and that nothing a client sends takes it down.

#include "support_wireclient.h"

#include "sim/simamp.h"
#include "tests/support/netns.h"

#include <memory>

using namespace simproto;

// Apart from the scan test, which needs two, each test starts one amplifier through startAmp,
// talks to it over real sockets and compares the frames that come back with state read directly
// from the amplifier object. Both ends live in this process, so the tests use waits that keep the
// Qt event loop running. Many batches end with a Ping: commands are answered in order, so once its
// Pong is in, the commands before it have been handled.
class TstSimAmp : public QObject
{
    Q_OBJECT

private:
    // Owned here so that startAmp and connectClient can hand out references. Such a reference
    // holds until the same helper is called again or cleanup runs.
    std::unique_ptr<SimAmp> runningAmp;
    std::unique_ptr<WireClient> wireClient;

    // Replaces an amplifier started earlier in the same test. A failed start ends the whole test
    // program through qFatal, because a helper that returns a reference has no way to fail just
    // the one test.
    SimAmp &startAmp(SimAmp::Config c = SimAmp::Config())
    {
        runningAmp = std::make_unique<SimAmp>(c);
        QString error;
        if (!runningAmp->start(&error))
            qFatal("simulated amplifier did not start: %s", qPrintable(error));
        return *runningAmp;
    }
    // Needs startAmp first, as it takes the address from the running amplifier. It drops the
    // previous client, so a reference from an earlier call must not be used afterwards. The wait
    // for hasClient matters because a connect can succeed on the client's side before the
    // amplifier has accepted it, and some tests let the amplifier speak first.
    WireClient &connectClient()
    {
        wireClient = std::make_unique<WireClient>();
        if (!wireClient->connectTo(runningAmp->address()))
            qFatal("no connection to the simulated amplifier");
        (void)QTest::qWaitFor([this] { return runningAmp->hasClient(); }, 3000);
        return *wireClient;
    }

private slots:
    void init()
    {
        // Qt Test calls init before each test function and each data row, so the check guards the
        // fixed loopback addresses and ports in all of them.
        REQUIRE_PRIVATE_NETNS();
    }
    void cleanup()
    {
        // The client goes first, while the amplifier it is connected to still exists. Qt Test runs
        // this after a failed check too, so the next test starts with neither.
        wireClient.reset();
        runningAmp.reset();
    }

    void scanIsAnsweredFromEachAmplifiersAddress()
    {
        SimAmp::Config a;
        a.address = QStringLiteral("127.0.0.11");
        a.name = QStringLiteral("left");
        SimAmp::Config b;
        b.address = QStringLiteral("127.0.0.12");
        b.model = QStringLiteral("KRV Torvanel 10");
        b.name = QStringLiteral("right %1"); // a marker in a name stays as it is
        b.outputMode = 6;
        // Two amplifiers must answer side by side here, so they are locals and startAmp, which
        // keeps only one, is not used.
        SimAmp ampA(a), ampB(b);
        QVERIFY(ampA.start());
        QVERIFY(ampB.start());
        QUdpSocket listener;
        QVERIFY(bindScanListener(listener));
        QSignalSpy scans(&ampB, &SimAmp::scanReceived);

        sendScan();
        // The replies are keyed by the sender's address, which is how the test proves that each
        // amplifier answers from its own address and not from a shared one.
        const QMap<QString, QString> replies = collectReplies(listener, 2);
        QCOMPARE(replies.value(QStringLiteral("127.0.0.11")), QStringLiteral("KRV Torvanel 3,left,0"));
        QCOMPARE(replies.value(QStringLiteral("127.0.0.12")), QStringLiteral("KRV Torvanel 10,right %1,6"));
        // One scan raises one signal, with the text of the datagram as its argument.
        QCOMPARE(scans.count(), 1);
        QCOMPARE(scans.at(0).at(0).toString(), QStringLiteral("Varnolith,1.72,127.0.0.1"));

        // A silenced amplifier is dropped by the program's watchdog: no reply.
        ampA.setAnswerScans(false);
        sendScan();
        // Two replies are asked for although one is due, so that an unwanted answer from the
        // silenced amplifier would be collected and fail the comparison of the keys.
        const QMap<QString, QString> second = collectReplies(listener, 2, 300);
        QCOMPARE(second.keys(), QStringList {QStringLiteral("127.0.0.12")});
    }

    void nameIsSentInUtf8()
    {
        // The program reads discovery datagrams as UTF-8: a name such as
        // "B\u00fchne" goes out in UTF-8 in each datagram that carries it.
        SimAmp::Config c;
        c.address = QStringLiteral("127.0.0.11");
        c.name = QString::fromUtf8("B\xc3\xbchne");
        c.outputMode = 2;
        SimAmp &amp = startAmp(c);
        QUdpSocket listener;
        QVERIFY(bindScanListener(listener));

        sendScan();
        // Three different datagrams carry the name: the scan reply, the boot announcement and the
        // addendum. Each is compared as raw bytes below, so a wrong encoding in one of them can't
        // hide.
        amp.sendBootAnnouncement();
        amp.sendAddendum(QString::fromUtf8("KRV Torvanel 3,B\xc3\xbchne,2"));
        QList<QByteArray> sent;
        QVERIFY(QTest::qWaitFor(
            [&] {
                while (listener.hasPendingDatagrams()) {
                    const QNetworkDatagram d = listener.receiveDatagram();
                    // The listener also hears the test's own scan, which must not count towards
                    // the three.
                    if (!d.data().startsWith("Varnolith,"))
                        sent << d.data();
                }
                return sent.size() >= 3;
            },
            3000));
        // UDP promises no order, so the datagrams are sorted by their bytes: "K" before "T" before
        // "a". That also makes first() the scan reply and last() the addendum in the checks below.
        std::sort(sent.begin(), sent.end());
        QCOMPARE(sent, (QList<QByteArray> {"KRV Torvanel 3,B\xc3\xbchne,2", "Torvanel,B\xc3\xbchne",
                                           "addendum,KRV Torvanel 3,B\xc3\xbchne,2"}));

        // And the program lists it under that name.
        const DiscoveryDatagram reply = DiscoveryDatagram::parse(sent.first());
        QCOMPARE(reply.kind, DiscoveryDatagram::ScanReply);
        // A scan reply doesn't contain the sender's address. It is put in front here to give the
        // "address,model,name,mode" form that fromText takes; in entryText alone the name is field
        // 1, counted from 0.
        QCOMPARE(DiscoveredDevice::fromText("127.0.0.11," + reply.entryText).valid, true);
        QCOMPARE(reply.entryText.section(QLatin1Char(','), 1, 1), c.name);
        QCOMPARE(DiscoveryDatagram::parse(sent.last()).kind, DiscoveryDatagram::Addendum);
    }

    void identifyDatagramsSwitchTheLogo()
    {
        SimAmp &amp = startAmp();
        QSignalSpy spy(&amp, &SimAmp::identifyReceived);
        QUdpSocket s;
        s.writeDatagram("Varnolith,identifyOn", QHostAddress(amp.address()), kIdentifyPort);
        // Waiting for the state before sending the second datagram keeps the two apart; sent
        // together, "off" could arrive first or the "on" state could pass unseen.
        QTRY_VERIFY(amp.state().identifying);
        s.writeDatagram("Varnolith,identifyOff", QHostAddress(amp.address()), kIdentifyPort);
        QTRY_VERIFY(!amp.state().identifying);
        QCOMPARE(spy.count(), 2);
    }

    void identityAndPing()
    {
        SimAmp::Config c;
        c.name = QStringLiteral("stage left");
        c.mac = QStringLiteral("00:aa:bb:cc:dd:ee");
        SimAmp &amp = startAmp(c);
        WireClient &client = connectClient();

        // Both commands go out in one write. The Identity is answered before the Pong, so waiting
        // for the Pong is enough to have both.
        client.send(wire::emptyFrame(Cmd::Identify) + wire::emptyFrame(Cmd::Ping));
        QVERIFY(client.waitFor(Msg::Pong));
        // The reader moves forward with each read, so the order of these calls is the order on the
        // wire: name, model, hardware address. The atEnd check fails if a field is added behind
        // them.
        wire::ArgReader r(client.last(Msg::Identity).args);
        QCOMPARE(r.readString(), QStringLiteral("stage left"));
        QCOMPARE(r.readString(), QStringLiteral("KRV Torvanel 3"));
        QCOMPARE(r.readString(), QStringLiteral("00:aa:bb:cc:dd:ee"));
        QVERIFY(r.ok() && r.atEnd());
        QCOMPARE(amp.receivedCodes(), (QList<qint32> {Cmd::Identify, Cmd::Ping}));

        amp.setClaimedModel(QStringLiteral("KRV Torvanel 10"));
        amp.setAnswerPings(false);
        client.send(wire::emptyFrame(Cmd::Identify) + wire::emptyFrame(Cmd::Ping));
        // The count covers the whole connection, so 2 means the first Identity plus the one that
        // carries the claimed model.
        QVERIFY(client.waitFor(Msg::Identity, 2));
        wire::ArgReader claimed(client.last(Msg::Identity).args);
        claimed.readString();
        QCOMPARE(claimed.readString(), QStringLiteral("KRV Torvanel 10"));
        // That a Pong is missing can only be seen by waiting a while. The count stays at 1 from
        // the first round, while the amplifier's own record shows 2 pings: the second was read and
        // left unanswered.
        client.settle();
        QCOMPARE(client.count(Msg::Pong), 1);
        QCOMPARE(amp.countReceived(Cmd::Ping), 2);
    }

    void dumpReportsEveryParameterAndEnds()
    {
        SimAmp::Config c;
        c.standby = true;
        SimAmp &amp = startAmp(c);
        // Set directly in the state, before the dump is asked for, so that the dump has to carry a
        // FIR with real coefficients.
        amp.state().channels[1].firCoeffs = {0.5f, 0.25f};
        WireClient &client = connectClient();
        QSignalSpy dumped(&amp, &SimAmp::dumpSent);

        client.send(wire::emptyFrame(Cmd::RequestDump));
        QVERIFY(client.waitFor(Msg::DumpEnd));
        QCOMPARE(dumped.count(), 1);
        QCOMPARE(client.frames.last().code, qint32(Msg::DumpEnd));
        // The order matters at both ends: Standby opens the dump, with one byte 1 for "on", and
        // DumpEnd closes it.
        QCOMPARE(client.frames.first().code, qint32(Msg::Standby));
        QCOMPARE(client.frames.first().args, QByteArray(1, '\1'));
        const int channels = amp.state().outputs();
        for (qint32 code : {Msg::ChannelName, Msg::Gain, Msg::Mute, Msg::Polarity, Msg::Delay, Msg::DelayPower,
                            Msg::Preset, Msg::PresetOptions, Msg::Fir, Msg::InputSource, Msg::ActiveInputs,
                            Msg::EqEnable})
            QCOMPARE(client.count(code), channels);
        // One message for each band of each channel, so the count is the product of both.
        for (qint32 code : {Msg::EqBandType, Msg::EqBandFreq, Msg::EqBandQ, Msg::EqBandGain, Msg::EqBandMute})
            QCOMPARE(client.count(code), channels * kBands);
        for (qint32 code : {Msg::OutputMode, Msg::PreAmpLowNoise, Msg::StartupMode})
            QCOMPARE(client.count(code), 1);
        // A dump doesn't include the identity; a client has to ask for that separately.
        QCOMPARE(client.count(Msg::Identity), 0);

        // Every frame is exactly what the probe for tests builds.
        QList<QByteArray> got;
        // Whole frames are compared, so order, codes and arguments must all agree with the list
        // the amplifier builds from its state.
        for (const wire::Frame &f : client.frames)
            got << wholeFrame(f);
        QCOMPARE(got, amp.dumpFrames());
    }

    // Each row gives a command, the code of the message expected back, and the channel and band
    // with which messageFor rebuilds that message from the state. Channel and band are 0 where the
    // message doesn't need them. A new row must set something other than the default value, or the
    // check that the state changed fails.
    void setCommandIsStoredAndEchoed_data()
    {
        QTest::addColumn<QByteArray>("cmd");
        QTest::addColumn<qint32>("echo");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("band");
        // The casts and suffixes are part of the test: they choose the type in which an argument
        // is written, so gain goes out as a float and the delay below as a double.
        QTest::newRow("gain") << command(Cmd::Gain, qint32(2), -10.5f) << qint32(Msg::Gain) << 2 << 0;
        QTest::newRow("mute") << command(Cmd::Mute, qint32(1), true) << qint32(Msg::Mute) << 1 << 0;
        QTest::newRow("polarity") << command(Cmd::Polarity, qint32(3), true) << qint32(Msg::Polarity) << 3 << 0;
        QTest::newRow("delay") << command(Cmd::Delay, qint32(0), 480.0) << qint32(Msg::Delay) << 0 << 0;
        QTest::newRow("name") << command(Cmd::ChannelName, qint32(1), QStringLiteral("Sub L")) << qint32(Msg::ChannelName) << 1 << 0;
        QTest::newRow("eq freq") << command(Cmd::EqBandFreq, qint32(0), qint32(4), 2500.0f) << qint32(Msg::EqBandFreq) << 0 << 4;
        QTest::newRow("eq type") << command(Cmd::EqBandType, qint32(0), qint32(5), qint32(1)) << qint32(Msg::EqBandType) << 0 << 5;
        QTest::newRow("eq enable") << command(Cmd::EqEnable, qint32(2), false) << qint32(Msg::EqEnable) << 2 << 0;
        // Input 3 of channel 0 is switched on, but the echo is the message for the channel's
        // active inputs, so the row names no band.
        QTest::newRow("input") << command(Cmd::ActiveInput, qint32(0), qint32(3), true) << qint32(Msg::ActiveInputs) << 0 << 0;
        QTest::newRow("preset") << command(Cmd::Preset, qint32(1), qint32(7), QStringLiteral("Top 12")) << qint32(Msg::Preset) << 1 << 0;
        QTest::newRow("fir") << command(Cmd::Fir, qint32(0), QStringLiteral("fir.txt"), qint32(2), 0.5f, -0.5f) << qint32(Msg::Fir) << 0 << 0;
        // The command names channel 2, yet the echo is the output mode of the whole amplifier,
        // hence channel 0 in the row.
        QTest::newRow("bridge") << command(Cmd::BridgeMode, qint32(2), true) << qint32(Msg::OutputMode) << 0 << 0;
        QTest::newRow("standby") << command(Cmd::Standby, true) << qint32(Msg::Standby) << 0 << 0;
        QTest::newRow("pre-amp") << command(Cmd::PreAmpLowNoise, true) << qint32(Msg::PreAmpLowNoise) << 0 << 0;
        QTest::newRow("power-up mode") << command(Cmd::StartupMode, qint32(2)) << qint32(Msg::StartupMode) << 0 << 0;
    }
    void setCommandIsStoredAndEchoed()
    {
        QFETCH(QByteArray, cmd);
        QFETCH(qint32, echo);
        QFETCH(int, channel);
        QFETCH(int, band);
        SimAmp &amp = startAmp();
        WireClient &client = connectClient();
        // Taken before the command is sent. Without it a command that was echoed but not stored
        // could pass, as long as the echo happened to match the old state.
        const QByteArray before = amp.messageFor(echo, channel, band);

        client.send(cmd);
        QVERIFY(client.waitFor(echo));
        const QByteArray after = amp.messageFor(echo, channel, band);
        QVERIFY(before != after); // the state took the value
        // The echo is compared with a message built anew from the state, header included, so the
        // client is told what was stored and not merely what it sent.
        QCOMPARE(wholeFrame(client.last(echo)), after);
        QCOMPARE(client.count(Msg::Identity), 0);
    }

    void stateAfterCommands()
    {
        SimAmp &amp = startAmp();
        WireClient &client = connectClient();
        // Bridging at channel 0 and at channel 2 together gives output mode 6; taking away the one
        // at channel 0 further down turns it into 7. Band 3 of channel 1 gets type 5 and then type
        // 2, so that it passes through "Off".
        client.send(command(Cmd::BridgeMode, qint32(0), true) + command(Cmd::BridgeMode, qint32(2), true)
                    + command(Cmd::EqBandType, qint32(1), qint32(3), qint32(5))
                    + command(Cmd::EqBandType, qint32(1), qint32(3), qint32(2)) + wire::emptyFrame(Cmd::Ping));
        QVERIFY(client.waitFor(Msg::Pong));
        QCOMPARE(amp.state().outputMode, 6);
        // Leaving "Off" restores the band's defaults, as the program assumes.
        QCOMPARE(amp.state().channels[1].bands[3].freq, 1250.0f);
        // The index -1 goes with an empty preset slot and must be stored as it is, not rejected as
        // out of range.
        client.send(command(Cmd::Preset, qint32(0), qint32(-1), QStringLiteral("EMPTY"))
                    + command(Cmd::BridgeMode, qint32(0), false) + wire::emptyFrame(Cmd::Ping));
        QVERIFY(client.waitFor(Msg::Pong, 2));
        QCOMPARE(amp.state().outputMode, 7);
        QCOMPARE(amp.state().channels[0].presetIndex, -1);
    }

    void firmwareVersionsAndUpdate()
    {
        SimAmp::Config c;
        // The answer has one message for each part listed, in this order: part 3 first, then part
        // 1. The client can't rely on ascending numbers.
        c.firmwareReplyOrder = {3, 1};
        c.frontFirmware = QStringLiteral("v 1.28");
        SimAmp &amp = startAmp(c);
        // With an install time of 0 the update doesn't hold up the test.
        amp.setFirmwareInstallMs(0);
        // The version the front part reports once it has been updated; until then it stays at "v
        // 1.28".
        amp.state().firmwareAfterUpdate[FwPart::Front] = QStringLiteral("v 1.33");
        WireClient &client = connectClient();

        client.send(wire::emptyFrame(Cmd::GetFirmwareVersions));
        QVERIFY(client.waitFor(Msg::FirmwareVersion, 2));
        QCOMPARE(client.codes(), (QList<qint32> {Msg::FirmwareVersion, Msg::FirmwareVersion}));
        QCOMPARE(wire::ArgReader(client.frames.at(0).args).readInt(), 3);
        wire::ArgReader front(client.frames.at(1).args);
        QCOMPARE(front.readInt(), 1);
        QCOMPARE(front.readString(), QStringLiteral("v 1.28"));

        // Command 65 part 3 is the front firmware, which message 29 calls part 1.
        client.send(command(Cmd::FirmwareUpdate, qint32(3)));
        QVERIFY(client.waitFor(Msg::FirmwarePartDone));
        // The command asked for part 3 and the report says part 1. Code that compares the two
        // numbers without translating them would wait for the wrong part.
        QCOMPARE(wire::ArgReader(client.last(Msg::FirmwarePartDone).args).readInt(), 1);
        QCOMPARE(amp.state().firmware[FwPart::Front], QStringLiteral("v 1.33"));
        QCOMPARE(amp.state().installedParts, QList<int> {FwPart::Front});
    }

    void downloads()
    {
        SimAmp &amp = startAmp();
        // Ten bytes in chunks of four make three messages, "0123", "4567" and "89", which is why
        // the first wait asks for 3.
        amp.setDownloadChunkSize(4);
        amp.state().files.insert(QStringLiteral("/logs/error.log"), QByteArray("0123456789"));
        amp.state().files.insert(QStringLiteral("/presets/a.pst"), QByteArray("A"));
        amp.state().files.insert(QStringLiteral("/presets/b.pst"), QByteArray("BB"));
        amp.state().files.insert(QStringLiteral("/presets/old/c.pst"), QByteArray("C"));
        WireClient &client = connectClient();

        client.send(command(Cmd::Download, QStringLiteral("/logs/error.log")));
        QVERIFY(client.waitFor(Msg::FileChunk, 3));
        QByteArray file;
        for (const wire::Frame &f : client.frames) {
            wire::ArgReader r(f.args);
            // Each chunk repeats the file name without its directory and the total size of the
            // file, not the size of the chunk.
            QCOMPARE(r.readString(), QStringLiteral("error.log"));
            QCOMPARE(r.readInt64(), qint64(10));
            file += r.readBytes();
            QVERIFY(r.ok() && r.atEnd());
        }
        QCOMPARE(file, QByteArray("0123456789"));

        client.frames.clear();
        client.send(command(Cmd::Download, QStringLiteral("/presets/")));
        QVERIFY(client.waitFor(Msg::DirectoryDone));
        // Only files directly in the directory are sent: a.pst and b.pst, one chunk each, then the
        // end mark. old/c.pst lies one level deeper and is left out.
        QCOMPARE(client.codes(), (QList<qint32> {Msg::FileChunk, Msg::FileChunk, Msg::DirectoryDone}));
        QCOMPARE(wire::ArgReader(client.frames.at(1).args).readString(), QStringLiteral("b.pst"));

        // A missing file reports a total below 1.
        client.frames.clear();
        client.send(command(Cmd::Download, QStringLiteral("/logs/none.log")));
        QVERIFY(client.waitFor(Msg::FileChunk));
        wire::ArgReader r(client.frames.at(0).args);
        r.readString();
        QVERIFY(r.readInt64() < 1);
    }

    // An answer of many chunks leaves a slice at a time; what the amplifier
    // sends meanwhile (the pong, the next answer) follows it on the wire,
    // and a connection made anew gets nothing more of it.
    void longAnswerKeepsTheWireOrder()
    {
        SimAmp &amp = startAmp();
        amp.setDownloadChunkSize(1);
        QByteArray big(30000, Qt::Uninitialized);
        // The term i / 256 shifts the pattern by one in each block of 256 bytes: byte 0 is 0 and
        // byte 256 is 1. Without it all blocks would be alike, and a lost or swapped block would
        // go unnoticed.
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 31 + i / 256);
        amp.state().files.insert(QStringLiteral("/logs/big.log"), big);
        amp.state().files.insert(QStringLiteral("/logs/error.log"), QByteArray("ab"));
        WireClient &client = connectClient();
        client.send(command(Cmd::Download, QStringLiteral("/logs/big.log")) + wire::emptyFrame(Cmd::Ping)
                    + command(Cmd::Download, QStringLiteral("/logs/error.log")));
        // At one byte per chunk, big.log gives 30000 chunks and "ab" two more. The last of these
        // is also the last frame of the batch, so the Pong has arrived by then.
        QVERIFY(client.waitFor(Msg::FileChunk, big.size() + 2, 20000));
        QByteArray got;
        for (int i = 0; i < big.size(); ++i) {
            QCOMPARE(client.frames.at(i).code, Msg::FileChunk);
            wire::ArgReader r(client.frames.at(i).args);
            QCOMPARE(r.readString(), QStringLiteral("big.log"));
            QCOMPARE(r.readInt64(), qint64(big.size()));
            got += r.readBytes();
        }
        QCOMPARE(got, big);
        // Frames 0 to 29999 are the big file, so the Pong must sit exactly at index 30000 with the
        // two chunks of error.log behind it.
        QCOMPARE(client.frames.mid(big.size()).first().code, Msg::Pong);
        QCOMPARE(client.codes().mid(big.size() + 1), (QList<qint32> {Msg::FileChunk, Msg::FileChunk}));

        client.send(command(Cmd::Download, QStringLiteral("/logs/big.log")));
        // 30002 chunks came before, so one more means that the new answer has begun. The second
        // connection is therefore made while the rest is still waiting to go out.
        QVERIFY(client.waitFor(Msg::FileChunk, big.size() + 3, 5000));
        // A separate client, because connectClient would destroy the old one and close its
        // connection, and here the new connection has to replace one that is still open.
        WireClient next;
        QVERIFY(next.connectTo(amp.address()));
        next.send(wire::emptyFrame(Cmd::Ping));
        QVERIFY(next.waitFor(Msg::Pong));
        next.settle();
        QCOMPARE(next.count(Msg::FileChunk), 0);
    }

    void uploads()
    {
        SimAmp &amp = startAmp();
        WireClient &client = connectClient();
        const QByteArray data(70000, 'x');
        client.send(command(Cmd::UploadInit, QStringLiteral("updatePackage.tgz")));
        // The first number is the size of the whole upload and not of the chunk. The chunks hold
        // 64512 and 5488 bytes, and the upload is complete once 70000 have arrived.
        client.send(command(Cmd::UploadChunk, qint32(data.size()), data.left(64512)));
        client.send(command(Cmd::UploadChunk, qint32(data.size()), data.mid(64512)));
        QVERIFY(client.waitFor(Msg::UploadCompleted));
        QCOMPARE(wire::ArgReader(client.last(Msg::UploadCompleted).args).readString(),
                 QStringLiteral("updatePackage.tgz"));
        QCOMPARE(amp.state().uploads.value(QStringLiteral("updatePackage.tgz")), data);

        amp.setFailUploads(true);
        client.send(command(Cmd::UploadInit, QStringLiteral("other")));
        client.send(command(Cmd::UploadChunk, qint32(3), QByteArray("abc")));
        QVERIFY(client.waitFor(Msg::UploadFailed));
        QVERIFY(!amp.state().uploads.contains(QStringLiteral("other")));

        // A chunk whose total changes midway, or a chunk with no upload started, fails.
        amp.setFailUploads(false);
        client.send(command(Cmd::UploadChunk, qint32(3), QByteArray("abc")));
        // The count includes the failure before, so 2 stands for one new message.
        QVERIFY(client.waitFor(Msg::UploadFailed, 2));
    }

    void dropsMidDumpAndMidUpload()
    {
        SimAmp &amp = startAmp();
        amp.setDropAfterDumpMessages(5);
        WireClient &client = connectClient();
        QSignalSpy gone(&amp, &SimAmp::clientDisconnected);
        client.send(wire::emptyFrame(Cmd::RequestDump));
        QVERIFY(client.waitDisconnected());
        // Exactly five frames: those sent before the drop still arrive, and nothing follows them.
        QCOMPARE(client.frames.size(), 5);
        QCOMPARE(gone.count(), 1);

        // The switch fires once: the next connection gets the whole dump.
        WireClient &again = connectClient();
        again.send(wire::emptyFrame(Cmd::RequestDump));
        QVERIFY(again.waitFor(Msg::DumpEnd));

        amp.setDropAfterUploadChunks(1);
        again.send(command(Cmd::UploadInit, QStringLiteral("f")) + command(Cmd::UploadChunk, qint32(10), QByteArray("abc")));
        QVERIFY(again.waitDisconnected());
        // Three of ten bytes arrived before the drop, and a partial upload isn't stored.
        QVERIFY(amp.state().uploads.isEmpty());
        // Counts the connections made so far, not those open: both have ended by now.
        QCOMPARE(amp.connectionCount(), 2);
    }

    void replacedOpenConnectionsAreCounted()
    {
        // A controller that connects again while its first connection is
        // still open holds two; one that ended the first before is merely
        // not yet read as gone.
        SimAmp &amp = startAmp();
        QStringList lines;
        connect(&amp, &SimAmp::logLine, this, [&](const QString &line) { lines << line; });
        WireClient first;
        QVERIFY(first.connectTo(amp.address()));
        // Waiting for each connection to be taken fixes the order, so the amplifier knows the
        // first one before the second arrives.
        QTRY_COMPARE(amp.connectionCount(), 1);
        WireClient second;
        QVERIFY(second.connectTo(amp.address()));
        QTRY_COMPARE(amp.connectionCount(), 2);
        QCOMPARE(amp.replacedOpenCount(), 1);
        QCOMPARE(lines.filter(QStringLiteral("new connection replaces the old one")).size(), 1);

        // Ended, then a new one at once: the amplifier reads the end only
        // after it has taken the new connection.
        second.socket.abort();
        WireClient third;
        QVERIFY(third.connectTo(amp.address()));
        QTRY_COMPARE(amp.connectionCount(), 3);
        // The end of the second connection may be noticed late. It must not clear the third, which
        // the Ping below proves is still served.
        QVERIFY(amp.hasClient());
        QCOMPARE(amp.replacedOpenCount(), 1);
        QCOMPARE(lines.filter(QStringLiteral("new connection replaces the old one")).size(), 1);
        third.send(wire::emptyFrame(Cmd::Ping));
        QVERIFY(third.waitFor(Msg::Pong));
    }

    void splitAndMergedWritesCarryTheSameFrames_data()
    {
        // A split size of 0 leaves writes unsplit, so each row tests one of the two faults alone.
        QTest::addColumn<int>("splitBytes");
        QTest::addColumn<bool>("merge");
        QTest::newRow("split in 3-byte writes") << 3 << false;
        QTest::newRow("merged") << 0 << true;
    }
    void splitAndMergedWritesCarryTheSameFrames()
    {
        QFETCH(int, splitBytes);
        QFETCH(bool, merge);
        SimAmp &amp = startAmp();
        const QByteArray cmds = wire::emptyFrame(Cmd::Identify) + command(Cmd::Gain, qint32(1), -3.0f)
                                + wire::emptyFrame(Cmd::GetFirmwareVersions) + wire::emptyFrame(Cmd::Ping);
        // The reference run, made before either fault is switched on.
        WireClient plain;
        QVERIFY(plain.connectTo(amp.address()));
        plain.send(cmds);
        QVERIFY(plain.waitFor(Msg::Pong));
        const QList<qint32> expected = plain.codes();
        // One Identity, one Gain echo and one Pong leave four messages for the firmware versions.
        QCOMPARE(expected.size(), 7);

        amp.setSplitWrites(splitBytes, 1);
        amp.setMergeWrites(merge);
        WireClient faulty;
        QVERIFY(faulty.connectTo(amp.address()));
        // The gain is set to the value it already has from the first run. It has to be echoed all
        // the same, or the lists of codes would differ.
        faulty.send(cmds);
        QVERIFY(faulty.waitFor(Msg::Pong));
        QCOMPARE(faulty.codes(), expected);
        QCOMPARE(faulty.malformed, 0);
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(faulty.frames.at(i).args, plain.frames.at(i).args);
        // Proves that the fault took place: split writes need more reads than there are frames,
        // merged ones fewer. Without this check the test would also pass with both switches doing
        // nothing.
        if (splitBytes > 0)
            QVERIFY(faulty.readSizes.size() > expected.size());
        else
            QVERIFY(faulty.readSizes.size() < expected.size());
    }

    void garbageNeverStopsIt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        wire::FrameBuilder huge(Cmd::Fir);
        // Claims 0x08000000 coefficients, 512 MiB as floats, and carries one. The count has to be
        // checked against the bytes that are there before anything is allocated.
        huge << qint32(0) << QStringLiteral("x") << qint32(0x08000000) << 1.0f;
        QTest::newRow("huge FIR count") << huge.frame();
        QTest::newRow("channel 99") << command(Cmd::Gain, qint32(99), 1.0f);
        QTest::newRow("negative channel") << command(Cmd::Mute, qint32(-1), true);
        QTest::newRow("band 9") << command(Cmd::EqBandGain, qint32(0), qint32(9), 3.0f);
        QTest::newRow("truncated gain") << command(Cmd::Gain, qint32(0)) + QByteArray();
        // A length of 0x7fffffff stands where the name should begin, with no text after it.
        QTest::newRow("string longer than frame") << command(Cmd::ChannelName, qint32(0), quint32(0x7fffffff));
        QTest::newRow("NaN gain") << command(Cmd::Gain, qint32(0), std::numeric_limits<float>::quiet_NaN());
        // These two rows break the framing itself and not just the arguments. The amplifier must
        // still find the start of the Ping that follows.
        QTest::newRow("size 0") << QByteArray(2, '\0');
        QTest::newRow("size 2") << QByteArray::fromHex("0002ffff");
        QTest::newRow("unknown code") << command(9999, qint32(1), qint32(2));
        QTest::newRow("bad date") << command(Cmd::DateTime, qint32(1));
        QTest::newRow("chunk without upload") << command(Cmd::UploadChunk, qint32(-5), QByteArray("zz"));
    }
    void garbageNeverStopsIt()
    {
        QFETCH(QByteArray, bytes);
        SimAmp &amp = startAmp();
        WireClient &client = connectClient();
        const QList<QByteArray> dumpBefore = amp.dumpFrames();
        client.send(bytes + wire::emptyFrame(Cmd::Ping));
        QVERIFY(client.waitFor(Msg::Pong));
        // Surviving isn't enough: the whole dump must be as before, so a bad command may not be
        // stored even in part. Comparing bytes also works for NaN, which never equals itself as a
        // float.
        QCOMPARE(amp.dumpFrames(), dumpBefore);
        QVERIFY(amp.hasClient());
    }

    void randomArgumentsForEveryCode()
    {
        SimAmp &amp = startAmp();
        amp.setFirmwareInstallMs(0);
        WireClient &client = connectClient();
        // A fixed seed sends the same bytes on each run, so a failure can be repeated.
        QRandomGenerator rng(1234);
        QByteArray all;
        for (int round = 0; round < 4; ++round) {
            for (qint32 code = 0; code <= 70; ++code) {
                // Between 0 and 39 bytes, as the bound itself is excluded, so commands with no
                // arguments at all occur as well.
                QByteArray args(int(rng.bounded(40)), Qt::Uninitialized);
                for (char &c : args)
                    c = char(rng.bounded(256));
                wire::FrameBuilder b(code);
                // Written raw, without the length that streaming a QByteArray would put in front,
                // so the random bytes begin where the first argument should be.
                b.stream().writeRawData(args.constData(), args.size());
                all += b.frame();
            }
        }
        client.send(all + wire::emptyFrame(Cmd::Ping));
        QVERIFY(client.waitFor(Msg::Pong));
        QVERIFY(amp.hasClient());
        // Codes 0 to 70 are 71 frames a round, so four rounds and the Ping make 285. Each frame is
        // recorded, however bad its arguments are.
        QCOMPARE(amp.received().size(), 4 * 71 + 1);
    }

    void streamsAfterStatusUpdatesOn()
    {
        SimAmp::Config c;
        c.meterIntervalMs = 10;
        c.statusIntervalMs = 30;
        SimAmp &amp = startAmp(c);
        WireClient &client = connectClient();
        client.send(wire::emptyFrame(Cmd::StatusUpdatesOn));
        QVERIFY(client.waitFor(Msg::Meters, 3));
        QVERIFY(client.waitFor(Msg::AmpStatus, 2));
        wire::ArgReader meters(client.last(Msg::Meters).args);
        const qint32 n = meters.readInt();
        QCOMPARE(n, 4);
        // Behind the channel count come five 4-byte values per channel: 80 bytes for four
        // channels.
        QVERIFY(meters.canHold(5 * n, 4));
        wire::ArgReader status(client.last(Msg::AmpStatus).args);
        QCOMPARE(status.readInt(), 18);
        QVERIFY(client.count(Msg::AmpData) >= 1);

        client.send(wire::emptyFrame(Cmd::StatusUpdatesOff));
        QTRY_VERIFY(!amp.state().statusUpdates);
        // Lets messages already on their way arrive before counting. The next 100 ms would hold
        // about ten meter messages at the 10 ms interval, so an unchanged count shows that the
        // stream has stopped.
        client.settle(50);
        const int seen = client.count(Msg::Meters);
        client.settle(100);
        QCOMPARE(client.count(Msg::Meters), seen);
    }

    void changesOnTheAmplifierAreReported()
    {
        SimAmp &amp = startAmp();
        WireClient &client = connectClient();
        amp.setStandby(true);
        amp.setGainOnAmp(3, -6.0f);
        amp.injectOutOfRangeChannel(Msg::Mute, 99);
        amp.injectHugeCount(Msg::PresetOptions);
        amp.injectUnknownCode(150, 10);
        // The client asked for nothing here. A Pong reported by hand marks the end, so that the
        // full list before it can be compared in order.
        amp.report(Msg::Pong);
        QVERIFY(client.waitFor(Msg::Pong));
        QCOMPARE(client.codes(), (QList<qint32> {Msg::Standby, Msg::Gain, Msg::Mute, Msg::PresetOptions, 150, Msg::Pong}));
        QCOMPARE(wire::ArgReader(client.frames.at(2).args).readInt(), 99);
        wire::ArgReader huge(client.frames.at(3).args);
        // Steps over the channel number to reach the count. The client's frame reader passes the
        // message on as it is; only whoever reads the arguments sees that the count can't be true.
        huge.readInt();
        QCOMPARE(huge.readUInt(), 0x08000000u);
        QCOMPARE(client.frames.at(4).args.size(), 10);
    }

    void delayedReplies()
    {
        SimAmp &amp = startAmp();
        amp.setReplyDelayMs(300);
        WireClient &client = connectClient();
        client.send(wire::emptyFrame(Cmd::Ping));
        // Well short of the 300 ms delay, so a Pong that has arrived by now was not held back.
        client.settle(100);
        QCOMPARE(client.count(Msg::Pong), 0);
        QVERIFY(client.waitFor(Msg::Pong));
    }

    void recordsReceivedFrames()
    {
        SimAmp &amp = startAmp();
        WireClient &client = connectClient();
        QSignalSpy spy(&amp, &SimAmp::frameReceived);
        // Read from the same clock that stamps the records, and before sending, so no record may
        // be older.
        const qint64 before = SimAmp::nowMs();
        client.send(command(Cmd::DateTime, QDateTime(QDate(2024, 5, 17), QTime(20, 15), Qt::UTC))
                    + wire::emptyFrame(Cmd::Ping));
        QVERIFY(client.waitFor(Msg::Pong));
        QCOMPARE(amp.receivedCodes(), (QList<qint32> {Cmd::DateTime, Cmd::Ping}));
        QVERIFY(amp.received().first().msecs >= before);
        QCOMPARE(spy.count(), 2);
        // Compared in UTC, so the result doesn't depend on the time zone of the machine or of the
        // stored value.
        QCOMPARE(amp.state().clock.toUTC(), QDateTime(QDate(2024, 5, 17), QTime(20, 15), Qt::UTC));
        amp.clearReceived();
        QCOMPARE(amp.countReceived(Cmd::Ping), 0);
    }
};

// The test class is defined in this source file and not in a header, so the moc file has to be
// included after it.
QTEST_MAIN(TstSimAmp)
#include "tst_simamp.moc"
