// Amplifiers that never send anything twice but whose log looks alike from
// one answer to the next, end to end: a log of fixed size rewritten before
// every request that keeps its first, last or a middle chunk, one
// pre-allocated with zeros behind what is written, and one that stays as it
// is but is cut into other chunks every time. The monitor asks for it ten
// times in a row through the real client, against the simulated amplifier
// answering in order in virtual time: every download is stored, exactly the
// answer to its own request, none waits for the monitor's patience, and the
// operation log never says a chunk was sent once more.

#include "support_monitorrig.h"
#include "tests/link/support_downloadfence.h"

#include "link/frame.h"
#include "sim/simamp.h"
#include "sim/simanswerpacer.h"
#include "sim/simfileshape.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using monrig::contents;
using M = MonitorProbe;
using Kind = SimFileShape::Kind;

Q_DECLARE_METATYPE(SimFileShape::Kind)

namespace {

const QString kLog = QStringLiteral("/logs/gig.log");
const QString kComplete = QStringLiteral("File download complete");
constexpr int kDownloads = 10;

// One amplifier with a shaped log, the real client connected to it and a
// monitor on that client, in virtual time.
struct Rig
{
    std::unique_ptr<SimAmp> amp;
    std::unique_ptr<SimAnswerPacer> pacer;
    std::unique_ptr<client> c;
    std::unique_ptr<deviceMonitor> monitor;
    QList<QByteArray> answered; ///< the log at each request, in order
    QString stopped;            ///< why the last fence failed
    std::unique_ptr<DownloadFence> roundTrip;

    bool start(int id, const SimFileShape &shape)
    {
        SimAmp::Config config;
        config.address = QStringLiteral("127.0.0.%1").arg(id);
        config.udp = false;
        config.meterIntervalMs = 3600000;
        config.statusIntervalMs = 3600000;
        amp = std::make_unique<SimAmp>(config);
        if (!amp->start())
            return false;
        amp->setDownloadChunkSize(shape.chunk);
        amp->setFileShape(kLog, shape);
        QObject::connect(amp.get(), &SimAmp::fileAnswered, amp.get(), [this](const QString &path, const QByteArray &b) {
            if (path == kLog)
                answered << b;
        });
        amp->setSteppedDownloads(true);
        amp->setSerialDownloads(true);
        pacer = std::make_unique<SimAnswerPacer>(amp.get());
        pacer->chunkGapMs = 300;

        c = std::make_unique<client>(nullptr);
        c->setNumChannelOutputs(4);
        c->setNumChannelInputs(4);
        c->setNumSmps(2);
        c->setNumFanControllers(1);
        c->setUnitType(config.model);
        c->setMatchIndex(id);
        c->setIpAddress(amp->address());
        if (!waitUntil([&] { return c->isOnline() && amp->hasClient() && c->getFrontFw() != QLatin1String("v 0.0"); },
                       10000))
            return false;
        ClientProbe::freezeDownloadClock(*c);
        monitor = std::make_unique<deviceMonitor>(nullptr, c.get());
        return true;
    }

    // Everything either side sent has arrived.
    bool fence()
    {
        if (!roundTrip)
            roundTrip = std::make_unique<DownloadFence>(*c, *amp, 7000);
        if (roundTrip->pass())
            return true;
        stopped = roundTrip->why();
        return false;
    }
};

} // namespace

class TestDownloadsRewritten : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { REQUIRE_PRIVATE_NETNS(); }
    void tenInARowStoredExact_data();
    void tenInARowStoredExact();

private:
    int nextId = 60;
};

void TestDownloadsRewritten::tenInARowStoredExact_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("askGapMs"); ///< the operator asks again this long after an end
    QTest::newRow("rewritten, keeps its first chunk") << Kind::KeepFirst << 0;
    QTest::newRow("rewritten, keeps its last chunk") << Kind::KeepLast << 0;
    QTest::newRow("rewritten, keeps a middle chunk") << Kind::KeepMiddle << 1000;
    QTest::newRow("pre-allocated, zeros behind what is written") << Kind::Zeros << 0;
    QTest::newRow("unchanged, cut anew each time") << Kind::Recut << 1000;
}

