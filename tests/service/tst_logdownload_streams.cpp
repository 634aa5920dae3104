// The monitor's log download through a real client from a simulated
// amplifier whose transfers run side by side: a transfer the monitor gave up
// still streams when the file is asked for again (for a while, or on and on),
// or a file comes longer than announced. What counts is the stored file and
// the reported result.

#include "link/support_transferhold.h"
#include "support_monitorrig.h"

#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QProgressDialog>

#include <climits>

using monrig::contents;

using M = MonitorProbe;

namespace {

QByteArray pattern(int size, int seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 251 + seed) & 0xff);
    return out;
}

void pick(deviceMonitor &m, const QString &item)
{
    QVERIFY(QMetaObject::invokeMethod(&m, "on_fileTypeComboBox_activated", Q_ARG(QString, item)));
}

} // namespace

class TestLogDownloadStreams : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initSyncedClientTests(); }
    void twoTransfersOfOneFile_data();
    void twoTransfersOfOneFile();
    void downloadBesideAnEndlessTransfer_data();
    void downloadBesideAnEndlessTransfer();
    void downloadAfterUnansweredRequests_data();
    void downloadAfterUnansweredRequests();
    void answersOneAtATime_data();
    void answersOneAtATime();
    void silentNewConnectionIsALoss();
    void renewalAfterTransferIsNamed_data();
    void renewalAfterTransferIsNamed();
    void waitEndedShortlyBeforePatienceIsNamed_data();
    void waitEndedShortlyBeforePatienceIsNamed();

private:
    int nextId = 60;
};

void TestLogDownloadStreams::twoTransfersOfOneFile_data()
{
    const qint64 shipped = deviceMonitor::logDownloadCap();
    QTest::addColumn<int>("firstSize"); ///< 0: no earlier transfer
    QTest::addColumn<qint64>("firstCap"); ///< the monitor refuses the first transfer at its first chunk
    QTest::addColumn<qint64>("secondCap");
    QTest::addColumn<int>("secondSize");
    QTest::addColumn<int>("extraBytes"); ///< sent past the second file's total
    QTest::addColumn<QString>("result");
    const QString complete = QStringLiteral("File download complete");
    // The log shrank under the cap after a refused transfer that still streams.
    QTest::newRow("stale chunks during a new download")
        << 400000 << qint64(350000) << qint64(350000) << 324000 << 0 << complete;
    QTest::newRow("same total interleaved") << 324000 << qint64(100000) << shipped << 324000 << 0 << complete;
    QTest::newRow("over-long chunk past the total")
        << 0 << shipped << shipped << 324000 << 3680
        << QStringLiteral("download failed: more of error.log came than its 324000 bytes; nothing stored");
}

void TestLogDownloadStreams::twoTransfersOfOneFile()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, firstSize);
    QFETCH(qint64, firstCap);
    QFETCH(qint64, secondCap);
    QFETCH(int, secondSize);
    QFETCH(int, extraBytes);
    QFETCH(QString, result);
    const auto restore =
        qScopeGuard([saved = deviceMonitor::logDownloadCap()] { deviceMonitor::setLogDownloadCap(saved); });

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    QTRY_COMPARE(rig.cl->getFrontFw(), QStringLiteral("v 1.40"));
    const QString remote = QStringLiteral("/logs/error.log");
    rig.amp->setSteppedDownloads(true);
    deviceMonitor monitor(nullptr, rig.cl.get());
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList expectedPrompts;

    if (firstSize > 0) {
        rig.amp->state().files.insert(remote, pattern(firstSize, 1));
        deviceMonitor::setLogDownloadCap(firstCap);
        dialog.answers << dir.filePath(QStringLiteral("first"));
        pick(monitor, QStringLiteral("error.log"));
        QTRY_COMPARE(rig.amp->heldDownloads(), 1);
        rig.amp->stepDownloads();
        QTRY_VERIFY(!M::downloadRunning(monitor));
        expectedPrompts << QStringLiteral("download interrupted");
        QTRY_COMPARE(prompts.texts(), expectedPrompts);
    }

    // The log is rewritten in between: its bytes differ from the first's.
    const QByteArray file = pattern(secondSize, 2);
    rig.amp->state().files.insert(remote, file);
    rig.amp->setDownloadExtraBytes(extraBytes);
    deviceMonitor::setLogDownloadCap(secondCap);
    dialog.answers << dir.filePath(QStringLiteral("second"));
    pick(monitor, QStringLiteral("error.log"));
    QVERIFY(M::downloadRunning(monitor));
    for (int step = 0; step < 40 && M::downloadRunning(monitor); ++step) {
        rig.amp->stepDownloads();
        QVERIFY(rig.fence());
    }
    QVERIFY(!M::downloadRunning(monitor));
    expectedPrompts << result;
    QTRY_COMPARE(prompts.texts(), expectedPrompts);

    const bool stored = result == QLatin1String("File download complete");
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(files, stored ? QStringList{QStringLiteral("second.log")} : QStringList());
    if (!stored)
        return;
    const QByteArray got = contents(dir.filePath(QStringLiteral("second.log")));
    QCOMPARE(got.size(), file.size());
    QCOMPARE(got, file);
}

