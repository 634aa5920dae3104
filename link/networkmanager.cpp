#include "link/networkmanager.h"

#include "link/discoverydatagram.h"
#include "link/prompt.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QUdpSocket>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QtNetwork/QNetworkConfigurationManager>

Q_LOGGING_CATEGORY(lcDiscovery, "varnolith.discovery")

namespace {

int s_scanIntervalMs = networkManager::kScanIntervalMs;
int s_watchdogMs = networkManager::kWatchdogMs;
int s_bootFollowUpMs = networkManager::kBootFollowUpMs;

QString localHostText()
{
    return QHostAddress(QHostAddress::LocalHost).toString();
}

// Dotted text of an address entry that has an IPv4 value, else empty.
QString ipv4Text(const QHostAddress &address)
{
    const quint32 v4 = address.toIPv4Address();
    return v4 == 0 ? QString() : QHostAddress(v4).toString();
}

} // namespace

void networkManager::setScanInterval(int ms) { s_scanIntervalMs = qMax(0, ms); }
int networkManager::scanInterval() { return s_scanIntervalMs; }
void networkManager::setWatchdogInterval(int ms) { s_watchdogMs = qMax(0, ms); }
int networkManager::watchdogInterval() { return s_watchdogMs; }
void networkManager::setBootFollowUpDelay(int ms) { s_bootFollowUpMs = qMax(0, ms); }
int networkManager::bootFollowUpDelay() { return s_bootFollowUpMs; }

void networkManager::resetIntervals()
{
    s_scanIntervalMs = kScanIntervalMs;
    s_watchdogMs = kWatchdogMs;
    s_bootFollowUpMs = kBootFollowUpMs;
}

networkManager::networkManager(QWidget *parent)
    : QWidget(parent)
    // Rounds of scans as long as the scan period allows (tests shorten it).
    , roster(DiscoveryRoster::kCapacity, DiscoveryRoster::kMemory,
             qMin<qint64>(DiscoveryRoster::kMinRoundMs, s_scanIntervalMs / 2))
{
    auto *configManager = new QNetworkConfigurationManager(this);
    connect(configManager, &QNetworkConfigurationManager::configurationChanged, this,
            &networkManager::adapterConfigChanged);
    hostLineOnline = false;

    const auto configurations = configManager->allConfigurations();
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QString ip = ipv4Text(entry.ip());
            if (ip.isEmpty())
                continue;
            hostIpList.append(ip);
            connect(configManager, &QNetworkConfigurationManager::onlineStateChanged, this,
                    &networkManager::onlineStateChange, Qt::UniqueConnection);
            hostLineOnline = true;
            for (const QNetworkConfiguration &config : configurations) {
                if (config.name() == iface.humanReadableName())
                    adapterOnline[config.name()] = true;
            }
        }
    }
    if (hostIpList.isEmpty())
        hostIpList.append(localHostText());
    hostIp = hostIpList.first();

    udpSocket = new QUdpSocket(this);
    connect(udpSocket, &QUdpSocket::readyRead, this, &networkManager::receivedUdpData);
    // Shared so that other listeners on this host (a simulator, another tool)
    // can hear the scans too; that is the platform default on Windows already.
    udpBound = udpSocket->bind(QHostAddress::Any, kDiscoveryPort, QAbstractSocket::ShareAddress);
    if (!udpBound) {
        qCWarning(lcDiscovery) << "cannot bind discovery port" << kDiscoveryPort << udpSocket->errorString();
        prompt::Request box;
        box.parent = this;
        box.icon = QMessageBox::Warning;
        box.title = QStringLiteral("Varnolith");
        box.text = QStringLiteral("Unable to start UDP, auto discover does not work!");
        box.buttons = QMessageBox::Ok;
        prompt::ask(box);
    }

    scanTimer = new QTimer(this);
    connect(scanTimer, &QTimer::timeout, this, &networkManager::scanNetwork);
    scanTimer->start(s_scanIntervalMs);

    clock.start();
    readTimer = new QTimer(this);
    readTimer->setSingleShot(true);
    readTimer->setInterval(0);
    connect(readTimer, &QTimer::timeout, this, &networkManager::receivedUdpData);

    bootFollowUp = new QTimer(this);
    bootFollowUp->setSingleShot(true);
    bootFollowUp->setInterval(s_bootFollowUpMs);
    connect(bootFollowUp, &QTimer::timeout, this, &networkManager::deviceConnected);

    bootScan = new QTimer(this);
    bootScan->setSingleShot(true);
    connect(bootScan, &QTimer::timeout, this, [this] {
        lastBootScan.start();
        scanNetwork();
    });
}

networkManager::~networkManager() = default;

void networkManager::setHostIp(QString ip)
{
    hostIp = ip;
}

