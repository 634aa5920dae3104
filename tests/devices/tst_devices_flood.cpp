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

#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>
#include <QtWidgets/QListWidget>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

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

// Bursts of scan replies from ever new addresses around each of the
// program's scans, from a thread of its own: it hears the scans on the
// broadcast address as an amplifier does, sends a burst the moment one
// arrives, and the next burst leadMs before the following scan is due (the
// period taken from the scans themselves; none with a negative leadMs),
// topped up until the scan comes, so that the receive buffer is full when
// the scan goes out.
// It also answers each scan for one unit, at once as an amplifier does:
// ahead of the burst after the scan, but behind it on every lostEvery-th
// scan, where the full buffer loses the reply. The order is set here rather
// than left to which thread the scheduler wakes first: on a loaded machine
// the burst would win nearly every race, and a unit losing most of its
// replies is another case (it may lose its row).
class ScanBursts
{
public:
    ScanBursts(int perBurst, int leadMs, quint32 unit, QByteArray unitReply, int lostEvery)
        : perBurst(perBurst)
        , leadMs(leadMs)
        , unit(unit)
        , unitReply(std::move(unitReply))
        , lostEvery(qMax(1, lostEvery))
    {
    }
    ~ScanBursts()
    {
        stop();
        if (fd >= 0)
            ::close(fd);
    }

    bool start()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(networkManager::kDiscoveryPort);
        at.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        if (fd < 0 || !sender.isOpen() || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0
            || ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof(at)) != 0)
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
    int scans() const { return scanCount; }
    int repliesBehind() const { return behind; } ///< unit replies sent behind the burst
    int burstsBefore() const { return before; }
    // Bursts sent before a scan that came within 100 ms of them.
    int landedBefore() const { return landed; }

private:
    using Clock = std::chrono::steady_clock;

    void burst(int count)
    {
        static const char payload[] = "KRV Torvanel 3,burst,0";
        for (int i = 0; i < count; ++i)
            sender.send(kFloodBase + quint32(next++ % 0xfe0000), payload, sizeof(payload) - 1);
    }
    void run()
    {
        Clock::time_point lastScan;
        Clock::time_point sentBefore;
        const auto nominal = std::chrono::milliseconds(networkManager::scanInterval());
        std::chrono::milliseconds periods[4] = {nominal, nominal, nominal, nominal};
        auto period = nominal;
        bool scanned = false;
        bool beforeDone = true;
        char buffer[512];
        while (!stopping) {
            int waitMs = 50;
            if (scanned && leadMs >= 0) {
                // The burst before the scan, then a tenth of one every 10 ms
                // until the scan comes, so that the buffer is full when it
                // goes out however late the window's timer fires.
                const auto due = beforeDone ? sentBefore + std::chrono::milliseconds(10)
                                            : lastScan + period - std::chrono::milliseconds(leadMs);
                waitMs = int(std::max<qint64>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
                if (waitMs == 0) {
                    burst(beforeDone ? perBurst / 10 : perBurst);
                    sentBefore = Clock::now();
                    before += !beforeDone;
                    beforeDone = true;
                    continue;
                }
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, std::min(waitMs, 50)) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0 || !QByteArray::fromRawData(buffer, int(n)).startsWith("Varnolith,"))
                continue;
            const auto now = Clock::now();
            if (scanCount % lostEvery == lostEvery - 1) {
                burst(perBurst);
                sender.send(unit, unitReply);
                ++behind;
            } else {
                sender.send(unit, unitReply);
                burst(perBurst);
            }
            if (scanned) {
                // The shortest of the last few periods: the scan timer may
                // fire a little early.
                const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastScan);
                if (interval > nominal / 2 && interval < nominal * 2) {
                    periods[scanCount % 4] = interval;
                    period = *std::min_element(periods, periods + 4);
                }
                if (sentBefore > lastScan && now - sentBefore <= std::chrono::milliseconds(100))
                    ++landed;
            }
            scanned = true;
            lastScan = now;
            beforeDone = false;
            ++scanCount;
        }
    }

    const int perBurst;
    const int leadMs;
    const quint32 unit;
    const QByteArray unitReply;
    const int lostEvery;
    int fd = -1;
    UdpSender sender{networkManager::kDiscoveryPort};
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> scanCount{0};
    std::atomic<int> before{0};
    std::atomic<int> landed{0};
    std::atomic<int> behind{0};
    quint32 next = 0;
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
    void burstsAroundEveryScanLeaveAListedAmplifier();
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
    // in all) or answer every second or third scan (300 a scan); or new
    // addresses flood in, 5,000 a second.
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("everyNth"); // 0: kept alive
    QTest::addColumn<int>("newPerSecond");
    // Answers it may take: the host's standing from its first two scans in a
    // row wears off over a few of its misses.
    QTest::addColumn<int>("mostAnswers");

    QTest::newRow("400 kept alive every 20 s") << 400 << 0 << 0 << 3;
    QTest::newRow("600 answering every second scan") << 600 << 2 << 0 << 5;
    QTest::newRow("900 answering every third scan") << 900 << 3 << 0 << 5;
    QTest::newRow("5000 new addresses a second") << 0 << 0 << 5000 << 3;
}

