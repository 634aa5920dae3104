#pragma once
// Measuring the real main window: the main thread's CPU and timer lateness
// over a phase, the operator's tab click, and quiet window warnings.

#include "bench/benchsupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMessageLogContext>
#include <QtCore/QSize>
#include <QtCore/QTimer>
#include <QtWidgets/QTabWidget>

#include <time.h>

#include <cstdio>
#include <vector>

namespace bench {

// CPU time of the calling (main) thread.
inline double threadCpuSeconds()
{
    return cpuSeconds(RUSAGE_THREAD);
}

// The calling thread's CPU time from the scheduler's clock: fine enough
// for spans of a few milliseconds, where getrusage may count in ticks.
inline double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The event loop as the operator meets it. A 5 ms timer in the main
// thread's loop notes each time it gets through, with the thread's CPU
// time: a gap between two notes is a turn that held the loop. The loop is
// busy in a turn of 50 ms or more and while the main thread takes over half
// a core over 100 ms (live meters take less); it is idle from the end of
// the last busy stretch once it has stayed free for a quiet time after it.
class LoopWatch
{
public:
    static constexpr double kProbeMs = 5;
    static constexpr double kLongTurnMs = 50;
    static constexpr double kSlotMs = 100;

    LoopWatch()
    {
        clock.start();
        note();
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { note(); });
        timer.start(int(kProbeMs));
    }

    // Milliseconds since the watch started.
    double nowMs() const { return double(clock.nsecsElapsed()) / 1e6; }

    // The longest turn that began at or after fromMs and ended by toMs.
    double longestTurn(double fromMs, double toMs) const
    {
        double longest = 0;
        for (size_t i = 1; i < notes.size(); ++i) {
            if (notes[i - 1].atMs >= fromMs && notes[i].atMs <= toMs)
                longest = std::max(longest, notes[i].atMs - notes[i - 1].atMs - kProbeMs);
        }
        return longest;
    }

    // How long after fromMs the loop became idle (the action's own call
    // included), or -1 while it has not stayed free for quietMs yet.
    // Resolution: the probe's 5 ms.
    double idleAfter(double fromMs, double quietMs) const
    {
        size_t i = 1;
        while (i < notes.size() && notes[i].atMs <= fromMs)
            ++i;
        if (i >= notes.size())
            return -1;
        // The action's own call holds the loop until it first gets through.
        double lastBusy = std::max(fromMs, notes[i].atMs);
        double lastHeavy = lastBusy; ///< end of the last 5 ms over half a core
        size_t slotStart = i - 1;
        for (; i < notes.size(); ++i) {
            const Note &a = notes[i - 1];
            const Note &b = notes[i];
            const double gap = b.atMs - a.atMs;
            if (gap >= kLongTurnMs || (b.cpuMs - a.cpuMs) > gap / 2)
                lastHeavy = b.atMs;
            while (slotStart + 1 < i && b.atMs - notes[slotStart + 1].atMs >= kSlotMs)
                ++slotStart;
            const Note &s = notes[slotStart];
            const bool slotBusy = b.atMs - s.atMs >= kSlotMs && (b.cpuMs - s.cpuMs) > (b.atMs - s.atMs) / 2;
            if (gap >= kLongTurnMs || slotBusy)
                lastBusy = std::max(lastBusy, lastHeavy);
            if (b.atMs - lastBusy >= quietMs)
                return lastBusy - fromMs;
        }
        return -1;
    }

    // Runs the loop until it is idle after fromMs; how long after, or -1
    // when it was not within the time-out.
    double waitIdle(double fromMs, double quietMs, qint64 timeoutMs)
    {
        waitFor(timeoutMs, [&] { return idleAfter(fromMs, quietMs) >= 0; }, 20);
        return idleAfter(fromMs, quietMs);
    }

private:
    struct Note
    {
        double atMs;
        double cpuMs;
    };
    void note() { notes.push_back({nowMs(), threadCpuMs()}); }

    QElapsedTimer clock;
    QTimer timer;
    std::vector<Note> notes;
};

// "1920x1080"; empty when it is not a size.
inline QSize sizeFromText(const QString &text)
{
    const QStringList wh = text.split(QLatin1Char('x'));
    return wh.size() == 2 ? QSize(wh.value(0).toInt(), wh.value(1).toInt()) : QSize();
}

struct Phase
{
    double core = 0;
    Lateness late;
};

// Runs the event loop for the given time, measuring the main thread.
inline Phase measure(int seconds)
{
    LatenessProbe probe;
    QElapsedTimer wall;
    const double cpuBefore = threadCpuSeconds();
    wall.start();
    probe.start();
    runFor(qint64(seconds) * 1000);
    probe.stop();
    Phase p;
    p.core = (threadCpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
    p.late = probe.summary();
    return p;
}

// The operator's click on a tab: the tab bar's signal, then the page.
inline void clickTab(QTabWidget *tabs, int index)
{
    emit tabs->tabBarClicked(index);
    tabs->setCurrentIndex(index);
}

// The window's own warnings (an offscreen platform without window
// decorations, the help index) would drown the figures.
inline void quietWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Before the application object: quiet warnings, offscreen unless a
// platform is asked for.
inline void prepareWindowBench()
{
    qInstallMessageHandler(quietWarnings);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace bench
