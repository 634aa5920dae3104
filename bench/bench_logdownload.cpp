// bench_logdownload: the real main window and the device monitor of one
// amplifier downloading its log while two more amplifiers are on line, as
// the operator meets it: from the choice of "gig.log" until the box that
// ends the download and an idle event loop. A row is one download:
//  - --chunk-bytes N: varnolith-ampsim serves a text log of --log-bytes
//    (time-stamped lines) in chunks of N bytes, sent as fast as it can;
//  - --flood-seconds S: a simulated amplifier in a process of its own (this
//    program with --flood-peer) answers in one-byte chunks as fast as the
//    connection takes them for S seconds and then stops, its answer cut:
//    the monitor's patience ends the download. Its log is --flood-log-bytes
//    long, more than a flood gets through.
// Printed, one table row: the download's time and result (the stored file
// compared with the amplifier's), how late a 100 ms timer in the window's
// thread fired at most (and its 99th percentile), resident memory at the
// click and at most, and the other amplifiers' connections: times off line
// and the longest each went without a ping reply handled (every row is
// watched for 10 s from the click at least, past idle if need be).
// The goal: the timer never more than 100 ms late, resident memory within
// 20 MB of its start, no amplifier off line.
//
// Run inside the private network namespace (scripts/bench.sh, BENCH=logdownload).

#include "app/mainwindow.h"
#include "bench/benchsupport.h"
#include "bench/windowbench.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/filedialog.h"
#include "link/prompt.h"
#include "link/terminationsignals.h"
#include "service/devicemonitor.h"
#include "sim/simfileshape.h"
#include "tests/link/support_floodpeer.h"
#include "tests/support/mainwindowrig.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <cstdio>
#include <memory>

using namespace bench;

