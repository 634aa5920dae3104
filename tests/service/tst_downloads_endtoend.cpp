// Two receivers of one amplifier's downloads, end to end: the main window's
// preset library download and a monitor's log downloads through the real
// client, against a simulated amplifier with one file service answering in
// order (or side by side), paced in virtual time that moves every clock the
// outcome depends on (the client's, the monitor's patience and the
// library's). What counts is what the operator gets: every stored log one
// whole answer, the library installed whole or the old one kept, and after
// a fault only a few downloads lost.

#include "devices/support_devicerig.h"
#include "support_downloadfiles.h"
#include "support_monitorrig.h"
#include "tests/link/support_downloadfence.h"

#include "files/presetlibrary.h"
#include "sim/simanswerpacer.h"
#include "sim/simfileshape.h"
#include "sim/simpresetlibrary.h"
#include "support/netns.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>

#include <climits>
#include <functional>
#include <tuple>

using dlfiles::dataDir;
using dlfiles::folderFiles;
using dlfiles::libraryFolder;
using monrig::contents;
using monrig::pattern;

using namespace devrig;
using M = MonitorProbe;

namespace {

const QString kComplete = QStringLiteral("File download complete");
const QString kLibraryDone = QStringLiteral("New preset library downloaded");
const QString kLibraryFailed = QStringLiteral("Preset library download failed");
const QString kLog = QStringLiteral("/logs/gig.log");
constexpr int kChunk = 32768;
constexpr int kLogBytes = 324000; ///< ten chunks, the last one short

QList<Preset> presets(const QString &prefix, int count)
{
    QList<Preset> out;
    for (int i = 0; i < count; ++i)
        out << simpresets::makePreset(QStringLiteral("%1-%2").arg(prefix).arg(i));
    return out;
}

QStringList comboItems(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// One answer's fault (SimAnswerPacer's words), by the number of the log
// request it answers (0 the first) or, from -1 down, of the library request
// (-1 the first): e.g. "ignore", "drop 4", "pause 5 35000 drop", "repeat",
// "twice", "late 31000 pause 5 35000", "endless", "again EMPTY.epst".
using Faults = QMap<int, QString>;

struct Plan
{
    int logs = 4;          ///< log downloads the operator asks for, each after the one before ended
    int askGapMs = 0;      ///< the operator asks again this long after an end
    bool library = false;  ///< the library download is asked beside the first log download
    int libraryAtMs = 0;   ///< when, from the first log request (negative: before it)
    int libraries = 1;     ///< library downloads, each asked again once the one before ended
    bool threaded = false; ///< answers side by side, each at its own pace
    int lateMs = 0;        ///< every answer begins this long after its request
    int chunkGapMs = 300;  ///< between a log answer's chunks
    int fileGapMs = 1000;  ///< between the library's files
    int pauseAt = -1;      ///< every answer pauses pauseMs after this many chunks
    int pauseMs = 0;
    int firstChunkBytes = 0; ///< a file's first chunk this long, then full ones (0: all full)
    QList<int> chunkSizes; ///< a file's chunks cycle through these sizes (empty: as above)
    QList<qint64> resendLastMs; ///< every answer's last chunk once more this long after it, once the next request came
    QList<QPair<QString, qint64>> echoMs; ///< every answer's last or middle chunk once more this long after it, on its connection
    QString everyLogFault;  ///< the fault of every log answer not in faults
    QString everyFault;     ///< the fault of every answer, the library's too, as the simulated amplifier's --answer-fault
    bool abaLog = false;    ///< the log, ten whole chunks, holds its first chunk again as its last (always the same bytes)
    bool ownLog = false;    ///< the amplifier's own show log
    std::function<QByteArray(int)> log; ///< the log at each request (0 the first), when not the usual
    int chunkBytes = kChunk;
    bool libraryChanges = false; ///< the amplifier's library is another one after each library download
    qint64 stopAtMs = 0;   ///< the run ends here even with downloads open (0: when all ended)
    Faults faults;
};

// Log downloads with the library asked for beside them, libraryAtMs from the
// first log request, and these answers faulted (-1: the library's).
Plan withLibrary(int logs, int libraryAtMs, const Faults &faults)
{
    Plan plan;
    plan.logs = logs;
    plan.library = true;
    plan.libraryAtMs = libraryAtMs;
    plan.faults = faults;
    return plan;
}

} // namespace

Q_DECLARE_METATYPE(Plan)

class TestDownloadsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }
    void init() { REQUIRE_PRIVATE_NETNS(); }
    void libraryBesideLogs_data();
    void libraryBesideLogs();
    void oneFaultCostsAFew_data();
    void oneFaultCostsAFew();
    void givenUpAnswerReachesNoOther_data();
    void givenUpAnswerReachesNoOther();
    void chunkOnceMoreInTheNextAnswer_data();
    void chunkOnceMoreInTheNextAnswer();
    void reportReadWithTheChunkThatRenews();
    void chunkOnceMoreOnItsConnection_data();
    void chunkOnceMoreOnItsConnection();
    void copiesThatCannotBeOneAnswer_data();
    void copiesThatCannotBeOneAnswer();
    void strayChunksBeforeAnAlikeEnd_data();
    void strayChunksBeforeAnAlikeEnd();

private:
    struct Outcome
    {
        QStringList logTexts;  ///< the monitor's result per download, in order
        QString libraryText;   ///< the first library box, empty when it was not asked
        QStringList libraryTexts; ///< every library box, in order
        QList<QMap<QString, QByteArray>> libraryAfter; ///< the library folder after each library download
        QMap<QString, QByteArray> servedLibrary; ///< the amplifier's library, file by file
        QList<QMap<QString, QByteArray>> servedAtAsk; ///< the amplifier's library at each library download
        QList<qint64> askedAtMs, endedAtMs; ///< each log download's ask and end, virtual ms
        qint64 longestLogSilenceMs = 0;     ///< longest a log download had no progress of its own
        qint64 longestLibrarySilenceMs = 0;
        qint64 endMs = 0;
        int resent = 0;        ///< chunks the amplifier sent once more
        QString failure;       ///< what went wrong in the run itself
    };
    Outcome run(const Plan &plan, QList<QByteArray> *answers, QTemporaryDir &dir);
    void oneAnswerFails(const Plan &plan, const QString &why);

    int nextId = 150;
};

