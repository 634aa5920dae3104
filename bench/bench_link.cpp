// bench_link: the cost of watching many amplifiers. N simulated amplifiers
// run in a separate varnolith-ampsim process and stream meters (message 200,
// 10 Hz) and amplifier data and status (201 and 202, 1 Hz) to N clients in
// this process, so the figures are the program's own cost. Reports frames
// parsed per second, CPU time per frame and share of a core, the lateness of
// a 100 ms timer in the same event loop, and peak memory.
//
// Run inside the private network namespace (scripts/bench.sh does).

#include "bench/benchsupport.h"
#include "bench/simclientrig.h"
#include "link/client.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <memory>
#include <vector>

using namespace bench;

namespace {

constexpr double kGoalLateP99Ms = 10.0;
constexpr double kGoalCoreShare = 0.2;

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_link"));
    // The clients read "EMPTY.epst" from the data folder: keep the user's out.
    QStandardPaths::setTestModeEnabled(true);

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Link benchmark: N simulated amplifiers streaming to N clients."));
    p.addHelpOption();
    const QCommandLineOption amps(QStringLiteral("amps"), QStringLiteral("Number of amplifiers, 1 to 254."), QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of the measurement."), QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption ampsim(QStringLiteral("ampsim"), QStringLiteral("Path of varnolith-ampsim."), QStringLiteral("PATH"));
    p.addOptions({amps, seconds, ampsim});
    p.process(app);

    const int n = p.value(amps).toInt();
    const int measureSeconds = p.value(seconds).toInt();
    const QString simPath = simulatorForRun("bench_link", n, measureSeconds, p.value(ampsim));
    if (simPath.isEmpty())
        return 2;

    // The amplifiers, in their own process.
    AmpSim sim("bench_link");
    if (!sim.start(simPath,
                   {QStringLiteral("--quiet"), QStringLiteral("--no-udp"), QStringLiteral("--meter-ms"),
                    QStringLiteral("100"), QStringLiteral("--status-ms"), QStringLiteral("1000")},
                   n))
        return 1;

    // The clients, made and wired as the main window makes them.
    std::vector<std::unique_ptr<client>> clients;
    quint64 frames = 0;
    int synced = 0;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<client>(nullptr);
        shapeLikeSimAmp(*c);
        c->setMatchIndex(i + 2);
        c->setSyncMode(0);
        c->setOutputModus(0);
        QObject::connect(c.get(), &client::dspDataUpdate, [&frames] { ++frames; });
        QObject::connect(c.get(), &client::ampDataUpdate, [&frames] { ++frames; });
        QObject::connect(c.get(), &client::ampStatusUpdate, [&frames] { ++frames; });
        QObject::connect(c.get(), &client::syncFromAmpDone, [&synced] { ++synced; });
        c->setIpAddress(ampAddress(i));
        clients.push_back(std::move(c));
    }
    if (!waitFor(60000, [&] { return synced >= n; })) {
        std::fprintf(stderr, "bench_link: only %d of %d clients synchronised\n", synced, n);
        sim.kill();
        return 1;
    }
    // Let the pushes after the dumps settle before measuring.
    runFor(1000);

    LatenessProbe probe;
    QElapsedTimer clock;
    clock.start();
    const quint64 framesBefore = frames;
    const double cpuBefore = cpuSeconds();
    probe.start();
    runFor(qint64(measureSeconds) * 1000);
    probe.stop();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const quint64 measured = frames - framesBefore;

    int onlineAtEnd = 0;
    for (const auto &c : clients)
        onlineAtEnd += c->isOnline() ? 1 : 0;

    clients.clear();
    sim.stop();

    const Lateness late = probe.summary();
    const double share = cpu / wall;
    std::printf("amps %d  seconds %.1f  online %d  frames %llu  frames/s %.0f  cpu/frame %.1f us  core %.3f  "
                "timer late p50 %.2f p99 %.2f max %.2f ms (%zu ticks)  peak rss %.1f MB\n",
                n, wall, onlineAtEnd, static_cast<unsigned long long>(measured), double(measured) / wall,
                measured ? cpu / double(measured) * 1e6 : 0.0, share, late.p50, late.p99, late.max,
                probe.lateness.size(), peakResidentMb());
    if (n == 254) {
        const bool ok = late.p99 < kGoalLateP99Ms && share < kGoalCoreShare;
        std::printf("goal (254 amps: p99 lateness < %.0f ms, < %.1f core): %s\n", kGoalLateP99Ms, kGoalCoreShare,
                    ok ? "met" : "NOT met");
    }
    return onlineAtEnd == n ? 0 : 1;
}