void TestLogDownloadStreams::downloadBesideAnEndlessTransfer_data()
{
    QTest::addColumn<qint64>("olderTotal");
    QTest::addColumn<QString>("whileStreaming"); ///< result of the download asked for meanwhile
    QTest::addColumn<int>("requests");           ///< of the three downloads, those that reached the amplifier
    // Beyond any receiver's limit, or within it: the transfer the monitor
    // gave up streams on while nothing is asked, and stops with the
    // connection made anew for the next request.
    QTest::newRow("older transfer announcing 2 GiB")
        << qint64(INT_MAX) << QStringLiteral("File download complete") << 3;
    QTest::newRow("older transfer within the limit")
        << qint64(64) * 1024 * 1024 << QStringLiteral("File download complete") << 3;
}

void TestLogDownloadStreams::downloadBesideAnEndlessTransfer()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(qint64, olderTotal);
    QFETCH(QString, whileStreaming);
    QFETCH(int, requests);
    const auto restore = qScopeGuard([cap = deviceMonitor::logDownloadCap()] { deviceMonitor::setLogDownloadCap(cap); });
    // The monitor refuses the older transfer at its first chunk either way.
    deviceMonitor::setLogDownloadCap(1024 * 1024);

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    QTRY_COMPARE(rig.cl->getFrontFw(), QStringLiteral("v 1.40"));
    const QString remote = QStringLiteral("/logs/gig.log");
    rig.amp->state().files.insert(remote, pattern(1000, 1));
    rig.amp->setSteppedDownloads(true);
    deviceMonitor monitor(nullptr, rig.cl.get());
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList expectedPrompts;

    // The amplifier answers the first request with a transfer that streams
    // on, on its connection; the test sends its chunks.
    dialog.answers << dir.filePath(QStringLiteral("first"));
    pick(monitor, QStringLiteral("gig.log"));
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    rig.amp->dropHeldDownloads();
    const QByteArray olderChunk = wireArgs(QStringLiteral("gig.log"), olderTotal, QByteArray(32768, 'o'));
    const int streaming = rig.amp->connectionCount();
    auto stream = [&] {
        if (rig.amp->connectionCount() == streaming)
            rig.amp->sendFrame(simproto::Msg::FileChunk, olderChunk);
    };
    stream();
    QTRY_VERIFY(!M::downloadRunning(monitor));
    expectedPrompts << QStringLiteral("download interrupted");
    QTRY_COMPARE(prompts.texts(), expectedPrompts);
    for (int i = 0; i < 5; ++i)
        stream();
    QVERIFY(rig.fence());

    // Asked for again while it streams, twice.
    for (const QString &name : {QStringLiteral("second"), QStringLiteral("third")}) {
        const QByteArray file = pattern(100000, name.size());
        rig.amp->state().files.insert(remote, file);
        dialog.answers << dir.filePath(name);
        pick(monitor, QStringLiteral("gig.log"));
        for (int step = 0; step < 40 && M::downloadRunning(monitor); ++step) {
            stream();
            rig.amp->stepDownloads();
            QVERIFY(rig.fence());
        }
        QTRY_VERIFY(!M::downloadRunning(monitor));
        expectedPrompts << whileStreaming;
        QTRY_COMPARE(prompts.texts(), expectedPrompts);
        QCOMPARE(contents(dir.filePath(QStringLiteral("gig_%1.log").arg(name))), file);
    }
    QCOMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).size(), requests);
    // Each download on a connection of its own.
    QCOMPARE(rig.amp->connectionCount(), streaming + 2);
}