namespace {

// The library an operator had before the downloads: three presets.
QMap<QString, QByteArray> installOldLibrary()
{
    QDir(dataDir()).removeRecursively();
    QDir().mkpath(libraryFolder());
    for (const Preset &p : presets(QStringLiteral("OLD"), 3)) {
        QFile f(libraryFolder() + p.name + QStringLiteral(".pst"));
        if (f.open(QIODevice::WriteOnly))
            f.write(simpresets::presetFileBytes(p));
    }
    return folderFiles(libraryFolder());
}

} // namespace

// Drives the main window, the monitor and the amplifier through the plan in
// virtual time; answers[i] is the log the amplifier held at request i.
TestDownloadsEndToEnd::Outcome TestDownloadsEndToEnd::run(const Plan &plan, QList<QByteArray> *answers,
                                                          QTemporaryDir &dir)
{
    Outcome out;
    const int id = nextId++;
    SimAmp::Config config;
    config.address = address(id);
    config.udp = false;
    auto amp = std::make_unique<SimAmp>(config);
    const QList<Preset> served = presets(QStringLiteral("NEW"), 8);
    simpresets::serveLibrary(amp->state(), QStringLiteral("v 1.50"), served);
    for (auto it = amp->state().files.constBegin(); it != amp->state().files.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("/presets/")))
            out.servedLibrary.insert(it.key().mid(9), it.value());
    }
    if (!amp->start()) {
        out.failure = QStringLiteral("amplifier did not start");
        return out;
    }
    amp->setDownloadChunkSize(plan.chunkBytes);
    amp->setFirstChunkSize(plan.firstChunkBytes);
    amp->setDownloadChunkSizes(plan.chunkSizes);
    amp->setSteppedDownloads(true);
    amp->setSerialDownloads(!plan.threaded);
    SimAnswerPacer pacer(amp.get());
    pacer.threaded = plan.threaded;
    pacer.lateMs = plan.lateMs;
    pacer.chunkGapMs = plan.chunkGapMs;
    pacer.fileGapMs = plan.fileGapMs;
    pacer.everyPauseAt = plan.pauseAt;
    pacer.everyPauseMs = plan.pauseMs;
    pacer.resendLastMs = plan.resendLastMs;
    pacer.echoMs = plan.echoMs;
    pacer.faultOf = [&plan](const QString &name, int number) {
        if (name.isEmpty())
            return plan.faults.value(-1 - number, plan.everyFault);
        return name == QLatin1String("gig.log") ? plan.faults.value(number, plan.everyLogFault + QLatin1Char(' ') + plan.everyFault)
                                                : plan.everyFault;
    };
    SimFileShape aba;
    aba.kind = SimFileShape::Kind::Aba;
    aba.size = 10 * kChunk;
    aba.chunk = kChunk;
    if (plan.abaLog)
        amp->setFileShape(kLog, aba);
    if (plan.ownLog) {
        QObject::connect(amp.get(), &SimAmp::fileAnswered, amp.get(), [answers](const QString &path, const QByteArray &b) {
            if (path == kLog)
                answers->append(b);
        });
    }

    Prompts prompts;
    prompts.defaultAnswer = prompt::customButton(0); // "device to Varnolith"
    WindowPtr w = makeWindow();
    // The library download is asked by the test at its time.
    w->presetLibraryTimer->setInterval(24 * 3600 * 1000);
    client *c = w->addDeviceToProject(address(id), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QSignalSpy synced(c, &client::syncFromAmpDone);
    if (!QTest::qWaitFor([&] { return !synced.isEmpty() && c->isOnline() && (!plan.library || w->presetLibrarySource == c); },
                         10000)) {
        out.failure = QStringLiteral("no connection, or no newer library reported");
        return out;
    }
    w->presetLibraryTimer->stop();
    prompts.requests.clear();
    prompts.defaultAnswer = QMessageBox::Ok;
    ClientProbe::freezeDownloadClock(*c);
    deviceMonitor monitor(nullptr, c);
    FileDialogAnswer dialog;

    // Everything the client sent has reached the amplifier and everything the
    // amplifier sent has reached the client.
    static qint32 firstMarker = 5000;
    DownloadFence fence(*c, *amp, firstMarker);
    firstMarker += 1000;

    qint64 now = 0;
    // What ends as time passes (an answer that has settled) ends at its time.
    auto advance = [&](qint64 to) {
        const qint64 from = now;
        now = qMax(now, to);
        if (to > from)
            ClientProbe::passDownloadTime(*c, to - from);
    };

    // Each download's last progress of its own (asked, a chunk of its own
    // taken): how long it went without, the longest.
    qint64 logSince = -1, librarySince = -1;
    auto noteSilence = [&] {
        if (logSince >= 0)
            out.longestLogSilenceMs = qMax(out.longestLogSilenceMs, now - logSince);
        if (librarySince >= 0)
            out.longestLibrarySilenceMs = qMax(out.longestLibrarySilenceMs, now - librarySince);
    };
    QObject::connect(c, &client::fileReceived, &monitor, [&] {
        if (logSince >= 0 && c->downloadDelivered() == M::downloadTicket(monitor)) {
            noteSilence();
            logSince = now;
        }
        if (librarySince >= 0 && c->downloadDelivered() == w->presetDownloadTicket) {
            noteSilence();
            librarySince = now;
        }
    });

    // The operator: asks for the log again once a download ended.
    qint64 nextAskMs = plan.library && plan.libraryAtMs < 0 ? -plan.libraryAtMs : 0;
    qint64 libraryAskMs = plan.library ? qMax(0, plan.libraryAtMs) : -1;
    int librariesAsked = 0;
    int asked = 0;
    bool wasRunning = false;
    bool libraryWasActive = false;
    auto ask = [&] {
        if (!plan.ownLog) {
            answers->append(plan.abaLog ? aba.version(asked) : plan.log ? plan.log(asked) : pattern(kLogBytes, asked + 1));
            amp->state().files.insert(kLog, answers->last());
        }
        dialog.answers << dir.filePath(QStringLiteral("d%1").arg(asked));
        QMetaObject::invokeMethod(&monitor, "on_fileTypeComboBox_activated", Q_ARG(QString, QStringLiteral("gig.log")));
        out.askedAtMs << now;
        ++asked;
        wasRunning = true;
        logSince = now;
    };
    auto libraryActive = [&] { return w->presetDownloadActive; };
    auto logPrompts = [&] {
        int n = 0;
        for (const QString &t : prompts.texts())
            n += !t.startsWith(kLibraryDone) && !t.startsWith(kLibraryFailed);
        return n;
    };
    auto checkPatience = [&] {
        M::checkPatience(monitor);
        if (w->presetStaging)
            emit w->presetStaging->stalled();
    };
    auto patienceDue = [&](qint64 &next) {
        auto consider = [&](qint64 at) {
            if (at >= 0 && (next < 0 || at < next))
                next = at;
        };
        if (M::downloadRunning(monitor)) {
            const qint64 silence = c->downloadSilenceMs(M::downloadTicket(monitor));
            if (silence >= 0)
                consider(now + qMax<qint64>(0, deviceMonitor::downloadIdleTimeoutMs - silence));
        }
        if (libraryActive()) {
            const qint64 silence = c->downloadSilenceMs(w->presetDownloadTicket);
            if (silence >= 0)
                consider(now + qMax<qint64>(0, PresetLibraryStaging::idleTimeoutMs - silence));
        }
    };

    for (int round = 0; round < 20000; ++round) {
        if (!fence.pass()) {
            out.failure = QStringLiteral("the amplifier or the client stopped answering at %1 s: %2")
                              .arg(now / 1000.0)
                              .arg(fence.why());
            return out;
        }
        pacer.noteRequests(now);
        checkPatience();
        if (wasRunning && !M::downloadRunning(monitor)) {
            wasRunning = false;
            noteSilence();
            logSince = -1;
            out.endedAtMs << now;
            // Its box comes a moment later: before the next download's.
            if (!QTest::qWaitFor([&] { return logPrompts() == asked; }, 5000)) {
                out.failure = QStringLiteral("download %1 ended without a box").arg(asked - 1);
                return out;
            }
            if (asked < plan.logs)
                nextAskMs = now + plan.askGapMs;
        }
        if (libraryWasActive && !libraryActive()) {
            libraryWasActive = false;
            noteSilence();
            librarySince = -1;
            // What the library folder holds once each download ended.
            out.libraryAfter << folderFiles(libraryFolder());
            if (plan.libraryChanges) {
                simpresets::serveLibrary(amp->state(), QStringLiteral("v 1.%1").arg(60 + librariesAsked),
                                         presets(QStringLiteral("NEWER%1").arg(librariesAsked), 8));
            }
            if (librariesAsked < plan.libraries)
                libraryAskMs = now + plan.askGapMs;
        }
        const bool libraryOpen = libraryAskMs >= 0 || libraryActive();
        const bool logsOpen = asked < plan.logs || M::downloadRunning(monitor);
        if (!logsOpen && !libraryOpen && amp->heldDownloads() == 0)
            break;
        if (plan.stopAtMs > 0 && now >= plan.stopAtMs)
            break;

        qint64 next = -1;
        auto consider = [&](qint64 at) {
            if (at >= 0 && (next < 0 || at < next))
                next = at;
        };
        consider(pacer.nextDueMs());
        if (asked < plan.logs && !M::downloadRunning(monitor))
            consider(nextAskMs);
        consider(libraryAskMs);
        patienceDue(next);
        const qint64 settle = ClientProbe::settleLeftMs(*c);
        if (settle >= 0)
            consider(now + settle);
        if (plan.stopAtMs > 0)
            consider(plan.stopAtMs);
        if (next < 0) {
            out.failure = QStringLiteral("nothing left to happen with downloads open");
            return out;
        }
        if (now > 3600 * 1000) {
            out.failure = QStringLiteral("an hour of virtual time passed");
            return out;
        }
        advance(next);
        noteSilence();
        // A download that ended as time passed (its answer settled) is
        // counted before anything else happens.
        if ((wasRunning && !M::downloadRunning(monitor)) || (libraryWasActive && !libraryActive()))
            continue;
        if (libraryAskMs >= 0 && now >= libraryAskMs) {
            libraryAskMs = -1;
            // A download that ended forgets its source; the version check
            // that finds it again is not what is tested here.
            w->presetLibrarySource = c;
            QMap<QString, QByteArray> served;
            for (auto it = amp->state().files.constBegin(); it != amp->state().files.constEnd(); ++it) {
                if (it.key().startsWith(QLatin1String("/presets/")))
                    served.insert(it.key().mid(9), it.value());
            }
            out.servedAtAsk << served;
            w->managePresetLibraryVersions();
            ++librariesAsked;
            libraryWasActive = libraryActive();
            librarySince = libraryWasActive ? now : -1;
            if (!libraryWasActive)
                out.libraryAfter << folderFiles(libraryFolder());
            continue;
        }
        if (asked < plan.logs && !M::downloadRunning(monitor) && now >= nextAskMs) {
            ask();
            continue;
        }
        pacer.act(now);
        checkPatience();
    }
    if (!fence.pass()) {
        out.failure = QStringLiteral("the amplifier or the client stopped answering at the end: %1").arg(fence.why());
        return out;
    }
    out.endMs = now;
    out.resent = pacer.resent();
    const int libraryBoxes = plan.library ? int(out.libraryAfter.size()) : 0;
    if (!QTest::qWaitFor([&] { return logPrompts() >= out.endedAtMs.size() && prompts.texts().size() >= out.endedAtMs.size() + libraryBoxes; },
                         5000))
        out.failure = QStringLiteral("a download ended without its box");
    for (const QString &t : prompts.texts()) {
        if (t.startsWith(kLibraryDone) || t.startsWith(kLibraryFailed))
            out.libraryTexts << t;
        else
            out.logTexts << t;
    }
    out.libraryText = out.libraryTexts.value(0);
    w.reset();
    return out;
}

