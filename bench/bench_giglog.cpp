// bench_giglog: the cost of reading gig logs as the viewer does. Generates
// logs of a day, a week and a month of four-hour shows (a start-up line, then
// one set of level, temperature and mains lines per second) into a temporary
// folder, and reads each on a worker thread: the segment index of the whole
// file, then the values of one show. Reports the read times, the lateness of a
// 100 ms timer in the waiting event loop, and memory. With --whole it also
// times the whole-file reader that stores every value, for comparison (run
// last: it sets the peak).

#include "bench/benchsupport.h"
#include "service/giglog.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <cstdio>
#include <memory>

using namespace bench;

namespace {

constexpr quint64 kFirstShow = 1583085600; // 2020-03-01T18:00:00Z
constexpr int kShowSeconds = 4 * 3600;
constexpr double kGoalLateP99Ms = 50.0;

QByteArray levels(const char *keyword, int second, int base)
{
    QByteArray line = keyword;
    for (int c = 0; c < 4; ++c)
        line += ' ' + QByteArray::number(base - (second + 7 * c) % 23) + " dB";
    return line;
}

// One day per show; returns the file's size.
qint64 writeLog(const QString &path, int days)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk;
    for (int d = 0; d < days; ++d) {
        const quint64 show = kFirstShow + quint64(d) * 86400;
        chunk += giglog::timeText(show).toLatin1() + " startup 1.40 " + giglog::timeText(show).toLatin1() + '\n';
        for (int s = 0; s < kShowSeconds; ++s) {
            const QByteArray stamp = giglog::timeText(show + quint64(s)).toLatin1() + ' ';
            chunk += stamp + levels("Input:", s, -20) + '\n';
            chunk += stamp + levels("Output:", s, -10) + '\n';
            chunk += stamp + "Current: 1.5 A 1.25 A 0.5 A 2 A\n";
            chunk += stamp + "Limit: 0 dB 0 dB -1 dB 0 dB\n";
            chunk += stamp + "Clip: 0 x 0 x 0 x 0 x\n";
            chunk += stamp + "Amp temp: " + QByteArray::number(45 + s % 5) + ",5C 46,0C 47,1C 48,9C\n";
            chunk += stamp + "SMPS temp: 50,2C 51,7C x x " + QByteArray::number(228 + s % 5) + ".5\n";
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
    }
    f.write(chunk);
    return f.size();
}

// Runs `work` on a worker thread while the event loop turns, as the viewer does.
double onWorker(const std::function<void()> &work, LatenessProbe &probe)
{
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QThread> worker(QThread::create(work));
    probe.start();
    worker->start();
    waitFor(24 * 3600 * 1000, [&] { return worker->isFinished(); }, 5);
    probe.stop();
    worker->wait();
    return double(clock.nsecsElapsed()) / 1e9;
}

int pointsHeld(const GigLogSeries &s)
{
    int n = s.mainsVoltage.size();
    for (int i = 0; i < giglog::kMaxChannels; ++i)
        n += s.inputLevels[i].size() + s.outputLevels[i].size() + s.currentLevels[i].size()
             + s.limitLevels[i].size() + s.clipLevels[i].size() + s.ampTemperatures[i].size()
             + s.smpsTemperatures[i].size();
    return n;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Gig log benchmark: read logs of a day, a week and a month."));
    p.addHelpOption();
    QCommandLineOption daysOption(QStringLiteral("days"), QStringLiteral("Log lengths in days (comma-separated)."),
                                  QStringLiteral("list"), QStringLiteral("1,7,30"));
    QCommandLineOption wholeOption(QStringLiteral("whole"), QStringLiteral("Also time the whole-file reader."));
    p.addOption(daysOption);
    p.addOption(wholeOption);
    p.process(app);

    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    bool met = true;
    QStringList paths;
    for (const QString &days : p.value(daysOption).split(QLatin1Char(','))) {
        const int n = days.toInt();
        if (n <= 0)
            continue;
        const QString path = dir.filePath(QStringLiteral("gig_%1days.log").arg(n));
        const qint64 size = writeLog(path, n);
        paths << path;

        LatenessProbe probe;
        giglog::Index index;
        const double indexSeconds = onWorker(
            [&] {
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                giglog::Progress progress;
                index = giglog::indexLog(f, &progress);
            },
            probe);
        const Lateness indexLate = probe.summary();

        GigLogSeries shown;
        const giglog::Model model = giglog::modelFromFileName(path);
        shown.numInputs = model.inputs;
        shown.numOutputs = model.outputs;
        shown.numSmps = model.supplies;
        const giglog::Segment last = index.segments.value(index.segments.size() - 1);
        const double loadSeconds = onWorker(
            [&] {
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                giglog::Progress progress;
                shown.loadSegment(f, last, &progress);
            },
            probe);
        const Lateness loadLate = probe.summary();
        const double late = qMax(indexLate.p99, loadLate.p99);
        met = met && late <= kGoalLateP99Ms;

        std::printf("giglog %2d days: %7.1f MB, %d segments; index %.2f s, one show %.2f s (%d points held); "
                    "timer lateness p99 %.1f ms / max %.1f ms; RSS %.0f MB, peak %.0f MB\n",
                    n, double(size) / 1e6, int(index.segments.size()), indexSeconds, loadSeconds,
                    pointsHeld(shown), late, qMax(indexLate.max, loadLate.max), residentMb(), peakResidentMb());
        std::fflush(stdout);
    }
    if (p.isSet(wholeOption)) {
        for (const QString &path : qAsConst(paths)) {
            QElapsedTimer clock;
            clock.start();
            auto whole = std::make_unique<GigLogSeries>();
            whole->prepareFor(path);
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            whole->readLog(f);
            std::printf("whole-file reader %s: %.2f s, %d points held, peak %.0f MB\n",
                        qPrintable(QFileInfo(path).fileName()), double(clock.nsecsElapsed()) / 1e9,
                        pointsHeld(*whole), peakResidentMb());
            std::fflush(stdout);
        }
    }
    std::printf("goal: timer lateness p99 <= %.0f ms while reading: %s\n", kGoalLateP99Ms, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