void TestLogDownloadStreams::downloadAfterUnansweredRequests_data()
{
    QTest::addColumn<int>("unanswered");        ///< downloads the amplifier answers without the file
    QTest::addColumn<bool>("overLimitStreams"); ///< else their requests are simply ignored
    QTest::addColumn<bool>("streamsStop");      ///< before the last download is asked for
    QTest::newRow("first request ignored") << 1 << false << true;
    QTest::newRow("two over-limit streams that stopped") << 2 << true << true;
    QTest::newRow("a second over-limit stream running") << 2 << true << false;
}

void TestLogDownloadStreams::downloadAfterUnansweredRequests()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, unanswered);
    QFETCH(bool, overLimitStreams);
    QFETCH(bool, streamsStop);
    const auto restore = qScopeGuard([idle = deviceMonitor::downloadIdleTimeoutMs] {
        deviceMonitor::downloadIdleTimeoutMs = idle;
    });
    deviceMonitor::downloadIdleTimeoutMs = 1000;

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    QTRY_COMPARE(rig.cl->getFrontFw(), QStringLiteral("v 1.40"));
    const QString remote = QStringLiteral("/logs/gig.log");
    const QByteArray file = pattern(100000, 2);
    rig.amp->state().files.insert(remote, file);
    rig.amp->setSteppedDownloads(true);
    deviceMonitor monitor(nullptr, rig.cl.get());
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList expectedPrompts;

    // Transfers announcing more than any receiver takes, a chunk every
    // 20 ms, as two of them streaming would come, on the connection that
    // asked for them.
    QTimer stream;
    stream.setInterval(20);
    const QByteArray overLimitChunk = wireArgs(QStringLiteral("gig.log"), qint64(INT_MAX), QByteArray(4096, 'o'));
    const int streaming = rig.amp->connectionCount();
    connect(&stream, &QTimer::timeout, &stream, [&] {
        if (rig.amp->connectionCount() == streaming)
            rig.amp->sendFrame(simproto::Msg::FileChunk, overLimitChunk);
    });

    for (int i = 0; i < unanswered; ++i) {
        dialog.answers << dir.filePath(QStringLiteral("unanswered%1").arg(i));
        pick(monitor, QStringLiteral("gig.log"));
        QTRY_COMPARE(rig.amp->heldDownloads(), 1);
        rig.amp->dropHeldDownloads();
        if (overLimitStreams)
            stream.start();
        QTRY_VERIFY(!M::downloadRunning(monitor));
        expectedPrompts << QStringLiteral("download interrupted");
        QTRY_COMPARE(prompts.texts(), expectedPrompts);
    }
    if (streamsStop) {
        stream.stop();
        QVERIFY(rig.fence());
    }

    // The next one goes out within the monitor's time and stores the file,
    // unmixed with anything streaming beside it.
    deviceMonitor::downloadIdleTimeoutMs = 15000;
    dialog.answers << dir.filePath(QStringLiteral("answered"));
    pick(monitor, QStringLiteral("gig.log"));
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    for (int step = 0; step < 40 && M::downloadRunning(monitor); ++step) {
        rig.amp->stepDownloads();
        QVERIFY(rig.fence());
    }
    QTRY_VERIFY(!M::downloadRunning(monitor));
    stream.stop();
    expectedPrompts << QStringLiteral("File download complete");
    QTRY_COMPARE(prompts.texts(), expectedPrompts);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("gig_answered.log")});
    QCOMPARE(contents(dir.filePath(QStringLiteral("gig_answered.log"))), file);
    QCOMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).size(), unanswered + 1);
}

