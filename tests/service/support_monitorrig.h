#pragma once
// Fixture of the monitor tests: a client that believes it is on-line
// without any socket (its live values set directly), test access to a
// monitor's views. Its store dialog is answered with FileDialogAnswer.

#include "link/client.h"
#include "link/support_clientprobe.h"
#include "service/devicemonitor.h"
#include "service/plotter.h"
#include "support/filedialoganswer.h"

#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressDialog>
#include <QtCore/QTimer>

#include <qcustomplot.h>

#include <memory>

class MonitorProbe
{
public:
    static int channelSections(const deviceMonitor &m) { return m.channels.size(); }
    static int supplySections(const deviceMonitor &m) { return m.supplies.size(); }
    // Voltage, current, power and impedance texts of a channel.
    static QStringList values(const deviceMonitor &m, int ch)
    {
        const auto &s = m.channels.at(ch);
        return {s.voltage->text(), s.current->text(), s.power->text(), s.impedance->text()};
    }
    static QString title(const deviceMonitor &m, int ch) { return m.channels.at(ch).title->text(); }
    static Meter *channelMeter(const deviceMonitor &m, int ch) { return m.channels.at(ch).temperature; }
    static Meter *supplyMeter(const deviceMonitor &m, int i) { return m.supplies.at(i).temperature; }
    static QLabel *powerLamp(const deviceMonitor &m, int i) { return m.supplies.at(i).powerLamp; }
    static QLabel *failureLamp(const deviceMonitor &m, int i) { return m.supplies.at(i).failureLamp; }
    static QString fan(const deviceMonitor &m) { return m.fanLabel->text(); }
    static QString mains(const deviceMonitor &m) { return m.mainsLabel->text(); }
    static QTimer *updateTimer(const deviceMonitor &m) { return m.updateTimer; }
    static QTimer *plotTimer(const deviceMonitor &m) { return m.plotTimer; }
    static plotter *plotWindow(const deviceMonitor &m) { return m.plotWindow; }
    static QProgressDialog *progress(const deviceMonitor &m) { return m.progressDialog; }
    static bool downloadRunning(const deviceMonitor &m) { return m.downloadRunning; }
    // The monitor judges its patience now rather than when its timer says:
    // it gives the download up if the client saw no progress for as long.
    static void checkPatience(deviceMonitor &m) { m.checkDownloadPatience(); }
    static quint64 downloadTicket(const deviceMonitor &m) { return m.downloadTicket; }
};

namespace monrig {

// A file's bytes; empty when it cannot be read.
inline QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes that differ at every place and between seeds, so a chunk out of
// place shows.
inline QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// Time passes for every clock a log download's outcome depends on: the
// client's downloads' clock (frozen with ClientProbe::freezeDownloadClock)
// and the monitor's patience, judged by it. The monitor giving up falls due
// in between and happens at its time.
inline void passTime(client &c, deviceMonitor &m, qint64 ms)
{
    while (ms > 0) {
        qint64 step = ms;
        const qint64 silence = c.downloadSilenceMs(MonitorProbe::downloadTicket(m));
        if (MonitorProbe::downloadRunning(m) && silence >= 0)
            step = qMin(step, qMax<qint64>(0, deviceMonitor::downloadIdleTimeoutMs - silence));
        step = qMax<qint64>(1, step);
        ClientProbe::passDownloadTime(c, step);
        MonitorProbe::checkPatience(m);
        ms -= step;
    }
}

// The graph of a plot window.
inline QCPGraph *graphOf(plotter *p)
{
    return p->findChild<QCustomPlot *>(QStringLiteral("customPlot"))->graph(0);
}

inline QCustomPlot *plotOf(plotter *p)
{
    return p->findChild<QCustomPlot *>(QStringLiteral("customPlot"));
}

// A client of the given size that never opens a connection but counts as
// on-line and out of standby, with front firmware 1.40.
inline std::unique_ptr<client> fakeOnlineClient(int outputs = 4, int supplies = 2, int id = 31)
{
    auto c = std::make_unique<client>(nullptr);
    c->setNumChannelOutputs(outputs);
    c->setNumChannelInputs(outputs);
    c->setNumSmps(supplies);
    c->setNumFanControllers(1);
    c->setUnitType(QStringLiteral("KRV Torvanel 3"));
    c->setMatchIndex(id);
    c->setVarnolithName(QStringLiteral("stage left"));
    c->setSystemLineState(true); // off-line mode: no connection attempt
    c->setIpAddress(QStringLiteral("127.0.0.%1").arg(id));
    ClientProbe::online(*c) = true;
    ClientProbe::remoteStandby(*c) = false;
    ClientProbe::frontFirmware(*c) = QStringLiteral("v 1.40");
    return c;
}

} // namespace monrig
