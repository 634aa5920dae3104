// Discovery against peers on 127.0.0.N inside the private network namespace:
// mostly plain UDP sockets standing in for amplifiers, and at the end the
// simulated amplifiers themselves.
#include "link/networkmanager.h"

#include "link/client.h"
#include "link/discoverydatagram.h"
#include "sim/simamp.h"
#include "support_clientprobe.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QtTest>

#include <memory>

QT_WARNING_DISABLE_DEPRECATED

namespace {

const QHostAddress kProgram(QStringLiteral("127.0.0.1"));
constexpr int kShortWatchdogMs = 600;
constexpr int kShortBootDelayMs = 300;
constexpr int kAbsenceWaitMs = 300;   // bounded wait when checking that nothing happens

std::unique_ptr<QUdpSocket> boundPeer(const QString &address, quint16 port = 0,
                                      QAbstractSocket::BindMode mode = QAbstractSocket::DefaultForPlatform)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(address), port, mode))
        qWarning() << "peer bind failed" << address << port << socket->errorString();
    return socket;
}

// Listens where broadcasts to the discovery port arrive, beside the program.
std::unique_ptr<QUdpSocket> scanListener()
{
    return boundPeer(QStringLiteral("255.255.255.255"), networkManager::kDiscoveryPort,
                     QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
}

void sendToProgram(QUdpSocket &peer, const QByteArray &bytes)
{
    QVERIFY(peer.writeDatagram(bytes, kProgram, networkManager::kDiscoveryPort) == bytes.size());
}

QNetworkDatagram nextDatagram(QUdpSocket &socket, int timeoutMs = 3000)
{
    if (!socket.hasPendingDatagrams() && !QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, timeoutMs))
        return QNetworkDatagram();
    return socket.receiveDatagram();
}

} // namespace

class TestNetworkManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithLoopbackOnly();
    void scanRequestIsBroadcastFromHostAddress();
    void scansEveryInterval();
    void scanFromMissingAddressSendsNothing();
    void sendsHoldNoSocketWithoutEventLoop();
    void discoveredText_data();
    void discoveredText();
    void ignoredDatagramsProduceNothing();
    void watchdogRestartsAndExpires();
    void addendumIsWatchedLikeAReply();
    void projectAddressesAreIgnored();
    void projectListKeepsEachAddressOnce();
    void bootAnnouncementScansAndFollowsUp();
    void announcementStormKeepsOneAttemptPerPeriod();
    void floodOfAddressesStaysBounded();
    void readsABoundedShareEachPass();
    void identifyRequests_data();
    void identifyRequests();
    void emptyHostAddressSendsNothing();
    void unboundPortIsReported();
    void hostLineFollowsOnlineState();
    void adapterComingUpAddsAddress();
    void unknownAdapterWithoutAddress();
    void simulatedAmplifiers();
};

void TestNetworkManager::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
}

void TestNetworkManager::init()
{
    // Keep the periodic scan out of the way unless a test wants it.
    networkManager::setScanInterval(3600 * 1000);
    networkManager::setWatchdogInterval(kShortWatchdogMs);
    networkManager::setBootFollowUpDelay(kShortBootDelayMs);
}

void TestNetworkManager::cleanup()
{
    networkManager::resetIntervals();
}

void TestNetworkManager::startsWithLoopbackOnly()
{
    networkManager nm;
    QCOMPARE(nm.getHostIpList(), QStringList{"127.0.0.1"});
    QCOMPARE(nm.getHostIp(), QStringLiteral("127.0.0.1"));
    QVERIFY(!nm.isHostLineOnline());
    QVERIFY(!nm.isUdpUnavailable());
    QVERIFY(nm.getProjectIpList().isEmpty());
}

void TestNetworkManager::scanRequestIsBroadcastFromHostAddress()
{
    auto listener = scanListener();
    networkManager nm;

    nm.scanNetwork();
    QNetworkDatagram d = nextDatagram(*listener);
    QCOMPARE(d.data(), QByteArray("Varnolith,1.72,127.0.0.1"));
    QCOMPARE(d.senderAddress().toIPv4Address(), kProgram.toIPv4Address());

    // Every 127.0.0.N is local here, so another host address can be chosen.
    nm.setHostIp(QStringLiteral("127.0.0.9"));
    nm.scanNetwork();
    d = nextDatagram(*listener);
    QCOMPARE(d.data(), QByteArray("Varnolith,1.72,127.0.0.9"));
    QCOMPARE(d.senderAddress().toIPv4Address(), QHostAddress("127.0.0.9").toIPv4Address());
}

