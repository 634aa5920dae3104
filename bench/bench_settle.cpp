// What the settle costs a download from an amplifier that behaves: the real
// client downloads a log from a simulated amplifier again and again, the
// amplifier sending it at once or a chunk every GAP ms; printed, the time
// from the amplifier sending the last chunk to the receiver having it (when
// it stores the file), with the settle and with none, beside the settle the
// answer's pace asks for.
//   bench_settle [--downloads N] [--bytes B] [--chunk C] [--gaps 0,20,100]
// Run it inside scripts/netns.sh; beside busy loops for a loaded machine.

#include "benchsupport.h"
#include "simclientrig.h"

#include "link/client.h"
#include "sim/simamp.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Figures
{
    std::vector<double> lastToReceiverMs;
    int stored = 0;
};

// One download: -1 when it did not end in time.
double download(client &c, SimAmp &amp, const QByteArray &log, int gapMs, QElapsedTimer &clock, bool *exact)
{
    const QString path = QStringLiteral("/logs/gig.log");
    amp.state().files.insert(path, log);
    amp.setSteppedDownloads(gapMs > 0);
    QObject receiver;
    QByteArray got;
    bool failed = false;
    qint64 lastSentNs = -1, receivedNs = -1;
    QObject::connect(&c, &client::fileReceived, &receiver, [&](QString, QByteArray data) {
        got += data;
        if (got.size() >= log.size())
            receivedNs = clock.nsecsElapsed();
    });
    QObject::connect(&c, &client::fileDownloadFailed, &receiver, [&] { failed = true; });
    // At once: the whole answer is written as the request is answered.
    QObject::connect(&amp, &SimAmp::fileAnswered, &receiver, [&] {
        if (gapMs == 0)
            lastSentNs = clock.nsecsElapsed();
    });
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, &receiver, [&] {
        if (amp.heldDownloads() == 0)
            return;
        amp.stepDownloads();
        if (amp.heldDownloads() == 0)
            lastSentNs = clock.nsecsElapsed();
    });
    if (gapMs > 0)
        pace.start(gapMs);
    c.downLoadFileFor(&receiver, path);
    if (!bench::waitFor(60000, [&] { return failed || receivedNs >= 0; }, 1))
        return -1;
    *exact = !failed && got == log;
    return double(receivedNs - lastSentNs) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int downloads = 20;
    int bytes = 327680;
    int chunk = 32768;
    QList<int> gaps {0, 20, 100};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--downloads"))
            downloads = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--bytes"))
            bytes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--chunk"))
            chunk = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--gaps")) {
            gaps.clear();
            for (const QString &g : QString::fromLatin1(argv[i + 1]).split(QLatin1Char(',')))
                gaps << g.toInt();
        }
    }
    if (downloads < 1 || bytes < 1 || chunk < 1 || chunk > 60000 || gaps.isEmpty()) {
        std::fprintf(stderr, "bench_settle: --downloads positive, --bytes positive, --chunk 1..60000, --gaps MS,...\n");
        return 2;
    }
    if (!bench::insidePrivateNetns("bench_settle"))
        return 2;

    const SimAmp::Config config = bench::quietAmpConfig(bench::ampAddress(1));
    SimAmp amp(config);
    QString error;
    if (!amp.start(&error)) {
        std::fprintf(stderr, "bench_settle: the simulated amplifier did not start: %s\n", qPrintable(error));
        return 1;
    }
    amp.setDownloadChunkSize(chunk);
    client c(nullptr);
    bench::shapeLikeSimAmp(c, config.model);
    bool synced = false;
    QObject::connect(&c, &client::syncFromAmpDone, [&] { synced = true; });
    c.setIpAddress(amp.address());
    if (!bench::waitFor(20000, [&] { return synced && c.isOnline(); })) {
        std::fprintf(stderr, "bench_settle: the client did not connect\n");
        return 1;
    }
    bench::runFor(2000);

    const int minMs = DownloadFraming::settleMinMs, maxMs = DownloadFraming::settleMaxMs;
    std::printf("%d downloads of %d bytes in %d-byte chunks a row; from the last chunk sent to the receiver "
                "having it, in ms\n",
                downloads, bytes, chunk);
    bool allExact = true;
    QElapsedTimer clock;
    clock.start();
    for (int gapMs : gaps) {
        for (bool settle : {true, false}) {
            DownloadFraming::settleMinMs = settle ? minMs : 0;
            DownloadFraming::settleMaxMs = settle ? maxMs : 0;
            Figures f;
            for (int n = 0; n < downloads; ++n) {
                QByteArray log(bytes, Qt::Uninitialized);
                for (int i = 0; i < bytes; ++i)
                    log[i] = char((i * 7 + i / 251 + n) & 0xff);
                bool exact = false;
                const double ms = download(c, amp, log, gapMs, clock, &exact);
                if (ms < 0) {
                    std::fprintf(stderr, "bench_settle: a download did not end\n");
                    return 1;
                }
                f.lastToReceiverMs.push_back(ms);
                f.stored += exact;
            }
            allExact = allExact && f.stored == downloads;
            const qint64 due = settle ? qBound<qint64>(minMs, DownloadFraming::kSettlePaces * gapMs, maxMs) : 0;
            std::printf("%s, %s (settle %lld ms): median %.1f, 90th %.1f, max %.1f; %d of %d stored exactly\n",
                        gapMs ? qPrintable(QStringLiteral("a chunk every %1 ms").arg(gapMs)) : "at once",
                        settle ? "with the settle" : "none", due,
                        bench::percentile(f.lastToReceiverMs, 0.5), bench::percentile(f.lastToReceiverMs, 0.9),
                        *std::max_element(f.lastToReceiverMs.begin(), f.lastToReceiverMs.end()), f.stored,
                        downloads);
        }
    }
    DownloadFraming::settleMinMs = minMs;
    DownloadFraming::settleMaxMs = maxMs;
    return allExact ? 0 : 1;
}
