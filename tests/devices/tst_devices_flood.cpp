// The discovered devices list under a flood of scan replies from ever new
// addresses (anyone on the amplifiers' network can send them): the list
// stays bounded, the window keeps turning, real amplifiers among the flood
// are still listed and project amplifiers keep their addresses.

#include "support_devicerig.h"

#include "devices/discoveredunits.h"
#include "support/udpsender.h"
#include "link/discoverydatagram.h"
#include "link/discoveryinbox.h"
#include "ui_mainwindow.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>
#include <QtWidgets/QListWidget>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace devrig;

namespace {

QString floodAddress(int i)
{
    return QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
}

QListWidgetItem *listed(MainWindow &w, const QString &address)
{
    for (int i = 0; i < w.ui->connectedUnits->count(); ++i) {
        if (DiscoveredDevice::addressOf(w.ui->connectedUnits->item(i)->text()) == address)
            return w.ui->connectedUnits->item(i);
    }
    return nullptr;
}

void goOffline(MainWindow &w)
{
    if (!w.offlineMode)
        w.offlineAction->trigger();
}

constexpr quint32 kFloodBase = 0x7f010001u; // 127.1.0.1

// Scan replies from 127.1.0.1 onwards, a new address each, perTick every
// 20 ms (about a thousand a second by default), from a thread of their own
// until stopped (or after 200,000).
class UdpFlood
{
public:
    explicit UdpFlood(int perTick = 20)
        : perTick(qMax(1, perTick))
    {
    }
    ~UdpFlood() { stop(); }

    bool start()
    {
        if (!sender.isOpen())
            return false;
        worker = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
    }
    int sent() const { return count; }

private:
    void run()
    {
        const QByteArray payload("KRV Torvanel 3,flood,0");
        for (int i = 0; i < 200000 && !stopping; ++i) {
            if (sender.send(kFloodBase + quint32(i), payload))
                ++count;
            if (i % perTick == perTick - 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const int perTick;
    UdpSender sender{networkManager::kDiscoveryPort};
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> count{0};
};

// Hears the broadcasts on the discovery port beside the window's socket,
// to know when what was sent has arrived there too: the kernel hands a
// broadcast to every socket of the port in turn, the one bound last (this)
// last.
class Arrivals
{
public:
    bool open()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(networkManager::kDiscoveryPort);
        at.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0
               && ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) == 0;
    }
    ~Arrivals()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Waits until count more datagrams than the scans have arrived since
    // the last call (a generous time, only a stuck machine takes it).
    bool await(int count)
    {
        QDeadlineTimer deadline(60000);
        char buffer[512];
        while (count > 0 && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n > 0 && !QByteArray::fromRawData(buffer, int(n)).startsWith("Varnolith,"))
                --count;
        }
        return count == 0;
    }

private:
    int fd = -1;
};

// The window's discovery socket (bound to the discovery port), or null.
QUdpSocket *discoverySocket(MainWindow &w)
{
    for (QUdpSocket *socket : w.netManager->findChildren<QUdpSocket *>()) {
        if (socket->localPort() == networkManager::kDiscoveryPort)
            return socket;
    }
    return nullptr;
}

// Datagrams the kernel dropped from the full receive buffer of the socket
// bound to 0.0.0.0:port (the program's discovery socket), or -1.
qint64 receiveDrops(quint16 port)
{
    // Bound to QHostAddress::Any, the socket is a dual-stack one (udp6).
    const QByteArray hexPort = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *table : {"/proc/net/udp6", "/proc/net/udp"}) {
        QFile udp{QString::fromLatin1(table)};
        if (!udp.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : udp.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QByteArray local = fields.value(1);
            const QByteArray host = local.left(local.indexOf(':'));
            if (fields.size() > 12 && local.endsWith(':' + hexPort) && host.count('0') == host.size())
                return fields.last().toLongLong();
        }
    }
    return -1;
}