void TestDownloadsEndToEnd::libraryBesideLogs_data()
{
    QTest::addColumn<int>("libraryAtMs");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<bool>("threaded");
    // The library is asked 10 s after the connection; the operator opens the
    // monitor right after connecting. A download waiting behind the other
    // has the receiver's patience in all for its first chunk: the answers
    // are late by little enough for both to complete (the one ahead ends
    // once its answer has settled, up to 2 s after it).
    QTest::newRow("asked at once") << 0 << 0 << false;
    QTest::newRow("log asked first, answers 1 s late") << 1000 << 1000 << false;
    QTest::newRow("library asked first, answers 1 s late") << -1000 << 1000 << false;
    QTest::newRow("answers side by side") << 0 << 0 << true;
    QTest::newRow("library asked during the log") << 1500 << 0 << true;
}

// Both complete, one waiting for the other: every stored log is one whole
// answer, the library is installed whole.
void TestDownloadsEndToEnd::libraryBesideLogs()
{
    QFETCH(int, libraryAtMs);
    QFETCH(int, lateMs);
    QFETCH(bool, threaded);
    const QList<Preset> old = presets(QStringLiteral("OLD"), 3);
    QDir(dataDir()).removeRecursively();
    QVERIFY(QDir().mkpath(libraryFolder()));
    for (const Preset &p : old) {
        QFile f(libraryFolder() + p.name + QStringLiteral(".pst"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(simpresets::presetFileBytes(p));
    }
    const QMap<QString, QByteArray> oldLibrary = folderFiles(libraryFolder());

    Plan plan;
    plan.logs = 3;
    plan.library = true;
    plan.libraryAtMs = libraryAtMs;
    plan.lateMs = lateMs;
    plan.threaded = threaded;
    QList<QByteArray> answers;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Outcome outcome = run(plan, &answers, dir);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));

    QCOMPARE(outcome.logTexts, QVector<QString>(plan.logs, kComplete).toList());
    for (int i = 0; i < plan.logs; ++i)
        QCOMPARE(contents(dir.filePath(QStringLiteral("gig_d%1.log").arg(i))), answers.at(i));
    QVERIFY2(outcome.libraryText.startsWith(kLibraryDone), qPrintable(outcome.libraryText));
    const QMap<QString, QByteArray> installed = folderFiles(libraryFolder());
    QCOMPARE(installed.size(), 10);
    QVERIFY(installed != oldLibrary);
    for (const Preset &p : presets(QStringLiteral("NEW"), 8))
        QCOMPARE(installed.value(p.name + QStringLiteral(".pst")), simpresets::presetFileBytes(p));
}