namespace {
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}
} // namespace

void TestNetworkManager::sendsHoldNoSocketWithoutEventLoop()
{
    // A recall scans without running the event loop; many recalls in a row
    // must not pile up one descriptor per scan.
    auto listener = scanListener();
    networkManager nm;
    const int before = openDescriptors();
    const int udpChildren = nm.findChildren<QUdpSocket *>().size();
    for (int i = 0; i < 300; ++i) {
        nm.scanNetwork();
        nm.identifyDevice(QStringLiteral("127.0.0.42"), i % 2);
    }
    QCOMPARE(nm.findChildren<QUdpSocket *>().size(), udpChildren);
    QVERIFY2(openDescriptors() <= before, qPrintable(QString::number(openDescriptors() - before)));
    // The scans still went out.
    QCOMPARE(nextDatagram(*listener).data(), QByteArray("Varnolith,1.72,127.0.0.1"));
}

void TestNetworkManager::scansEveryInterval()
{
    auto listener = scanListener();
    networkManager::setScanInterval(50);
    networkManager nm;

    int scans = 0;
    QVERIFY(QTest::qWaitFor([&] {
        while (listener->hasPendingDatagrams())
            if (listener->receiveDatagram().data() == "Varnolith,1.72,127.0.0.1")
                ++scans;
        return scans >= 3;
    }, 5000));
}

void TestNetworkManager::scanFromMissingAddressSendsNothing()
{
    auto listener = scanListener();
    networkManager nm;
    nm.setHostIp(QStringLiteral("192.0.2.1")); // no such adapter here
    nm.scanNetwork();
    QVERIFY(!nextDatagram(*listener, kAbsenceWaitMs).isValid());
}

void TestNetworkManager::discoveredText_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");

    QTest::newRow("reply") << QByteArray("KRV Torvanel 3,a,2") << "127.0.0.5,KRV Torvanel 3,a,2";
    QTest::newRow("reply as received") << QByteArray("KRV Torvanel 10,,x,3, y ,")
                                       << "127.0.0.5,KRV Torvanel 10,,x,3, y ,";
    QTest::newRow("zero byte ends text") << QByteArray("KRV Torvanel 3,a,2\0tail,5", 25)
                                         << "127.0.0.5,KRV Torvanel 3,a,2";
    QTest::newRow("mode out of range, as received") << QByteArray("KRV Torvanel 3,a,12")
                                                    << "127.0.0.5,KRV Torvanel 3,a,12";
    QTest::newRow("addendum") << QByteArray("addendum,KRV Torvanel 3,,b,1") << "127.0.0.5,KRV Torvanel 3,b,1";
    // A name in either encoding lists the amplifier; no byte hides it.
    QTest::newRow("name in UTF-8") << QByteArray("KRV Torvanel 3,B\xc3\xbchne,2")
                                   << QString::fromUtf8("127.0.0.5,KRV Torvanel 3,B\xc3\xbchne,2");
    QTest::newRow("name in Latin-1") << QByteArray("KRV Torvanel 3,B\xfchne,2")
                                     << QString::fromUtf8("127.0.0.5,KRV Torvanel 3,B\xc3\xbchne,2");
    QTest::newRow("name of bytes that are no UTF-8") << QByteArray("KRV Torvanel 3,\xff\xfe,2")
                                                     << QString::fromUtf8("127.0.0.5,KRV Torvanel 3,\xc3\xbf\xc3\xbe,2");
}

void TestNetworkManager::discoveredText()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);

    networkManager nm;
    QSignalSpy found(&nm, &networkManager::deviceDiscovered);
    auto amp = boundPeer(QStringLiteral("127.0.0.5"));
    sendToProgram(*amp, payload);
    QVERIFY(found.wait());
    QCOMPARE(found.count(), 1);
    QCOMPARE(found.at(0).at(0).toString(), expected);
}

