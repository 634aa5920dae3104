// The discovered devices list under a flood of scan replies from ever new
// addresses (anyone on the amplifiers' network can send them): the list
// stays bounded, the window keeps turning, real amplifiers among the flood
// are still listed and project amplifiers keep their addresses.

#include "support_devicerig.h"

#include "devices/discoveredunits.h"
#include "support/udpsender.h"
#include "link/discoverydatagram.h"
#include "ui_mainwindow.h"

#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QUdpSocket>
#include <QtWidgets/QListWidget>


#include <atomic>
#include <chrono>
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

// Scan replies from 127.1.0.1 onwards, a new address each, about a thousand
// a second, from a thread of their own until stopped (or after 40,000).
class UdpFlood
{
public:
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
        for (int i = 0; i < 40000 && !stopping; ++i) {
            if (sender.send(kFloodBase + quint32(i), payload))
                ++count;
            if (i % 20 == 19)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    UdpSender sender{networkManager::kDiscoveryPort};
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> count{0};
};

} // namespace

class TestDevicesFlood : public DeviceTestCase
{
    Q_OBJECT
private slots:
    void floodOnLineKeepsTheListBounded();
    void floodOffLineGivesSilentRowsUp();
    void udpFloodLeavesTheWindowTurning();
    void keptAliveAddressesLeaveRoomForAnAmplifier();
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

void TestDevicesFlood::keptAliveAddressesLeaveRoomForAnAmplifier()
{
    // A host holds every place with 400 addresses that answer two scans in a
    // row and are then kept alive, 20 datagrams a second in all (each every
    // 20 s). An amplifier that answers every scan is listed within a few of
    // them, as soon as it has answered more in a row than a held place, and
    // stays.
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

    constexpr int kHost = 400;
    UdpSender host{networkManager::kDiscoveryPort};
    QVERIFY(host.isOpen());
    const QByteArray reply("KRV Torvanel 3,kept,0");
    QUdpSocket *discovery = nullptr;
    for (QUdpSocket *socket : w->netManager->findChildren<QUdpSocket *>()) {
        if (socket->localPort() == networkManager::kDiscoveryPort)
            discovery = socket;
    }
    QVERIFY(discovery);
    for (int round = 0; round < 2; ++round) {
        const int before = scanned;
        QTRY_VERIFY_WITH_TIMEOUT(scanned > before, 10000);
        // A share at a time, so that none is lost from a full receive buffer.
        for (int i = 0; i < kHost; ++i) {
            QVERIFY(host.send(kFloodBase + quint32(i), reply));
            if (i % 100 == 99)
                QTRY_VERIFY(!discovery->hasPendingDatagrams());
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), DiscoveredUnits::kMaxRows, 10000);
    int next = 0;
    QTimer keepAlive;
    connect(&keepAlive, &QTimer::timeout, [&] { host.send(kFloodBase + quint32(next++ % kHost), reply); });
    keepAlive.start(50);

    const QString amp = address(21);
    int answersWhenListed = 0;
    int removed = 0;
    std::unique_ptr<SimAmp> sim;
    connect(w->netManager, &networkManager::deviceDiscovered, [&](const QString &text) {
        if (DiscoveredDevice::addressOf(text) == amp && answersWhenListed == 0)
            answersWhenListed = sim->scanCount();
    });
    connect(w->netManager, &networkManager::removeDevice, [&](const QString &ip) { removed += ip == amp; });
    sim = startAmp(21);
    QVERIFY(sim);
    QElapsedTimer sinceFirst;
    connect(sim.get(), &SimAmp::scanReceived, [&] {
        if (!sinceFirst.isValid())
            sinceFirst.start();
    });

    QTRY_VERIFY_WITH_TIMEOUT(listed(*w, amp), 20000);
    qInfo() << "listed" << sinceFirst.elapsed() << "ms after its first answer, at answer" << answersWhenListed;
    QVERIFY2(answersWhenListed <= 3, qPrintable(QString::number(answersWhenListed)));
    QTRY_VERIFY_WITH_TIMEOUT(sim->scanCount() >= answersWhenListed + 4, 20000);
    QVERIFY(listed(*w, amp));
    QCOMPARE(removed, 0);
    QCOMPARE(list->count(), DiscoveredUnits::kMaxRows); // the host still holds the others
    QCOMPARE(prompts.requests.size(), 0);
}

QTEST_MAIN(TestDevicesFlood)
#include "tst_devices_flood.moc"