void TestDownloadsEndToEnd::oneFaultCostsAFew_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<int>("maxFailures"); ///< downloads that fail, the faulty answer's own included, at most
    QTest::addColumn<int>("lastWhole");   ///< the last downloads that all complete: the cost is over

    Plan ignored;
    ignored.logs = 8;
    ignored.lateMs = 6000;
    ignored.faults.insert(0, QStringLiteral("ignore"));
    QTest::newRow("one request ignored, answers 6 s late, asked at once") << ignored << 1 << 7;
    ignored.askGapMs = 3000;
    QTest::newRow("one request ignored, answers 6 s late, asked 3 s after each end") << ignored << 1 << 7;

    Plan slow;
    slow.logs = 6;
    slow.chunkGapMs = 6000;
    slow.faults.insert(1, QStringLiteral("drop 4"));
    QTest::newRow("one answer dropped, chunks 6 s apart") << slow << 1 << 4;

    Plan repeated;
    repeated.logs = 6;
    repeated.faults.insert(1, QStringLiteral("repeat"));
    QTest::newRow("a repeated last chunk, the next request just before it") << repeated << 0 << 6;

    // Nothing makes chunks equal: the sizes add up to the total.
    Plan varying;
    varying.logs = 6;
    varying.chunkSizes = {32768, 16384, 32768, 8192};
    varying.faults.insert(1, QStringLiteral("drop 6"));
    QTest::newRow("chunks cycling 32, 16, 32 and 8 KiB; one answer dropped") << varying << 1 << 4;

    Plan stallThenPause;
    stallThenPause.logs = 8;
    stallThenPause.faults.insert(0, QStringLiteral("pause 5 35000"));
    stallThenPause.faults.insert(1, QStringLiteral("pause 5 1500 drop"));
    QTest::newRow("a 35 s stall, then a 1.5 s pause and a drop at the same place")
        << stallThenPause << 2 << 6;
}

// Every stored log is one whole answer; after the fault at most a few
// downloads fail, and the last ones all complete.
void TestDownloadsEndToEnd::oneFaultCostsAFew()
{
    QFETCH(Plan, plan);
    QFETCH(int, maxFailures);
    QFETCH(int, lastWhole);
    QList<QByteArray> answers;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Outcome outcome = run(plan, &answers, dir);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    const QString summary = outcome.logTexts.join(QLatin1String(" | "));
    QCOMPARE(outcome.logTexts.size(), plan.logs);

    int failures = 0;
    for (int i = 0; i < plan.logs; ++i) {
        const QString file = dir.filePath(QStringLiteral("gig_d%1.log").arg(i));
        if (outcome.logTexts.at(i) != kComplete) {
            QVERIFY2(!QFile::exists(file), qPrintable(summary));
            ++failures;
            continue;
        }
        QVERIFY2(answers.contains(contents(file)), qPrintable(QStringLiteral("download %1 stored a wrong file: %2").arg(i).arg(summary)));
    }
    qInfo("%s", qPrintable(summary));
    QVERIFY2(failures <= maxFailures, qPrintable(summary));
    for (int i = plan.logs - lastWhole; i < plan.logs; ++i)
        QVERIFY2(outcome.logTexts.at(i) == kComplete, qPrintable(summary));
}