void TestLogDownloadStreams::answersOneAtATime_data()
{
    QTest::addColumn<int>("fileSize");       ///< in chunks of 1000 bytes
    QTest::addColumn<int>("growth");         ///< bytes the log grows by from one request to the next
    QTest::addColumn<QString>("first");      ///< what becomes of the first answer
    QTest::addColumn<int>("askAfterChunks"); ///< chunks the amplifier sends between an end and the next ask
    QTest::addColumn<int>("laterFailures");  ///< at most, after the first download

    // The first answer stalls longer than the monitor waits, then goes on.
    QTest::newRow("stalled after the first chunk") << 10000 << 0 << "stall 1" << 1 << 0;
    QTest::newRow("stalled after half the file") << 9500 << 0 << "stall 5" << 1 << 0;
    // The first request is answered after the monitor gave up and asked again.
    QTest::newRow("answered late, asked again at once") << 10000 << 0 << "late" << 1 << 0;
    QTest::newRow("answered late, asked again 3 s after") << 9500 << 0 << "late" << 10 << 0;
    QTest::newRow("first request never answered") << 9500 << 0 << "ignored" << 1 << 0;
    // The first answer stops for good; the amplifier answers the next
    // request at once.
    QTest::newRow("stops after half the file") << 10000 << 0 << "stop 5" << 1 << 0;
    QTest::newRow("stops after half the file, short last chunk") << 9500 << 0 << "stop 5" << 1 << 0;
    QTest::newRow("stops, the log grown between answers") << 9500 << 700 << "stop 5" << 1 << 0;
    QTest::newRow("stalled, the log grown between answers") << 9500 << 700 << "stall 5" << 1 << 0;
    // The first answer comes after the monitor gave up and asked again, and
    // is dropped part-way. (The connection is made anew for the second
    // request, so the test's amplifier drops the second answer instead:
    // one later failure.)
    QTest::newRow("answered 5 s late, dropped after the first chunk") << 10000 << 0 << "late-drop 1 5000" << 1 << 1;
    QTest::newRow("answered 5 s late, dropped after half, asked again 3 s after")
        << 9500 << 0 << "late-drop 5 5000" << 10 << 1;
    // Asked again at once.
    QTest::newRow("answered 30 s late, dropped after half") << 10000 << 0 << "late-drop 5 30000" << 1 << 2;
    QTest::newRow("answered 30 s late, dropped after the first chunk, asked again 3 s after")
        << 9500 << 0 << "late-drop 1 30000" << 10 << 1;
    // The first answer is silent for 35 s, then goes on. (The test's
    // amplifier sends nothing during the stall, on the new connection
    // either: the second download fails by the monitor's patience.)
    QTest::newRow("stalled 35 s after the first chunk") << 10000 << 0 << "long-stall 1" << 1 << 2;
    QTest::newRow("stalled 35 s after half, short last chunk") << 9500 << 0 << "long-stall 5" << 1 << 2;
    QTest::newRow("stalled 35 s after half, asked again 3 s after") << 10000 << 0 << "long-stall 5" << 10 << 2;
    // Before the file, the amplifier sends a file of the same name from
    // another folder; or the file's answer is longer than it announced.
    QTest::newRow("the same name in another folder first") << 10000 << 0 << "elsewhere" << 1 << 0;
    QTest::newRow("more than its total, then the answer's rest") << 9500 << 0 << "overrun" << 1 << 0;
}

