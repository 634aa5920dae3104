// One amplifier answers a download in one-byte chunks as fast as its
// connection takes them (from a thread of its own): another amplifier's
// connection stays on line and takes the operator's changes meanwhile, the
// flooding amplifier is not called off line for replies still queued
// behind its own flood, and what the client holds unread stays within the
// socket's bounded buffer, so that TCP holds the flood back, not memory.

#include "support_clientwait.h"
#include "support_floodpeer.h"

#include "support/netns.h"

#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <memory>

namespace {

const QString kFloodPath = QStringLiteral("/logs/flood.log");

// The flooding amplifier and its flood, made, run and ended in their thread.
class FloodingAmp
{
public:
    ~FloodingAmp() { stop(); }

    bool start(const QString &address, const QByteArray &file)
    {
        anchor.moveToThread(&thread);
        thread.start();
        bool started = false;
        QMetaObject::invokeMethod(
            &anchor,
            [&] {
                SimAmp::Config config;
                config.address = address;
                config.udp = false;
                config.meterIntervalMs = 3600000;
                config.statusIntervalMs = 3600000;
                amp = new SimAmp(config);
                amp->state().files.insert(kFloodPath, file);
                flood = new OneByteFlood(*amp);
                started = amp->start();
            },
            Qt::BlockingQueuedConnection);
        return started;
    }

    void stop()
    {
        if (!thread.isRunning())
            return;
        QMetaObject::invokeMethod(
            &anchor,
            [this] {
                delete flood;
                delete amp;
                flood = nullptr;
                amp = nullptr;
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    bool flooding() const { return flood && flood->flooding(); }

private:
    QThread thread;
    QObject anchor;
    SimAmp *amp = nullptr;
    OneByteFlood *flood = nullptr;
};

// A client of the flooding amplifier, as the rig makes its own.
std::unique_ptr<client> clientOf(int id)
{
    auto c = std::make_unique<client>(nullptr);
    c->setNumChannelOutputs(4);
    c->setNumChannelInputs(4);
    c->setNumSmps(2);
    c->setNumFanControllers(1);
    c->setUnitType(QStringLiteral("KRV Torvanel 3"));
    c->setMatchIndex(id);
    return c;
}

} // namespace

class TestClientFlood : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Pings every 100 ms, and 600 ms without a reply ends a connection:
        // a window thread held for long would lose both amplifiers.
        useShortClientIntervals();
    }

    void oneByteFloodLeavesTheOthersAlone();
};

void TestClientFlood::oneByteFloodLeavesTheOthersAlone()
{
    REQUIRE_PRIVATE_NETNS();
    // Far more than the flood gets through while the test runs.
    const QByteArray file(16 * 1024 * 1024, 'f');
    FloodingAmp flooder;
    QVERIFY(flooder.start(QStringLiteral("127.0.0.81"), file));
    std::unique_ptr<client> flooded = clientOf(81);
    QSignalSpy synced(flooded.get(), &client::syncFromAmpDone);
    flooded->setIpAddress(QStringLiteral("127.0.0.81"));
    QVERIFY(synced.wait(10000));
    ClientRig other;
    QVERIFY(startSynced(other, 82));

    QSignalSpy floodedOnline(flooded.get(), &client::onlineStatusChange);
    QSignalSpy otherOnline(other.cl.get(), &client::onlineStatusChange);
    QTcpSocket *socket = ClientProbe::socket(*flooded);
    qint64 mostUnread = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { mostUnread = qMax(mostUnread, socket->bytesAvailable()); });
    look.start(1);
    QObject receiver;
    qint64 chunks = 0;
    quint64 ticket = 0;
    QObject::connect(flooded.get(), &client::fileReceived, &receiver, [&] {
        if (flooded->downloadDelivered() == ticket)
            ++chunks;
    });
    ticket = flooded->downLoadFileFor(&receiver, kFloodPath);
    QTRY_VERIFY_WITH_TIMEOUT(chunks > 1000, 20000);
    const int pingsBefore = other.amp->countReceived(simproto::Cmd::Ping);

    // The operator's changes to the other amplifier arrive one after the
    // other while the flood goes on, and the flood goes on for a while.
    for (int step = 1; step <= 5; ++step) {
        const float gain = -20.0f + float(step);
        other.cl->setGainValue(1, gain);
        QTRY_COMPARE_WITH_TIMEOUT(other.amp->state().channels.at(1).gain, gain, 30000);
    }
    // Long enough for five watchdog periods, counted in the other
    // client's pings.
    QTRY_VERIFY_WITH_TIMEOUT(chunks > 100000
                                 && other.amp->countReceived(simproto::Cmd::Ping) - pingsBefore
                                     > 5 * client::watchdogIntervalMs / client::pingIntervalMs,
                             120000);
    QVERIFY2(flooder.flooding() && chunks < file.size(), "the flood ended before the test did");

    QCOMPARE(otherOnline.count(), 0);
    QCOMPARE(floodedOnline.count(), 0);
    QVERIFY(other.cl->isOnline() && flooded->isOnline());
    QCOMPARE(other.amp->connectionCount(), 1);
    QVERIFY(socket->readBufferSize() > 0);
    QVERIFY2(mostUnread <= socket->readBufferSize(),
             qPrintable(QStringLiteral("%1 bytes unread, the bound %2").arg(mostUnread).arg(socket->readBufferSize())));

    flooded->dropDownload(ticket);
    flooded.reset();
    flooder.stop();
}

QTEST_MAIN(TestClientFlood)
#include "tst_client_flood.moc"