void TestDownloadsEndToEnd::givenUpAnswerReachesNoOther_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<int>("maxFailures");        ///< failed downloads, logs and libraries, at most
    QTest::addColumn<bool>("lastLibraryWhole");  ///< the last library download installs the amplifier's library

    Plan halfLibrary = withLibrary(0, 0, {{-1, QStringLiteral("late 31000 pause 5 35000")}});
    halfLibrary.libraries = 2;
    QTest::newRow("library 31 s late, 5 files, a 35 s stall, the rest; the library again")
        << halfLibrary << 1 << true;

    QTest::newRow("a log answer sent twice, the library next in line")
        << withLibrary(3, 1000, {{0, QStringLiteral("twice")}}) << 1 << false;

    QTest::newRow("two log answers late, 30 s then 20 s, the library next")
        << withLibrary(4, 16000, {{0, QStringLiteral("late 30000")}, {1, QStringLiteral("late 20000")}}) << 3
        << false;
    // The second late log waits behind the library, then runs: its time in
    // line counts against its patience.
    QTest::newRow("two log answers late, 30 s then 20 s, the library asked during the first")
        << withLibrary(4, 14000, {{0, QStringLiteral("late 30000")}, {1, QStringLiteral("late 20000")}}) << 3
        << false;

    QTest::newRow("a log's last chunk repeated, the library next in line")
        << withLibrary(3, 1000, {{0, QStringLiteral("repeat")}}) << 0 << true;

    Plan threadedStall;
    threadedStall.logs = 6;
    threadedStall.threaded = true;
    threadedStall.faults.insert(0, QStringLiteral("pause 5 50000"));
    QTest::newRow("threaded: a 50 s stall resumed inside the next answer") << threadedStall << 3 << false;

    for (int stallMs : {35000, 60000}) {
        Plan fixedPause;
        fixedPause.logs = 10;
        fixedPause.pauseAt = 5;
        fixedPause.pauseMs = 1500;
        fixedPause.faults.insert(1, QStringLiteral("pause 5 %1").arg(stallMs));
        QTest::addRow("every answer pauses 1.5 s at chunk 5, one stalls %d s there", stallMs / 1000)
            << fixedPause << 3 << false;
    }

    Plan endless = withLibrary(2, -1000, {{-1, QStringLiteral("endless")}});
    endless.stopAtMs = 120000;
    QTest::newRow("a library answer that never ends, a log waiting") << endless << 3 << false;

    Plan staging = withLibrary(3, -1000, {{-1, QStringLiteral("again EMPTY.epst")}});
    staging.fileGapMs = 25000;
    QTest::newRow("the library's staging fails (a file sent twice), a log waiting") << staging << 3 << false;

    Plan varying;
    varying.logs = 8;
    varying.firstChunkBytes = 1000;
    varying.faults.insert(1, QStringLiteral("drop 4"));
    QTest::newRow("a short first chunk, then full ones; one answer dropped") << varying << 3 << false;
}

// Whatever one answer does, no other download takes it: every stored log is
// one whole answer, every library download installs the amplifier's library
// whole or keeps the one installed, a few downloads fail and the cost is over
// within a minute, and no download waits past its own patience untold.
void TestDownloadsEndToEnd::givenUpAnswerReachesNoOther()
{
    QFETCH(Plan, plan);
    QFETCH(int, maxFailures);
    QFETCH(bool, lastLibraryWhole);
    QMap<QString, QByteArray> installed = installOldLibrary();
    QVERIFY(!installed.isEmpty());
    QList<QByteArray> answers;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Outcome outcome = run(plan, &answers, dir);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    const QString summary = (outcome.logTexts + outcome.libraryTexts).join(QLatin1String(" | "));
    qInfo("%s", qPrintable(summary));

    int failures = 0;
    int lastFailed = -1;
    for (int i = 0; i < outcome.logTexts.size(); ++i) {
        const QString file = dir.filePath(QStringLiteral("gig_d%1.log").arg(i));
        if (outcome.logTexts.at(i) != kComplete) {
            QVERIFY2(!QFile::exists(file), qPrintable(summary));
            ++failures;
            lastFailed = i;
            continue;
        }
        QVERIFY2(answers.contains(contents(file)),
                 qPrintable(QStringLiteral("download %1 stored a wrong file: %2").arg(i).arg(summary)));
    }

    QCOMPARE(outcome.libraryTexts.size(), outcome.libraryAfter.size());
    for (int i = 0; i < outcome.libraryAfter.size(); ++i) {
        const QMap<QString, QByteArray> &after = outcome.libraryAfter.at(i);
        const QString files = QStringList(after.keys()).join(QLatin1Char(' '));
        if (outcome.libraryTexts.at(i).startsWith(kLibraryDone)) {
            QVERIFY2(after == outcome.servedLibrary,
                     qPrintable(QStringLiteral("library %1 installed as [%2]: %3").arg(i).arg(files, summary)));
            installed = after;
        } else {
            ++failures;
            QVERIFY2(after == installed,
                     qPrintable(QStringLiteral("library %1 failed, left [%2]: %3").arg(i).arg(files, summary)));
        }
    }
    QCOMPARE(folderFiles(libraryFolder()), installed);
    if (lastLibraryWhole) {
        QVERIFY(!outcome.libraryTexts.isEmpty());
        QVERIFY2(outcome.libraryTexts.last().startsWith(kLibraryDone), qPrintable(summary));
    }

    QVERIFY2(failures <= maxFailures, qPrintable(summary));
    // The cost is over within a minute, and every later log completes.
    if (lastFailed >= 0) {
        int firstFailed = 0;
        while (outcome.logTexts.at(firstFailed) == kComplete)
            ++firstFailed;
        const qint64 costMs = outcome.endedAtMs.at(lastFailed) - outcome.askedAtMs.at(firstFailed);
        QVERIFY2(costMs <= 60000, qPrintable(QStringLiteral("failures over %1 s: %2").arg(costMs / 1000.0).arg(summary)));
    }
    if (plan.stopAtMs == 0) {
        QCOMPARE(outcome.logTexts.size(), plan.logs);
        for (int i = lastFailed + 1; i < plan.logs; ++i)
            QVERIFY2(outcome.logTexts.at(i) == kComplete, qPrintable(summary));
        QVERIFY2(plan.logs == 0 || lastFailed < plan.logs - 1, qPrintable(summary));
    }
    // Told within its own patience: a download without a chunk of its own
    // for longer has been held without a word.
    QVERIFY2(outcome.longestLogSilenceMs <= deviceMonitor::downloadIdleTimeoutMs,
             qPrintable(QStringLiteral("a log download went %1 s without progress: %2")
                            .arg(outcome.longestLogSilenceMs / 1000.0).arg(summary)));
    QVERIFY2(outcome.longestLibrarySilenceMs <= PresetLibraryStaging::idleTimeoutMs,
             qPrintable(QStringLiteral("a library download went %1 s without progress: %2")
                            .arg(outcome.longestLibrarySilenceMs / 1000.0).arg(summary)));
}

