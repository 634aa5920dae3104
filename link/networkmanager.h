#pragma once
// Discovery of amplifiers by UDP broadcast, and the host's network adapters.
// One object for the whole run: it broadcasts a scan every second from the
// chosen host address, lists every supported amplifier that answers, drops it
// after a minute of silence, and reports whether the host is on a network.
// It knows nothing of the project's connections: the main window only tells
// it which addresses belong to the project, and their replies are ignored.
// Whatever arrives, its work stays bounded: at most DiscoveryRoster::kCapacity
// addresses watched, a few dozen datagrams handled per pass of the event
// loop (from a bounded inbox that steady units' replies go ahead in), and
// boot announcements coalesced.

#include "link/discoveryinbox.h"
#include "link/discoveryroster.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

// The bearer classes are deprecated in Qt 5.15 but still the only portable
// source of adapter on-line changes.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QtNetwork/QNetworkConfiguration>

class QTimer;
class QUdpSocket;

// A QWidget only so that it can own its sockets and timers the way the rest
// of the program expects; it is never shown.
class networkManager : public QWidget
{
    Q_OBJECT

public:
    static constexpr quint16 kDiscoveryPort = 35454;  ///< scans, replies, announcements
    static constexpr quint16 kIdentifyPort = 35455;   ///< logo blinking requests
    static constexpr int kScanIntervalMs = 1000;      ///< period of the scan broadcast
    static constexpr int kWatchdogMs = 60000;         ///< silence after which a found amplifier is lost
    static constexpr int kBootFollowUpMs = 2000;      ///< boot announcement to deviceConnected()
    static constexpr int kBootScanGapMs = 1000;       ///< announcements start at most one scan this often
    static constexpr int kDatagramsPerPass = 64;      ///< handled per pass of the event loop; the rest waits a pass
    static constexpr int kReadsPerPass = 2048;        ///< read into the inbox per pass at most
    static constexpr int kFloodLogGapMs = 10000;      ///< turned-away replies are logged at most this often

    // Tests shorten the intervals; they apply to objects (and watchdogs)
    // created afterwards.
    static void setScanInterval(int ms);
    static int scanInterval();
    static void setWatchdogInterval(int ms);
    static int watchdogInterval();
    static void setBootFollowUpDelay(int ms);
    static int bootFollowUpDelay();
    static void resetIntervals();

    explicit networkManager(QWidget *parent = nullptr);
    ~networkManager() override;

    bool isHostLineOnline() const { return hostLineOnline; }
    bool isUdpUnavailable() const { return !udpBound; }

    QString getHostIp() const { return hostIp; }
    // No check: the address comes from the host list the operator picks from.
    void setHostIp(QString ip);
    QStringList getHostIpList() const { return hostIpList; }
    QStringList getProjectIpList() const { return projectIpList; }

    // Adds the first IPv4 address of the named (up) adapter to the host list.
    // Drops the 127.0.0.1 placeholder first, whatever the outcome.
    bool updateHostIpList(QString adapterName);
    // Handles one received datagram's text from a dotted IPv4 sender.
    void processDatagram(QString datagram, QString senderIp);
    // The work of adapterConfigChanged(), apart from the configuration object
    // (which only the bearer engine can make), so tests can drive it.
    void applyAdapterConfig(const QString &name, QNetworkConfiguration::StateFlags state,
                            QNetworkConfiguration::BearerType bearer);

signals:
    void deviceDiscovered(QString);   ///< "<address>,<fields>" of a newly found amplifier or an addendum
    void removeDevice(QString);       ///< dotted address whose watchdog expired or whose place a newcomer took
    void networkScanning(bool);       ///< declared for connections; never emitted
    void deviceConnected();           ///< a while after an amplifier announced its boot (one pending at a time)
    void hostLineState(bool);         ///< the host line changed; true = on a network
    void addedHostIpAdd(QString);     ///< a host address was added after construction
    void addLog(QString);             ///< diagnostic text

public slots:
    void scanNetwork();
    void identifyDevice(QString ip, int);
    void devMovedToProject(QString ipAdd);
    void devRemovedFromProject(QString ipAdd);

private slots:
    void receivedUdpData();
    void onlineStateChange(bool);
    void adapterConfigChanged(const QNetworkConfiguration &config);
    void deviceConnectionLost();

private:
    void setHostLine(bool online);
    // Reads what the socket holds into the inbox, counting down *reads.
    void readIntoInbox(int *reads);
    // Watches senderIp (a reply or an addendum from outside the project);
    // false when the roster is full and turns it away.
    bool watch(const QString &senderIp);
    void forget(const QString &ip);
    void scanForAnnouncement();
    void logTurnedAway();

    QStringList hostIpList;
    QString hostIp;
    QUdpSocket *udpSocket = nullptr;
    QStringList projectIpList;
    QTimer *scanTimer = nullptr;
    QMap<QString, QTimer *> deviceTimers;
    bool udpBound = false;
    bool hostLineOnline = false;
    QMap<QString, bool> adapterOnline;

    DiscoveryRoster roster;
    QElapsedTimer clock;                  ///< time base of the roster
    DiscoveryInbox inbox;
    QTimer *readTimer = nullptr;          ///< continues reading datagrams at the next pass
    QTimer *bootFollowUp = nullptr;       ///< the pending deviceConnected()
    QTimer *bootScan = nullptr;           ///< a scan held back by kBootScanGapMs
    QElapsedTimer lastBootScan;
    QElapsedTimer lastFloodLog;
    int turnedAway = 0;                   ///< replies not watched since the last log line
    int pushedOut = 0;                    ///< addresses that lost their place since the last log line
    int unread = 0;                       ///< datagrams dropped from a full inbox since the last log line
};

QT_WARNING_POP