void TestNetworkManager::ignoredDatagramsProduceNothing()
{
    networkManager nm;
    QSignalSpy found(&nm, &networkManager::deviceDiscovered);
    QSignalSpy connected(&nm, &networkManager::deviceConnected);
    auto amp = boundPeer(QStringLiteral("127.0.0.5"));

    const QList<QByteArray> ignored = {
        "Varnolith,1.72,127.0.0.1",
        "KRV Torvanel 3",
        "KRV Torvanel 3,,,",
        "KRV Torvanel 3,a",
        "KRV Velmora,a,2",
        " KRV Torvanel 3,a,2",
        "krv torvanel 3,a,2",
        "addendum",
        "addendum,KRV Torvanel 3",
        "",
        QByteArray("KRV Torvanel 3,a,2,") + QByteArray(8000, 'x'),
    };
    for (const QByteArray &bytes : ignored)
        sendToProgram(*amp, bytes);

    // A sender without an IPv4 address is dropped, not listed as 0.0.0.0.
    auto ipv6Amp = boundPeer(QStringLiteral("::1"));
    if (ipv6Amp->state() == QAbstractSocket::BoundState)
        ipv6Amp->writeDatagram("KRV Torvanel 3,a,2", QHostAddress::LocalHostIPv6, networkManager::kDiscoveryPort);

    // Datagrams are handled in order, so once this one is listed every
    // datagram above has been read and dropped.
    auto sentinel = boundPeer(QStringLiteral("127.0.0.6"));
    sendToProgram(*sentinel, "KRV Torvanel 3,last,1");
    QVERIFY(found.wait());
    QCOMPARE(found.count(), 1);
    QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("127.0.0.6,KRV Torvanel 3,last,1"));
    QCOMPARE(connected.count(), 0);
}

void TestNetworkManager::watchdogRestartsAndExpires()
{
    networkManager nm;
    QSignalSpy found(&nm, &networkManager::deviceDiscovered);
    QSignalSpy lost(&nm, &networkManager::removeDevice);
    auto amp = boundPeer(QStringLiteral("127.0.0.5"));

    // Answer faster than the watchdog for well over one watchdog period.
    QTimer answering;
    connect(&answering, &QTimer::timeout, [&] { amp->writeDatagram("KRV Torvanel 3,a,2", kProgram, 35454); });
    answering.start(kShortWatchdogMs / 4);
    QVERIFY(found.wait());
    QTest::qWait(kShortWatchdogMs * 3);
    QCOMPARE(found.count(), 1);
    QCOMPARE(lost.count(), 0);

    answering.stop();
    QVERIFY(lost.wait(kShortWatchdogMs * 5));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("127.0.0.5"));

    // Listed again by the next reply.
    sendToProgram(*amp, "KRV Torvanel 3,a,2");
    QVERIFY(found.wait());
    QCOMPARE(found.count(), 2);
}

void TestNetworkManager::addendumIsWatchedLikeAReply()
{
    networkManager nm;
    QSignalSpy found(&nm, &networkManager::deviceDiscovered);
    QSignalSpy lost(&nm, &networkManager::removeDevice);

    nm.processDatagram(QStringLiteral("addendum,KRV Torvanel 3,,b,1"), QStringLiteral("10.0.0.7"));
    QCOMPARE(found.count(), 1);
    QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("10.0.0.7,KRV Torvanel 3,b,1"));
    // Its entry leaves when the sender goes silent, as a reply's does.
    QVERIFY(lost.wait(kShortWatchdogMs * 5));
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("10.0.0.7"));

    // A reply lists it anew; an addendum then renews the text and the watchdog.
    nm.processDatagram(QStringLiteral("KRV Torvanel 3,a,2"), QStringLiteral("10.0.0.7"));
    QCOMPARE(found.count(), 2);
    nm.processDatagram(QStringLiteral("addendum,KRV Torvanel 3,c,4"), QStringLiteral("10.0.0.7"));
    QCOMPARE(found.count(), 3);
    QCOMPARE(found.at(2).at(0).toString(), QStringLiteral("10.0.0.7,KRV Torvanel 3,c,4"));
    QVERIFY(lost.wait(kShortWatchdogMs * 5));
    QCOMPARE(lost.count(), 2);
}