void TestDownloadsEndToEnd::chunkOnceMoreInTheNextAnswer_data()
{
    QTest::addColumn<Plan>("plan");
    // The monitor asks again at once, the log rewritten (same size) before
    // every request: the chunk once more is due inside the next answer.
    Plan plan;
    plan.logs = 8;
    plan.threaded = true;
    for (const QList<qint64> &after : {QList<qint64>{300}, QList<qint64>{1500}, QList<qint64>{300, 1500}}) {
        plan.resendLastMs = after;
        QStringList when;
        for (qint64 ms : after)
            when << QString::number(ms / 1000.0);
        QTest::addRow("threaded, once more %s s after", qPrintable(when.join(QLatin1String(" and ")))) << plan;
    }
    plan.chunkSizes = {32768, 16384, 32768, 8192};
    QTest::newRow("threaded, chunks cycling 32, 16, 32 and 8 KiB, once more 0.3 and 1.5 s after") << plan;
    plan.chunkSizes.clear();
    plan.threaded = false;
    QTest::newRow("in order, once more 0.3 and 1.5 s after") << plan;
    Plan library = withLibrary(6, 1000, {});
    library.threaded = true;
    library.resendLastMs = {300, 1500};
    QTest::newRow("threaded, the library next in line, once more 0.3 and 1.5 s after") << library;
    // An end mark names no answer: the library's once more, between the
    // files of the next library answer, could end that one early.
    Plan again = withLibrary(2, 1000, {{-1, QStringLiteral("resend mark 300")}});
    again.threaded = true;
    again.libraries = 2;
    again.libraryChanges = true;
    QTest::newRow("threaded, the library asked again and changed, its end mark once more 0.3 s after") << again;
}

// An amplifier that sends every answer's last chunk once more, a moment
// after the answer, when the next one has begun: every log is stored, each
// exactly the one asked for, the next request on a connection of its own.
void TestDownloadsEndToEnd::chunkOnceMoreInTheNextAnswer()
{
    QFETCH(Plan, plan);
    installOldLibrary();
    QList<QByteArray> answers;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Outcome outcome = run(plan, &answers, dir);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    const QString summary = (outcome.logTexts + outcome.libraryTexts).join(QLatin1String(" | "));
    for (int i = 0; i < outcome.logTexts.size(); ++i) {
        const QString file = dir.filePath(QStringLiteral("gig_d%1.log").arg(i));
        QVERIFY2(!QFile::exists(file) || contents(file) == answers.at(i),
                 qPrintable(QStringLiteral("download %1 stored a wrong file: %2").arg(i).arg(summary)));
    }
    QCOMPARE(outcome.logTexts, QVector<QString>(plan.logs, kComplete).toList());
    // Each answer's once more was due once the next request had come: on a
    // connection of its own, the one it would have gone on had closed.
    qInfo("chunks and end marks sent once more: %d", outcome.resent);
    QCOMPARE(outcome.libraryAfter.size(), plan.library ? plan.libraries : 0);
    for (int i = 0; i < outcome.libraryAfter.size(); ++i) {
        QVERIFY2(outcome.libraryTexts.value(i).startsWith(kLibraryDone), qPrintable(summary));
        QCOMPARE(outcome.libraryAfter.at(i), outcome.servedAtAsk.at(i));
    }
}

// The chunk that ends a log download can begin the connection made anew for
// the download next in line: what the amplifier sent after it, read with
// it, is still its word.
void TestDownloadsEndToEnd::reportReadWithTheChunkThatRenews()
{
    SimAmp::Config config;
    config.address = address(nextId++);
    config.udp = false;
    config.meterIntervalMs = 3600000;
    config.statusIntervalMs = 3600000;
    SimAmp amp(config);
    amp.state().files.insert(kLog, pattern(3000, 1));
    QVERIFY(amp.start());
    amp.setDownloadChunkSize(1000);
    amp.setSteppedDownloads(true);
    amp.setSerialDownloads(true);
    client c(nullptr);
    c.setNumChannelOutputs(4);
    c.setNumChannelInputs(4);
    c.setNumSmps(2);
    c.setNumFanControllers(1);
    c.setUnitType(config.model);
    QSignalSpy synced(&c, &client::syncFromAmpDone);
    c.setIpAddress(amp.address());
    // Its state dump, which reports too, is over.
    QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty() && c.isOnline() && amp.hasClient(), 10000);
    QObject log, library;
    c.downLoadFileFor(&log, kLog);
    c.downLoadFileFor(&library, QStringLiteral("/presets/"));
    QTRY_VERIFY_WITH_TIMEOUT(amp.heldDownloads() > 0, 5000);
    // The settings the client pushed after the dump are echoed, the low
    // noise mode as a report too: those echoes, sent before the request was
    // taken, are read before the reports are counted (a gain the amplifier
    // reports after them closes the queue).
    amp.setGainOnAmp(3, -17.5f);
    QTRY_COMPARE_WITH_TIMEOUT(ClientProbe::remoteGain(c, 3), -17.5f, 5000);
    // Sent unasked: the next download goes out on a connection made anew.
    wire::FrameBuilder stray(simproto::Msg::FileChunk);
    stray << QStringLiteral("other.log") << qint64(10) << QByteArray(10, 'o');
    amp.sendRaw(stray.frame());
    int reports = 0;
    connect(&c, &client::preAmpInLowNoise, &log, [&] { ++reports; });
    amp.report(simproto::Msg::PreAmpLowNoise);
    QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 5000);
    const int connections = amp.connectionCount();
    // The log's answer, a report and another unasked chunk right after it,
    // in one write.
    amp.setMergeWrites(true);
    const quint64 answer = amp.heldTransfers().first().answer;
    for (int i = 0; i < 3; ++i)
        QVERIFY(amp.stepAnswer(answer));
    amp.report(simproto::Msg::PreAmpLowNoise);
    amp.sendRaw(stray.frame());
    QTRY_VERIFY_WITH_TIMEOUT(amp.connectionCount() > connections && ClientProbe::downloadRequested(c), 10000);
    QCOMPARE(reports, 2);
    // That chunk came on the old connection: the new one, clean, takes the
    // library's request without being made anew once more.
    QCOMPARE(amp.connectionCount(), connections + 1);
}

