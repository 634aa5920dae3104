// bench_discovery: the discovered devices list under a flood of scan replies
// from ever new addresses. The real main window, on its Devices tab, gets
// its list filled to the bound (300 rows); then, at each rate, new addresses
// arrive evenly paced, each as discovery delivers it when it is full: the
// oldest row's removeDevice, then the newcomer's deviceDiscovered, through
// the window's own slots. The main thread's CPU time is measured from the
// first datagram until the event loop is idle again after the last, less
// what the pacing timer costs alone, and printed per datagram and per
// second of flood. A burst of 64 datagrams a pass (what discovery reads at
// most in one) shows the cost when the changes of one pass come together.
//
// With --send it is the flood instead, for the real program: scan replies to
// the discovery port from 127.1.0.1 upwards, a new address each, at --rate a
// second for --seconds (scripts/bench.sh, BENCH=flood, reads the program's
// CPU time meanwhile).
//
// Run inside the private network namespace (scripts/bench.sh does).

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "bench/windowbench.h"
#include "devices/discoveredunits.h"
#include "link/networkmanager.h"
#include "link/prompt.h"
#include "tests/support/mainwindowrig.h"
#include "tests/support/udpsender.h"

#include <QtCore/QCommandLineParser>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>

#include <time.h>

#include <cstdio>
#include <deque>

using namespace bench;

namespace {

constexpr double kQuietMs = 300;
constexpr int kPassDatagrams = 64;

QString floodAddress(int i)
{
    return QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
}

QString entryText(int i)
{
    return floodAddress(i) + QStringLiteral(",KRV Torvanel 3,flood,0");
}

// The list full, oldest row first, fed as discovery feeds it.
class Feeder
{
public:
    explicit Feeder(MainWindow *w)
        : w(w)
    {
    }
    void fill(int rows)
    {
        while (int(listed.size()) < rows)
            arrive();
    }
    // One new address: the oldest row goes, the newcomer is listed.
    void datagram()
    {
        w->removeDiscoveredDevice(listed.front());
        listed.pop_front();
        arrive();
    }

private:
    void arrive()
    {
        listed.push_back(floodAddress(next));
        w->addDiscoveredDevice(entryText(next));
        ++next;
    }
    MainWindow *w;
    std::deque<QString> listed;
    int next = 0;
};

struct Run
{
    int datagrams = 0;
    double seconds = 0;   ///< of flood
    double cpuMs = 0;     ///< main thread, until idle
    double idleMs = 0;    ///< after the last datagram
};

// rate datagrams a second for the given time, paced by a 1 ms timer that
// delivers what is due; rate 0 runs the timer alone.
Run flood(Feeder &feeder, LoopWatch &watch, int rate, int seconds)
{
    Run run;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    const qint64 total = qint64(rate) * seconds;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const qint64 due = std::min(total, clock.nsecsElapsed() * rate / 1000000000);
        while (run.datagrams < due) {
            feeder.datagram();
            ++run.datagrams;
        }
    });
    const double cpuBefore = threadCpuMs();
    clock.start();
    pace.start(1);
    runFor(qint64(seconds) * 1000);
    pace.stop();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    const double endMs = watch.nowMs();
    run.idleMs = watch.waitIdle(endMs, kQuietMs, 30000);
    run.cpuMs = threadCpuMs() - cpuBefore;
    return run;
}