// The amplifier answers one request at a time, in order, a chunk per step of
// the test; the monitor's operator asks again each time a download ended.
// Time is virtual and moves every clock the outcome depends on: the
// client's and the monitor's patience alike, so that a hold past the
// monitor's patience is the failure the operator sees.
void TestLogDownloadStreams::answersOneAtATime()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, fileSize);
    QFETCH(int, growth);
    QFETCH(QString, first);
    QFETCH(int, askAfterChunks);
    QFETCH(int, laterFailures);
    const int stallMs = 4000;
    const int patienceMs = deviceMonitor::downloadIdleTimeoutMs;
    const int downloads = 4;

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    QTRY_COMPARE(rig.cl->getFrontFw(), QStringLiteral("v 1.40"));
    const QString remote = QStringLiteral("/logs/gig.log");
    rig.amp->setDownloadChunkSize(1000);
    rig.amp->setSteppedDownloads(true);
    rig.amp->setSerialDownloads(true);
    deviceMonitor monitor(nullptr, rig.cl.get());
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ClientProbe::freezeDownloadClock(*rig.cl);
    auto pass = [&](qint64 ms) { monrig::passTime(*rig.cl, monitor, ms); };

    // Each request finds the log rewritten: a stored file must be one of them.
    QList<QByteArray> answers;
    auto ask = [&] {
        const int n = answers.size();
        answers << pattern(fileSize + n * growth, n + 1);
        rig.amp->state().files.insert(remote, answers.last());
        dialog.answers << dir.filePath(QStringLiteral("d%1").arg(n));
        pick(monitor, QStringLiteral("gig.log"));
    };
    auto step = [&] {
        rig.amp->stepDownloads();
        return rig.fence();
    };

    // The first download, and what becomes of its answer.
    const QString what = first.section(QLatin1Char(' '), 0, 0);
    const int chunksBefore = first.section(QLatin1Char(' '), 1, 1).toInt();
    const qint64 lateMs = first.section(QLatin1Char(' '), 2, 2).toLongLong();
    if (what == QLatin1String("overrun"))
        rig.amp->setDownloadExtraBytes(3500);
    ask();
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    rig.amp->setDownloadExtraBytes(0);
    if (what == QLatin1String("elsewhere")) {
        const QByteArray other(1000, 'e');
        for (int i = 0; i < 10; ++i)
            rig.amp->sendFrame(simproto::Msg::FileChunk, wireArgs(QStringLiteral("/elsewhere/gig.log"), qint64(fileSize), other));
    }
    const bool givenUp = what != QLatin1String("overrun") && what != QLatin1String("elsewhere");
    if (what != QLatin1String("late-drop")) {
        for (int i = 0; i < chunksBefore; ++i)
            QVERIFY(step());
    }
    if (what == QLatin1String("ignored") || what == QLatin1String("stop"))
        rig.amp->dropFirstHeldDownload();
    if (givenUp) {
        pass(patienceMs);
        QVERIFY(!M::downloadRunning(monitor));
        QTRY_COMPARE(prompts.texts().size(), 1);
        ask();
    }
    if (what == QLatin1String("stall") || what == QLatin1String("late")) {
        pass(stallMs);
    } else if (what == QLatin1String("late-drop")) {
        // Late, then dropped after a few chunks; the amplifier goes on with
        // the next request it has.
        pass(lateMs);
        QVERIFY(rig.fence());
        for (int i = 0; i < chunksBefore; ++i)
            QVERIFY(step());
        rig.amp->dropFirstHeldDownload();
    } else if (what == QLatin1String("long-stall")) {
        pass(35000);
        QVERIFY(rig.fence());
    }

    // Then every answer goes on at its pace, and the operator asks again.
    while (prompts.texts().size() < downloads) {
        if (!M::downloadRunning(monitor)) {
            QTRY_COMPARE(prompts.texts().size(), answers.size());
            if (prompts.texts().size() == downloads)
                break;
            for (int i = 0; i < askAfterChunks && rig.amp->heldDownloads() > 0; ++i)
                QVERIFY(step());
            ask();
            continue;
        }
        if (rig.amp->heldDownloads() > 0) {
            QVERIFY(step());
            continue;
        }
        if (!ClientProbe::downloadRequested(*rig.cl)) {
            // The connection is being made anew: the request goes out once
            // it is up.
            QTRY_VERIFY(ClientProbe::downloadRequested(*rig.cl) || !M::downloadRunning(monitor));
            QVERIFY(rig.fence());
            continue;
        }
        // Nothing more will come once the request has arrived: the monitor
        // gives up.
        QVERIFY(rig.fence());
        if (rig.amp->heldDownloads() > 0)
            continue;
        pass(patienceMs);
        QVERIFY(!M::downloadRunning(monitor));
    }

    const QStringList texts = prompts.texts();
    int failures = 0;
    for (int i = 0; i < downloads; ++i) {
        const QString file = dir.filePath(QStringLiteral("gig_d%1.log").arg(i));
        if (texts.at(i) != QLatin1String("File download complete")) {
            QVERIFY2(!QFile::exists(file), qPrintable(texts.at(i)));
            failures += i > 0;
            continue;
        }
        QVERIFY2(answers.contains(contents(file)), qPrintable(QStringLiteral("download %1 stored a wrong file").arg(i)));
    }
    qInfo("%s", qPrintable(texts.join(QLatin1String(" | "))));
    QVERIFY2(failures <= laterFailures, qPrintable(texts.join(QLatin1String(" | "))));
    QCOMPARE(texts.last(), QStringLiteral("File download complete"));
}

