// bench_mainwindow: the main window watching a large show. N simulated
// amplifiers run in a separate varnolith-ampsim process (meters at 10 Hz,
// amplifier data and status at 1 Hz); the real main window, shown offscreen
// or on a real display, finds them, all are selected and moved to the
// project with "move to project", then the operator looks at the Devices tab and at
// the Overview tab with its live meters. Reports the time from the click
// until every amplifier is on line and synchronised, the connections
// dropped, the main thread's share of a core on each tab, the lateness of a
// 100 ms timer in the same event loop, resident memory and the cost of one
// overview meter refresh.
//
// Run inside the private network namespace (scripts/bench.sh does).

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "bench/windowbench.h"
#include "link/client.h"
#include "link/prompt.h"
#include "tests/support/mainwindowrig.h"

#include <QtCore/QCommandLineParser>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <algorithm>
#include <cstdio>

using namespace bench;

namespace {

// Goals at 254 amplifiers.
constexpr double kGoalSyncSeconds = 30;
constexpr double kGoalDevicesCore = 0.2;
constexpr double kGoalOverviewCore = 0.3;
constexpr double kGoalLateP99Ms = 20;
constexpr double kGoalRssMb = 200;

// The waits here check every client: less often than the link benchmark's.
constexpr int kCheckMs = 20;

} // namespace