void networkManager::scanNetwork()
{
    if (hostIp.isEmpty())
        return;
    const QByteArray request = DiscoveryDatagram::scanRequest(hostIp);
    // The units answer within moments, often before this thread reads again:
    // a receive buffer that filled while it was busy (a flood, a slow
    // machine) would drop their replies. What waits there is read first and
    // handled at the next pass.
    int reads = kReadsPerPass;
    readIntoInbox(&reads);
    readTimer->start();
    // A datagram leaves within writeDatagram(), so the socket can go at once.
    // Deferred deletion would keep one descriptor per scan until the event
    // loop runs, and a recall or a burst of boot announcements scans without
    // it. Nothing is connected to this socket, so no signal of it can be
    // running here.
    QUdpSocket socket;
    // When the chosen address has gone the bind fails and nothing is sent;
    // the next scan tries again.
    if (socket.bind(QHostAddress(hostIp), 0)
        && socket.writeDatagram(request, QHostAddress(QHostAddress::Broadcast), kDiscoveryPort) > 0) {
        roster.scanSent(clock.elapsed());
        inbox.scanSent();
    }
}

void networkManager::identifyDevice(QString ip, int on)
{
    if (hostIp.isEmpty())
        return;
    QUdpSocket socket; // sent at once, closed at once, as for a scan
    socket.writeDatagram(DiscoveryDatagram::identifyRequest(on == 1), QHostAddress(ip), kIdentifyPort);
}

void networkManager::devMovedToProject(QString ipAdd)
{
    // Expire the watchdog at the next pass of the event loop, which takes the
    // amplifier out of the discovered list.
    if (QTimer *watchdog = deviceTimers.value(ipAdd))
        watchdog->start(0);
    if (!projectIpList.contains(ipAdd))
        projectIpList.append(ipAdd);
}

void networkManager::devRemovedFromProject(QString ipAdd)
{
    projectIpList.removeAll(ipAdd);
}

void networkManager::receivedUdpData()
{
    // Drain the socket first, and again every few datagrams handled: a reply
    // that finds the receive buffer full is lost before it is seen, and
    // anyone on the network can fill it faster than datagrams are handled.
    int reads = kReadsPerPass;
    readIntoInbox(&reads);
    DiscoveryInbox::Item item;
    for (int budget = kDatagramsPerPass; budget > 0 && inbox.take(&item); --budget) {
        bool wellFormed = false;
        const QString text = DiscoveryDatagram::decode(item.data, &wellFormed);
        if (wellFormed)
            processDatagram(text, item.sender);
        if (budget % 8 == 1)
            readIntoInbox(&reads);
    }
    // With reads to spare the socket was found empty: its next datagram
    // brings readyRead again.
    if (!inbox.isEmpty() || reads == 0)
        readTimer->start();
}

void networkManager::readIntoInbox(int *reads)
{
    for (; *reads > 0 && udpSocket->hasPendingDatagrams(); --*reads) {
        // One byte over the limit is enough to tell an oversized datagram;
        // the rest of it is discarded by the read.
        const QNetworkDatagram datagram = udpSocket->receiveDatagram(discovery::kMaxDatagramSize + 1);
        if (!datagram.isValid())
            return;
        bool isIpv4 = false;
        const quint32 v4 = datagram.senderAddress().toIPv4Address(&isIpv4);
        if (!isIpv4) {
            qCDebug(lcDiscovery) << "dropped datagram from non-IPv4 sender" << datagram.senderAddress();
            continue;
        }
        const QString sender = QHostAddress(v4).toString();
        if (datagram.data().size() > discovery::kMaxDatagramSize) {
            qCDebug(lcDiscovery) << "dropped oversized datagram from" << sender << "size" << datagram.data().size();
            continue;
        }
        if (!inbox.add({sender, datagram.data()}, v4, roster.isSteady(sender))) {
            ++unread;
            logTurnedAway();
        }
    }
}

void networkManager::processDatagram(QString datagram, QString senderIp)
{
    const DiscoveryDatagram d = DiscoveryDatagram::parse(datagram);
    switch (d.kind) {
    case DiscoveryDatagram::Ignored:
        return;
    case DiscoveryDatagram::BootAnnouncement:
        // A freshly started amplifier: list it soon, and let the project
        // amplifiers check their connections once it is reachable. Anyone can
        // announce, and as often as they like: one follow-up is pending at a
        // time, and announcements scan at most once a kBootScanGapMs.
        scanForAnnouncement();
        if (!bootFollowUp->isActive())
            bootFollowUp->start(s_bootFollowUpMs);
        return;
    case DiscoveryDatagram::Addendum:
        // Watched as a reply is, so that its entry leaves when it goes silent.
        if (!projectIpList.contains(senderIp) && watch(senderIp))
            emit deviceDiscovered(senderIp + QLatin1Char(',') + d.entryText);
        return;
    case DiscoveryDatagram::ScanReply:
        break;
    }

    if (projectIpList.contains(senderIp))
        return;
    const bool listed = deviceTimers.contains(senderIp);
    if (watch(senderIp) && !listed)
        emit deviceDiscovered(senderIp + QLatin1Char(',') + d.entryText);
}

