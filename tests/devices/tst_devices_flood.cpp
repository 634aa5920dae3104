// The discovered devices list under a flood of scan replies from ever new
// addresses (anyone on the amplifiers' network can send them): the list
// stays bounded, the window keeps turning, real amplifiers among the flood
// are still listed and project amplifiers keep their addresses.

#include "support_devicerig.h"

#include "devices/discoveredunits.h"
#include "link/discoverydatagram.h"
#include "ui_mainwindow.h"

#include <QtWidgets/QListWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Scan replies to the discovery port from 127.1.0.1 onwards, a new address
// each, about a thousand a second, from a thread of their own until stopped
// (or after 40,000). The source address is set per datagram.
class UdpFlood
{
public:
    ~UdpFlood() { stop(); }

    bool start()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        worker = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int sent() const { return count; }

private:
    void run()
    {
        static const char payload[] = "KRV Torvanel 3,flood,0";
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(networkManager::kDiscoveryPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 40000 && !stopping; ++i) {
            iovec iov{const_cast<char *>(payload), sizeof(payload) - 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            msghdr msg{};
            msg.msg_name = &to;
            msg.msg_namelen = sizeof(to);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst.s_addr = htonl(0x7f010001u + quint32(i));
            std::memcpy(CMSG_DATA(c), &info, sizeof(info));
            if (::sendmsg(fd, &msg, 0) > 0)
                ++count;
            if (i % 20 == 19)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int fd = -1;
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
    // Off line rows stay when their units go silent; under a flood the rows
    // silent the longest make room, and a unit that keeps answering stays.
    Prompts prompts;
    WindowPtr w = makeWindow();
    QListWidget *list = w->ui->connectedUnits;
    goOffline(*w);
    const QString unit = QStringLiteral("192.168.1.23");

    int most = 0;
    for (int i = 0; i < 3000; ++i) {
        if (i % 400 == 0)
            w->netManager->processDatagram(QStringLiteral("KRV Torvanel 3,stage left,0"), unit);
        w->netManager->processDatagram(QStringLiteral("KRV Torvanel 3,x,0"), floodAddress(i));
        most = qMax(most, list->count());
    }
    QVERIFY2(most <= DiscoveredUnits::kMaxRows, qPrintable(QString::number(most)));
    QCOMPARE(list->count(), DiscoveredUnits::kMaxRows);
    QVERIFY(listed(*w, unit));
    QVERIFY(listed(*w, floodAddress(2999)));

    // A newer unit is listed too.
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

QTEST_MAIN(TestDevicesFlood)
#include "tst_devices_flood.moc"
