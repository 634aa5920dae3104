// bench_link: the cost of watching many amplifiers. N simulated amplifiers
// run in a separate varnolith-ampsim process and stream meters (message 200,
// 10 Hz) and amplifier data and status (201 and 202, 1 Hz) to N clients in
// this process, so the figures are the program's own cost. Reports frames
// parsed per second, CPU time per frame and share of a core, the lateness of
// a 100 ms timer in the same event loop, and peak memory.
//
// Run inside the private network namespace (scripts/bench.sh does).

#include "link/client.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kTimerIntervalMs = 100;
constexpr double kGoalLateP99Ms = 10.0;
constexpr double kGoalCoreShare = 0.2;

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Address of the i-th amplifier: 127.0.0.2 upwards (127.0.0.1 is the program's).
QString ampAddress(int i)
{
    return QStringLiteral("127.0.0.%1").arg(i + 2);
}

// Runs the event loop until done() holds (checked every 10 ms) or the time
// is up; a real loop, so the wait itself costs no CPU.
bool waitFor(qint64 timeoutMs, const std::function<bool()> &done)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Runs the event loop for the given time.
void runFor(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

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
    if (n < 1 || n > 254 || measureSeconds < 1) {
        std::fprintf(stderr, "bench_link: --amps wants 1 to 254, --seconds a positive number\n");
        return 2;
    }
    if (qgetenv("VARNOLITH_IN_NETNS") != "1") {
        std::fprintf(stderr, "bench_link: run it inside scripts/netns.sh (scripts/bench.sh does)\n");
        return 2;
    }
    QString simPath = p.value(ampsim);
    if (simPath.isEmpty())
        simPath = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../sim/varnolith-ampsim"));
    if (!QFileInfo(simPath).isExecutable()) {
        std::fprintf(stderr, "bench_link: %s is not there (build varnolith-ampsim or give --ampsim)\n", qPrintable(simPath));
        return 2;
    }

    // The amplifiers, in their own process.
    QStringList args {QStringLiteral("--quiet"), QStringLiteral("--no-udp"), QStringLiteral("--meter-ms"),
                      QStringLiteral("100"), QStringLiteral("--status-ms"), QStringLiteral("1000")};
    for (int i = 0; i < n; ++i)
        args << QStringLiteral("--address") << ampAddress(i);
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    int listening = 0;
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, [&] {
        while (sim.canReadLine()) {
            if (sim.readLine().contains("listening"))
                ++listening;
        }
    });
    sim.start(simPath, args);
    QElapsedTimer clock;
    clock.start();
    if (!sim.waitForStarted(5000) || !waitFor(20000, [&] { return listening >= n; })) {
        std::fprintf(stderr, "bench_link: the simulated amplifiers did not start (%d of %d listening)\n", listening, n);
        sim.kill();
        return 1;
    }

    // The clients, made and wired as the main window makes them.
    std::vector<std::unique_ptr<client>> clients;
    quint64 frames = 0;
    int synced = 0;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<client>(nullptr);
        c->setNumChannelOutputs(4);
        c->setNumChannelInputs(4);
        c->setNumSmps(2);
        c->setNumFanControllers(1);
        c->setUnitType(QStringLiteral("KRV Torvanel 3"));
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

    // A 100 ms timer in the same event loop, re-armed on every time-out, so
    // each lateness is that of one wait.
    std::vector<double> lateness;
    QTimer probe;
    probe.setSingleShot(true);
    probe.setTimerType(Qt::PreciseTimer);
    qint64 due = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(double(now - due) / 1e6);
        due = clock.nsecsElapsed() + qint64(kTimerIntervalMs) * 1000000;
        probe.start(kTimerIntervalMs);
    });

    const quint64 framesBefore = frames;
    const double cpuBefore = cpuSeconds();
    const qint64 wallBefore = clock.nsecsElapsed();
    due = wallBefore + qint64(kTimerIntervalMs) * 1000000;
    probe.start(kTimerIntervalMs);
    runFor(qint64(measureSeconds) * 1000);
    probe.stop();
    const double wall = double(clock.nsecsElapsed() - wallBefore) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const quint64 measured = frames - framesBefore;

    int onlineAtEnd = 0;
    for (const auto &c : clients)
        onlineAtEnd += c->isOnline() ? 1 : 0;

    clients.clear();
    sim.terminate();
    if (!sim.waitForFinished(3000))
        sim.kill();

    const double p50 = percentile(lateness, 0.5);
    const double p99 = percentile(lateness, 0.99);
    const double maxLate = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
    const double share = cpu / wall;
    std::printf("amps %d  seconds %.1f  online %d  frames %llu  frames/s %.0f  cpu/frame %.1f us  core %.3f  "
                "timer late p50 %.2f p99 %.2f max %.2f ms (%zu ticks)  peak rss %.1f MB\n",
                n, wall, onlineAtEnd, static_cast<unsigned long long>(measured), double(measured) / wall,
                measured ? cpu / double(measured) * 1e6 : 0.0, share, p50, p99, maxLate, lateness.size(),
                double(peakRssKb()) / 1024.0);
    if (n == 254) {
        const bool ok = p99 < kGoalLateP99Ms && share < kGoalCoreShare;
        std::printf("goal (254 amps: p99 lateness < %.0f ms, < %.1f core): %s\n", kGoalLateP99Ms, kGoalCoreShare,
                    ok ? "met" : "NOT met");
    }
    return onlineAtEnd == n ? 0 : 1;
}
