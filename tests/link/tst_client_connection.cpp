// The client's control connection against a simulated amplifier: the order
// of the first commands, the model refusal, the ping watchdog, reconnection
// and the off-line switch.

#include "support/netns.h"
#include "support/promptrecorder.h"
#include "support_clientrig.h"

#include <QtCore/QStandardPaths>

using namespace simproto;

// Runs a client against a simulated amplifier and checks three things: the command codes the
// amplifier received, the signals the client emitted and, through ClientProbe, the client's inner
// state. A test builds its own ClientRig, starts the amplifier under a number, then connects;
// signal spies are created just before the step they measure, so their counts cover that step
// alone. The client's intervals are static and shared by the tests, so init() sets them again
// before each one. Waits are given in multiples of these intervals.
class TestClientConnection : public QObject
{
    Q_OBJECT

private:
    // Keeps what follows the last ": " of each status line, so a line ending in ": client
    // connected" gives "client connected". A message that itself holds ": " is cut down to its
    // last part.
    static QStringList logTexts(client &c)
    {
        QStringList out;
        for (const QString &line : c.getStatusMessages())
            out << line.section(QStringLiteral(": "), -1);
        return out;
    }

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at separate test locations, so what is stored through it
        // stays out of the user's own files.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        REQUIRE_PRIVATE_NETNS();
        // Runs again for every test and data row, because
        // offlineSwitchDisconnectsAndReconnectsAtOnce() leaves 60000 in the static
        // reconnectIntervalMs.
        useShortClientIntervals();
    }

    void acceptedModelSendsTheStartSequence_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<float>("voltageFactor");
        QTest::addColumn<float>("currentFactor");
        QTest::newRow("Torvanel 3") << "KRV Torvanel 3" << 81.0f << 1.0f;
        // The one row with factors of its own; the other two models share 81 and 1. The values
        // carry the f suffix because the type put into a row must match its column's.
        QTest::newRow("Torvanel 10") << "KRV Torvanel 10" << 230.0f << 2.65f;
        QTest::newRow("Velmora") << "KRV Velmora" << 81.0f << 1.0f;
    }

    void acceptedModelSendsTheStartSequence()
    {
        QFETCH(QString, model);
        QFETCH(float, voltageFactor);
        QFETCH(float, currentFactor);
        ClientRig rig;
        QVERIFY(rig.start(21, model));
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);
        QSignalSpy match(rig.cl.get(), &client::unitMatchStatus);

        rig.connectClient();
        // The status updates command (41) closes the expected sequence, so once it has arrived the
        // six codes before it are there too. Whatever follows is cut off by mid(0, 7).
        QTRY_VERIFY(rig.amp->countReceived(Cmd::StatusUpdatesOn) == 1);

        // Identify, then the accepted model's sequence with the first ping.
        const QList<qint32> first = rig.amp->receivedCodes().mid(0, 7);
        QCOMPARE(first, (QList<qint32> {0, 1, 3, 51, 68, 2, 41}));
        QTRY_COMPARE(match.count(), 1);
        QCOMPARE(match.first(), (QVariantList {true, 21}));
        // Checked without a wait of its own: the on-line signal must have come by the time the
        // match signal is seen, and only once.
        QCOMPARE(online.count(), 1);
        QCOMPARE(online.first().at(0).toBool(), true);
        QVERIFY(rig.cl->isOnline());
        QVERIFY(logTexts(*rig.cl).contains(QStringLiteral("client connected")));
        QCOMPARE(ClientProbe::voltageFactor(*rig.cl), voltageFactor);
        QCOMPARE(ClientProbe::currentFactor(*rig.cl), currentFactor);
        QCOMPARE(rig.cl->getMacAdd(), rig.amp->state().mac);

        // The ping cycle runs.
        const int pings = rig.amp->countReceived(Cmd::Ping);
        // Counted from the present number, since pings came with the start already. Two more show
        // that the cycle repeats.
        QTRY_VERIFY(rig.amp->countReceived(Cmd::Ping) >= pings + 2);
    }

    void otherModelIsRefusedUntilTheAddressIsSetAgain()
    {
        // Declared before the rig, so it is in place before the client exists and outlives it.
        PromptRecorder prompts;
        ClientRig rig;
        // The second argument is the model the amplifier claims, the third the one the client is
        // set up for, as the prompt text below shows.
        QVERIFY(rig.start(22, QStringLiteral("KRV Torvanel 10"), QStringLiteral("KRV Torvanel 3")));
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);
        QSignalSpy match(rig.cl.get(), &client::unitMatchStatus);
        QSignalSpy ampGone(rig.amp.get(), &SimAmp::clientDisconnected);

        rig.connectClient();
        QTRY_COMPARE(match.count(), 1);
        QCOMPARE(match.first(), (QVariantList {false, 22}));
        QCOMPARE(prompts.count(), 1);
        QCOMPARE(prompts.requests().first().title, QStringLiteral("Varnolith"));
        QCOMPARE(prompts.requests().first().text,
                 QStringLiteral("cannot connect an KRV Torvanel 3 client to an actual KRV Torvanel 10!"));
        // A refusal emits the off-line signal twice and the on-line one not at all, so the views
        // never see a refused amplifier as connected.
        QCOMPARE(online.count(), 2);
        QCOMPARE(online.at(0).at(0).toBool(), false);
        QCOMPARE(online.at(1).at(0).toBool(), false);
        const QStringList log = logTexts(*rig.cl);
        QVERIFY(log.indexOf(QStringLiteral("client disconnected"))
                < log.indexOf(QStringLiteral("client not connected")));
        QTRY_VERIFY(!ampGone.isEmpty());

        // Nothing but the identify command, and no new attempt while barred.
        QTest::qWait(4 * client::reconnectIntervalMs);
        // Four reconnect periods have gone by. A retry would show here as a second 0, the start
        // sequence as further codes.
        QCOMPARE(rig.amp->receivedCodes(), QList<qint32> {0});
        QCOMPARE(rig.amp->connectionCount(), 1);

        // A new address lifts the bar: the amplifier now claims the right model.
        rig.amp->setClaimedModel(QStringLiteral("KRV Torvanel 3"));
        // Drops the refusal recorded above, so that a count of 1 below is the verdict on the new
        // attempt.
        match.clear();
        rig.connectClient();
        QTRY_COMPARE(match.count(), 1);
        QCOMPARE(match.first(), (QVariantList {true, 22}));
        QCOMPARE(rig.amp->connectionCount(), 2);
    }

    void silentAmplifierKeepsTheClientUntilTheFirstReply()
    {
        // The watchdog runs only from the first ping reply on.
        ClientRig rig;
        QVERIFY(rig.start(23));
        // Set before connecting, so that not even the first ping gets the reply that would arm the
        // watchdog.
        rig.amp->setAnswerPings(false);
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);
        QVERIFY(rig.connectAndSettle());
        QTest::qWait(2 * client::watchdogIntervalMs);
        QVERIFY(rig.cl->isOnline());
        // The one signal is the connection coming up, as this spy was created before connecting. A
        // second would mean the connection was lost.
        QCOMPARE(online.count(), 1);
    }

    void watchdogEndsTheConnectionAndReconnects()
    {
        ClientRig rig;
        QVERIFY(rig.start(24));
        QVERIFY(rig.connectAndSettle());
        QTRY_VERIFY(rig.amp->countReceived(Cmd::Ping) >= 2); // replies arm the watchdog
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);

        rig.amp->setAnswerPings(false);
        // The client has to find the loss by itself: the amplifier keeps the socket open and
        // merely stops answering, so no socket event reports it.
        QVERIFY(online.wait(4 * client::watchdogIntervalMs));
        QCOMPARE(online.first().at(0).toBool(), false);
        QVERIFY(!rig.cl->isOnline());
        QCOMPARE(logTexts(*rig.cl).last(), QStringLiteral("client disconnected"));

        // The 5-second attempts (shortened) bring it back once pings are answered.
        rig.amp->setAnswerPings(true);
        QTRY_VERIFY(rig.amp->connectionCount() >= 2);
        QTRY_VERIFY(rig.cl->isOnline());
        // The last signal counts rather than an exact number, which leaves room for a further drop
        // before the connection holds.
        QTRY_VERIFY(online.count() >= 2 && online.last().at(0).toBool());
    }

    void watchdogReadsRepliesWaitingUnread()
    {
        // A program too busy to read keeps its connections: the replies that
        // wait in the socket count when the watchdog looks.
        ClientRig rig;
        QVERIFY(rig.start(25));
        QVERIFY(rig.connectAndSettle());
        QTRY_VERIFY(rig.amp->countReceived(Cmd::Ping) >= 2);
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);

        QTcpSocket *socket = ClientProbe::socket(*rig.cl);
        // Blocked signals are discarded, not queued. The client gets no readyRead, while the
        // socket goes on filling its buffer.
        socket->blockSignals(true); // nothing is read while this holds
        const int pingsBefore = rig.amp->countReceived(Cmd::Ping);
        // Two more pings prove that the client's timers still run, and bytesAvailable() that
        // replies really lie unread; without both, the wait below would prove nothing.
        QTRY_VERIFY(rig.amp->countReceived(Cmd::Ping) >= pingsBefore + 2 && socket->bytesAvailable() > 0);
        // Long enough for the watchdog to look while the signals are still blocked, so only
        // replies taken straight from the socket can keep the connection.
        QTest::qWait(2 * client::watchdogIntervalMs);
        socket->blockSignals(false);

        QVERIFY(rig.cl->isOnline());
        QCOMPARE(online.count(), 0);
        QCOMPARE(rig.amp->connectionCount(), 1);
    }

    void lostConnectionIsRetried_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("reset") << true;
        QTest::newRow("orderly close") << false;
    }

    void lostConnectionIsRetried()
    {
        QFETCH(bool, abort);
        ClientRig rig;
        // Each row uses an amplifier number of its own.
        QVERIFY(rig.start(abort ? 25 : 26));
        QVERIFY(rig.connectAndSettle());
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);

        if (abort)
            rig.amp->dropConnection();
        else
            rig.amp->closeConnection();
        QVERIFY(online.wait(2000));
        QCOMPARE(online.first().at(0).toBool(), false);
        // A loss must leave no sync marked as running; the new connection asks for a dump of its
        // own.
        QVERIFY(!ClientProbe::syncing(*rig.cl));

        QTRY_COMPARE(rig.amp->connectionCount(), 2);
        QTRY_VERIFY(rig.cl->isOnline());
        // The new connection starts over with identify and a new dump.
        QTRY_COMPARE(rig.amp->countReceived(Cmd::RequestDump), 2);
        // Both counts run over the two connections, so 2 means one identify and one dump for each.
        QCOMPARE(rig.amp->countReceived(Cmd::Identify), 2);
    }

    void failedFirstAttemptIsRetried_data()
    {
        QTest::addColumn<bool>("offlineMeanwhile");
        QTest::newRow("on line") << false;
        QTest::newRow("off-line switch meanwhile") << true;
    }

    void failedFirstAttemptIsRetried()
    {
        // An amplifier away at the client's first attempt is tried again on
        // the reconnect period, with no rescan and no announcement.
        QFETCH(bool, offlineMeanwhile);
        ClientRig rig;
        QVERIFY(rig.start(30));
        // Started and stopped again, so the rig is fully set up but nothing listens at the address
        // and the attempt is refused.
        rig.amp->stop();
        rig.connectClient();
        QTcpSocket *socket = ClientProbe::socket(*rig.cl);
        // The error is awaited before the state: a socket that has not tried yet is unconnected
        // too, so the state alone could pass before the attempt was made.
        QTRY_COMPARE(socket->error(), QAbstractSocket::ConnectionRefusedError);
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!rig.cl->isOnline());
        if (offlineMeanwhile) {
            // Off line, nothing is tried: the switch decides.
            rig.cl->setSystemLineState(true);
            QVERIFY(rig.amp->start());
            rig.cl->checkConnection();
            // No wait is needed, because connectToHost() leaves the unconnected state at once. The
            // amplifier is up again by now, so an attempt would not be refused.
            QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
            rig.cl->setSystemLineState(false);
        } else {
            QVERIFY(rig.amp->start());
        }
        QTRY_VERIFY(rig.cl->isOnline());
        QTRY_COMPARE(rig.amp->countReceived(Cmd::RequestDump), 1);
        // The refused attempt never reached the amplifier, so the retry is its first and only
        // connection.
        QCOMPARE(rig.amp->connectionCount(), 1);
        QVERIFY(!ClientProbe::reconnectTimer(*rig.cl)->isActive());
    }

    void barredClientIsNotRetried()
    {
        // The model refusal holds over the attempts of a failed connection:
        // only a new address tries again.
        PromptRecorder prompts;
        ClientRig rig;
        QVERIFY(rig.start(31));
        rig.amp->stop();
        // Sets the bar directly through the probe's reference, without playing a model refusal
        // first.
        ClientProbe::connectionAllowed(*rig.cl) = false;
        rig.connectClient();
        QTcpSocket *socket = ClientProbe::socket(*rig.cl);
        QTRY_COMPARE(socket->error(), QAbstractSocket::ConnectionRefusedError);
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        // connectClient() still made its one attempt, as the refused error shows, but while the
        // client is barred no retry may be scheduled after it.
        QVERIFY(!ClientProbe::reconnectTimer(*rig.cl)->isActive());
        rig.cl->checkConnection();
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }

    void closedConnectionStaysClosed()
    {
        // A client leaving the project ends its connection at once and never
        // connects again, whatever asks it to.
        ClientRig rig;
        QVERIFY(rig.start(32));
        QVERIFY(rig.connectAndSettle());
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);
        QSignalSpy ampGone(rig.amp.get(), &SimAmp::clientDisconnected);
        QTcpSocket *socket = ClientProbe::socket(*rig.cl);

        rig.cl->closeConnection();
        // Read without running the event loop: closeConnection() must have finished the disconnect
        // when it returns. The amplifier learns of it later, hence the wait for ampGone.
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!rig.cl->isOnline());
        QVERIFY(!ClientProbe::reconnectTimer(*rig.cl)->isActive());
        QVERIFY(!ClientProbe::pingTimer(*rig.cl)->isActive());
        QVERIFY(ampGone.wait(2000));

        // Three different requests to connect: a rescan, the switch going back on line, and the
        // address being set again.
        rig.cl->checkConnection();
        rig.cl->setSystemLineState(false);
        rig.connectClient();
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!ClientProbe::reconnectTimer(*rig.cl)->isActive());
        // A deliberate close is silent, unlike a lost connection or the off-line switch, which
        // both emit onlineStatusChange(false).
        QCOMPARE(online.count(), 0);
        QCOMPARE(rig.amp->connectionCount(), 1);
    }

    void offlineSwitchDisconnectsAndReconnectsAtOnce()
    {
        ClientRig rig;
        QVERIFY(rig.start(27));
        QVERIFY(rig.connectAndSettle());
        // Only the switch may bring it back here, not the reconnect timer.
        client::reconnectIntervalMs = 60000;
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);
        QSignalSpy ampGone(rig.amp.get(), &SimAmp::clientDisconnected);

        rig.cl->setSystemLineState(true);
        // Counted right after the call, so the switch has to report the disconnect before it
        // returns.
        QCOMPARE(online.count(), 1);
        QCOMPARE(online.first().at(0).toBool(), false);
        QCOMPARE(logTexts(*rig.cl).last(), QStringLiteral("client disconnected"));
        QVERIFY(ampGone.wait(2000));
        rig.cl->checkConnection(); // a rescan while off-line does nothing
        QTest::qWait(300);
        QCOMPARE(rig.amp->connectionCount(), 1);

        rig.cl->setSystemLineState(false);
        // The 2000 ms limit lies far below the 60000 ms reconnect period, so a second connection
        // in time can only come from the switch.
        QTRY_COMPARE_WITH_TIMEOUT(rig.amp->connectionCount(), 2, 2000);
        QTRY_VERIFY(rig.cl->isOnline());
    }

    void offlineFromTheStartOnlyStoresTheAddress()
    {
        ClientRig rig;
        QVERIFY(rig.start(28));
        QSignalSpy online(rig.cl.get(), &client::onlineStatusChange);
        rig.cl->setSystemLineState(true);
        // The switch reports off line even though this client was never connected.
        QCOMPARE(online.count(), 1);
        rig.connectClient();
        // The rig's number is the last part of the loopback address: 28 gives 127.0.0.28.
        QCOMPARE(rig.cl->getIpAdd(), QStringLiteral("127.0.0.28"));
        // Three reconnect periods, so that a scheduled retry would show as well as a direct
        // attempt.
        QTest::qWait(3 * client::reconnectIntervalMs);
        QCOMPARE(rig.amp->connectionCount(), 0);
    }

    void pingAndIdentifyIgnoreStandby()
    {
        // Ping and identify bypass the on-line and standby tests; the
        // parameter path does not.
        ClientRig rig;
        SimAmp::Config config;
        // Set before the start, so the amplifier is in standby from the client's first contact
        // with it.
        config.standby = true;
        QVERIFY(rig.start(29, QStringLiteral("KRV Torvanel 3"), QString(), config));
        QVERIFY(rig.connectAndSettle());
        QVERIFY(rig.cl->isInStandby());
        const int pings = rig.amp->countReceived(Cmd::Ping);
        QTRY_VERIFY(rig.amp->countReceived(Cmd::Ping) > pings);
        // Raised by hand so that the last check can see the refused write clear it.
        ClientProbe::synced(*rig.cl) = true;
        // Standby makes the parameter path return -1, although the client is connected and its
        // pings still go out.
        QCOMPARE(ClientProbe::writeData(*rig.cl, wireFrame(18, qint32(0), 0.0f)), -1);
        QVERIFY(!ClientProbe::synced(*rig.cl));
    }
};

// Provides main() with the application object whose event loop the sockets and timers need. The
// .moc include after it is required because the Q_OBJECT class is declared in a .cpp.
QTEST_MAIN(TestClientConnection)
#include "tst_client_connection.moc"
