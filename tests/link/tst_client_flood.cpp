// One amplifier answers a download in one-byte chunks as fast as its
// connection takes them (from a thread of its own): another amplifier's
// connection stays on line and takes the operator's changes meanwhile, the
// flooding amplifier is not called off line for replies still queued
// behind its own flood, and what the client holds unread stays within the
// socket's bounded buffer, so that TCP holds the flood back, not memory.
// However slow the window's thread, the client reads in passes from that
// buffer, the thread turning between them.

#include "support_clientwait.h"
#include "support_floodpeer.h"

#include "support/netns.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <functional>
#include <memory>

namespace {

const QString kFloodPath = QStringLiteral("/logs/flood.log");

// What the process holds unread for one amplifier, at most; the rest waits
// in the system, where TCP holds the amplifier back.
constexpr qint64 kHeldAtMost = 256 * 1024;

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

// A client of the flooding amplifier, as the rig makes its own, and the
// chunks of its download of the flood.
struct FloodedClient
{
    QObject receiver;
    std::unique_ptr<client> cl; ///< goes before its receiver
    qint64 chunks = 0;
    quint64 ticket = 0;

    ~FloodedClient()
    {
        if (cl && ticket)
            cl->dropDownload(ticket);
    }

    // Connects to the amplifier at 127.0.0.<id> and waits for the first
    // state dump.
    bool connect(int id)
    {
        cl = std::make_unique<client>(nullptr);
        cl->setNumChannelOutputs(4);
        cl->setNumChannelInputs(4);
        cl->setNumSmps(2);
        cl->setNumFanControllers(1);
        cl->setUnitType(QStringLiteral("KRV Torvanel 3"));
        cl->setMatchIndex(id);
        QObject::connect(cl.get(), &client::fileReceived, &receiver, [this] {
            if (cl->downloadDelivered() == ticket)
                ++chunks;
        });
        QSignalSpy synced(cl.get(), &client::syncFromAmpDone);
        cl->setIpAddress(QStringLiteral("127.0.0.%1").arg(id));
        return synced.wait(10000);
    }

    void download() { ticket = cl->downLoadFileFor(&receiver, kFloodPath); }
};

// Bytes the system has received for the socket that the program has not
// read yet.
qint64 systemHolds(QTcpSocket *socket)
{
    int waiting = 0;
    return ::ioctl(int(socket->socketDescriptor()), FIONREAD, &waiting) == 0 ? waiting : 0;
}

// What the system keeps at most for the socket, as it says (its receive
// buffer, with its own overhead).
qint64 systemKeepsAtMost(QTcpSocket *socket)
{
    int buffer = 0;
    socklen_t size = sizeof buffer;
    return ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &buffer, &size) == 0 ? buffer : 0;
}

// Holds the window's thread, as a long computation would, until the system
// holds at least `bytes` for the socket; false if it does not within ms.
bool holdUntilSystemHolds(QTcpSocket *socket, qint64 bytes, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (systemHolds(socket) < bytes) {
        if (clock.hasExpired(ms))
            return false;
        QThread::msleep(1);
    }
    return true;
}

// Calls `turn` once every turn of the event loop, from its first call on:
// a queued call that queues itself again.
class EveryTurn : public QObject
{
public:
    explicit EveryTurn(std::function<void()> turn)
        : turn(std::move(turn))
    {
        queue();
    }

private:
    void queue()
    {
        QMetaObject::invokeMethod(this, [this] {
            this->turn();
            queue();
        }, Qt::QueuedConnection);
    }

    std::function<void()> turn;
};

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
    void slowLoopReadsInPassesFromABoundedBuffer();
};