void TestDownloadsEndToEnd::chunkOnceMoreOnItsConnection_data()
{
    QTest::addColumn<Plan>("plan");
    // Each log download is still open this long after its ask (0: not
    // looked at): what came once more came before it ended. Its answer
    // takes 2.7 s, ten chunks 300 ms apart.
    QTest::addColumn<int>("openMs");
    const QPair<QString, qint64> last(QStringLiteral("last"), 500), later(QStringLiteral("last"), 1500),
        middle(QStringLiteral("middle"), 500);
    for (bool threaded : {false, true}) {
        const QString how = threaded ? QStringLiteral("threaded") : QStringLiteral("in order");
        Plan plan;
        plan.logs = 6;
        plan.threaded = threaded;
        // The next request waits until the chunk has come.
        plan.askGapMs = 2000;
        plan.echoMs = {last, later};
        QTest::addRow("%s, the last chunk once more 0.5 s and 1.5 s after", qPrintable(how)) << plan << 3200;
        plan.echoMs = {middle};
        QTest::addRow("%s, a middle chunk once more 0.5 s after", qPrintable(how)) << plan << 3200;
    }
    Plan twice;
    twice.logs = 6;
    twice.everyLogFault = QStringLiteral("twice");
    QTest::newRow("each answer sent twice, one copy after the other") << twice << 5400;
    twice.threaded = true;
    QTest::newRow("threaded, each answer sent twice, one copy after the other") << twice << 5400;
    Plan library = withLibrary(4, 1000, {});
    library.threaded = true;
    library.askGapMs = 1000;
    library.echoMs = {last};
    QTest::newRow("threaded, the library beside, every last chunk once more 0.5 s after") << library << 0;

    // The same chunk more than once: every download stored. Answers of 4 KiB
    // chunks (80 for the log); each download still open 0.25 s (1.5 s) after
    // its second repeat, its settle from there.
    Plan again;
    again.logs = 3;
    again.askGapMs = 2000;
    again.chunkBytes = 4096;
    again.chunkGapMs = 0;
    again.echoMs = {{QStringLiteral("last"), 100}, {QStringLiteral("last"), 200}};
    QTest::newRow("in order, sent at once, the last chunk once more 0.1 s and 0.2 s after") << again << 400;
    again.chunkGapMs = 500;
    again.echoMs = {{QStringLiteral("last"), 500}, {QStringLiteral("last"), 1500}};
    QTest::newRow("in order, 0.5 s a chunk, the last chunk once more 0.5 s and 1.5 s after") << again << 42000;
    again.echoMs = {{QStringLiteral("middle"), 500}, {QStringLiteral("middle"), 1500}};
    QTest::newRow("in order, 0.5 s a chunk, a middle chunk once more 0.5 s and 1.5 s after") << again << 42000;
    Plan marks = withLibrary(1, -1000, {});
    marks.echoMs = {{QStringLiteral("mark"), 500}, {QStringLiteral("mark"), 1500}};
    QTest::newRow("in order, the library's end mark once more 0.5 s and 1.5 s after") << marks << 0;
    // As varnolith-ampsim --answers in-order --chunk-gap-ms 500 --chunk-bytes
    // 4096 --answer-fault "echo last 500 echo last 1500" answers: its own
    // show log and its library.
    Plan own = withLibrary(3, -1000, {});
    own.ownLog = true;
    own.chunkBytes = 4096;
    own.chunkGapMs = 500;
    own.askGapMs = 2000;
    own.everyFault = QStringLiteral("echo last 500 echo last 1500");
    QTest::newRow("the simulated amplifier's own log and library, in order, 4 KiB 0.5 s a chunk, "
                  "the last chunk once more 0.5 s and 1.5 s after")
        << own << 0;
}

// An amplifier that sends a chunk of each answer once more on the answer's
// own connection, or the whole answer again after it: every download is
// stored, exactly the answer to its own request.
void TestDownloadsEndToEnd::chunkOnceMoreOnItsConnection()
{
    QFETCH(Plan, plan);
    QFETCH(int, openMs);
    installOldLibrary();
    QList<QByteArray> answers;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Outcome outcome = run(plan, &answers, dir);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    const QString summary = (outcome.logTexts + outcome.libraryTexts).join(QLatin1String(" | "));
    QVERIFY2(outcome.logTexts == QVector<QString>(plan.logs, kComplete).toList(), qPrintable(summary));
    for (int i = 0; i < plan.logs; ++i) {
        QVERIFY2(contents(dir.filePath(QStringLiteral("gig_d%1.log").arg(i))) == answers.at(i),
                 qPrintable(QStringLiteral("download %1 stored a wrong file: %2").arg(i).arg(summary)));
        const qint64 openFor = outcome.endedAtMs.at(i) - outcome.askedAtMs.at(i);
        QVERIFY2(openFor > openMs, qPrintable(QStringLiteral("download %1 ended %2 ms after its ask").arg(i).arg(openFor)));
    }
    QVERIFY2(outcome.resent > 0 || !plan.everyLogFault.isEmpty(), "nothing was sent once more");
    for (int i = 0; i < outcome.libraryAfter.size(); ++i) {
        QVERIFY2(outcome.libraryTexts.value(i).startsWith(kLibraryDone), qPrintable(summary));
        QCOMPARE(outcome.libraryAfter.at(i), outcome.servedLibrary);
    }
}

