// bench_roster: how a listed amplifier fares in discovery when bursts of scan
// replies from ever new addresses come around every scan, on a quiet or a
// loaded machine. The real main window scans on its own timer (every
// second). A thread of the benchmark hears each scan on the broadcast
// address as an amplifier does, answers it at once for one unit (127.0.0.21)
// and sends a burst of --burst new addresses after the reply; on every
// --behind-every-th scan the reply goes out behind the burst instead, where
// the full receive buffer drops it. It sends the next burst --lead-ms before
// the following scan is due, topped up every 10 ms until the scan comes, so
// that the buffer is full as the scan goes out. --busy N threads spin all the
// while (the bursts' thread competes with them as well as the window's).
//
// Printed, for --scans scans: the datagrams sent and those the kernel dropped
// from the window's full receive buffer; the unit's replies sent and those
// the window handled (its watchdog restarted), the longest it went unheard,
// and how often it lost its row; and how late a 100 ms timer in the window's
// thread fired. The goal: the unit keeps its row.
//
// Run inside the private network namespace (scripts/bench.sh, BENCH=roster).

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "bench/windowbench.h"
#include "link/networkmanager.h"
#include "link/prompt.h"
#include "tests/support/mainwindowrig.h"
#include "tests/support/udpsender.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFile>
#include <QtNetwork/QHostAddress>
#include <QtWidgets/QApplication>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace bench;

namespace {

constexpr quint32 kFloodBase = 0x7f010001u; // 127.1.0.1
const char kUnit[] = "127.0.0.21";

// The bursts around every scan and the unit's replies, from a thread of
// their own (see the top of the file). Until bursting() is set it only
// answers for the unit.
class ScanBursts
{
public:
    ScanBursts(int perBurst, int leadMs, int behindEvery)
        : perBurst(perBurst)
        , leadMs(leadMs)
        , behindEvery(std::max(1, behindEvery))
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
    void startBursts() { bursting = true; }
    int scans() const { return scanCount; }
    int burstScans() const { return burstScanCount; } ///< scans heard since the bursts began
    int repliesBehind() const { return behind; }
    qint64 sent() const { return sentCount; }

private:
    using Clock = std::chrono::steady_clock;