QTEST_MAIN(TestLogDownloadStreams)
// A connection made anew that is accepted but never answers: nothing the
// operator changes is written to it, the download waiting for it is told
// within the monitor's patience, the amplifier goes off line within the
// renewal's bound, and once it answers again the operator's change is pushed.
void TestLogDownloadStreams::silentNewConnectionIsALoss()
{
    REQUIRE_PRIVATE_NETNS();
    // The watchdog as shipped: on its own it would keep the silent
    // connection longer than the monitor waits.
    const auto restore = qScopeGuard([watchdog = client::watchdogIntervalMs] { client::watchdogIntervalMs = watchdog; });
    client::watchdogIntervalMs = 25000;
    QVERIFY(client::renewalConnectMs + client::renewalFlushMs < deviceMonitor::downloadIdleTimeoutMs);

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    QTRY_COMPARE(c.getFrontFw(), QStringLiteral("v 1.40"));
    rig.amp->state().files.insert(QStringLiteral("/logs/gig.log"), pattern(1000, 1));
    deviceMonitor monitor(nullptr, &c);
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sendStrayChunk(*rig.amp);
    QVERIFY(rig.fence());
    QVERIFY(c.renewalPending());

    rig.amp->setSilentNewConnections(true);
    QList<qint32> silentCodes;
    connect(rig.amp.get(), &SimAmp::frameReceived, this, [&](qint32 code) {
        if (rig.amp->connectionCount() == 2)
            silentCodes << code;
    });
    QSignalSpy online(&c, &client::onlineStatusChange);
    // Answering again from the loss on (before the next attempt).
    connect(&c, &client::onlineStatusChange, this, [&](bool on) {
        if (!on)
            rig.amp->setSilentNewConnections(false);
    });
    dialog.answers << dir.filePath(QStringLiteral("gig"));
    QElapsedTimer asked;
    asked.start();
    pick(monitor, QStringLiteral("gig.log"));
    QVERIFY(M::downloadRunning(monitor));
    // Written while the old connection closes or the new one is being made:
    // held until the new connection has passed the model check, which the
    // silent one never does.
    QVERIFY(ClientProbe::renewing(c));
    c.setGainValue(2, -13.5f);
    QTRY_COMPARE(rig.amp->connectionCount(), 2);

    QTRY_VERIFY_WITH_TIMEOUT(!M::downloadRunning(monitor), deviceMonitor::downloadIdleTimeoutMs + 5000);
    const qint64 toldMs = asked.elapsed();
    QVERIFY2(toldMs < deviceMonitor::downloadIdleTimeoutMs, qPrintable(QString::number(toldMs)));
    QTRY_COMPARE(prompts.texts(), QStringList{"download interrupted"});
    QCOMPARE(online.first().at(0).toBool(), false);
    const QStringList log = c.getStatusMessages().toList();
    QVERIFY(std::any_of(log.begin(), log.end(), [](const QString &line) {
        return line.endsWith(QStringLiteral("the connection made anew was not checked within 5 s"));
    }));
    QCOMPARE(silentCodes, QList<qint32>{simproto::Cmd::Identify});

    // Connected again as after a cable pull, it gets the change made meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(c.isOnline() && rig.amp->connectionCount() == 3, 10000);
    QTRY_COMPARE(rig.amp->state().channels[2].gain, -13.5f);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    qInfo("the download waiting for the silent connection was told after %lld ms", toldMs);
}

void TestLogDownloadStreams::renewalAfterTransferIsNamed_data()
{
    QTest::addColumn<bool>("firmware"); ///< else an upload whose answer is awaited
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("ended");
    QTest::newRow("an upload's answer awaited") << false << "an upload" << "the upload";
    QTest::newRow("a firmware update running") << true << "a firmware update" << "the firmware update";
}