int main(int argc, char *argv[])
{
    prepareWindowBench();
    QApplication app(argc, argv);
    // The tests' settings and data folders; no firmware index download.
    windowrig::initEnvironment();

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Main window benchmark: N simulated amplifiers moved into the project."));
    p.addHelpOption();
    const QCommandLineOption amps(QStringLiteral("amps"), QStringLiteral("Number of amplifiers, 1 to 254."), QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of each tab's measurement."), QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption hold(QStringLiteral("hold"), QStringLiteral("Further seconds on the Overview tab counting dropped connections."), QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption ampsim(QStringLiteral("ampsim"), QStringLiteral("Path of varnolith-ampsim."), QStringLiteral("PATH"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size, as a maximised window on that screen."),
                                  QStringLiteral("WxH"), QStringLiteral("1400x900"));
    p.addOptions({amps, seconds, hold, ampsim, size});
    p.process(app);

    // Amplifiers on 127.0.0.2 upwards, as in the link benchmark (the whole of
    // 127/8 is the loopback's, so .255 is an address like any other).
    const int n = p.value(amps).toInt();
    const int measureSeconds = p.value(seconds).toInt();
    const int holdSeconds = p.value(hold).toInt();
    if (holdSeconds < 0) {
        std::fprintf(stderr, "bench_mainwindow: --hold wants 0 or more seconds\n");
        return 2;
    }
    const QString simPath = simulatorForRun("bench_mainwindow", n, measureSeconds, p.value(ampsim));
    if (simPath.isEmpty())
        return 2;

    // Every box answered as an operator in a hurry would: yes.
    prompt::setHandler([](const prompt::Request &) { return QMessageBox::Yes; });

    AmpSim sim("bench_mainwindow");
    if (!sim.start(simPath,
                   {QStringLiteral("--quiet"), QStringLiteral("--meter-ms"), QStringLiteral("100"),
                    QStringLiteral("--status-ms"), QStringLiteral("1000")},
                   n))
        return 1;

    const double rssBefore = residentMb();
    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> w(new MainWindow);
    const QSize windowSize = sizeFromText(p.value(size));
    if (windowSize.isEmpty()) {
        std::fprintf(stderr, "bench_mainwindow: --size wants WxH, as 1920x1080\n");
        return 2;
    }
    // At the screen's corner: a real display may have no window manager to place it.
    w->setGeometry(QRect(QPoint(0, 0), windowSize));
    w->show();
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    auto *found = w->findChild<QListWidget *>(QStringLiteral("connectedUnits"));
    auto *moveButton = w->findChild<QPushButton *>(QStringLiteral("addDeviceToProjectButton"));
    if (!tabs || !found || !moveButton) {
        std::fprintf(stderr, "bench_mainwindow: the form lacks its tab widget, list or button\n");
        sim.kill();
        return 1;
    }
    clickTab(tabs, 0);
    if (!waitFor(30000, [&] { return found->count() >= n; }, kCheckMs)) {
        std::fprintf(stderr, "bench_mainwindow: only %d of %d amplifiers discovered\n", found->count(), n);
        sim.kill();
        return 1;
    }
    const double rssEmpty = residentMb();

    // Select all, "move to project".
    found->selectAll();
    QElapsedTimer sinceClick;
    sinceClick.start();
    const double cpuClick = threadCpuSeconds();
    moveButton->click();
    const double clickSeconds = double(sinceClick.nsecsElapsed()) / 1e9;

    int drops = 0;
    QList<client *> clients = w->projectDevices.values();
    QHash<client *, bool> wasOnline;
    QHash<client *, bool> synced;
    for (client *c : qAsConst(clients)) {
        QObject::connect(c, &client::onlineStatusChange, [&, c](bool on) {
            if (!on && wasOnline.value(c))
                ++drops;
            if (on)
                wasOnline[c] = true;
        });
        QObject::connect(c, &client::syncFromAmpDone, [&synced, c] { synced[c] = true; });
    }
    auto allReady = [&] {
        if (synced.size() < clients.size())
            return false;
        for (client *c : qAsConst(clients)) {
            if (!c->isOnline())
                return false;
        }
        return true;
    };
    const bool ready = clients.size() == n && waitFor(120000, allReady, kCheckMs);
    const double syncSeconds = double(sinceClick.nsecsElapsed()) / 1e9;
    const double syncCore = (threadCpuSeconds() - cpuClick) / syncSeconds;
    if (!ready) {
        int online = 0;
        for (client *c : qAsConst(clients))
            online += c->isOnline() ? 1 : 0;
        std::fprintf(stderr, "bench_mainwindow: after %.0f s only %d of %d on line, %d synchronised\n", syncSeconds,
                     online, n, int(synced.size()));
    }
    // The pushes after the dumps settle first.
    runFor(2000);
    const double rssSynced = residentMb();

    clickTab(tabs, 0);
    runFor(1000);
    const Phase devices = measure(measureSeconds);
    // The first showing of the overview lays out and polishes every cell
    // widget once: timed on its own, then the steady state is measured.
    QElapsedTimer switchClock;
    switchClock.start();
    clickTab(tabs, 2);
    QCoreApplication::processEvents();
    const double switchMs = double(switchClock.nsecsElapsed()) / 1e6;
    runFor(1000);
    const Phase overview = measure(measureSeconds);

    // One overview meter refresh, timed alone (its repaints follow in the loop).
    QElapsedTimer tickClock;
    constexpr int kTicks = 20;
    tickClock.start();
    for (int i = 0; i < kTicks; ++i)
        w->setOverviewSignal();
    const double tickMs = double(tickClock.nsecsElapsed()) / 1e6 / kTicks;

    if (holdSeconds > 0)
        runFor(qint64(holdSeconds) * 1000);

    int onlineAtEnd = 0;
    for (client *c : qAsConst(clients))
        onlineAtEnd += c->isOnline() ? 1 : 0;
    const double rss = residentMb();
    const double peak = peakResidentMb();

    std::printf("window %dx%d on %s\n", windowSize.width(), windowSize.height(),
                qPrintable(QGuiApplication::platformName()));
    std::printf("amps %d  click %.2f s  all on line and synchronised %s%.1f s (main thread %.2f core)  dropped %d  "
                "on line at end %d\n",
                n, clickSeconds, ready ? "" : "NOT after ", syncSeconds, syncCore, drops, onlineAtEnd);
    std::printf("  Devices tab:  main thread %.3f core, timer late p50 %.2f p99 %.2f max %.2f ms\n", devices.core,
                devices.late.p50, devices.late.p99, devices.late.max);
    std::printf("  Overview tab: main thread %.3f core, timer late p50 %.2f p99 %.2f max %.2f ms, meter refresh "
                "%.3f ms per tick (first showing %.0f ms)\n",
                overview.core, overview.late.p50, overview.late.p99, overview.late.max, tickMs, switchMs);
    std::printf("  resident %.1f MB (peak %.1f; before the window %.1f, window without devices %.1f, synchronised "
                "%.1f: %.2f MB per amplifier)%s\n",
                rss, peak, rssBefore, rssEmpty, rssSynced, (rss - rssEmpty) / n,
                holdSeconds > 0 ? qPrintable(QStringLiteral("  after holding %1 s").arg(holdSeconds)) : "");
    if (n >= 250) {
        const bool ok = ready && syncSeconds < kGoalSyncSeconds && drops == 0 && devices.core < kGoalDevicesCore
            && overview.core < kGoalOverviewCore && std::max(devices.late.p99, overview.late.p99) < kGoalLateP99Ms
            && std::max(rss, rssSynced) < kGoalRssMb;
        std::printf("goal (%d amps: synchronised < %.0f s, no drop, < %.1f core Devices, < %.1f core Overview, "
                    "p99 < %.0f ms, < %.0f MB): %s\n",
                    n, kGoalSyncSeconds, kGoalDevicesCore, kGoalOverviewCore, kGoalLateP99Ms, kGoalRssMb,
                    ok ? "met" : "NOT met");
    }
    std::fflush(stdout);

    // Tear down: the window with its clients and its discovery object, then the amplifiers.
    w.reset();
    sim.stop();
    return ready && onlineAtEnd == n ? 0 : 1;
}