void TestNetworkManager::projectAddressesAreIgnored()
{
    networkManager nm;
    QSignalSpy found(&nm, &networkManager::deviceDiscovered);
    QSignalSpy lost(&nm, &networkManager::removeDevice);
    const QString ip = QStringLiteral("10.0.0.5");

    nm.processDatagram(QStringLiteral("KRV Torvanel 3,a,2"), ip);
    QCOMPARE(found.count(), 1);

    // Taken into the project: its entry goes at the next pass of the event
    // loop, and its replies are ignored even before that.
    nm.devMovedToProject(ip);
    nm.processDatagram(QStringLiteral("KRV Torvanel 3,a,2"), ip);
    QCOMPARE(lost.count(), 0);
    QVERIFY(lost.wait(kAbsenceWaitMs));
    QCOMPARE(lost.at(0).at(0).toString(), ip);

    nm.processDatagram(QStringLiteral("KRV Torvanel 3,a,2"), ip);
    nm.processDatagram(QStringLiteral("addendum,KRV Torvanel 3,b,1"), ip);
    QCOMPARE(found.count(), 1);
    QVERIFY(!lost.wait(kShortWatchdogMs * 2));

    // Out of the project again: the next reply lists it.
    nm.devRemovedFromProject(ip);
    nm.processDatagram(QStringLiteral("KRV Torvanel 3,a,2"), ip);
    QCOMPARE(found.count(), 2);
    QCOMPARE(found.at(1).at(0).toString(), ip + QStringLiteral(",KRV Torvanel 3,a,2"));
}

void TestNetworkManager::projectListKeepsEachAddressOnce()
{
    networkManager nm;
    QSignalSpy lost(&nm, &networkManager::removeDevice);

    nm.devMovedToProject(QStringLiteral("10.0.0.5"));   // never discovered: only listed
    nm.devMovedToProject(QStringLiteral("10.0.0.5"));
    nm.devMovedToProject(QStringLiteral("10.0.0.6"));
    QCOMPARE(nm.getProjectIpList(), (QStringList{"10.0.0.5", "10.0.0.6"}));
    QVERIFY(!lost.wait(kAbsenceWaitMs));

    nm.devRemovedFromProject(QStringLiteral("10.0.0.9"));
    QCOMPARE(nm.getProjectIpList(), (QStringList{"10.0.0.5", "10.0.0.6"}));
    nm.devRemovedFromProject(QStringLiteral("10.0.0.5"));
    QCOMPARE(nm.getProjectIpList(), QStringList{"10.0.0.6"});
}

void TestNetworkManager::bootAnnouncementScansAndFollowsUp()
{
    auto listener = scanListener();
    networkManager nm;
    QSignalSpy connected(&nm, &networkManager::deviceConnected);
    QSignalSpy found(&nm, &networkManager::deviceDiscovered);
    nm.devMovedToProject(QStringLiteral("127.0.0.8")); // announcements count from project amplifiers too
    auto amp = boundPeer(QStringLiteral("127.0.0.8"));

    QElapsedTimer clock;
    clock.start();
    sendToProgram(*amp, "Torvanel,boot");
    const QNetworkDatagram scan = nextDatagram(*listener);
    QCOMPARE(scan.data(), QByteArray("Varnolith,1.72,127.0.0.1"));
    QCOMPARE(connected.count(), 0);
    QVERIFY(connected.wait());
    QVERIFY(clock.elapsed() >= kShortBootDelayMs - 20);
    QCOMPARE(found.count(), 0);

    // Announcements while a follow-up is pending share it, and start at most
    // one scan a second between them: five give one or two of each, not five.
    for (int i = 0; i < 5; ++i)
        sendToProgram(*amp, "Torvanel,boot");
    QVERIFY(nextDatagram(*listener).isValid());
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() >= 2, 5000);
    QVERIFY(!connected.wait(kShortBootDelayMs * 3));
    QVERIFY(connected.count() <= 3);
    QVERIFY(!nextDatagram(*listener, networkManager::kBootScanGapMs + kAbsenceWaitMs).isValid()
            || !nextDatagram(*listener, kAbsenceWaitMs).isValid());
}