// A simulated amplifier on a thread of its own, so that it answers a scan at
// once, however busy the window's thread is (as a real one does).
class ThreadedAmp
{
public:
    explicit ThreadedAmp(int id)
    {
        thread.start();
        SimAmp::Config config;
        config.address = address(id);
        config.name = QStringLiteral("amp %1").arg(id);
        amp = std::make_unique<SimAmp>(config);
        amp->moveToThread(&thread);
        QMetaObject::invokeMethod(amp.get(), [this] { started = amp->start(); }, Qt::BlockingQueuedConnection);
    }
    ~ThreadedAmp()
    {
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(amp.get(), [this, home] {
            amp->stop();
            amp->moveToThread(home);
        }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    bool isStarted() const { return started; }
    SimAmp *operator->() const { return amp.get(); }

private:
    QThread thread;
    std::unique_ptr<SimAmp> amp;
    bool started = false;
};

} // namespace

class TestDevicesFlood : public DeviceTestCase
{
    Q_OBJECT
private slots:
    void floodOnLineKeepsTheListBounded();
    void floodOffLineGivesSilentRowsUp();
    void udpFloodLeavesTheWindowTurning();
    void hostsHoldingPlacesLeaveRoomForAnAmplifier_data();
    void hostsHoldingPlacesLeaveRoomForAnAmplifier();
    void floodOfNewAddressesLeavesRoomForAnAmplifier();
    void listedAmplifierAnsweringBehindAFloodKeepsItsRow();
    void replyToAScanFindsRoomWhenReadingFellBehind();
    void amplifierMissingAScanUnderAFloodKeepsItsRow();
};

void TestDevicesFlood::floodOnLineKeepsTheListBounded()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    QListWidget *list = w->ui->connectedUnits;
    const QString project = QStringLiteral("10.200.7.40");
    QVERIFY(w->addDeviceToProject(project, 1, QStringLiteral("KRV Torvanel 3"), 0));
    const QString unit = QStringLiteral("192.168.1.23");

    int most = 0;
    for (int i = 0; i < 6000; ++i) {
        if (i % 400 == 0) {
            w->netManager->processDatagram(QStringLiteral("KRV Torvanel 3,stage left,0"), unit);
            w->netManager->processDatagram(QStringLiteral("KRV Torvanel 3,project,0"), project);
        }
        w->netManager->processDatagram(QStringLiteral("KRV Torvanel 3,x,0"), floodAddress(i));
        most = qMax(most, list->count());
    }
    QVERIFY2(most <= DiscoveredUnits::kMaxRows, qPrintable(QString::number(most)));
    QVERIFY(listed(*w, unit));
    QVERIFY(!listed(*w, project));

    // Every row is found by its address and holds it in use once; the
    // project's address stays in use whatever left.
    const QStringList inUse = w->ipDialog->getAddressesInUse();
    for (int i = 0; i < list->count(); ++i) {
        const QString address = DiscoveredDevice::addressOf(list->item(i)->text());
        QVERIFY(w->isListedDiscovered(address));
        QCOMPARE(inUse.count(address), 1);
    }
    QVERIFY(inUse.contains(project));
    QVERIFY(inUse.size() <= list->count() + 2); // with the host and the project device