bool networkManager::watch(const QString &senderIp)
{
    QString displaced;
    switch (roster.hear(senderIp, &displaced)) {
    case DiscoveryRoster::Renewed:
        if (QTimer *watchdog = deviceTimers.value(senderIp))
            watchdog->start();
        return true;
    case DiscoveryRoster::Refused:
        ++turnedAway;
        logTurnedAway();
        return false;
    case DiscoveryRoster::Admitted:
        break;
    }
    if (!displaced.isEmpty()) {
        // Its entry goes before the newcomer's arrives.
        forget(displaced);
        ++pushedOut;
        logTurnedAway();
        emit removeDevice(displaced);
    }
    auto *watchdog = new QTimer(this);
    watchdog->setObjectName(senderIp);
    watchdog->setSingleShot(true);
    watchdog->setInterval(s_watchdogMs);
    connect(watchdog, &QTimer::timeout, this, &networkManager::deviceConnectionLost);
    deviceTimers.insert(senderIp, watchdog);
    watchdog->start();
    return true;
}

void networkManager::forget(const QString &ip)
{
    roster.remove(ip);
    // Not from its own time-out (deviceConnectionLost takes that one itself).
    delete deviceTimers.take(ip);
}

void networkManager::logTurnedAway()
{
    if (lastFloodLog.isValid() && !lastFloodLog.hasExpired(kFloodLogGapMs))
        return;
    lastFloodLog.start();
    qCWarning(lcDiscovery).nospace()
        << "discovery watches at most " << roster.capacity() << " addresses; since the last such line "
        << pushedOut << " gave their place to addresses of higher standing, " << turnedAway
        << " replies from new addresses were not listed and " << unread
        << " datagrams from others than steady units were dropped unread";
    turnedAway = 0;
    pushedOut = 0;
    unread = 0;
}

void networkManager::scanForAnnouncement()
{
    if (bootScan->isActive())
        return; // the scan held back covers this announcement too
    const qint64 since = lastBootScan.isValid() ? lastBootScan.elapsed() : qint64(kBootScanGapMs);
    if (since >= kBootScanGapMs) {
        lastBootScan.start();
        scanNetwork();
        return;
    }
    bootScan->start(int(kBootScanGapMs - since));
}

void networkManager::deviceConnectionLost()
{
    auto *watchdog = qobject_cast<QTimer *>(sender());
    if (!watchdog)
        return;
    const QString ip = watchdog->objectName();
    if (deviceTimers.value(ip) != watchdog)
        return;
    deviceTimers.remove(ip);
    roster.remove(ip);
    watchdog->deleteLater();
    emit removeDevice(ip);
}

void networkManager::onlineStateChange(bool online)
{
    setHostLine(online);
}

void networkManager::setHostLine(bool online)
{
    if (online == hostLineOnline)
        return;
    hostLineOnline = online;
    emit hostLineState(online);
}

void networkManager::adapterConfigChanged(const QNetworkConfiguration &config)
{
    applyAdapterConfig(config.name(), config.state(), config.bearerType());
}

void networkManager::applyAdapterConfig(const QString &name, QNetworkConfiguration::StateFlags state,
                                        QNetworkConfiguration::BearerType bearer)
{
    emit addLog(QStringLiteral("config action triggered by ") + name
                + QChar(ushort(int(state) % 256)) + QChar(ushort(int(bearer) % 256)));

    const bool active = state == QNetworkConfiguration::Active;
    auto known = adapterOnline.find(name);
    if (known != adapterOnline.end()) {
        *known = active;
    } else {
        // An adapter not seen before only matters once it is up with an
        // address the operator can broadcast from.
        if (!active || !updateHostIpList(name))
            return;
        emit addLog(QStringLiteral("adapter is online.."));
        adapterOnline.insert(name, true);
    }

    for (auto it = adapterOnline.cbegin(); it != adapterOnline.cend(); ++it) {
        emit addLog(QStringLiteral("checking NIC"));
        if (it.value()) {
            setHostLine(true);
            return;
        }
    }
    setHostLine(false);
}

bool networkManager::updateHostIpList(QString adapterName)
{
    hostIpList.removeAll(localHostText());

    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::IsUp))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QString ip = ipv4Text(entry.ip());
            if (ip.isEmpty() || iface.humanReadableName() != adapterName)
                continue;
            if (hostIpList.contains(ip)) {
                emit addLog(QStringLiteral("host exists"));
                return false;
            }
            hostIpList.append(ip);
            emit addLog(QStringLiteral("adding ") + ip + QStringLiteral(" to host ip list"));
            emit addedHostIpAdd(ip);
            return true;
        }
    }
    return false;
}

QT_WARNING_POP
