// A connection that ends after the amplifier identified itself but before
// the model check ran: that check never runs, and the next connection is
// checked and reads the amplifier's state as a first one does.

#include "support_clientrig.h"

#include "support/netns.h"

#include <QtTest/QtTest>

class TestClientLostBeforeCheck : public QObject
{
    Q_OBJECT

private slots:
    void init() { REQUIRE_PRIVATE_NETNS(); }
    void nextConnectionReadsTheState();
};

void TestClientLostBeforeCheck::nextConnectionReadsTheState()
{
    // The lost connection's check falls due while the client is off line,
    // before it connects again.
    ClientIntervals intervals;
    intervals.verifyMs = 300;
    intervals.reconnectMs = 1200;
    intervals.apply();
    ClientRig rig;
    QVERIFY(rig.start(61));
    bool first = true;
    connect(rig.amp.get(), &SimAmp::frameReceived, this, [&](qint32 code) {
        if (code == simproto::Cmd::Identify && std::exchange(first, false)) {
            // Its identity reply goes out first, then the orderly end.
            QTimer::singleShot(0, rig.amp.get(), [&] { rig.amp->closeConnection(); });
        }
    });
    QSignalSpy synced(rig.cl.get(), &client::syncFromAmpDone);
    rig.connectClient();
    QTRY_VERIFY_WITH_TIMEOUT(rig.amp->connectionCount() == 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty(), 10000);
    QVERIFY(rig.amp->countReceived(simproto::Cmd::RequestDump) >= 1);
    QVERIFY(rig.cl->isOnline());
    QVERIFY(!ClientProbe::syncing(*rig.cl));
}

QTEST_MAIN(TestClientLostBeforeCheck)
#include "tst_client_lostbeforecheck.moc"
