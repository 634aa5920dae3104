#pragma once
// What both benchmarks measure with: CPU time and memory of this process, the
// lateness of a timer in the event loop, waits that leave the loop running,
// and the simulated amplifiers in a varnolith-ampsim process of their own.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

constexpr int kTimerIntervalMs = 100;

// CPU time of the whole process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage u {};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

inline double peakResidentMb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The peak of resident memory counts from now on (Linux: VmHWM is reset to
// the present VmRSS); false where the system does not allow it.
inline bool resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The peak of resident memory since the last resetPeakResident() (or the
// start), in MB; 0 when it cannot be read.
inline double peakResidentSinceResetMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Address of the i-th amplifier: 127.0.0.2 upwards (127.0.0.1 is the
// program's; the whole of 127/8 is the loopback's, so .255 is an address like
// any other).
inline QString ampAddress(int i)
{
    return QStringLiteral("127.0.0.%1").arg(i + 2);
}

// Runs the event loop until done() holds (checked every checkMs) or the time
// is up; a real loop, so the wait itself costs no CPU.
inline bool waitFor(qint64 timeoutMs, const std::function<bool()> &done, int checkMs = 10)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(checkMs);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Runs the event loop for the given time.
inline void runFor(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Lateness
{
    double p50 = 0, p99 = 0, max = 0;
};

// A 100 ms timer in the same event loop, re-armed on every time-out, so each
// lateness is that of one wait.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            lateness.push_back(double(clock.nsecsElapsed() - due) / 1e6);
            arm();
        });
        clock.start();
    }
    void start()
    {
        lateness.clear();
        arm();
    }
    void stop() { timer.stop(); }
    Lateness summary() const
    {
        Lateness l;
        l.p50 = percentile(lateness, 0.5);
        l.p99 = percentile(lateness, 0.99);
        l.max = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
        return l;
    }
    std::vector<double> lateness; ///< ms, one per time-out

private:
    void arm()
    {
        due = clock.nsecsElapsed() + qint64(kTimerIntervalMs) * 1000000;
        timer.start(kTimerIntervalMs);
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 due = 0;
};

// The amplifiers may only listen inside the private network namespace.
inline bool insidePrivateNetns(const char *name)
{
    if (qgetenv("VARNOLITH_IN_NETNS") == "1")
        return true;
    std::fprintf(stderr, "%s: run it inside scripts/netns.sh (scripts/bench.sh does)\n", name);
    return false;
}

// The simulator given by --ampsim, or the one of this build; empty (and said
// so) when it is not there.
inline QString ampsimPath(const char *name, QString path)
{
    if (path.isEmpty())
        path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../sim/varnolith-ampsim"));
    if (QFileInfo(path).isExecutable())
        return path;
    std::fprintf(stderr, "%s: %s is not there (build varnolith-ampsim or give --ampsim)\n", name, qPrintable(path));
    return QString();
}

// What every benchmark with simulated amplifiers checks before it starts:
// the amplifier count, the measuring time, the private network and the
// simulator. The simulator's path, or empty once the reason was printed.
inline QString simulatorForRun(const char *name, int amps, int seconds, const QString &given)
{
    if (amps < 1 || amps > 254 || seconds < 1) {
        std::fprintf(stderr, "%s: --amps wants 1 to 254, --seconds a positive number\n", name);
        return QString();
    }
    if (!insidePrivateNetns(name))
        return QString();
    return ampsimPath(name, given);
}

// N simulated amplifiers in their own process.
class AmpSim
{
public:
    explicit AmpSim(const char *name)
        : benchName(name)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine()) {
                if (process.readLine().contains("listening"))
                    ++listening;
            }
        });
    }

    // Starts them with the simulator's options, on ampAddress(first)
    // upwards, and waits until every one listens; false (said so, the
    // process killed) when they do not.
    bool start(const QString &path, QStringList options, int n, int first = 0)
    {
        for (int i = first; i < first + n; ++i)
            options << QStringLiteral("--address") << ampAddress(i);
        process.start(path, options);
        if (process.waitForStarted(5000) && waitFor(20000, [&] { return listening >= n; }))
            return true;
        std::fprintf(stderr, "%s: the simulated amplifiers did not start (%d of %d listening)\n", benchName, listening,
                     n);
        kill();
        return false;
    }

    void kill() { process.kill(); }

    void stop()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
    }

private:
    const char *benchName;
    QProcess process;
    int listening = 0;
};

} // namespace bench