// A download whose connection must first be made anew, while the amplifier
// still owes an upload's answer or a firmware step on the old one, waits:
// the monitor and the operation log say for what, and when it goes on.
void TestLogDownloadStreams::renewalAfterTransferIsNamed()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(bool, firmware);
    QFETCH(QString, after);
    QFETCH(QString, ended);
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    SimAmp &amp = *rig.amp;
    QTRY_COMPARE(c.getFrontFw(), QStringLiteral("v 1.40"));
    const QByteArray log = pattern(1000, 1);
    amp.state().files.insert(QStringLiteral("/logs/gig.log"), log);
    holdTransferBeforeRenewal(rig, firmware);
    if (QTest::currentTestFailed())
        return;
    deviceMonitor monitor(nullptr, &c);
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ClientProbe::freezeDownloadClock(c);
    const auto logged = [&c](const QString &text) {
        const QStringList lines = c.getStatusMessages().toList();
        return int(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return l.endsWith(text); }));
    };
    const QString waits = QStringLiteral("download of gig.log waits for the connection to be made anew after ") + after;

    dialog.answers << dir.filePath(QStringLiteral("first"));
    pick(monitor, QStringLiteral("gig.log"));
    QVERIFY(M::downloadRunning(monitor));
    const auto *box = monitor.findChild<QProgressDialog *>();
    QVERIFY(box);
    const QString label = box->labelText();
    QVERIFY2(label.startsWith(
                 QStringLiteral("waits for the connection to be made anew after %1, then downloads to file: ").arg(after)),
             qPrintable(label));
    QCOMPARE(c.downloadWaitsForRenewal(M::downloadTicket(monitor)),
             firmware ? client::RenewalWait::FirmwareUpdate : client::RenewalWait::Upload);
    QCOMPARE(logged(waits), 1);
    monrig::passTime(c, monitor, deviceMonitor::downloadIdleTimeoutMs);
    QVERIFY(!M::downloadRunning(monitor));
    QTRY_COMPARE(prompts.texts(),
                 QStringList{QStringLiteral("download interrupted: it waited for the connection to be made anew after "
                                            "%1; gave up after 15 s")
                                 .arg(after)});
    QCOMPARE(amp.connectionCount(), 1);

    // Asked again, it goes on once the amplifier has answered.
    dialog.answers << dir.filePath(QStringLiteral("second"));
    pick(monitor, QStringLiteral("gig.log"));
    QCOMPARE(logged(waits), 2);
    if (firmware) {
        amp.setAnswerFirmwareUpdates(true);
        amp.sendFrame(simproto::Msg::FirmwarePartDone, wireArgs(qint32(2)));
    } else {
        QVERIFY(amp.releaseUploadAnswer());
    }
    // Its answer whole, it ends once it has settled.
    QTRY_VERIFY_WITH_TIMEOUT(ClientProbe::settling(c), 10000);
    monrig::passTime(c, monitor, DownloadFraming::settleMaxMs);
    QVERIFY(!M::downloadRunning(monitor));
    QTRY_COMPARE(prompts.texts().size(), 2);
    QCOMPARE(prompts.texts().last(), QStringLiteral("File download complete"));
    QCOMPARE(logged(QStringLiteral("download of gig.log goes on: %1 has ended").arg(ended)), 1);
    QCOMPARE(amp.connectionCount(), 2);
    QFile stored(dir.filePath(QStringLiteral("gig_second.log")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), log);
}

void TestLogDownloadStreams::waitEndedShortlyBeforePatienceIsNamed_data()
{
    QTest::addColumn<bool>("firmware"); ///< else an upload whose answer is awaited
    QTest::addColumn<QString>("after");
    QTest::newRow("an upload's answer came 2 s before the monitor gave up") << false << "an upload";
    QTest::newRow("a firmware update ended 2 s before the monitor gave up") << true << "a firmware update";
}

// A download that spent most of its patience behind the wait for an
// upload's answer or a firmware update, the wait over a moment before the
// monitor gives up, is told what it waited for, not a bare interruption.
void TestLogDownloadStreams::waitEndedShortlyBeforePatienceIsNamed()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(bool, firmware);
    QFETCH(QString, after);
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    SimAmp &amp = *rig.amp;
    QTRY_COMPARE(c.getFrontFw(), QStringLiteral("v 1.40"));
    amp.state().files.insert(QStringLiteral("/logs/gig.log"), pattern(1000, 1));
    holdTransferBeforeRenewal(rig, firmware);
    if (QTest::currentTestFailed())
        return;
    deviceMonitor monitor(nullptr, &c);
    PromptRecorder prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ClientProbe::freezeDownloadClock(c);
    // The answer, once asked on the new connection, is held.
    amp.setSteppedDownloads(true);

    dialog.answers << dir.filePath(QStringLiteral("first"));
    pick(monitor, QStringLiteral("gig.log"));
    QVERIFY(M::downloadRunning(monitor));
    monrig::passTime(c, monitor, deviceMonitor::downloadIdleTimeoutMs - 2000);
    QVERIFY(M::downloadRunning(monitor));
    endHeldTransfer(amp, firmware);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(amp.heldDownloads(), 1, 10000);
    QCOMPARE(amp.connectionCount(), 2);
    QCOMPARE(c.downloadWaitsForRenewal(M::downloadTicket(monitor)), client::RenewalWait::None);
    monrig::passTime(c, monitor, 2000);
    QVERIFY(!M::downloadRunning(monitor));
    QTRY_COMPARE(prompts.texts(),
                 QStringList{QStringLiteral("download interrupted: it waited for the connection to be made anew after "
                                            "%1; gave up after 15 s")
                                 .arg(after)});
}

#include "tst_logdownload_streams.moc"