void TestNetworkManager::announcementStormKeepsOneAttemptPerPeriod()
{
    // Anyone can announce a boot, a hundred times a second. Each follow-up
    // has every project client check its connection, as the main window does;
    // clients whose amplifiers are away still try once a reconnect period.
    const int savedReconnect = client::reconnectIntervalMs;
    client::reconnectIntervalMs = 400;
    networkManager::setBootFollowUpDelay(20);
    auto listener = scanListener();
    networkManager nm;

    constexpr int kClients = 6;
    // Before the clients: their sockets still report while they go.
    QVector<int> attempts(kClients, 0);
    std::vector<std::unique_ptr<client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(new client(nullptr));
        client &c = *clients.back();
        c.setUnitType(QStringLiteral("KRV Torvanel 3"));
        c.setMatchIndex(60 + i);
        // A lookup starts every attempt; nothing listens there, so each is refused at once.
        connect(ClientProbe::socket(c), &QAbstractSocket::stateChanged, &nm, [&attempts, i](QAbstractSocket::SocketState state) {
            attempts[i] += state == QAbstractSocket::HostLookupState;
        });
        c.setIpAddress(QStringLiteral("127.0.0.%1").arg(60 + i));
    }
    connect(&nm, &networkManager::deviceConnected, &nm, [&] {
        for (auto &c : clients)
            c->checkConnection();
    });

    QElapsedTimer clock;
    clock.start();
    QTimer announcing;
    connect(&announcing, &QTimer::timeout, &nm, [&] {
        nm.processDatagram(QStringLiteral("Torvanel,boot"), QStringLiteral("127.0.0.99"));
    });
    announcing.start(10);
    QTest::qWait(3000);
    announcing.stop();
    const qint64 elapsed = clock.elapsed();

    int scans = 0;
    while (listener->hasPendingDatagrams())
        scans += listener->receiveDatagram().data().startsWith("Varnolith,");
    client::reconnectIntervalMs = savedReconnect;

    // One attempt a period (less a tenth the reconnect timer may fire early),
    // the first included; never fewer than the reconnect timer alone makes.
    const int most = int(elapsed / (400 * 9 / 10)) + 2;
    for (int i = 0; i < kClients; ++i) {
        QVERIFY2(attempts[i] >= 2 && attempts[i] <= most,
                 qPrintable(QStringLiteral("client %1: %2 attempts in %3 ms").arg(i).arg(attempts[i]).arg(elapsed)));
    }
    QVERIFY2(scans >= 1 && scans <= elapsed / networkManager::kBootScanGapMs + 2,
             qPrintable(QStringLiteral("%1 scans in %2 ms").arg(scans).arg(elapsed)));
}

namespace {
QString floodAddress(int i)
{
    return QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
}
} // namespace

void TestNetworkManager::floodOfAddressesStaysBounded()
{
    // Replies and addenda from 6000 addresses, each heard once, and a real
    // amplifier among them answering every so often.
    networkManager::setWatchdogInterval(3000);
    networkManager nm;
    QSet<QString> listed;
    int mostListed = 0;
    connect(&nm, &networkManager::deviceDiscovered, &nm, [&](const QString &text) {
        listed.insert(DiscoveredDevice::addressOf(text));
        mostListed = qMax(mostListed, listed.size());
    });
    connect(&nm, &networkManager::removeDevice, &nm, [&](const QString &ip) { listed.remove(ip); });
    const QString unit = QStringLiteral("192.168.1.23");

    for (int i = 0; i < 6000; ++i) {
        if (i % 500 == 0)
            nm.processDatagram(QStringLiteral("KRV Torvanel 3,stage left,0"), unit);
        nm.processDatagram(i % 2 ? QStringLiteral("addendum,KRV Torvanel 3,x,0") : QStringLiteral("KRV Torvanel 3,x,0"),
                           floodAddress(i));
    }
    QVERIFY2(mostListed <= DiscoveryRoster::kCapacity, qPrintable(QString::number(mostListed)));
    QVERIFY(listed.contains(unit));
    QVERIFY(nm.findChildren<QTimer *>().size() <= DiscoveryRoster::kCapacity + 10);

    // Silent from now on: every entry leaves, the addenda's too.
    QTRY_VERIFY_WITH_TIMEOUT(listed.isEmpty(), 30000);
}

void TestNetworkManager::readsABoundedShareEachPass()
{
    // Datagrams waiting when the event loop comes round are read a share at a
    // time, with the loop turning in between.
    networkManager nm;
    QUdpSocket *socket = nullptr;
    for (QUdpSocket *s : nm.findChildren<QUdpSocket *>()) {
        if (s->localPort() == networkManager::kDiscoveryPort)
            socket = s;
    }
    QVERIFY(socket);
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    QSignalSpy found(&nm, &networkManager::deviceDiscovered);

    constexpr int kSent = 4 * networkManager::kDatagramsPerPass;
    auto peer = boundPeer(QStringLiteral("127.0.0.5"));
    // Every one of them an addendum, so that one peer gives one entry each.
    for (int i = 0; i < kSent; ++i)
        sendToProgram(*peer, QStringLiteral("addendum,KRV Torvanel 3,%1,0").arg(i).toLatin1());

    int lastSeen = 0;
    int largestStep = 0;
    QTimer turning;
    connect(&turning, &QTimer::timeout, [&] {
        largestStep = qMax(largestStep, found.count() - lastSeen);
        lastSeen = found.count();
    });
    turning.start(0);
    QTRY_COMPARE(found.count(), kSent);
    QTRY_COMPARE(lastSeen, kSent);
    QVERIFY2(largestStep <= 2 * networkManager::kDatagramsPerPass, qPrintable(QString::number(largestStep)));
}