    // A row taken from the list elsewhere (into the project, a match) leaves
    // the index with it.
    delete listed(*w, unit);
    QVERIFY(!w->isListedDiscovered(unit));
    w->ipDialog->removeAddressInUse(unit);
    w->addDiscoveredDevice(unit + QStringLiteral(",KRV Torvanel 3,again,0"));
    QCOMPARE(listed(*w, unit)->text(), unit + QStringLiteral(",KRV Torvanel 3,again,0"));
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesFlood::floodOffLineGivesSilentRowsUp()
{
    // Off line rows stay when their units go silent; under a flood that
    // outlasts the places, the rows silent the longest make room, and a unit
    // that keeps answering stays. A scan every 200 replies, each scan a
    // round of its own.
    networkManager::setScanInterval(1);
    Prompts prompts;
    WindowPtr w = makeWindow();
    networkManager::resetIntervals();
    QListWidget *list = w->ui->connectedUnits;
    goOffline(*w);
    QSignalSpy found(w->netManager, &networkManager::deviceDiscovered);
    const QString unit = QStringLiteral("192.168.1.23");

    int most = 0;
    for (int i = 0; i < 3000; ++i) {
        if (i % 200 == 0) {
            w->netManager->scanNetwork();
            w->netManager->processDatagram(QStringLiteral("KRV Torvanel 3,stage left,0"), unit);
        }
        w->netManager->processDatagram(QStringLiteral("KRV Torvanel 3,x,0"), floodAddress(i));
        most = qMax(most, list->count());
    }
    QVERIFY2(most <= DiscoveredUnits::kMaxRows, qPrintable(QString::number(most)));
    QVERIFY2(found.count() > 2 * DiscoveredUnits::kMaxRows, qPrintable(QString::number(found.count())));
    QCOMPARE(list->count(), DiscoveredUnits::kMaxRows);
    QVERIFY(listed(*w, unit));
    QVERIFY(listed(*w, DiscoveredDevice::addressOf(found.last().at(0).toString())));

    // A newer unit is listed too, once the flood has lapsed.
    w->netManager->scanNetwork();
    w->netManager->scanNetwork();
    const QString later = QStringLiteral("192.168.1.24");
    w->netManager->processDatagram(QStringLiteral("KRV Torvanel 10,later,0"), later);
    QVERIFY(listed(*w, later));
    QCOMPARE(w->ipDialog->getAddressesInUse().size(), list->count() + 1); // and the host
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesFlood::udpFloodLeavesTheWindowTurning()
{
    // Scan replies from thousands of addresses arrive on the discovery port
    // while a simulated amplifier answers the window's scans.
    auto amp = startAmp(21);
    QVERIFY(amp);
    Prompts prompts;
    WindowPtr w = makeWindow();
    QListWidget *list = w->ui->connectedUnits;

    int ticks = 0;
    int most = 0;
    QTimer turning;
    connect(&turning, &QTimer::timeout, [&] {
        ++ticks;
        most = qMax(most, list->count());
    });
    turning.start(0);

    UdpFlood flood;
    QVERIFY(flood.start());
    QTRY_VERIFY_WITH_TIMEOUT(flood.sent() >= 3000 && listed(*w, address(21)), 60000);
    // Still turning with the flood going on.
    const int ticksNow = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticksNow + 100, 20000);
    QVERIFY(flood.sent() < 40000);
    flood.stop();

    QVERIFY2(most <= DiscoveredUnits::kMaxRows, qPrintable(QString::number(most)));
    QVERIFY(most >= 100); // the flood did reach the list
    QVERIFY(listed(*w, address(21)));
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesFlood::hostsHoldingPlacesLeaveRoomForAnAmplifier_data()
{
    // A host holds every place with addresses that answer two scans in a row
    // and then either are kept alive (each every 20 s, 20 datagrams a second
    // in all) or answer every second or third scan (300 a scan). A flood of
    // new addresses: floodOfNewAddressesLeavesRoomForAnAmplifier.
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("everyNth"); // 0: kept alive
    // Answers it may take: the host's standing from its first two scans in a
    // row wears off over a few of its misses.
    QTest::addColumn<int>("mostAnswers");

    QTest::newRow("400 kept alive every 20 s") << 400 << 0 << 3;
    QTest::newRow("600 answering every second scan") << 600 << 2 << 5;
    QTest::newRow("900 answering every third scan") << 900 << 3 << 5;
}

void TestDevicesFlood::hostsHoldingPlacesLeaveRoomForAnAmplifier()
{
    // An amplifier that answers every scan is listed within a few of them,
    // as soon as it has answered more in a row than a held place, and stays.
    QFETCH(int, addresses);
    QFETCH(int, everyNth);
    QFETCH(int, mostAnswers);

    networkManager::setScanInterval(500);
    Prompts prompts;
    WindowPtr w = makeWindow();
    networkManager::resetIntervals();
    QListWidget *list = w->ui->connectedUnits;
    auto scans = std::make_unique<QUdpSocket>();
    QVERIFY(scans->bind(QHostAddress(QStringLiteral("255.255.255.255")), networkManager::kDiscoveryPort,
                        QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    int scanned = 0;
    connect(scans.get(), &QUdpSocket::readyRead, [&] {
        while (scans->hasPendingDatagrams())
            scanned += scans->receiveDatagram().data().startsWith("Varnolith,");
    });

    UdpSender host{networkManager::kDiscoveryPort};
    QVERIFY(host.isOpen());
    const QByteArray reply("KRV Torvanel 3,kept,0");
    QUdpSocket *discovery = discoverySocket(*w);
    QVERIFY(discovery);
    // The host's replies to one scan, a share at a time, so that none is lost
    // from a full receive buffer.
    auto answer = [&](int nth, int round) {
        int sent = 0;
        for (int i = 0; i < addresses; ++i) {
            if (nth > 1 && i % nth != round % nth)
                continue;
            host.send(kFloodBase + quint32(i), reply);
            if (++sent % 100 == 0 && !QTest::qWaitFor([&] { return !discovery->hasPendingDatagrams(); }, 5000))
                return false;
        }
        return true;
    };
    for (int round = 0; round < 2; ++round) {
        const int before = scanned;
        QTRY_VERIFY_WITH_TIMEOUT(scanned > before, 10000);
        QVERIFY(answer(1, round));
    }
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), DiscoveredUnits::kMaxRows, 10000);

    int next = 0;
    QTimer keepAlive;
    connect(&keepAlive, &QTimer::timeout, [&] { host.send(kFloodBase + quint32(next++ % addresses), reply); });
    if (everyNth == 0)
        keepAlive.start(50);
    // Every nth scan from here on, in the test's own pace (not in the
    // socket's signal, whose loop the shares wait in).
    int answeredScans = scanned;
    auto answerPeriodically = [&] {
        for (; everyNth > 0 && answeredScans < scanned; ++answeredScans) {
            if (!answer(everyNth, answeredScans))
                return false;
        }
        return true;
    };

    const QString amp = address(21);
    int answersWhenListed = 0;
    int removed = 0;
    // On a thread of its own, so that it answers a scan at once, as a real
    // one does, however busy the window's thread is.
    std::unique_ptr<ThreadedAmp> sim;
    connect(w->netManager, &networkManager::deviceDiscovered, [&](const QString &text) {
        if (DiscoveredDevice::addressOf(text) == amp && answersWhenListed == 0)
            answersWhenListed = (*sim)->scanCount();
    });
    connect(w->netManager, &networkManager::removeDevice, [&](const QString &ip) { removed += ip == amp; });
    QElapsedTimer sinceFirst;
    sim = std::make_unique<ThreadedAmp>(21);
    QVERIFY(sim->isStarted());
    connect((*sim).operator->(), &SimAmp::scanReceived, w.get(), [&] {
        if (!sinceFirst.isValid())
            sinceFirst.start();
    });

    QVERIFY(QTest::qWaitFor([&] { return !answerPeriodically() || listed(*w, amp); }, 20000));
    QVERIFY(listed(*w, amp));
    qInfo() << "listed" << sinceFirst.elapsed() << "ms after its first answer, at answer" << answersWhenListed;
    QVERIFY2(answersWhenListed <= mostAnswers, qPrintable(QString::number(answersWhenListed)));
    QVERIFY(QTest::qWaitFor([&] { return !answerPeriodically() || (*sim)->scanCount() >= answersWhenListed + 6; },
                            20000));
    QVERIFY((*sim)->scanCount() >= answersWhenListed + 6);
    QVERIFY(listed(*w, amp));
    QCOMPARE(removed, 0);
    QCOMPARE(list->count(), DiscoveredUnits::kMaxRows); // the host still holds the others
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesFlood::floodOfNewAddressesLeavesRoomForAnAmplifier()
{
    // New addresses flood in, 2,500 with every scan (5,000 a second at two
    // scans a second), and after each scan more of them are handled than
    // there are places before an amplifier's reply is (a window behind with
    // its reading; here the test holds its thread and runs the socket's
    // passes one at a time, each once all it is to read has arrived). The
    // amplifier answers every scan: it is listed within three answers, as
    // soon as it has answered more in a row than a place's holder, and keeps
    // its row. No timing decides it: each scan is a round of its own however
    // late it goes out, and nothing is left to a full receive buffer.
    networkManager::setScanInterval(600000); // only the scans sent here
    Prompts prompts;
    WindowPtr w = makeWindow();
    networkManager::resetIntervals();
    QListWidget *list = w->ui->connectedUnits;
    QElapsedTimer sinceScan; // the start-up scan went out as the window was made
    sinceScan.start();
    QVERIFY(discoverySocket(*w));
    Arrivals arrivals; // bound after the window's socket
    QVERIFY(arrivals.open());
    // Broadcast, so that a socket of the test's own hears each datagram as
    // the window's socket gets it.
    UdpSender sender(networkManager::kDiscoveryPort, true);
    QVERIFY(sender.isOpen());
    const QString ip = address(21);
    const quint32 unit = QHostAddress(ip).toIPv4Address();
    int answers = 0;
    int answersWhenListed = 0;
    int removed = 0;
    int othersRemoved = 0;
    connect(w->netManager, &networkManager::deviceDiscovered, [&](const QString &text) {
        if (DiscoveredDevice::addressOf(text) == ip && answersWhenListed == 0)
            answersWhenListed = answers;
    });
    connect(w->netManager, &networkManager::removeDevice,
            [&](const QString &gone) { ++(gone == ip ? removed : othersRemoved); });

    constexpr int kPerRound = 2500;
    // Chunks the receive buffer holds, each read and handled in full before
    // the next goes out.
    constexpr int kChunk = 2 * networkManager::kDatagramsPerPass;
    constexpr int kPasses = (kChunk + 1) / networkManager::kDatagramsPerPass + 2; // and the scan itself
    const QByteArray flood("KRV Torvanel 3,flood,0");
    const QByteArray reply("KRV Torvanel 3,amp 21,0");
    quint32 next = 0;
    // A scan (once the last is a round ago), then the flood; the reply, when
    // the amplifier answers, once a place's worth of new addresses is handled.
    auto round = [&](bool answer) {
        if (!QTest::qWaitFor([&] { return sinceScan.elapsed() > DiscoveryRoster::kMinRoundMs; }, 10000))
            return false;
        w->netManager->scanNetwork();
        sinceScan.start();
        int flooded = 0;
        bool replied = !answer;
        while (flooded < kPerRound || !replied) {
            bool sent = true;
            int count = 0;
            if (!replied && flooded >= DiscoveryRoster::kCapacity) {
                sent = sender.send(unit, reply);
                ++count;
                ++answers;
                replied = true;
            }
            for (; count < kChunk && flooded < kPerRound; ++count, ++flooded)
                sent = sender.send(kFloodBase + next++, flood) && sent;
            if (!sent || !arrivals.await(count))
                return false;
            for (int pass = 0; pass < kPasses; ++pass) {
                if (!QMetaObject::invokeMethod(w->netManager, "receivedUdpData", Qt::DirectConnection))
                    return false;
            }
        }
        return true;
    };

    const qint64 dropsBefore = receiveDrops(networkManager::kDiscoveryPort);
    QVERIFY(dropsBefore >= 0);
    // The flood holds every place.
    for (int i = 0; i < 2; ++i)
        QVERIFY(round(false));
    QCOMPARE(list->count(), DiscoveredUnits::kMaxRows);

    while (!listed(*w, ip) && answers < 10)
        QVERIFY2(round(true), qPrintable(QStringLiteral("answer %1").arg(answers + 1)));
    QVERIFY2(listed(*w, ip), "not listed within 10 answers");
    qInfo() << "listed at answer" << answersWhenListed << "after" << othersRemoved << "places changed hands";
    QVERIFY2(answersWhenListed <= 3, qPrintable(QStringLiteral("listed at answer %1").arg(answersWhenListed)));
    for (int i = 0; i < 6; ++i)
        QVERIFY2(round(true), qPrintable(QStringLiteral("answer %1").arg(answers + 1)));
    // Nothing was lost before it was read: what the window dropped, it chose to.
    QCOMPARE(receiveDrops(networkManager::kDiscoveryPort), dropsBefore);

    QCOMPARE(removed, 0);
    QVERIFY(listed(*w, ip));
    QVERIFY2(othersRemoved > 0, "the flood took no place"); // the places churned around it
    QCOMPARE(list->count(), DiscoveredUnits::kMaxRows);
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesFlood::listedAmplifierAnsweringBehindAFloodKeepsItsRow()
{
    // After every scan, more new addresses than the inbox keeps arrive ahead
    // of a listed amplifier's reply, and are read with it while the window's
    // thread is busy (here the test holds it and runs the socket's passes one
    // at a time, each once all it is to read has arrived). The reply goes
    // ahead of them all the same: scan after scan the amplifier keeps its
    // row, while the flood churns the other places. No timing decides it:
    // each scan is a round of its own however late it goes out, and nothing
    // is left to a full receive buffer.
    networkManager::setScanInterval(600000); // only the scans sent here
    Prompts prompts;
    WindowPtr w = makeWindow();
    networkManager::resetIntervals();
    QElapsedTimer sinceScan; // the start-up scan went out as the window was made
    sinceScan.start();
    QVERIFY(discoverySocket(*w));
    Arrivals arrivals; // bound after the window's socket
    QVERIFY(arrivals.open());
    // Broadcast, so that a socket of the test's own hears each datagram as
    // the window's socket gets it.
    UdpSender sender(networkManager::kDiscoveryPort, true);
    QVERIFY(sender.isOpen());
    const QString ip = address(21);
    const quint32 unit = QHostAddress(ip).toIPv4Address();
    int removed = 0;
    int othersRemoved = 0;
    connect(w->netManager, &networkManager::removeDevice,
            [&](const QString &gone) { ++(gone == ip ? removed : othersRemoved); });

    // Read in chunks the receive buffer holds, one pass of the socket each:
    // a pass reads all that waits and handles a share of it, so the inbox
    // grows by the rest, and enough chunks fill its lane for new senders
    // before the one the reply comes in.
    constexpr int kChunk = 2 * networkManager::kDatagramsPerPass;
    constexpr int kFloodChunks = DiscoveryInbox::kOthersCap / (kChunk - networkManager::kDatagramsPerPass) + 1;
    const QByteArray flood("KRV Torvanel 3,flood,0");
    const QByteArray reply("KRV Torvanel 3,amp 21,0");
    quint32 next = 0;
    // A scan (once the last is a round ago), the flood, then the reply.
    auto round = [&](int floodChunks) {
        if (!QTest::qWaitFor([&] { return sinceScan.elapsed() > DiscoveryRoster::kMinRoundMs; }, 10000))
            return false;
        w->netManager->scanNetwork();
        sinceScan.start();
        const int chunks = qMax(1, floodChunks);
        for (int chunk = 0; chunk < chunks; ++chunk) {
            bool sent = true;
            int count = 0;
            for (; floodChunks > 0 && count < kChunk; ++count)
                sent = sender.send(kFloodBase + next++, flood) && sent;
            if (chunk == chunks - 1) {
                sent = sender.send(unit, reply) && sent;
                ++count;
            }
            if (!sent || !arrivals.await(count)
                || !QMetaObject::invokeMethod(w->netManager, "receivedUdpData", Qt::DirectConnection))
                return false;
        }
        return true;
    };

    // Listed, and steady after answering scans in a row.
    for (int i = 0; i < 3; ++i)
        QVERIFY(round(0));
    QTRY_VERIFY(listed(*w, ip));

    const qint64 dropsBefore = receiveDrops(networkManager::kDiscoveryPort);
    QVERIFY(dropsBefore >= 0);
    // More rounds than a unit whose replies are all lost keeps any standing.
    for (int i = 0; i < DiscoveryRoster::kGraceRounds + 3; ++i)
        QVERIFY2(round(kFloodChunks), qPrintable(QStringLiteral("round %1").arg(i)));
    // Nothing was lost before it was read: what the window dropped, it chose to.
    QCOMPARE(receiveDrops(networkManager::kDiscoveryPort), dropsBefore);

    QCOMPARE(removed, 0);
    QVERIFY(listed(*w, ip));
    QVERIFY2(othersRemoved > 0, "the flood took no place"); // the roster was full and churning
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesFlood::replyToAScanFindsRoomWhenReadingFellBehind()
{
    // The window's thread has not read for a while (a slow or busy machine;
    // here the test holds it) and datagrams have filled the discovery
    // socket's receive buffer when a scan goes out. A unit answers at once,
    // before that thread reads again: its reply must find room all the same.
    networkManager::setScanInterval(600000); // only the scan sent here
    Prompts prompts;
    WindowPtr w = makeWindow();
    networkManager::resetIntervals();
    QUdpSocket *discovery = discoverySocket(*w);
    QVERIFY(discovery);
    QTRY_VERIFY(!discovery->hasPendingDatagrams()); // the scan at start-up read

    // A small buffer, so that it fills well within what the inbox takes in.
    const int small = 16384;
    QVERIFY(::setsockopt(int(discovery->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)) == 0);
    UdpSender sender{networkManager::kDiscoveryPort};
    QVERIFY(sender.isOpen());
    const QByteArray reply("KRV Torvanel 3,stage left,0");
    const QByteArray junk(reply.size(), 'x');
    const qint64 dropsBefore = receiveDrops(networkManager::kDiscoveryPort);
    QVERIFY(dropsBefore >= 0);
    int filled = 0;
    while (filled < DiscoveryInbox::kOthersCap && receiveDrops(networkManager::kDiscoveryPort) == dropsBefore) {
        for (int i = 0; i < 8; ++i)
            sender.send(kFloodBase + quint32(filled++), junk);
    }
    QVERIFY2(receiveDrops(networkManager::kDiscoveryPort) > dropsBefore, "the receive buffer did not fill");

    w->netManager->scanNetwork();
    const QString unit = address(21);
    QVERIFY(sender.send(QHostAddress(unit).toIPv4Address(), reply));
    QTRY_VERIFY_WITH_TIMEOUT(listed(*w, unit), 20000);
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesFlood::amplifierMissingAScanUnderAFloodKeepsItsRow()
{
    // New addresses, 300 a second, fill every place: 200 arrive with each
    // scan, ahead of the amplifier's reply (sent from the amplifier's own
    // hearing of the scan, before it answers), 100 evenly paced. The
    // amplifier misses one scan now and then (a lost reply, a restart) and
    // keeps its row.
    Prompts prompts;
    WindowPtr w = makeWindow();
    QListWidget *list = w->ui->connectedUnits;
    auto sim = startAmp(21);
    QVERIFY(sim);
    const QString ip = address(21);
    int removed = 0;
    connect(w->netManager, &networkManager::removeDevice, [&](const QString &gone) { removed += gone == ip; });
    QTRY_VERIFY_WITH_TIMEOUT(listed(*w, ip), 20000);
    const int listedAt = sim->scanCount();
    QTRY_VERIFY_WITH_TIMEOUT(sim->scanCount() >= listedAt + 3, 20000);

    UdpSender ahead{networkManager::kDiscoveryPort};
    QVERIFY(ahead.isOpen());
    quint32 next = 1000000;
    // Every fourth scan goes unanswered, four times.
    int from = -1;
    int misses = 0;
    connect(sim.get(), &SimAmp::scanReceived, [&] {
        for (int i = 0; i < 200; ++i)
            ahead.send(kFloodBase + next++, QByteArrayLiteral("KRV Torvanel 3,ahead,0"));
        const int n = from < 0 ? 0 : sim->scanCount() - from;
        const bool miss = n > 0 && n % 4 == 0 && n <= 16;
        sim->setAnswerScans(!miss);
        misses += miss;
    });
    UdpFlood flood(2);
    QVERIFY(flood.start());
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), DiscoveredUnits::kMaxRows, 30000);
    from = sim->scanCount();
    QTRY_VERIFY_WITH_TIMEOUT(sim->scanCount() >= from + 19 || removed > 0, 60000);
    flood.stop();

    QCOMPARE(removed, 0);
    QVERIFY(listed(*w, ip));
    QCOMPARE(misses, 4);
    QCOMPARE(prompts.requests.size(), 0);
}

QTEST_MAIN(TestDevicesFlood)
#include "tst_devices_flood.moc"