    void burst(int count)
    {
        static const char payload[] = "KRV Torvanel 3,burst,0";
        for (int i = 0; i < count; ++i)
            sentCount += sender.send(kFloodBase + quint32(next++ % 0xfe0000), payload, sizeof(payload) - 1);
    }
    void reply()
    {
        static const char payload[] = "KRV Torvanel 3,unit,0";
        sentCount += sender.send(QHostAddress(QString::fromLatin1(kUnit)).toIPv4Address(), payload,
                                 sizeof(payload) - 1);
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
            if (bursting && scanned && leadMs >= 0) {
                // The burst before the scan, then a tenth of one every 10 ms
                // until the scan comes.
                const auto due = beforeDone ? sentBefore + std::chrono::milliseconds(10)
                                            : lastScan + period - std::chrono::milliseconds(leadMs);
                waitMs = int(std::max<qint64>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
                if (waitMs == 0) {
                    burst(beforeDone ? perBurst / 10 : perBurst);
                    sentBefore = Clock::now();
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
            if (!bursting) {
                reply();
            } else if (burstScanCount % behindEvery == behindEvery - 1) {
                burst(perBurst);
                reply();
                ++behind;
            } else {
                reply();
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
            }
            scanned = true;
            lastScan = now;
            beforeDone = false;
            ++scanCount;
            burstScanCount += bursting ? 1 : 0;
        }
    }

    const int perBurst;
    const int leadMs;
    const int behindEvery;
    int fd = -1;
    UdpSender sender{networkManager::kDiscoveryPort};
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<bool> bursting{false};
    std::atomic<int> scanCount{0};
    std::atomic<int> burstScanCount{0};
    std::atomic<int> behind{0};
    std::atomic<qint64> sentCount{0};
    quint32 next = 0;
};

// Threads that only spin, as busy loops on a loaded machine do.
class BusyLoops
{
public:
    explicit BusyLoops(int n)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                while (!stopping.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops()
    {
        stopping = true;
        for (std::thread &t : threads)
            t.join();
    }

private:
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

// Datagrams the kernel dropped from the full receive buffer of the socket
// bound to the wildcard address on port (the window's discovery socket), or -1.
qint64 receiveDrops(quint16 port)
{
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

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

// The unit's replies as the window handles them: each restarts its watchdog
// (a timer of the discovery object named after the address), which a
// sampling timer in the window's thread sees as more time left than before.
class HeardWatch
{
public:
    explicit HeardWatch(networkManager *nm)
        : nm(nm)
    {
        QObject::connect(&sample, &QTimer::timeout, [this] { look(); });
        QObject::connect(nm, &networkManager::removeDevice, [this](const QString &ip) {
            if (ip == QLatin1String(kUnit)) {
                ++lost;
                unlisted.start();
            }
        });
        QObject::connect(nm, &networkManager::deviceDiscovered, [this](const QString &text) {
            if (text.startsWith(QLatin1String(kUnit) + QLatin1Char(',')) && unlisted.isValid()) {
                unlistedMs += unlisted.elapsed();
                unlisted.invalidate();
            }
        });
    }
    // Counts from here on.
    void start()
    {
        heard = lost = 0;
        longestGapMs = unlistedMs = 0;
        clock.start();
        lastHeardMs = 0;
        sample.start(20);
    }
    void stop()
    {
        sample.stop();
        longestGapMs = std::max(longestGapMs, clock.elapsed() - lastHeardMs);
        if (unlisted.isValid())
            unlistedMs += unlisted.elapsed();
    }

    int heard = 0;
    int lost = 0;
    qint64 longestGapMs = 0;
    qint64 unlistedMs = 0;

private:
    void look()
    {
        auto *watchdog = nm->findChild<QTimer *>(QLatin1String(kUnit), Qt::FindDirectChildrenOnly);
        const int left = watchdog && watchdog->isActive() ? watchdog->remainingTime() : -1;
        if (watchdog && (watchdog != last || left > lastLeft)) {
            ++heard;
            longestGapMs = std::max(longestGapMs, clock.elapsed() - lastHeardMs);
            lastHeardMs = clock.elapsed();
        }
        last = watchdog;
        lastLeft = left;
    }

    networkManager *nm;
    QTimer sample;
    QElapsedTimer clock;
    QElapsedTimer unlisted;
    qint64 lastHeardMs = 0;
    const QTimer *last = nullptr;
    int lastLeft = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    prepareWindowBench();
    QApplication app(argc, argv);
    windowrig::initEnvironment();

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Discovery roster benchmark: a listed unit under bursts around every scan, with busy loops."));
    p.addHelpOption();
    const QCommandLineOption scans(QStringLiteral("scans"), QStringLiteral("Scans to run the bursts for."),
                                   QStringLiteral("N"), QStringLiteral("60"));
    const QCommandLineOption burstSize(QStringLiteral("burst"), QStringLiteral("New addresses in each burst."),
                                       QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption lead(QStringLiteral("lead-ms"),
                                  QStringLiteral("The burst before a scan this long before it is due."),
                                  QStringLiteral("MS"), QStringLiteral("20"));
    const QCommandLineOption behindEvery(QStringLiteral("behind-every"),
                                         QStringLiteral("The unit's reply behind the burst on every Nth scan."),
                                         QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption busy(QStringLiteral("busy"), QStringLiteral("Busy threads spinning meanwhile."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    p.addOptions({scans, burstSize, lead, behindEvery, busy});
    p.process(app);

    const int scanCount = p.value(scans).toInt();
    const int perBurst = p.value(burstSize).toInt();
    const int leadMs = p.value(lead).toInt();
    const int every = p.value(behindEvery).toInt();
    const int busyThreads = p.value(busy).toInt();
    if (scanCount < 1 || perBurst < 0 || every < 1 || busyThreads < 0 || busyThreads > 256) {
        std::fprintf(stderr, "bench_roster: --scans and --behind-every want positive numbers, --burst and --busy "
                             "0 or more\n");
        return 2;
    }
    if (!insidePrivateNetns("bench_roster"))
        return 2;
    prompt::setHandler([](const prompt::Request &) { return QMessageBox::Yes; });

    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> w(new MainWindow);
    w->show();
    ScanBursts bursts(perBurst, leadMs, every);
    HeardWatch heard(w->netManager);
    if (!bursts.start()) {
        std::perror("bench_roster: the bursts' socket");
        return 1;
    }
    // Listed, and answering scans in a row, before the bursts begin.
    heard.start();
    if (!waitFor(30000, [&] { return heard.heard >= 4; })) {
        std::fprintf(stderr, "bench_roster: the unit was not heard before the bursts\n");
        return 1;
    }

    const QByteArray loadBefore = loadAverage();
    LatenessProbe probe;
    const qint64 dropsBefore = receiveDrops(networkManager::kDiscoveryPort);
    const qint64 sentBefore = bursts.sent();
    std::unique_ptr<BusyLoops> loops = std::make_unique<BusyLoops>(busyThreads);
    heard.start();
    probe.start();
    bursts.startBursts();
    QElapsedTimer wall;
    wall.start();
    const bool ran = waitFor(qint64(scanCount) * 20000, [&] { return bursts.burstScans() >= scanCount + 1; });
    probe.stop();
    heard.stop();
    loops.reset();
    bursts.stop();
    const double seconds = double(wall.elapsed()) / 1000;
    const QByteArray loadAfter = loadAverage();
    const qint64 drops = receiveDrops(networkManager::kDiscoveryPort) - dropsBefore;
    const qint64 sent = bursts.sent() - sentBefore;
    // The replies to the first scanCount scans (the last may not be read yet).
    const int replies = std::min(bursts.burstScans(), scanCount);
    const int handled = std::min(heard.heard, replies);
    const Lateness late = probe.summary();

    std::printf("%d busy threads, %d scans in %.1f s, load average %s before, %s after\n", busyThreads,
                bursts.burstScans(), seconds, loadBefore.constData(), loadAfter.constData());
    std::printf("  bursts of %d new addresses after each scan and %d ms before the next; the unit's reply behind "
                "the burst every %d%s scan\n",
                perBurst, leadMs, every, every == 1 ? "" : every == 2 ? "nd" : every == 3 ? "rd" : "th");
    std::printf("  datagrams: %lld sent, %lld dropped by the kernel from the full receive buffer (%.0f%%)\n",
                static_cast<long long>(sent), static_cast<long long>(drops),
                sent > 0 ? 100.0 * double(drops) / double(sent) : 0.0);
    std::printf("  the unit: %d replies, %d behind a burst; %d handled (%.0f%%), at most %.1f s unheard; row lost "
                "%d times, unlisted %.1f s\n",
                replies, bursts.repliesBehind(), handled, replies > 0 ? 100.0 * handled / replies : 0.0,
                double(heard.longestGapMs) / 1000, heard.lost, double(heard.unlistedMs) / 1000);
    std::printf("  window thread: 100 ms timer late p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", late.p50, late.p99,
                late.max);
    std::printf("goal (the unit keeps its row): %s\n", heard.lost == 0 ? "met" : "NOT met");
    std::fflush(stdout);
    if (!ran) {
        std::fprintf(stderr, "bench_roster: only %d of %d scans came\n", bursts.burstScans(), scanCount);
        return 1;
    }
    return 0;
}