void TestDevicesFlood::hostsHoldingPlacesLeaveRoomForAnAmplifier()
{
    // An amplifier that answers every scan is listed within a few of them,
    // as soon as it has answered more in a row than a held place, and stays.
    QFETCH(int, addresses);
    QFETCH(int, everyNth);
    QFETCH(int, newPerSecond);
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
    for (int round = 0; round < 2 && addresses > 0; ++round) {
        const int before = scanned;
        QTRY_VERIFY_WITH_TIMEOUT(scanned > before, 10000);
        QVERIFY(answer(1, round));
    }
    UdpFlood flood(newPerSecond / 50);
    if (newPerSecond > 0)
        QVERIFY(flood.start());
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), DiscoveredUnits::kMaxRows, 10000);

    int next = 0;
    QTimer keepAlive;
    connect(&keepAlive, &QTimer::timeout, [&] { host.send(kFloodBase + quint32(next++ % addresses), reply); });
    if (addresses > 0 && everyNth == 0)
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
    flood.stop();
    QVERIFY(listed(*w, amp));
    QCOMPARE(removed, 0);
    QCOMPARE(list->count(), DiscoveredUnits::kMaxRows); // the host still holds the others
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesFlood::burstsAroundEveryScanLeaveAListedAmplifier()
{
    // Bursts of 2,000 new addresses right before each scan and right after
    // it overflow the discovery socket's receive buffer, so some of the
    // amplifier's replies are lost (every third goes out behind the burst
    // after its scan); for 60 scans it keeps its row all the same.
    Prompts prompts;
    WindowPtr w = makeWindow();
    ThreadedAmp amp(21);
    QVERIFY(amp.isStarted());
    const QString ip = address(21);
    int removed = 0;
    connect(w->netManager, &networkManager::removeDevice, [&](const QString &gone) { removed += gone == ip; });
    QTRY_VERIFY_WITH_TIMEOUT(listed(*w, ip), 20000);
    // It has answered a few scans in a row before the bursts begin.
    const int answered = amp->scanCount();
    QTRY_VERIFY_WITH_TIMEOUT(amp->scanCount() >= answered + 10, 30000);

    const qint64 dropsBefore = receiveDrops(networkManager::kDiscoveryPort);
    // From here on the bursts' thread answers for the amplifier, in the order
    // it chooses.
    ScanBursts bursts(2000, 20, QHostAddress(ip).toIPv4Address(), QByteArrayLiteral("KRV Torvanel 3,amp 21,0"),
                      3);
    QVERIFY(bursts.start());
    QMetaObject::invokeMethod(amp.operator->(), [&amp] { amp->setAnswerScans(false); },
                              Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(bursts.scans() >= 61 || removed > 0, 180000);
    bursts.stop();
    const qint64 drops = receiveDrops(networkManager::kDiscoveryPort) - dropsBefore;
    qInfo() << bursts.scans() << "scans," << bursts.repliesBehind() << "replies behind a burst,"
            << bursts.landedBefore() << "of" << bursts.burstsBefore()
            << "bursts before a scan landed within 100 ms of it," << drops << "datagrams dropped";

    QCOMPARE(removed, 0);
    QVERIFY(listed(*w, ip));
    QVERIFY(drops > 0 || dropsBefore < 0); // the buffer did overflow
    QVERIFY(bursts.repliesBehind() >= 20);
    QVERIFY2(bursts.landedBefore() >= bursts.burstsBefore() / 2, "the bursts missed the scans");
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