// Passes of kPassDatagrams datagrams each, one pass a turn of the loop.
Run burst(Feeder &feeder, LoopWatch &watch, int passes)
{
    Run run;
    const double cpuBefore = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    for (int p = 0; p < passes; ++p) {
        for (int i = 0; i < kPassDatagrams; ++i)
            feeder.datagram();
        run.datagrams += kPassDatagrams;
        QCoreApplication::processEvents();
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.idleMs = watch.waitIdle(watch.nowMs(), kQuietMs, 30000);
    run.cpuMs = threadCpuMs() - cpuBefore;
    return run;
}

// The flood for the real program: scan replies from 127.1.0.1 upwards, a new
// source address each (set per datagram), evenly paced.
int send(int rate, int seconds, int port)
{
    UdpSender sender{quint16(port)};
    if (!sender.isOpen()) {
        std::perror("bench_discovery: socket");
        return 1;
    }
    static const char payload[] = "KRV Torvanel 3,flood,0";
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const qint64 total = qint64(rate) * seconds;
    qint64 sent = 0;
    for (qint64 i = 0; i < total; ++i) {
        const qint64 dueNs = i * 1000000000 / rate;
        timespec at = start;
        at.tv_sec += time_t(dueNs / 1000000000);
        at.tv_nsec += long(dueNs % 1000000000);
        if (at.tv_nsec >= 1000000000) {
            ++at.tv_sec;
            at.tv_nsec -= 1000000000;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (sender.send(0x7f010001u + quint32(i), payload, sizeof(payload) - 1)) // 127.1.0.1 upwards
            ++sent;
    }
    std::printf("sent %lld of %lld scan replies in %d s\n", static_cast<long long>(sent),
                static_cast<long long>(total), seconds);
    return sent == total ? 0 : 1;
}

void print(const char *what, const Run &run, double baselineCorePerSecond)
{
    const double netMs = std::max(0.0, run.cpuMs - baselineCorePerSecond * run.seconds * 1000);
    const double perDatagramUs = run.datagrams ? netMs * 1000 / run.datagrams : 0;
    std::printf("  %-12s %6d datagrams in %5.2f s, idle %4.0f ms after: %7.1f us CPU per datagram, "
                "%.3f core per second of flood (%.3f with the pacing)\n",
                what, run.datagrams, run.seconds, run.idleMs, perDatagramUs, netMs / 1000 / run.seconds,
                run.cpuMs / 1000 / run.seconds);
}

} // namespace

int main(int argc, char *argv[])
{
    prepareWindowBench();
    QApplication app(argc, argv);
    windowrig::initEnvironment();

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Discovered devices list benchmark: the list full, new addresses arriving."));
    p.addHelpOption();
    const QCommandLineOption rates(QStringLiteral("rates"), QStringLiteral("New addresses a second, comma-separated."),
                                   QStringLiteral("R,..."), QStringLiteral("300,1000"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of each flood."), QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"), QStringLiteral("1920x1080"));
    const QCommandLineOption sendMode(QStringLiteral("send"), QStringLiteral("Only flood the discovery port (--rate, --seconds)."));
    const QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("With --send: datagrams a second."), QStringLiteral("R"), QStringLiteral("300"));
    p.addOptions({rates, seconds, size, sendMode, rate});
    p.process(app);

    const int measureSeconds = p.value(seconds).toInt();
    if (!insidePrivateNetns("bench_discovery"))
        return 2;
    if (p.isSet(sendMode)) {
        const int r = p.value(rate).toInt();
        if (r < 1 || measureSeconds < 1) {
            std::fprintf(stderr, "bench_discovery: --rate and --seconds want positive numbers\n");
            return 2;
        }
        return send(r, measureSeconds, networkManager::kDiscoveryPort);
    }
    QList<int> rateList;
    for (const QString &r : p.value(rates).split(QLatin1Char(','), Qt::SkipEmptyParts))
        rateList << r.toInt();
    const QSize windowSize = sizeFromText(p.value(size));
    if (measureSeconds < 1 || windowSize.isEmpty() || rateList.contains(0)) {
        std::fprintf(stderr, "bench_discovery: --seconds wants a positive number, --size WxH, --rates numbers\n");
        return 2;
    }
    prompt::setHandler([](const prompt::Request &) { return QMessageBox::Yes; });

    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> w(new MainWindow);
    w->setGeometry(QRect(QPoint(0, 0), windowSize));
    w->show();
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    auto *list = w->findChild<QListWidget *>(QStringLiteral("connectedUnits"));
    if (!tabs || !list) {
        std::fprintf(stderr, "bench_discovery: the form lacks its tab widget or list\n");
        return 1;
    }
    clickTab(tabs, 0);
    LoopWatch watch;

    Feeder feeder(w.get());
    feeder.fill(DiscoveredUnits::kMaxRows);
    const double fillIdle = watch.waitIdle(watch.nowMs(), kQuietMs, 30000);
    if (list->count() != DiscoveredUnits::kMaxRows || fillIdle < 0) {
        std::fprintf(stderr, "bench_discovery: the list holds %d rows, not %d, or did not settle\n", list->count(),
                     DiscoveredUnits::kMaxRows);
        return 1;
    }

    // The pacing timer alone, to take off the figures.
    const Run idle = flood(feeder, watch, 0, measureSeconds);
    const double baseline = idle.cpuMs / 1000 / idle.seconds;

    std::printf("window %dx%d on %s, list %d rows in a viewport %d px high\n", windowSize.width(), windowSize.height(),
                qPrintable(QGuiApplication::platformName()), list->count(), list->viewport()->height());
    std::printf("  pacing timer alone: %.3f core\n", baseline);
    for (int r : qAsConst(rateList)) {
        const Run run = flood(feeder, watch, r, measureSeconds);
        print(qPrintable(QStringLiteral("%1/s").arg(r)), run, baseline);
    }
    print("64 a pass", burst(feeder, watch, 100), 0);
    if (list->count() != DiscoveredUnits::kMaxRows) {
        std::fprintf(stderr, "bench_discovery: the list ended with %d rows\n", list->count());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