namespace {

constexpr int kOthers = 2;
constexpr double kGoalLateMs = 100;
constexpr double kGoalRssGrowthMb = 20;
constexpr double kObserveMs = 10000; ///< a row lasts at least this long from the click
const QString kLogPath = QStringLiteral("/logs/gig.log");

// A show log of time-stamped lines, the same in every process. Its first
// byte is found nowhere else in it, so that no chunk size meets a rule of
// older builds, which failed an answer whose first chunk came again.
QByteArray textLog(qint64 bytes)
{
    QByteArray out("# show log of the simulated amplifier\n");
    out += simTextLog(int(qMax<qint64>(0, bytes - out.size())), 1);
    out.truncate(int(bytes));
    return out;
}

// --flood-peer: the flooding amplifier, until terminated.
int floodPeer(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    const QCommandLineOption peer(QStringLiteral("flood-peer"));
    const QCommandLineOption address(QStringLiteral("address"), QString(), QStringLiteral("ADDR"));
    const QCommandLineOption floodMs(QStringLiteral("flood-ms"), QString(), QStringLiteral("MS"));
    const QCommandLineOption logBytes(QStringLiteral("log-bytes"), QString(), QStringLiteral("N"));
    p.addOptions({peer, address, floodMs, logBytes});
    p.process(app);
    terminationsignals::quitOnTermination(&app);
    SimAmp::Config config;
    config.address = p.value(address);
    config.udp = false;
    config.name = QStringLiteral("sim amp %1").arg(config.address.section(QLatin1Char('.'), -1));
    SimAmp amp(config);
    amp.state().files.insert(kLogPath, textLog(p.value(logBytes).toLongLong()));
    OneByteFlood flood(amp, p.value(floodMs).toLongLong());
    QString error;
    if (!amp.start(&error)) {
        std::fprintf(stderr, "bench_logdownload: the flooding amplifier did not start: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("listening on %s\n", qPrintable(config.address));
    std::fflush(stdout);
    return app.exec();
}

// Ping replies as the window's thread handles them: each restarts the
// client's watchdog (its timer of watchdogIntervalMs), which a sampling
// timer sees as more time left than before.
class PingWatch
{
public:
    explicit PingWatch(const QList<client *> &clients)
        : clients(clients)
        , last(clients.size())
    {
        QObject::connect(&sample, &QTimer::timeout, [this] { look(); });
    }
    void start()
    {
        clock.start();
        for (Last &l : last)
            l = Last();
        sample.start(20);
    }
    void stop()
    {
        sample.stop();
        for (Last &l : last)
            l.longestMs = std::max(l.longestMs, clock.elapsed() - l.heardMs);
    }
    qint64 longestMs(int i) const { return last.at(i).longestMs; }

private:
    struct Last
    {
        int left = -1;
        qint64 heardMs = 0;
        qint64 longestMs = 0;
    };
    static QTimer *watchdogOf(client *c)
    {
        for (QTimer *t : c->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (t->interval() == client::watchdogIntervalMs && !t->isSingleShot())
                return t;
        }
        return nullptr;
    }
    void look()
    {
        for (int i = 0; i < clients.size(); ++i) {
            QTimer *watchdog = watchdogOf(clients.at(i));
            const int left = watchdog && watchdog->isActive() ? watchdog->remainingTime() : -1;
            Last &l = last[i];
            if (left > l.left) {
                l.longestMs = std::max(l.longestMs, clock.elapsed() - l.heardMs);
                l.heardMs = clock.elapsed();
            }
            l.left = left;
        }
    }

    QList<client *> clients;
    QVector<Last> last;
    QTimer sample;
    QElapsedTimer clock;
};

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--flood-peer") == 0)
            return floodPeer(argc, argv);
    }
    prepareWindowBench();
    QApplication app(argc, argv);
    windowrig::initEnvironment();

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Log download benchmark: the real window's monitor downloading a log "
                                               "in small chunks or under a one-byte flood, two more amplifiers on line."));
    p.addHelpOption();
    const QCommandLineOption chunkBytes(QStringLiteral("chunk-bytes"), QStringLiteral("The log in chunks of N bytes (1 to 60000)."),
                                        QStringLiteral("N"));
    const QCommandLineOption logBytes(QStringLiteral("log-bytes"), QStringLiteral("The log's size with --chunk-bytes."),
                                      QStringLiteral("N"), QStringLiteral("327680"));
    const QCommandLineOption floodSeconds(QStringLiteral("flood-seconds"),
                                          QStringLiteral("One-byte chunks as fast as the connection takes them for S seconds."),
                                          QStringLiteral("S"));
    const QCommandLineOption floodLogBytes(QStringLiteral("flood-log-bytes"), QStringLiteral("The log's size with --flood-seconds."),
                                           QStringLiteral("N"), QString::number(client::kMaxDownloadBytes));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("Seconds a row may take before it is given up."),
                                     QStringLiteral("S"), QStringLiteral("900"));
    const QCommandLineOption ampsim(QStringLiteral("ampsim"), QStringLiteral("Path of varnolith-ampsim."), QStringLiteral("PATH"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size, as a maximised window on that screen."),
                                  QStringLiteral("WxH"), QStringLiteral("1920x1080"));
    const QCommandLineOption header(QStringLiteral("header"), QStringLiteral("Print the table's head and nothing else."));
    p.addOptions({chunkBytes, logBytes, floodSeconds, floodLogBytes, timeout, ampsim, size, header});
    p.process(app);

    if (p.isSet(header)) {
        std::printf("| screen | chunks | log | download s | timer late max ms (p99) | RSS MB at click / max | "
                    "others off line | longest without a ping reply s | result |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        return 0;
    }
    const bool flood = p.isSet(floodSeconds);
    const int chunk = p.value(chunkBytes).toInt();
    const qint64 floodMs = qint64(p.value(floodSeconds).toDouble() * 1000);
    const qint64 bytes = flood ? p.value(floodLogBytes).toLongLong() : p.value(logBytes).toLongLong();
    const qint64 timeoutMs = p.value(timeout).toLongLong() * 1000;
    const QSize windowSize = sizeFromText(p.value(size));
    if (flood == p.isSet(chunkBytes) || (!flood && (chunk < 1 || chunk > 60000)) || (flood && floodMs < 1)
        || bytes < 1 || bytes > client::kMaxDownloadBytes || timeoutMs < 1000 || windowSize.isEmpty()) {
        std::fprintf(stderr, "bench_logdownload: wants --chunk-bytes 1 to 60000 or --flood-seconds S, a log of 1 byte "
                             "to 256 MiB, --timeout of a second or more, --size WxH\n");
        return 2;
    }
    const QString simPath = simulatorForRun("bench_logdownload", 1 + kOthers, 1, p.value(ampsim));
    if (simPath.isEmpty())
        return 2;
    prompt::setHandler([](const prompt::Request &) { return QMessageBox::Yes; });

    // The log, as the amplifier serves it (made again to compare the stored
    // file with: not held while measuring).
    QTemporaryDir dir;
    const QString served = dir.filePath(QStringLiteral("served.log"));
    if (!flood) {
        QFile f(served);
        if (!f.open(QIODevice::WriteOnly) || f.write(textLog(bytes)) != bytes) {
            std::fprintf(stderr, "bench_logdownload: cannot write %s\n", qPrintable(served));
            return 1;
        }
    }
    AmpSim others("bench_logdownload");
    AmpSim peer("bench_logdownload");
    QStringList options {QStringLiteral("--quiet"), QStringLiteral("--no-udp")};
    if (flood) {
        if (!others.start(simPath, options, kOthers, 1)
            || !peer.start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--flood-peer"), QStringLiteral("--flood-ms"), QString::number(floodMs),
                            QStringLiteral("--log-bytes"), QString::number(bytes)},
                           1))
            return 1;
    } else {
        options << QStringLiteral("--chunk-bytes") << QString::number(chunk) << QStringLiteral("--file")
                << kLogPath + QLatin1Char('=') + served;
        if (!others.start(simPath, options, 1 + kOthers))
            return 1;
    }

    windowrig::WindowPtr<windowrig::DeferredDeletes::Leave> w(new MainWindow);
    // The fetch of the amplifiers' newer preset library is held off: one
    // download is measured at a time.
    w->presetLibraryTimer->setInterval(24 * 3600 * 1000);
    w->setGeometry(QRect(QPoint(0, 0), windowSize));
    w->show();
    QList<client *> clients;
    for (int i = 0; i <= kOthers; ++i) {
        client *c = w->addDeviceToProject(ampAddress(i), 1, QStringLiteral("KRV Torvanel 3"), 0);
        if (!c) {
            std::fprintf(stderr, "bench_logdownload: %s was not added\n", qPrintable(ampAddress(i)));
            return 1;
        }
        c->setClientDiscovered();
        clients << c;
    }
    auto ready = [&] {
        for (client *c : qAsConst(clients)) {
            if (!c->isOnline() || c->getSyncMode() != 0 || c->isInStandby()
                || c->getFrontFw() == QLatin1String("v 0.0"))
                return false;
        }
        return true;
    };
    if (!waitFor(60000, ready, 20)) {
        std::fprintf(stderr, "bench_logdownload: the amplifiers were not on line and synchronised in 60 s\n");
        return 1;
    }
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QTableWidget *table = w->monitorDeviceTable;
    const int id = clients.first()->getMatchIndex();
    for (int r = 0; tabs && table && r < table->rowCount(); ++r) {
        QTableWidgetItem *cell = table->item(r, 0);
        if (cell && deviceIdOfKey(quint32(cell->data(Qt::UserRole).toLongLong())) == id)
            w->monitorDeviceTableWidget_itemClicked(cell);
    }
    deviceMonitor *monitor = w->monitorWindows.value(id);
    if (!monitor) {
        std::fprintf(stderr, "bench_logdownload: the monitor of %s did not open\n", qPrintable(ampAddress(0)));
        return 1;
    }
    clickTab(tabs, tabs->indexOf(w->findChild<QWidget *>(QStringLiteral("Monitoring"))));
    // Meters, plots and the first reports settle.
    runFor(3000);

    QStringList boxes;
    prompt::setHandler([&boxes](const prompt::Request &r) {
        boxes << r.text;
        return QMessageBox::Yes;
    });
    filedialog::setHandler([&dir](const filedialog::Request &) { return dir.filePath(QStringLiteral("stored")); });
    int offline[1 + kOthers] = {};
    for (int i = 0; i <= kOthers; ++i) {
        QObject::connect(clients.at(i), &client::onlineStatusChange, [&offline, i](bool on) {
            if (!on)
                ++offline[i];
        });
    }
    qint64 taken = 0; ///< bytes of chunks the client passed on
    QObject::connect(clients.first(), &client::fileReceived,
                     [&taken](const QString &, const QByteArray &data, int) { taken += data.size(); });
    double rssMax = 0;
    QTimer rssSample;
    QObject::connect(&rssSample, &QTimer::timeout, [&rssMax] { rssMax = std::max(rssMax, residentMb()); });
    PingWatch pings(clients);
    LatenessProbe probe;
    LoopWatch loop;

    const double rssStart = residentMb();
    const bool peakReset = resetPeakResident();
    rssMax = rssStart;
    rssSample.start(100);
    pings.start();
    probe.start();
    const double clickMs = loop.nowMs();
    QMetaObject::invokeMethod(monitor, "on_fileTypeComboBox_activated", Q_ARG(QString, QStringLiteral("gig.log")));
    const bool ended = waitFor(timeoutMs, [&boxes] { return !boxes.isEmpty(); }, 20);
    const double downloadSeconds = (loop.nowMs() - clickMs) / 1000;
    const double idleMs = ended ? loop.waitIdle(clickMs, 1000, 120000) : -1;
    // The other amplifiers are pinged every few seconds: watched for a
    // while however short the download.
    runFor(qint64(std::max(0.0, kObserveMs - (loop.nowMs() - clickMs))));
    probe.stop();
    pings.stop();
    rssSample.stop();
    rssMax = std::max(rssMax, peakReset ? peakResidentSinceResetMb() : residentMb());
    const Lateness late = probe.summary();
    // When the timer was later than the goal, from the click: during the
    // download, or after it (storing the file, the boxes).
    double dueMs = 0;
    for (double l : probe.lateness) {
        dueMs += kTimerIntervalMs + l;
        if (l > kGoalLateMs)
            std::fprintf(stderr, "bench_logdownload: the timer %.0f ms late at %.1f s (the download ended at %.1f s)\n",
                         l, dueMs / 1000, downloadSeconds);
    }

    QFile stored(dir.filePath(QStringLiteral("gig_stored.log")));
    const bool exact = stored.open(QIODevice::ReadOnly) && stored.readAll() == textLog(bytes);
    QString result = ended ? boxes.first().simplified() : QStringLiteral("not ended after %1 s").arg(timeoutMs / 1000);
    if (ended && result == QLatin1String("File download complete"))
        result += exact ? QStringLiteral(", stored exact") : QStringLiteral(", stored file WRONG");
    int othersOffline = 0;
    QStringList longest;
    for (int i = 1; i <= kOthers; ++i) {
        othersOffline += offline[i];
        longest << QString::number(double(pings.longestMs(i)) / 1000, 'f', 1);
    }
    const QString rows = flood ? QStringLiteral("1 B, flood of %1 s").arg(floodMs / 1000.0)
                               : QStringLiteral("%1 B").arg(chunk);
    const QString logText = flood ? QStringLiteral("%1 B, %2 M taken").arg(bytes).arg(double(taken) / 1e6, 0, 'f', 1)
                               : QStringLiteral("%1 B").arg(bytes);
    std::printf("| %s | %s | %s | %.1f%s | %.0f (%.0f) | %.1f / %.1f | %d%s | %s | %s |\n",
                qPrintable(QGuiApplication::platformName()), qPrintable(rows), qPrintable(logText),
                downloadSeconds, idleMs < 0 ? " (not idle)" : "", late.max, late.p99, rssStart, rssMax, othersOffline,
                offline[0] ? qPrintable(QStringLiteral(" (itself %1)").arg(offline[0])) : "",
                qPrintable(longest.join(QStringLiteral(", "))), qPrintable(result));
    const bool met = ended && late.max <= kGoalLateMs && rssMax - rssStart <= kGoalRssGrowthMb && othersOffline == 0
        && offline[0] == 0;
    std::fprintf(stderr, "goal (timer late at most %.0f ms, RSS within %.0f MB of its start, none off line): %s\n",
                 kGoalLateMs, kGoalRssGrowthMb, met ? "met" : "NOT met");
    std::fflush(stdout);

    w.reset();
    others.stop();
    peer.stop();
    return ended ? 0 : 1;
}
