#pragma once
// Measuring the real main window: the main thread's CPU and timer lateness
// over a phase, the operator's tab click, and quiet window warnings.

#include "bench/benchsupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMessageLogContext>
#include <QtWidgets/QTabWidget>

#include <cstdio>

namespace bench {

// CPU time of the calling (main) thread.
inline double threadCpuSeconds()
{
    return cpuSeconds(RUSAGE_THREAD);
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