void TestClientFlood::oneByteFloodLeavesTheOthersAlone()
{
    REQUIRE_PRIVATE_NETNS();
    // Far more than the flood gets through while the test runs.
    const QByteArray file(16 * 1024 * 1024, 'f');
    FloodingAmp flooder;
    QVERIFY(flooder.start(QStringLiteral("127.0.0.81"), file));
    FloodedClient flooded;
    QVERIFY(flooded.connect(81));
    ClientRig other;
    QVERIFY(startSynced(other, 82));

    QSignalSpy floodedOnline(flooded.cl.get(), &client::onlineStatusChange);
    QSignalSpy otherOnline(other.cl.get(), &client::onlineStatusChange);
    QTcpSocket *socket = ClientProbe::socket(*flooded.cl);
    qint64 mostUnread = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { mostUnread = qMax(mostUnread, socket->bytesAvailable()); });
    look.start(1);
    flooded.download();
    QTRY_VERIFY_WITH_TIMEOUT(flooded.chunks > 1000, 20000);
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
    QTRY_VERIFY_WITH_TIMEOUT(flooded.chunks > 100000
                                 && other.amp->countReceived(simproto::Cmd::Ping) - pingsBefore
                                     > 5 * client::watchdogIntervalMs / client::pingIntervalMs,
                             120000);
    QVERIFY2(flooder.flooding() && flooded.chunks < file.size(), "the flood ended before the test did");

    QCOMPARE(otherOnline.count(), 0);
    QCOMPARE(floodedOnline.count(), 0);
    QVERIFY(other.cl->isOnline() && flooded.cl->isOnline());
    QCOMPARE(other.amp->connectionCount(), 1);
    QVERIFY2(mostUnread <= kHeldAtMost, qPrintable(QStringLiteral("%1 bytes unread").arg(mostUnread)));
}

// The window's thread is slow: every turn of its loop is held, as a long
// computation would hold it, until the system has a slice of the flood
// waiting for the client. However much waits, the client reads it in passes
// of a bounded number of frames, the loop turning between them, and its
// socket holds at most its bound: the rest waits in the system, where TCP
// holds the flood back.
void TestClientFlood::slowLoopReadsInPassesFromABoundedBuffer()
{
    REQUIRE_PRIVATE_NETNS();
    // The held thread reads the ping replies late: the watchdog is not
    // what is tested here.
    client::watchdogIntervalMs = 60000;
    const auto restore = qScopeGuard([] { useShortClientIntervals(); });
    const QByteArray file(16 * 1024 * 1024, 'f');
    FloodingAmp flooder;
    QVERIFY(flooder.start(QStringLiteral("127.0.0.83"), file));
    FloodedClient flooded;
    QVERIFY(flooded.connect(83));
    QTcpSocket *socket = ClientProbe::socket(*flooded.cl);
    flooded.download();

    // Each turn waits until the system holds a slice: more than two passes
    // take (a frame of a one-byte chunk is some 40 bytes), and well within
    // what the system keeps for a connection once it is read fast.
    constexpr qint64 slice = 64 * 1024;
    if (!waitUntil([&] { return systemKeepsAtMost(socket) >= 4 * slice; }, 20000))
        QSKIP(qPrintable(QStringLiteral("the system here keeps at most %1 bytes for a connection, "
                                        "too few to hold a slice of %2 for it")
                             .arg(systemKeepsAtMost(socket))
                             .arg(slice)));

    qint64 chunksAtTurn = flooded.chunks;
    qint64 mostChunksBetweenTurns = 0;
    qint64 mostHeld = 0;
    int heldTurns = 0;
    bool stalled = false;
    EveryTurn turns([&] {
        mostChunksBetweenTurns = qMax(mostChunksBetweenTurns, flooded.chunks - chunksAtTurn);
        mostHeld = qMax(mostHeld, socket->bytesAvailable());
        stalled = stalled || !holdUntilSystemHolds(socket, slice, 20000);
        chunksAtTurn = flooded.chunks;
        ++heldTurns;
    });
    // Unbounded, the socket would gain a slice less two passes a turn:
    // past its bound within a few turns.
    QVERIFY(waitUntil([&] { return heldTurns >= 64 || stalled; }, 120000));
    QVERIFY2(!stalled, "the flood stalled");

    // A pass handles 256 frames at most, and two passes at most come
    // between two turns: the one queued and one that new bytes start (four
    // leave room). A pass that read the socket empty would take a slice.
    QVERIFY2(mostChunksBetweenTurns <= 4 * 256,
             qPrintable(QStringLiteral("%1 chunks between two turns").arg(mostChunksBetweenTurns)));
    QVERIFY2(mostHeld <= kHeldAtMost, qPrintable(QStringLiteral("%1 bytes unread").arg(mostHeld)));
    QVERIFY(flooded.cl->isOnline());
}

QTEST_MAIN(TestClientFlood)
#include "tst_client_flood.moc"