void TestDownloadsEndToEnd::copiesThatCannotBeOneAnswer_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<QString>("why"); ///< what the failed download's text says
    const QString more = QStringLiteral("more of gig.log came after its answer than a chunk of it once more or a copy of it");
    const QList<std::tuple<QString, QString, QString>> faults {
        {QStringLiteral("mixed"), QStringLiteral("two different copies interleaved chunk by chunk"), more},
        {QStringLiteral("restart 4"), QStringLiteral("an answer started again after 4 chunks"), more},
        {QStringLiteral("beside"), QStringLiteral("an answer sent twice side by side"), more},
        {QStringLiteral("restart 1"), QStringLiteral("an answer started again after its first chunk"),
         QStringLiteral("that chunk is in it more than once")},
        {QStringLiteral("restart 5"), QStringLiteral("an answer started again after 5 chunks"), more},
        {QStringLiteral("restart 9"), QStringLiteral("an answer started again after all but its last chunk"), more},
        {QStringLiteral("recopy"), QStringLiteral("a second copy after it, cut otherwise"), more},
    };
    for (const auto &fault : faults) {
        Plan plan;
        plan.logs = 3;
        plan.abaLog = true;
        plan.faults.insert(0, std::get<0>(fault));
        QTest::newRow(qPrintable(std::get<1>(fault))) << plan << std::get<2>(fault);
    }
    // A log whose last six chunks of 4 KiB are zeros: what comes after the
    // answer is the rest of the copy started again, and its own chunk.
    Plan padded;
    padded.logs = 3;
    padded.chunkBytes = 4096;
    padded.log = [](int asked) { return pattern(327680 - 6 * 4096, asked + 1) + QByteArray(6 * 4096, '\0'); };
    padded.faults.insert(0, QStringLiteral("restart 2"));
    QTest::newRow("zero-padded, started again after 2 chunks") << padded << QStringLiteral("its last chunk is in it more than once");
    padded.faults.insert(0, QStringLiteral("restart 5"));
    QTest::newRow("zero-padded, started again after 5 chunks") << padded << QStringLiteral("it may have begun again after 5 chunks");
}

// What adds up to the total but cannot be one answer fails with nothing
// stored and a text that says why; the next answers, sent once, are stored
// although their first chunk comes again near their end.
void TestDownloadsEndToEnd::copiesThatCannotBeOneAnswer()
{
    QFETCH(Plan, plan);
    QFETCH(QString, why);
    oneAnswerFails(plan, why);
}

void TestDownloadsEndToEnd::strayChunksBeforeAnAlikeEnd_data()
{
    QTest::addColumn<Plan>("plan");
    QTest::addColumn<QString>("why");
    // 327,680 bytes in 4 KiB chunks, the second answer faulty.
    Plan padded;
    padded.logs = 3;
    padded.chunkBytes = 4096;
    padded.log = [](int asked) { return pattern(327680 - 6 * 4096, asked + 1) + QByteArray(6 * 4096, '\0'); };
    const QString alike = QStringLiteral("its last chunk is in it more than once");
    padded.faults.insert(1, QStringLiteral("stale 40"));
    QTest::newRow("zero-padded, a chunk of the answer before it first") << padded << alike;
    padded.faults.insert(1, QStringLiteral("double 41"));
    QTest::newRow("zero-padded, a chunk in its middle twice") << padded << alike;
    padded.faults.insert(1, QStringLiteral("double 30"));
    QTest::newRow("zero-padded, its chunk 29 twice") << padded << alike;
    Plan idle = padded;
    idle.log = [](int) {
        QByteArray bytes;
        while (bytes.size() < 327680)
            bytes += "idle: no change on any channel\n";
        return bytes.left(327680);
    };
    idle.faults.insert(1, QStringLiteral("stale 40"));
    QTest::newRow("an idle log of one line, another chunk of it first") << idle << alike;
}

// One extra chunk before or inside the answer of a log whose last chunks are
// alike pushes its last chunk past the total, where it looks like one of its
// chunks once more: nothing is stored.
void TestDownloadsEndToEnd::strayChunksBeforeAnAlikeEnd()
{
    QFETCH(Plan, plan);
    QFETCH(QString, why);
    oneAnswerFails(plan, why);
}

// The download of the faulty answer fails with a text that says why, and
// nothing of it is stored; every other one is stored exact.
void TestDownloadsEndToEnd::oneAnswerFails(const Plan &plan, const QString &why)
{
    QList<QByteArray> answers;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Outcome outcome = run(plan, &answers, dir);
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
    const QString summary = outcome.logTexts.join(QLatin1String(" | "));
    QCOMPARE(outcome.logTexts.size(), plan.logs);
    const int faulty = plan.faults.firstKey();
    for (int i = 0; i < plan.logs; ++i) {
        const QString file = dir.filePath(QStringLiteral("gig_d%1.log").arg(i));
        if (i == faulty) {
            QVERIFY2(outcome.logTexts.at(i).startsWith(QLatin1String("download failed: ")), qPrintable(summary));
            QVERIFY2(outcome.logTexts.at(i).contains(why), qPrintable(summary));
            QVERIFY2(!QFile::exists(file), qPrintable(summary));
            continue;
        }
        QVERIFY2(outcome.logTexts.at(i) == kComplete, qPrintable(summary));
        QCOMPARE(contents(file), answers.at(i));
    }
}

QTEST_MAIN(TestDownloadsEndToEnd)
#include "tst_downloads_endtoend.moc"