void TestNetworkManager::identifyRequests_data()
{
    QTest::addColumn<int>("on");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("on") << 1 << QByteArray("Varnolith,identifyOn");
    QTest::newRow("off") << 0 << QByteArray("Varnolith,identifyOff");
    QTest::newRow("2 means off") << 2 << QByteArray("Varnolith,identifyOff");
}

void TestNetworkManager::identifyRequests()
{
    QFETCH(int, on);
    QFETCH(QByteArray, expected);

    auto amp = boundPeer(QStringLiteral("127.0.0.9"), networkManager::kIdentifyPort);
    networkManager nm;
    nm.identifyDevice(QStringLiteral("127.0.0.9"), on);
    QCOMPARE(nextDatagram(*amp).data(), expected);
}

void TestNetworkManager::emptyHostAddressSendsNothing()
{
    auto listener = scanListener();
    auto amp = boundPeer(QStringLiteral("127.0.0.9"), networkManager::kIdentifyPort);
    networkManager nm;
    nm.setHostIp(QString());
    nm.scanNetwork();
    nm.identifyDevice(QStringLiteral("127.0.0.9"), 1);
    QVERIFY(!nextDatagram(*amp, kAbsenceWaitMs).isValid());
    QVERIFY(!listener->hasPendingDatagrams());
}