void TestDownloadsRewritten::tenInARowStoredExact()
{
    QFETCH(Kind, kind);
    QFETCH(int, askGapMs);
    const int id = nextId++;
    SimFileShape shape;
    shape.kind = kind;
    shape.seed = quint32(id);
    Rig rig;
    QVERIFY2(rig.start(id, shape), "no connection");
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    client &c = *rig.c;
    deviceMonitor &monitor = *rig.monitor;

    qint64 now = 0;
    qint64 nextAsk = 0;
    int asked = 0;
    bool running = false;
    QList<qint64> tookMs; ///< virtual time from each ask to its end
    qint64 askedAt = 0;
    for (int round = 0; round < 20000; ++round) {
        QVERIFY2(rig.fence(), qPrintable(QStringLiteral("at %1 s: %2").arg(now / 1000.0).arg(rig.stopped)));
        rig.pacer->noteRequests(now);
        M::checkPatience(monitor);
        if (running && !M::downloadRunning(monitor)) {
            running = false;
            tookMs << now - askedAt;
            // Its box comes a moment later: before the next download's.
            QVERIFY(QTest::qWaitFor([&] { return prompts.count() == asked; }, 5000));
            nextAsk = now + askGapMs;
        }
        if (!running && asked == kDownloads)
            break;
        qint64 next = rig.pacer->nextDueMs();
        auto consider = [&](qint64 at) {
            if (at >= 0 && (next < 0 || at < next))
                next = at;
        };
        if (!running)
            consider(nextAsk);
        const qint64 silence = c.downloadSilenceMs(M::downloadTicket(monitor));
        if (running && silence >= 0)
            consider(now + qMax<qint64>(0, deviceMonitor::downloadIdleTimeoutMs - silence));
        // A whole answer ends once it has settled.
        const qint64 settle = ClientProbe::settleLeftMs(c);
        if (settle >= 0)
            consider(now + settle);
        QVERIFY2(next >= 0, "nothing left to happen with a download open");
        QVERIFY2(now < 3600 * 1000, "an hour of virtual time passed");
        if (next > now) {
            ClientProbe::passDownloadTime(c, next - now);
            now = next;
        }
        if (!running && now >= nextAsk) {
            dialog.answers << dir.filePath(QStringLiteral("d%1.log").arg(asked));
            QVERIFY(QMetaObject::invokeMethod(&monitor, "on_fileTypeComboBox_activated", Q_ARG(QString, QStringLiteral("gig.log"))));
            QVERIFY2(M::downloadRunning(monitor), qPrintable(prompts.texts().join(QLatin1String(" | "))));
            askedAt = now;
            ++asked;
            running = true;
            continue;
        }
        rig.pacer->act(now);
        M::checkPatience(monitor);
    }

    QVERIFY2(prompts.texts() == QVector<QString>(kDownloads, kComplete).toList(),
             qPrintable(prompts.texts().join(QLatin1String(" | "))));
    QCOMPARE(rig.answered.size(), kDownloads);
    for (int i = 0; i < kDownloads; ++i) {
        const QString stored = deviceMonitor::logFileTarget(dir.filePath(QStringLiteral("d%1.log").arg(i)),
                                                            QStringLiteral("log"), true);
        QVERIFY2(contents(stored) == rig.answered.at(i),
                 qPrintable(QStringLiteral("download %1 is not the answer to its request").arg(i)));
        // The answer takes ten chunks 300 ms apart; the monitor's patience
        // is never what ends it.
        QVERIFY2(tookMs.at(i) < deviceMonitor::downloadIdleTimeoutMs,
                 qPrintable(QStringLiteral("download %1 took %2 ms").arg(i).arg(tookMs.at(i))));
    }
    // Those that look alike differ: the row tests what it says.
    QVERIFY(rig.answered.at(1) != rig.answered.at(0) || kind == Kind::Recut);
    for (const QString &line : c.getStatusMessages())
        QVERIFY2(!line.contains(QLatin1String("sent once more")), qPrintable(line));
}

QTEST_MAIN(TestDownloadsRewritten)
#include "tst_downloads_rewritten.moc"