void TestNetworkManager::unboundPortIsReported()
{
    PromptRecorder prompts;
    auto holder = boundPeer(QStringLiteral("0.0.0.0"), networkManager::kDiscoveryPort,
                            QAbstractSocket::DontShareAddress);
    QCOMPARE(holder->state(), QAbstractSocket::BoundState);

    networkManager nm;
    QVERIFY(nm.isUdpUnavailable());
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(prompts.requests().at(0).title, QStringLiteral("Varnolith"));
    QCOMPARE(prompts.requests().at(0).text, QStringLiteral("Unable to start UDP, auto discover does not work!"));
    QCOMPARE(prompts.requests().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // Scans still go out.
    nm.scanNetwork();
    QVERIFY(nextDatagram(*holder).isValid());
}

void TestNetworkManager::hostLineFollowsOnlineState()
{
    networkManager nm;
    QSignalSpy line(&nm, &networkManager::hostLineState);

    QVERIFY(QMetaObject::invokeMethod(&nm, "onlineStateChange", Q_ARG(bool, true)));
    QVERIFY(QMetaObject::invokeMethod(&nm, "onlineStateChange", Q_ARG(bool, true)));
    QVERIFY(nm.isHostLineOnline());
    QVERIFY(QMetaObject::invokeMethod(&nm, "onlineStateChange", Q_ARG(bool, false)));
    QCOMPARE(line.count(), 2);
    QCOMPARE(line.at(0).at(0).toBool(), true);
    QCOMPARE(line.at(1).at(0).toBool(), false);
    QVERIFY(!nm.isHostLineOnline());
}

void TestNetworkManager::adapterComingUpAddsAddress()
{
    // The loopback adapter stands in for an adapter that comes up later: it is
    // not listed at start, and the later look-up does not skip loopback.
    networkManager nm;
    QSignalSpy added(&nm, &networkManager::addedHostIpAdd);
    QSignalSpy line(&nm, &networkManager::hostLineState);
    QSignalSpy log(&nm, &networkManager::addLog);

    nm.applyAdapterConfig(QStringLiteral("lo"), QNetworkConfiguration::Active,
                          QNetworkConfiguration::BearerEthernet);
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(line.count(), 1);
    QVERIFY(line.at(0).at(0).toBool());
    QVERIFY(nm.isHostLineOnline());

    QStringList texts;
    for (const auto &args : log)
        texts << args.at(0).toString();
    const QString trigger = QStringLiteral("config action triggered by lo")
        + QChar(int(QNetworkConfiguration::Active)) + QChar(int(QNetworkConfiguration::BearerEthernet));
    QCOMPARE(texts, (QStringList{trigger, "adding 127.0.0.1 to host ip list", "adapter is online..",
                                 "checking NIC"}));

    // The known adapter going down takes the host line with it; the
    // addresses stay as they are.
    nm.applyAdapterConfig(QStringLiteral("lo"), QNetworkConfiguration::Discovered,
                          QNetworkConfiguration::BearerEthernet);
    QCOMPARE(line.count(), 2);
    QVERIFY(!line.at(1).at(0).toBool());
    QCOMPARE(nm.getHostIpList(), QStringList{"127.0.0.1"});
    QCOMPARE(nm.getHostIp(), QStringLiteral("127.0.0.1"));

    // Back up: known now, so only the line changes.
    nm.applyAdapterConfig(QStringLiteral("lo"), QNetworkConfiguration::Active,
                          QNetworkConfiguration::BearerEthernet);
    QCOMPARE(line.count(), 3);
    QCOMPARE(added.count(), 1);
}

void TestNetworkManager::unknownAdapterWithoutAddress()
{
    networkManager nm;
    QSignalSpy added(&nm, &networkManager::addedHostIpAdd);
    QSignalSpy line(&nm, &networkManager::hostLineState);

    // Not active: nothing at all.
    nm.applyAdapterConfig(QStringLiteral("eth9"), QNetworkConfiguration::Discovered,
                          QNetworkConfiguration::BearerEthernet);
    QCOMPARE(nm.getHostIpList(), QStringList{"127.0.0.1"});

    // Active but without an address: the placeholder goes, nothing is added,
    // the line is not recomputed, and the chosen address stays.
    nm.applyAdapterConfig(QStringLiteral("eth9"), QNetworkConfiguration::Active,
                          QNetworkConfiguration::BearerEthernet);
    QVERIFY(nm.getHostIpList().isEmpty());
    QCOMPARE(nm.getHostIp(), QStringLiteral("127.0.0.1"));
    QCOMPARE(added.count(), 0);
    QCOMPARE(line.count(), 0);
    QVERIFY(!nm.isHostLineOnline());
}

void TestNetworkManager::simulatedAmplifiers()
{
    SimAmp::Config c3;
    c3.address = QStringLiteral("127.0.0.5");
    c3.name = QStringLiteral("stage left");
    c3.outputMode = 2;
    SimAmp::Config c10;
    c10.address = QStringLiteral("127.0.0.6");
    c10.model = QStringLiteral("KRV Torvanel 10");
    SimAmp amp3(c3), amp10(c10);
    QString error;
    QVERIFY2(amp3.start(&error), qPrintable(error));
    QVERIFY2(amp10.start(&error), qPrintable(error));

    networkManager nm;
    QSignalSpy found(&nm, &networkManager::deviceDiscovered);
    QSignalSpy connected(&nm, &networkManager::deviceConnected);
    nm.scanNetwork();
    QTRY_COMPARE(found.count(), 2);
    QStringList texts{found.at(0).at(0).toString(), found.at(1).at(0).toString()};
    texts.sort();
    QCOMPARE(texts, (QStringList{"127.0.0.5," + amp3.scanReplyText(), "127.0.0.6," + amp10.scanReplyText()}));
    QCOMPARE(DiscoveredDevice::fromText(texts.at(0)).outputMode, 2);

    nm.identifyDevice(amp3.address(), 1);
    QTRY_VERIFY(amp3.state().identifying);
    nm.identifyDevice(amp3.address(), 0);
    QTRY_VERIFY(!amp3.state().identifying);

    amp10.sendAddendum(QStringLiteral("KRV Torvanel 10,renamed,4"));
    QTRY_COMPARE(found.count(), 3);
    QCOMPARE(found.at(2).at(0).toString(), QStringLiteral("127.0.0.6,KRV Torvanel 10,renamed,4"));

    const int scansBefore = amp3.scanCount();
    amp10.sendBootAnnouncement();
    QTRY_VERIFY(amp3.scanCount() > scansBefore);
    QVERIFY(connected.wait());
}

QTEST_MAIN(TestNetworkManager)
#include "tst_networkmanager.moc"
