// File transfer and remote firmware update against a simulated amplifier:
// downloads (in line, and on a connection made anew after a given-up
// answer), paced uploads (chunking, own copy of the data, abort on a lost
// connection) and the firmware steps with their order and give-up.

#include "support/netns.h"
#include "support_clientwait.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

namespace {

// The slow amplifier's pace is not what is measured: a renewal's close waits
// for whatever it has not taken yet.
struct LongRenewalFlush
{
    const int was = client::renewalFlushMs;
    LongRenewalFlush() { client::renewalFlushMs = 60000; }
    ~LongRenewalFlush() { client::renewalFlushMs = was; }
};

QByteArray pattern(int size, int seed = 0)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 251 + seed) & 0xff);
    return out;
}

QByteArray joined(const QSignalSpy &chunks)
{
    QByteArray out;
    for (const QList<QVariant> &chunk : chunks)
        out += chunk.at(1).toByteArray();
    return out;
}

struct Chunk
{
    qint64 msecs;
    qint32 total;
    QByteArray data;
};

QList<Chunk> uploadChunks(const SimAmp &amp)
{
    QList<Chunk> out;
    for (const SimAmp::Received &r : amp.receivedWithCode(64)) {
        wire::ArgReader in(r.args);
        Chunk c;
        c.msecs = r.msecs;
        c.total = in.readInt();
        c.data = in.readBytes();
        out << c;
    }
    return out;
}

QList<qint32> firmwareCommands(const SimAmp &amp)
{
    QList<qint32> out;
    for (const SimAmp::Received &r : amp.receivedWithCode(65))
        out << wire::ArgReader(r.args).readInt();
    return out;
}

} // namespace

class TestClientFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void downloadFileAndDirectory();
    void downloadTakesOnlyItsOwnChunks();
    void downloadBehindAnOlderTransfer_data();
    void downloadBehindAnOlderTransfer();
    void givenUpAnswerRenewsConnection_data();
    void givenUpAnswerRenewsConnection();
    void strayChunks();
    void answerSettles_data();
    void answerSettles();
    void eachDownloadOnAConnectionOfItsOwn_data();
    void eachDownloadOnAConnectionOfItsOwn();
    void earlierAnswerNeverMeetsTheNext_data();
    void earlierAnswerNeverMeetsTheNext();
    void operatorChangesCrossRenewal();
    void writtenBeforeRenewalArrivesWhole();
    void unacknowledgedSettingsSentAgainOnly();
    void uploadAskedDuringRenewalStoredWhole_data();
    void uploadAskedDuringRenewalStoredWhole();
    void renewalWaitsForTransferAnswer_data();
    void renewalWaitsForTransferAnswer();
    void waitingDownloadCountsFromItsAsking();
    void destroyedReceiverLeavesLine();
    void downloadsWaitInLine();
    void endMarkOfAnotherAnswer();
    void lostConnectionFailsEveryDownload();
    void uploadInChunks_data();
    void uploadInChunks();
    void uploadFileSendsBareName();
    void uploadCutByDroppedConnection();
    void firmwareUpdate_data();
    void firmwareUpdate();
    void firmwareUpdateWithNothingToDo();

private:
    int nextId = 100;
};

void TestClientFiles::initTestCase()
{
    initSyncedClientTests();
}

void TestClientFiles::downloadFileAndDirectory()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    const QByteArray log = pattern(70000);
    rig.amp->state().files.insert(QStringLiteral("/logs/error.log"), log);
    rig.amp->state().files.insert(QStringLiteral("/presets/A.pst"), pattern(10));
    rig.amp->state().files.insert(QStringLiteral("/presets/B.apst"), pattern(20));

    QSignalSpy chunks(&c, &client::fileReceived);
    c.downLoadFile(QStringLiteral("/logs/error.log"));
    QByteArray got;
    QVERIFY(QTest::qWaitFor([&] {
        got.clear();
        for (const QList<QVariant> &chunk : chunks)
            got += chunk.at(1).toByteArray();
        return got.size() >= log.size();
    }, 5000));
    QCOMPARE(got, log);
    QCOMPARE(chunks.first().at(0).toString(), QStringLiteral("error.log"));
    QCOMPARE(chunks.first().at(2).toInt(), log.size());

    chunks.clear();
    QSignalSpy done(&c, &client::directoryDownloadCompleted);
    c.downLoadFile(QStringLiteral("/presets/"));
    QVERIFY(done.wait(5000));
    QCOMPARE(chunks.size(), 2);
    QCOMPARE(chunks.at(0).at(0).toString(), QStringLiteral("A.pst"));
    QCOMPARE(chunks.at(1).at(1).toByteArray(), pattern(20));
}

void TestClientFiles::downloadTakesOnlyItsOwnChunks()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    // The test sends every chunk itself.
    rig.amp->setAnswerCommands(false);
    // An amplifier that goes on streaming an error log, each chunk announcing INT_MAX bytes.
    const QByteArray flood = wireArgs(QStringLiteral("error.log"), qint64(INT_MAX), QByteArray(60000, 'e'));

    // The receiver gives the error log up at its first chunk, as the monitor
    // does past its cap: the rest reaches nobody, not even a receiver that
    // connects later, and costs nothing while nothing else is asked.
    int taken = 0;
    QMetaObject::Connection giveUp;
    giveUp = connect(&c, &client::fileReceived, this, [&] {
        ++taken;
        disconnect(giveUp);
    });
    c.downLoadFile(QStringLiteral("/logs/error.log"));
    for (int i = 0; i < 5; ++i)
        rig.amp->sendFrame(23, flood);
    QVERIFY(rig.fence());
    QSignalSpy chunks(&c, &client::fileReceived);
    for (int i = 0; i < 5; ++i)
        rig.amp->sendFrame(23, flood);
    QVERIFY(rig.fence());
    QCOMPARE(taken, 1);
    QCOMPARE(chunks.size(), 0);
    QCOMPARE(rig.amp->connectionCount(), 1);
    QVERIFY(ClientProbe::renewalPending(c));

    // A later download goes out on a new connection, where nothing of the
    // flood follows; it takes its own answer, and nothing once it is whole.
    rig.amp->setAnswerCommands(true);
    rig.amp->setSteppedDownloads(true);
    const QByteArray gig = pattern(25000);
    auto gigChunk = [&gig](int from, int size) {
        return wireArgs(QStringLiteral("gig.log"), qint64(gig.size()), gig.mid(from, size));
    };
    c.downLoadFile(QStringLiteral("/logs/gig.log"));
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    QCOMPARE(rig.amp->connectionCount(), 2);
    rig.amp->sendFrame(23, gigChunk(0, 10000));
    rig.amp->sendFrame(23, gigChunk(10000, 10000));
    rig.amp->sendFrame(23, gigChunk(20000, 5000));
    rig.amp->sendFrame(23, gigChunk(20000, 5000));
    QVERIFY(rig.fence());
    // Its download spent the connection: the next goes out on another.
    QVERIFY(ClientProbe::renewalPending(c));
    // More of the flood on the new connection: dropped, and the one after
    // goes out on a connection made anew again.
    rig.amp->sendFrame(23, flood);
    QVERIFY(rig.fence());
    QTRY_COMPARE(chunks.size(), 3);
    QCOMPARE(joined(chunks), gig);
    for (const QList<QVariant> &chunk : qAsConst(chunks))
        QCOMPARE(chunk.at(2).toInt(), gig.size());
    QCOMPARE(taken, 1);
    QCOMPARE(rig.amp->connectionCount(), 2);
    QVERIFY(ClientProbe::renewalPending(c));
}

void TestClientFiles::downloadBehindAnOlderTransfer_data()
{
    QTest::addColumn<int>("secondSize");
    // The log is rewritten between the requests: its bytes differ either way.
    QTest::newRow("same total") << 324000;
    QTest::newRow("file grown in between") << 330000;
}

// A request of a file whose earlier answer was given up part-way goes out
// on a new connection: the two answers never meet.
void TestClientFiles::downloadBehindAnOlderTransfer()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, secondSize);
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/error.log");
    rig.amp->state().files.insert(path, pattern(324000, 1));
    // One chunk of every running transfer per step: the amplifier streams
    // the requests it has side by side.
    rig.amp->setSteppedDownloads(true);
    QList<int> connectionAtRequest;
    connect(rig.amp.get(), &SimAmp::frameReceived, this, [&](qint32 code) {
        if (code == simproto::Cmd::Download)
            connectionAtRequest << rig.amp->connectionCount();
    });

    // The first receiver gives its transfer up at the first chunk.
    int firstTaken = 0;
    QMetaObject::Connection giveUp;
    giveUp = connect(&c, &client::fileReceived, this, [&] {
        ++firstTaken;
        disconnect(giveUp);
    });
    c.downLoadFile(path);
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    rig.amp->stepDownloads();
    QTRY_COMPARE(firstTaken, 1);
    // More of it while nothing is asked is dropped.
    rig.amp->stepDownloads();
    QVERIFY(rig.fence());

    const QByteArray second = pattern(secondSize, 2);
    rig.amp->state().files.insert(path, second);
    QSignalSpy chunks(&c, &client::fileReceived);
    c.downLoadFile(path);
    QTRY_COMPARE(connectionAtRequest.size(), 2);
    for (int step = 0; step < 30 && joined(chunks).size() < secondSize; ++step) {
        rig.amp->stepDownloads();
        QVERIFY(rig.fence());
    }
    QCOMPARE(joined(chunks), second);
    for (const QList<QVariant> &chunk : qAsConst(chunks))
        QCOMPARE(chunk.at(2).toInt(), secondSize);

    const QList<SentFrame> requests = framesWithCode(*rig.amp, simproto::Cmd::Download);
    QCOMPARE(requests, (QList<SentFrame>{sent(54, path), sent(54, path)}));
    QCOMPARE(connectionAtRequest, (QList<int>{1, 2}));
    QCOMPARE(rig.amp->heldDownloads(), 0);
    QCOMPARE(firstTaken, 1);
    QCOMPARE(rig.amp->connectionCount(), 2);
}

// What one receiver of a client's downloads records: what reached it under
// its own ticket, and what reached it under another's.
struct Receiver : QObject
{
    Receiver(client &c)
        : c(c)
    {
        connect(&c, &client::fileReceived, this, [this](QString name, QByteArray data, int total) {
            record(QStringLiteral("%1 %2 %3").arg(name).arg(data.size()).arg(total));
        });
        connect(&c, &client::directoryDownloadCompleted, this, [this] { record(QStringLiteral("done")); });
        connect(&c, &client::fileDownloadFailed, this,
                [this](QString name, QString reason) { record(QStringLiteral("failed %1: %2").arg(name, reason)); });
    }
    ~Receiver() override
    {
        if (onGone)
            onGone();
    }
    void ask(const QString &path) { ticket = c.downLoadFileFor(this, path); }
    void record(const QString &what)
    {
        if (c.downloadDelivered() == ticket)
            own << what;
        else
            others << what;
    }
    client &c;
    quint64 ticket = 0;
    QStringList own;
    QStringList others;
    std::function<void()> onGone; ///< runs in the destructor, before QObject's part goes
};

void TestClientFiles::givenUpAnswerRenewsConnection_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("told");
    QTest::newRow("receiver gives it up") << "drop" << "";
    QTest::newRow("receiver destroyed") << "destroy" << "";
    QTest::newRow("another file's chunk in its answer")
        << "foreign" << "failed /logs/error.log: a chunk of other.log came in the answer of error.log; nothing stored";
    QTest::newRow("a chunk with another total")
        << "total" << "failed /logs/error.log: error.log came with two sizes, 4500 and 9999 bytes; nothing stored";
}

// An answer given up part-way: the next download request goes out on a new
// connection, with the downloads waiting in line kept, and the rest of the
// old answer never reaches it.
void TestClientFiles::givenUpAnswerRenewsConnection()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(QString, fault);
    QFETCH(QString, told);
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/error.log");
    const QByteArray log = pattern(4500);
    rig.amp->state().files.insert(path, log);
    rig.amp->state().files.insert(QStringLiteral("/presets/A.pst"), pattern(10, 3));
    rig.amp->setDownloadChunkSize(1000);
    rig.amp->setSteppedDownloads(true);
    rig.amp->setSerialDownloads(true);
    QSignalSpy offline(&c, &client::onlineStatusChange);

    auto first = std::make_unique<Receiver>(c);
    Receiver library(c), second(c);
    first->ask(path);
    library.ask(QStringLiteral("/presets/"));
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    rig.amp->stepDownloads();
    rig.amp->stepDownloads();
    QVERIFY(rig.fence());
    QCOMPARE(first->own, (QStringList{"error.log 1000 4500", "error.log 1000 4500"}));

    if (fault == QLatin1String("drop"))
        c.dropDownload(first->ticket);
    else if (fault == QLatin1String("destroy")) {
        // What the client emits as a receiver goes must not reach the
        // receiver's own slots: only its QObject part is left by then.
        auto going = std::make_shared<bool>(false);
        auto heardWhileGoing = std::make_shared<int>(0);
        first->onGone = [going] { *going = true; };
        connect(&c, &client::updateOplog, first.get(), [going, heardWhileGoing] {
            if (*going)
                ++*heardWhileGoing;
        });
        first.reset();
        QCOMPARE(*heardWhileGoing, 0);
    }
    else if (fault == QLatin1String("foreign"))
        rig.amp->sendFrame(23, wireArgs(QStringLiteral("other.log"), qint64(10), QByteArray(10, 'o')));
    else
        rig.amp->sendFrame(23, wireArgs(QStringLiteral("error.log"), qint64(9999), QByteArray(1000, 't')));

    // The library waited in line: its request goes out on a new connection,
    // and its answer reaches it whole.
    QTRY_COMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).size(), 2);
    QVERIFY(rig.fence());
    if (first)
        QCOMPARE(first->own.mid(2), told.isEmpty() ? QStringList() : QStringList{told});
    QCOMPARE(rig.amp->connectionCount(), 2);
    for (int step = 0; step < 5 && !library.own.contains(QStringLiteral("done")); ++step) {
        rig.amp->stepDownloads();
        QVERIFY(rig.fence());
    }
    QTRY_COMPARE(library.own, (QStringList{"A.pst 10 10", "done"}));

    // The log again, on a connection of its own: all of its own answer and
    // nothing of the old one.
    QSignalSpy chunks(&c, &client::fileReceived);
    second.ask(path);
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    for (int step = 0; step < 10 && second.own.size() < 5; ++step) {
        rig.amp->stepDownloads();
        QVERIFY(rig.fence());
    }
    QTRY_COMPARE(second.own.size(), 5);
    QCOMPARE(joined(chunks), log);
    QCOMPARE(rig.amp->connectionCount(), 3);
    // The amplifier never showed off line.
    QCOMPARE(offline.count(), offline.count(QList<QVariant>{true}));
    if (first)
        QCOMPARE(first->own.size(), told.isEmpty() ? 2 : 3);
}

// An amplifier that sends every answer's last chunk twice: each download
// goes out on a connection of its own, and the repeat, on the connection
// its answer spent, is dropped with one line and never meets the next
// download. A chunk nobody asked for on a connection no download spent
// makes it anew before the next request too: what else comes unasked could
// not be told from the next answer.
void TestClientFiles::strayChunks()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/error.log");
    const QByteArray log = pattern(2500);
    rig.amp->state().files.insert(path, log);
    rig.amp->setDownloadChunkSize(1000);
    rig.amp->setSteppedDownloads(true);
    const QByteArray lastAgain = wireArgs(QStringLiteral("error.log"), qint64(log.size()), log.mid(2000));
    auto count = [&c](const QString &text) {
        const QStringList lines = c.getStatusMessages().toList();
        return int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.endsWith(text); }));
    };

    // Its first chunk with nothing asked, on a connection no download spent.
    Receiver monitor(c);
    rig.amp->sendFrame(23, wireArgs(QStringLiteral("error.log"), qint64(log.size()), log.left(1000)));
    QVERIFY(rig.fence());
    QCOMPARE(count(QStringLiteral("a chunk of error.log dropped: no download asked for it")), 1);
    QCOMPARE(count(QStringLiteral("a chunk of error.log came unasked: the connection is made anew before the next download")), 1);
    QVERIFY(ClientProbe::renewalPending(c));
    QCOMPARE(rig.amp->connectionCount(), 1);

    for (int round = 0; round < 3; ++round) {
        monitor.own.clear();
        monitor.ask(path);
        QTRY_COMPARE(rig.amp->heldDownloads(), 1);
        QCOMPARE(rig.amp->connectionCount(), round + 2);
        for (int step = 0; step < 3; ++step)
            rig.amp->stepDownloads();
        // Once the answer has settled.
        QTRY_COMPARE(monitor.own, (QStringList{"error.log 1000 2500", "error.log 1000 2500", "error.log 500 2500"}));
        rig.amp->sendFrame(23, lastAgain);
        QVERIFY(rig.fence());
        QCOMPARE(count(QStringLiteral("a chunk of error.log dropped: no download asked for it")), round + 2);
        QVERIFY(ClientProbe::renewalPending(c));
    }
    // One line for each repeat, one for each connection made anew, no more.
    QCOMPARE(count(QStringLiteral("the connection is made anew before the next download")), 1);
    QCOMPARE(count(QStringLiteral("connection made anew: the download of error.log goes out on a connection of its own")), 2);
    QCOMPARE(count(QStringLiteral("connection made anew: identified and checked")), 1);
    QCOMPARE(count(QStringLiteral("sent once more")), 0);
}

void TestClientFiles::answerSettles_data()
{
    QTest::addColumn<QString>("answer"); ///< tokens: "x" a 1000-byte chunk x of gig.log, "N:x" one of N.pst, "e" an end mark
    QTest::addColumn<QString>("after");  ///< what comes after the answer, 100 ms apart
    QTest::addColumn<int>("gapMs");      ///< between the answer's chunks
    QTest::addColumn<QString>("told");   ///< the failure's reason; empty: complete
    QTest::addColumn<bool>("atOnce");    ///< the failure is told as soon as it comes, not after the settle

    QTest::newRow("file, nothing after it") << "a b c d" << "" << 300 << "" << false;
    QTest::newRow("file, nothing after it, a fast pace") << "a b c d" << "" << 20 << "" << false;
    QTest::newRow("file, nothing after it, a slow pace") << "a b c d" << "" << 1000 << "" << false;
    QTest::newRow("file, its last chunk once more") << "a b c d" << "d" << 300 << "" << false;
    QTest::newRow("file, a middle chunk once more") << "a b c d" << "b" << 300 << "" << false;
    QTest::newRow("file, a whole copy after it") << "a b c d" << "a b c d" << 300 << "" << false;
    QTest::newRow("file, its first chunks once more")
        << "a b c d" << "a b" << 300 << "gig.log began again after its answer and broke off; nothing stored" << false;
    QTest::newRow("file, two different copies side by side")
        << "a w b x" << "c y" << 300
        << "more of gig.log came after its answer than a chunk of it once more or a copy of it; nothing stored" << true;
    QTest::newRow("file, started again after a cut")
        << "a a b c" << "d" << 300
        << "more of gig.log came after its answer than a chunk of it once more or a copy of it; nothing stored" << true;
    QTest::newRow("directory, nothing after it") << "A:a B:b e" << "" << 300 << "" << false;
    QTest::newRow("directory, its end mark once more") << "A:a B:b e" << "e" << 300 << "" << false;
    QTest::newRow("directory, a whole copy after it") << "A:a B:b e" << "A:a B:b e" << 300 << "" << false;
    QTest::newRow("directory, another file after it")
        << "A:a B:b e" << "C:c" << 300
        << "more of /presets/ came after its answer than a chunk of it once more or a copy of it; nothing stored" << true;
}

// The answer's last chunk (a directory's end mark) reaches its receiver once
// the connection has been quiet of it for three times the answer's longest
// gap (at least 250 ms, at most 2 s), on the downloads' clock; what comes
// meanwhile decides, and a failure is told as soon as it shows. The next
// download goes out on a connection made anew and takes its own answer.
void TestClientFiles::answerSettles()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(QString, answer);
    QFETCH(QString, after);
    QFETCH(int, gapMs);
    QFETCH(QString, told);
    QFETCH(bool, atOnce);
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    ClientProbe::freezeDownloadClock(c);
    rig.amp->setAnswerCommands(false);
    const bool directory = answer.contains(QLatin1Char(':'));
    const QString path = directory ? QStringLiteral("/presets/") : QStringLiteral("/logs/gig.log");
    // What the receiver records of each token, and the frame that sends it.
    auto recorded = [](const QString &token) {
        if (token == QLatin1String("e"))
            return QStringLiteral("done");
        return token.contains(QLatin1Char(':')) ? QStringLiteral("%1.pst 1000 1000").arg(token.at(0))
                                                : QStringLiteral("gig.log 1000 4000");
    };
    auto send = [&](const QString &token) {
        if (token == QLatin1String("e")) {
            rig.amp->sendFrame(25, QByteArray());
            return;
        }
        const QByteArray bytes = pattern(1000, token.back().unicode());
        rig.amp->sendFrame(23, token.contains(QLatin1Char(':'))
                                   ? wireArgs(QStringLiteral("%1.pst").arg(token.at(0)), qint64(1000), bytes)
                                   : wireArgs(QStringLiteral("gig.log"), qint64(4000), bytes));
    };
    const QStringList tokens = answer.split(QLatin1Char(' '));
    QStringList whole;
    for (const QString &token : tokens)
        whole << recorded(token);

    Receiver monitor(c);
    monitor.ask(path);
    QTRY_COMPARE(rig.amp->receivedWithCode(simproto::Cmd::Download).size(), 1);
    for (int i = 0; i < tokens.size(); ++i) {
        if (i > 0)
            ClientProbe::passDownloadTime(c, gapMs);
        send(tokens.at(i));
        QVERIFY(rig.fence());
    }
    // All of it but its end, held.
    QCOMPARE(monitor.own, whole.mid(0, whole.size() - 1));
    QVERIFY(ClientProbe::settling(c));
    const qint64 settleMs = qBound(250, 3 * gapMs, 2000);
    QCOMPARE(ClientProbe::settleLeftMs(c), settleMs);
    if (!after.isEmpty()) {
        for (const QString &token : after.split(QLatin1Char(' '))) {
            ClientProbe::passDownloadTime(c, 100);
            send(token);
        }
        QVERIFY(rig.fence());
    }
    if (atOnce) {
        QCOMPARE(monitor.own.mid(whole.size() - 1), QStringList{QStringLiteral("failed %1: %2").arg(path, told)});
    } else {
        // Quiet since the last of it.
        ClientProbe::passDownloadTime(c, settleMs - 1);
        QCOMPARE(monitor.own, whole.mid(0, whole.size() - 1));
        ClientProbe::passDownloadTime(c, 1);
        QCOMPARE(monitor.own, told.isEmpty() ? whole : whole.mid(0, whole.size() - 1) << QStringLiteral("failed %1: %2").arg(path, told));
    }
    QVERIFY(!ClientProbe::settling(c));
    QCOMPARE(monitor.others, QStringList());

    // The next download, on a connection of its own: its own answer alone.
    rig.amp->setAnswerCommands(true);
    rig.amp->setDownloadChunkSize(1000);
    const QByteArray log = pattern(2500, 9);
    rig.amp->state().files.insert(QStringLiteral("/logs/gig.log"), log);
    QSignalSpy chunks(&c, &client::fileReceived);
    monitor.own.clear();
    monitor.ask(QStringLiteral("/logs/gig.log"));
    QTRY_VERIFY(ClientProbe::settling(c));
    ClientProbe::passDownloadTime(c, 250);
    QCOMPARE(monitor.own, (QStringList{"gig.log 1000 2500", "gig.log 1000 2500", "gig.log 500 2500"}));
    QCOMPARE(joined(chunks), log);
    QCOMPARE(rig.amp->connectionCount(), 2);
}

namespace {

// The log an amplifier holds at its n-th download (0 the first) when it
// rewrites it at the same size in one of these ways, cut in 1000-byte
// chunks (re-cut: its chunks' sizes change from one answer to the next).
QByteArray rewrittenLog(const QString &shape, int n)
{
    constexpr int kSize = 5500;
    QByteArray log = pattern(kSize, 11 * n + 1);
    const QByteArray first = pattern(kSize, 1);
    if (shape == QLatin1String("keep first"))
        log.replace(0, 1000, first.left(1000));
    else if (shape == QLatin1String("keep last"))
        log.replace(5000, 500, first.mid(5000));
    else if (shape == QLatin1String("keep middle"))
        log.replace(2000, 1000, first.mid(2000, 1000));
    else if (shape == QLatin1String("zeros behind"))
        log.replace(1000 + 500 * (n % 3), kSize - 1000 - 500 * (n % 3), QByteArray(kSize - 1000 - 500 * (n % 3), '\0'));
    else if (shape == QLatin1String("re-cut"))
        log = first;
    return log;
}

} // namespace

void TestClientFiles::eachDownloadOnAConnectionOfItsOwn_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("rewritten, keeps its first chunk") << "keep first";
    QTest::newRow("rewritten, keeps its last chunk") << "keep last";
    QTest::newRow("rewritten, keeps a middle chunk") << "keep middle";
    QTest::newRow("zeros behind what is written") << "zeros behind";
    QTest::newRow("unchanged, cut otherwise each time") << "re-cut";
}

// An amplifier that never sends anything twice, its log rewritten at the
// same size before every download: each download's request goes out on a
// connection of its own (counted where it arrives), unseen by the views,
// and every download stores exactly the log it was asked for, whatever of
// the answer before it kept.
void TestClientFiles::eachDownloadOnAConnectionOfItsOwn()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(QString, shape);
    constexpr int kDownloads = 10;
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/gig.log");
    rig.amp->setDownloadChunkSize(1000);
    QList<int> connectionAtRequest;
    connect(rig.amp.get(), &SimAmp::frameReceived, this, [&](qint32 code) {
        if (code == simproto::Cmd::Download)
            connectionAtRequest << rig.amp->connectionCount();
    });
    QSignalSpy online(&c, &client::onlineStatusChange);
    QSignalSpy match(&c, &client::unitMatchStatus);
    QSignalSpy synced(&c, &client::syncFromAmpDone);
    const int linesBefore = c.getStatusMessages().size();

    Receiver monitor(c);
    QList<int> expected;
    for (int n = 0; n < kDownloads; ++n) {
        const QByteArray log = rewrittenLog(shape, n);
        rig.amp->state().files.insert(path, log);
        if (shape == QLatin1String("re-cut"))
            rig.amp->setDownloadChunkSizes(n % 2 ? QList<int>{1000, 500, 1500} : QList<int>{1000});
        monitor.own.clear();
        QSignalSpy chunks(&c, &client::fileReceived);
        monitor.ask(path);
        QTRY_VERIFY2(joined(chunks).size() >= log.size() || monitor.own.join(' ').contains("failed"),
                     qPrintable(QStringLiteral("download %1: %2").arg(n).arg(monitor.own.join(QLatin1String(" | ")))));
        QVERIFY(rig.fence());
        QVERIFY2(joined(chunks) == log, qPrintable(QStringLiteral("download %1: %2").arg(n).arg(monitor.own.join(" | "))));
        QCOMPARE(monitor.others, QStringList());
        expected << n + 1;
    }
    QCOMPARE(connectionAtRequest, expected);
    QCOMPARE(rig.amp->connectionCount(), kDownloads);
    // Unseen by the views: never off line, no model check, no reconciliation.
    QCOMPARE(online.count(), 0);
    QCOMPARE(match.count(), 0);
    QCOMPARE(synced.count(), 0);
    // One line in the operation log for each connection made anew.
    const QStringList lines = c.getStatusMessages().toList().mid(linesBefore);
    QCOMPARE(lines.size(), kDownloads - 1);
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QStringLiteral("connection made anew: the download of gig.log goes out on a connection of its own")),
                 qPrintable(line));
}

void TestClientFiles::earlierAnswerNeverMeetsTheNext_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("again"); ///< what of the earlier answer comes once more
    QTest::newRow("its last chunk") << "/logs/gig.log" << "last";
    QTest::newRow("a middle chunk") << "/logs/gig.log" << "middle";
    QTest::newRow("the whole answer") << "/logs/gig.log" << "whole";
    QTest::newRow("a directory's end mark and last chunk") << "/presets/" << "mark";
}

// Once the next download is asked, an amplifier sends the earlier answer's
// chunks once more (from a thread of its own) on the connection it answered
// on: while that connection closes, they are dropped as no download's, and
// the next download, on a connection of its own, meets only its own answer
// (the log rewritten keeping its first and last chunk, the library
// unchanged), rounds in a row.
void TestClientFiles::earlierAnswerNeverMeetsTheNext()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(QString, path);
    QFETCH(QString, again);
    const LongRenewalFlush longFlush;
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;
    const bool library = path.endsWith(QLatin1Char('/'));
    rig.amp->setDownloadChunkSize(1000);
    rig.amp->state().files.insert(QStringLiteral("/presets/A.pst"), pattern(1500, 3));
    rig.amp->state().files.insert(QStringLiteral("/presets/B.pst"), pattern(1000, 4));
    auto logAt = [](int n) {
        QByteArray log = pattern(3500, 7 * n + 2);
        log.replace(0, 1000, pattern(1000, 2));
        log.replace(3000, 500, pattern(3500, 2).mid(3000));
        return log;
    };
    auto count = [&c](const QString &text) {
        const QStringList lines = c.getStatusMessages().toList();
        return int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.endsWith(text); }));
    };

    Receiver monitor(c);
    QByteArray earlier;
    for (int round = 0; round < 3; ++round) {
        const QByteArray log = logAt(round);
        if (!library)
            rig.amp->state().files.insert(path, log);
        if (round > 0) {
            // The close waits until what was written has left: the old
            // connection stays open meanwhile.
            rig.amp->setSlowReader(4096, 20);
            for (int i = 0; i < 20000; ++i)
                c.setGainValue(0, -float(i % 600) / 10);
        }
        const int dropped = count(QStringLiteral("dropped: no download asked for it"));
        monitor.own.clear();
        QSignalSpy chunks(&c, &client::fileReceived);
        monitor.ask(path);
        if (round > 0) {
            QVERIFY(ClientProbe::renewing(c));
            QCOMPARE(ClientProbe::socket(c)->state(), QAbstractSocket::ConnectedState);
            auto chunkOf = [&](int from, int size) {
                return wireArgs(QStringLiteral("gig.log"), qint64(earlier.size()), earlier.mid(from, size));
            };
            if (again == QLatin1String("last")) {
                rig.amp->sendFrame(23, chunkOf(3000, 500));
            } else if (again == QLatin1String("middle")) {
                rig.amp->sendFrame(23, chunkOf(1000, 1000));
            } else if (again == QLatin1String("whole")) {
                for (int from = 0; from < earlier.size(); from += 1000)
                    rig.amp->sendFrame(23, chunkOf(from, 1000));
            } else {
                rig.amp->sendFrame(23, wireArgs(QStringLiteral("B.pst"), qint64(1000), pattern(1000, 4)));
                rig.amp->sendFrame(25, QByteArray());
            }
            QTRY_VERIFY(count(QStringLiteral("dropped: no download asked for it")) > dropped);
            QVERIFY(ClientProbe::renewing(c));
            rig.amp->setSlowReader(0, 0);
        }
        const QStringList whole = library ? QStringList{"A.pst 1000 1500", "A.pst 500 1500", "B.pst 1000 1000", "done"}
                                          : QStringList{"gig.log 1000 3500", "gig.log 1000 3500", "gig.log 1000 3500",
                                                        "gig.log 500 3500"};
        QTRY_COMPARE_WITH_TIMEOUT(monitor.own.size(), whole.size(), 20000);
        QVERIFY(rig.fence());
        QCOMPARE(monitor.own, whole);
        QCOMPARE(joined(chunks), library ? pattern(1500, 3) + pattern(1000, 4) : log);
        QCOMPARE(rig.amp->connectionCount(), round + 1);
        earlier = log;
    }
    QCOMPARE(count(QStringLiteral("sent once more")), 0);
}

// What the operator changes just before and while the connection is made
// anew reaches the amplifier on the new one, and the amplifier never shows
// off line.
void TestClientFiles::operatorChangesCrossRenewal()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/error.log");
    rig.amp->state().files.insert(path, pattern(5000));
    rig.amp->setDownloadChunkSize(1000);
    rig.amp->setSteppedDownloads(true);
    QSignalSpy online(&c, &client::onlineStatusChange);

    Receiver monitor(c);
    monitor.ask(path);
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    rig.amp->stepDownloads();
    QVERIFY(rig.fence());
    c.dropDownload(monitor.ticket);

    // Just before the request that makes the connection anew, at once after
    // it (the old connection still closing), and while the new connection
    // is being made.
    const bool mute1 = !rig.amp->state().channels[1].mute;
    const bool mute3 = !rig.amp->state().channels[3].mute;
    int whileConnecting = 0;
    QElapsedTimer muteHeld;
    qint64 muteArrivedMs = -1;
    connect(rig.amp.get(), &SimAmp::frameReceived, this, [&](qint32 code, const QByteArray &args) {
        if (code == 30 && muteHeld.isValid() && muteArrivedMs < 0 && wire::ArgReader(args).readInt() == 3)
            muteArrivedMs = muteHeld.elapsed();
    });
    connect(ClientProbe::socket(c), &QAbstractSocket::stateChanged, this, [&](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::ConnectingState || whileConnecting++)
            return;
        muteHeld.start();
        c.setGainValue(2, -7.0f);
        c.setMuteState(3, mute3);
        c.setGainValue(0, -11.0f);
    });
    c.setGainValue(0, -12.5f);
    c.setMuteState(1, mute1);
    QElapsedTimer renewal;
    renewal.start();
    monitor.ask(path);
    QVERIFY(ClientProbe::renewalPending(c));
    c.setGainValue(1, -3.0f);
    QTRY_COMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).size(), 2);
    const qint64 tookMs = renewal.elapsed();
    QCOMPARE(rig.amp->connectionCount(), 2);
    QTRY_COMPARE(rig.amp->state().channels[0].gain, -11.0f);
    QTRY_COMPARE(rig.amp->state().channels[2].gain, -7.0f);
    QTRY_COMPARE(rig.amp->state().channels[1].gain, -3.0f);
    QCOMPARE(whileConnecting, 1);
    QTRY_COMPARE(rig.amp->state().channels[1].mute, mute1);
    QTRY_COMPARE(rig.amp->state().channels[3].mute, mute3);
    // Once the new connection is up and its state read (the echoes of the
    // held settings come before it), the program and the amplifier agree.
    QTRY_VERIFY(!ClientProbe::syncing(c) && !ClientProbe::rereading(c));
    QCOMPARE(ClientProbe::remoteGain(c, 0), -11.0f);
    QCOMPARE(c.getGain(0), -11.0f);
    QCOMPARE(online.count(), online.count(QList<QVariant>{true}));
    qInfo("request due to request sent on the new connection: %lld ms (model check delay %d ms); "
          "a mute held while connecting reached the amplifier after %lld ms",
          tookMs, client::verifyDelayMs, muteArrivedMs);
}

namespace {

// The gain values the amplifier received for a channel, in order.
QList<float> gainsReceived(const SimAmp &amp, int ch)
{
    QList<float> out;
    for (const SentFrame &f : framesWithCode(amp, simproto::Cmd::Gain)) {
        wire::ArgReader in(f.second);
        if (in.readInt() == ch)
            out << in.readFloat();
    }
    return out;
}

// A renewal made due (a chunk nobody asked for), then a burst of gain
// changes that a slow amplifier leaves unacknowledged on the client's side,
// and a report the client has not read yet when the next request starts the
// renewal: a close then resets the connection, and the system drops what it
// still holds unless the client waited for it to leave.
QList<float> queueBacklog(ClientRig &rig)
{
    client &c = *rig.cl;
    sendStrayChunk(*rig.amp);
    if (!rig.fence() || !c.renewalPending())
        return {};
    rig.amp->setSlowReader(4096, 20);
    QList<float> written;
    for (int i = 0; i < 20000; ++i) {
        const float gain = -float(i % 600) / 10;
        c.setGainValue(0, gain);
        written << gain;
    }
    rig.amp->report(simproto::Msg::PreAmpLowNoise);
    rig.amp->flushNow();
    return written;
}

} // namespace

// What was written before the connection is made anew reaches the amplifier
// whole and in order: the close waits until the amplifier has taken it.
void TestClientFiles::writtenBeforeRenewalArrivesWhole()
{
    REQUIRE_PRIVATE_NETNS();
    const LongRenewalFlush longFlush;
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/error.log");
    rig.amp->state().files.insert(path, pattern(100));
    const QList<float> written = queueBacklog(rig);
    QVERIFY(!written.isEmpty());

    Receiver monitor(c);
    monitor.ask(path);
    rig.amp->setSlowReader(0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.own, QStringList{"error.log 100 100"}, 20000);
    QCOMPARE(rig.amp->connectionCount(), 2);
    // Nothing was lost, so nothing had to be pushed again.
    QCOMPARE(gainsReceived(*rig.amp, 0), written);
    QCOMPARE(rig.amp->state().channels[0].gain, written.last());
}

// Written data still unacknowledged when the close could wait no longer:
// the settings among it go out again with their last value, and nothing
// else is pushed, so a value the amplifier set itself on another channel
// (reported, and taken by no view) stays.
void TestClientFiles::unacknowledgedSettingsSentAgainOnly()
{
    REQUIRE_PRIVATE_NETNS();
    const int flushMs = client::renewalFlushMs;
    client::renewalFlushMs = 1;
    const auto restore = qScopeGuard([flushMs] { client::renewalFlushMs = flushMs; });
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/error.log");
    rig.amp->state().files.insert(path, pattern(100));
    rig.amp->setGainOnAmp(3, -13.0f);
    QTRY_COMPARE(ClientProbe::remoteGain(c, 3), -13.0f);
    QVERIFY(c.getGain(3) != -13.0f);
    const QList<float> written = queueBacklog(rig);
    QVERIFY(!written.isEmpty());

    Receiver monitor(c);
    monitor.ask(path);
    rig.amp->setSlowReader(0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(monitor.own, QStringList{"error.log 100 100"}, 20000);
    QCOMPARE(rig.amp->connectionCount(), 2);
    QVERIFY(reachedAmp(c, *rig.amp));
    QCOMPARE(rig.amp->state().channels[0].gain, written.last());
    QCOMPARE(gainsReceived(*rig.amp, 3), QList<float>());
    QCOMPARE(rig.amp->state().channels[3].gain, -13.0f);
    QCOMPARE(c.getGain(0), written.last());
}

void TestClientFiles::uploadAskedDuringRenewalStoredWhole_data()
{
    QTest::addColumn<bool>("closing");
    QTest::newRow("while the old connection closes") << true;
    QTest::newRow("while the new one is being made") << false;
}

// An upload asked while the connection is being made anew goes out whole on
// the new connection: its name and its chunks never straddle the two.
void TestClientFiles::uploadAskedDuringRenewalStoredWhole()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(bool, closing);
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/error.log");
    rig.amp->state().files.insert(path, pattern(100));
    if (closing) {
        QVERIFY(!queueBacklog(rig).isEmpty());
    } else {
        sendStrayChunk(*rig.amp);
        QVERIFY(rig.fence());
    }
    QSignalSpy stored(rig.amp.get(), &SimAmp::uploadStored);
    QSignalSpy failed(&c, &client::uploadFailed);
    QSignalSpy completed(&c, &client::uploadCompleted);

    QByteArray data = pattern(150000, 3);
    int asked = -2;
    connect(ClientProbe::socket(c), &QAbstractSocket::stateChanged, this, [&](QAbstractSocket::SocketState state) {
        if (!closing && state == QAbstractSocket::ConnectingState && asked == -2)
            asked = c.uploadData(QStringLiteral("updatePackage.tgz"), &data);
    });
    Receiver monitor(c);
    monitor.ask(path);
    if (closing) {
        QVERIFY(ClientProbe::renewing(c));
        QCOMPARE(ClientProbe::socket(c)->state(), QAbstractSocket::ConnectedState);
        asked = c.uploadData(QStringLiteral("updatePackage.tgz"), &data);
        rig.amp->setSlowReader(0, 0);
    }
    QTRY_COMPARE(asked, 0);

    QVERIFY(completed.wait(20000));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(rig.amp->state().uploads.value(QStringLiteral("updatePackage.tgz")), data);
    QCOMPARE(rig.amp->receivedWithCode(simproto::Cmd::UploadInit).size(), 1);
    QCOMPARE(rig.amp->connectionCount(), 2);
}

void TestClientFiles::renewalWaitsForTransferAnswer_data()
{
    QTest::addColumn<bool>("firmware");
    QTest::newRow("an upload's answer awaited") << false;
    QTest::newRow("a firmware update running") << true;
}

// The amplifier answers an upload, and each step of a firmware update, on
// the connection it was asked on: a renewal due meanwhile waits for the
// answer, so it is neither lost with the old connection nor split.
void TestClientFiles::renewalWaitsForTransferAnswer()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(bool, firmware);
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;
    const QString path = QStringLiteral("/logs/error.log");
    rig.amp->state().files.insert(path, pattern(100));
    QSignalSpy uploaded(&c, &client::uploadCompleted);
    QSignalSpy updated(&c, &client::firmwareUpdateComplete);
    QByteArray data = pattern(1000, 5);
    if (firmware) {
        rig.amp->setAnswerFirmwareUpdates(false);
        c.setNeedDspFwUpdate(true);
        c.runFirmwareUpdate();
        QTRY_COMPARE(rig.amp->countReceived(65), 1);
    } else {
        rig.amp->setHoldUploadAnswers(true);
        QSignalSpy stored(rig.amp.get(), &SimAmp::uploadStored);
        QCOMPARE(c.uploadData(QStringLiteral("updatePackage.tgz"), &data), 0);
        QVERIFY(stored.wait(10000));
    }
    sendStrayChunk(*rig.amp);
    QTRY_VERIFY(c.renewalPending());

    Receiver monitor(c);
    monitor.ask(path);
    QVERIFY(!ClientProbe::renewing(c));
    QCOMPARE(rig.amp->connectionCount(), 1);
    if (firmware) {
        rig.amp->setAnswerFirmwareUpdates(true);
        rig.amp->sendFrame(simproto::Msg::FirmwarePartDone, wireArgs(qint32(2)));
        QVERIFY(updated.wait(10000));
        QCOMPARE(updated.first().at(1).toInt(), 0);
    } else {
        QVERIFY(rig.amp->releaseUploadAnswer());
        QVERIFY(uploaded.wait(10000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(monitor.own.contains(QStringLiteral("error.log 100 100")), 20000);
    QCOMPARE(rig.amp->connectionCount(), 2);
}

// A download waiting behind another is measured from its asking, not by the
// other one's progress, and says what it waits for.
void TestClientFiles::waitingDownloadCountsFromItsAsking()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    rig.amp->state().files.insert(QStringLiteral("/presets/A.pst"), pattern(60000));
    rig.amp->setDownloadChunkSize(1000);
    rig.amp->setSteppedDownloads(true);
    rig.amp->setSerialDownloads(true);
    ClientProbe::freezeDownloadClock(c);

    Receiver library(c), monitor(c);
    library.ask(QStringLiteral("/presets/"));
    monitor.ask(QStringLiteral("/logs/gig.log"));
    QTRY_COMPARE(rig.amp->heldDownloads(), 2);
    QCOMPARE(c.downloadHeldBackBy(monitor.ticket), QStringLiteral("/presets/"));
    QCOMPARE(c.downloadHeldBackBy(library.ticket), QString());
    // The library goes on, a chunk a second.
    for (int second = 0; second < 20; ++second) {
        ClientProbe::passDownloadTime(c, 1000);
        rig.amp->stepDownloads();
        QVERIFY(rig.fence());
    }
    QCOMPARE(library.own.size(), 20);
    QCOMPARE(c.downloadSilenceMs(library.ticket), qint64(0));
    QCOMPARE(c.downloadSilenceMs(monitor.ticket), qint64(20000));

    // Its turn comes when the library is given up: its time in line counts
    // on, through the connection made anew for it and after its request.
    c.dropDownload(library.ticket);
    QCOMPARE(ClientProbe::runningTicket(c), monitor.ticket);
    QVERIFY(ClientProbe::renewing(c));
    QCOMPARE(c.downloadSilenceMs(monitor.ticket), qint64(20000));
    QTRY_VERIFY(ClientProbe::downloadRequested(c));
    ClientProbe::passDownloadTime(c, 1000);
    QCOMPARE(c.downloadSilenceMs(monitor.ticket), qint64(21000));
    // Only a chunk of its own is progress.
    QTRY_COMPARE(rig.amp->heldDownloads(), 1);
    rig.amp->stepDownloads();
    QVERIFY(rig.fence());
    QCOMPARE(monitor.own.size(), 1);
    QCOMPARE(c.downloadSilenceMs(monitor.ticket), qint64(0));
}

// A receiver destroyed while its request waits leaves the line at once, and
// receivers that asked and went leave nothing behind.
void TestClientFiles::destroyedReceiverLeavesLine()
{
    client c;
    Receiver running(c);
    running.ask(QStringLiteral("/presets/"));
    QVERIFY(ClientProbe::runningTicket(c) == running.ticket);
    for (int i = 0; i < 1000; ++i) {
        Receiver gone(c);
        gone.ask(QStringLiteral("/logs/gig.log"));
        QCOMPARE(ClientProbe::downloadsInLine(c), 1);
    }
    QCOMPARE(ClientProbe::downloadsInLine(c), 0);

    // The running one's receiver goes: the next in line runs at once.
    auto owner = std::make_unique<Receiver>(c);
    Receiver next(c);
    c.dropDownload(running.ticket);
    owner->ask(QStringLiteral("/presets/"));
    next.ask(QStringLiteral("/logs/gig.log"));
    QCOMPARE(ClientProbe::runningTicket(c), owner->ticket);
    owner.reset();
    QTRY_COMPARE(ClientProbe::runningTicket(c), next.ticket);
    QCOMPARE(ClientProbe::downloadsInLine(c), 0);
    QCOMPARE(next.own, QStringList());
}

// Two receivers on one connection: the second download waits in line until
// the first has ended, and each takes only its own chunks, end and failure.
void TestClientFiles::downloadsWaitInLine()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;
    rig.amp->setSteppedDownloads(true);
    rig.amp->setSerialDownloads(true);
    auto chunk = [](const QString &name, int size, int total) {
        return wireArgs(name, qint64(total), QByteArray(size, 'c'));
    };
    Receiver monitor(c), library(c);

    monitor.ask(QStringLiteral("/logs/gig.log"));
    library.ask(QStringLiteral("/presets/"));
    QVERIFY(rig.fence());
    QCOMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download),
             (QList<SentFrame>{sent(54, QStringLiteral("/logs/gig.log"))}));
    QVERIFY(c.downloadSilenceMs(library.ticket) >= 0);

    rig.amp->sendFrame(23, chunk(QStringLiteral("gig.log"), 600, 1000));
    rig.amp->sendFrame(23, chunk(QStringLiteral("gig.log"), 400, 1000));
    // The log has ended: the library's request goes out now, on a connection
    // of its own (what is written meanwhile waits for it), and its answer
    // reaches the library alone.
    QTRY_COMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).size(), 2);
    QCOMPARE(rig.amp->connectionCount(), 2);
    QCOMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).last(), sent(54, QStringLiteral("/presets/")));
    rig.amp->sendFrame(23, chunk(QStringLiteral("A.pst"), 10, 10));
    rig.amp->sendFrame(25, QByteArray());
    QVERIFY(rig.fence());
    QCOMPARE(monitor.own, (QStringList{"gig.log 600 1000", "gig.log 400 1000"}));
    QTRY_COMPARE(library.own, (QStringList{"A.pst 10 10", "done"}));
    QCOMPARE(monitor.others, library.own);
    QCOMPARE(library.others, monitor.own);
    QCOMPARE(c.downloadSilenceMs(monitor.ticket), qint64(-1));

    // A receiver that gives its download up is not told; the one waiting
    // behind it starts once the connection is made anew (its request went
    // out, so its answer may still come). A receiver that goes leaves the
    // line.
    monitor.own.clear();
    library.own.clear();
    monitor.ask(QStringLiteral("/logs/error.log"));
    QTRY_COMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).size(), 3);
    {
        Receiver gone(c);
        gone.ask(QStringLiteral("/logs/logs.tar"));
    }
    library.ask(QStringLiteral("/presets/"));
    c.dropDownload(monitor.ticket);
    QTRY_COMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).size(), 4);
    QCOMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).mid(2),
             (QList<SentFrame>{sent(54, QStringLiteral("/logs/error.log")), sent(54, QStringLiteral("/presets/"))}));
    QCOMPARE(rig.amp->connectionCount(), 4);
    rig.amp->sendFrame(23, chunk(QStringLiteral("B.pst"), 10, 10));
    rig.amp->sendFrame(25, QByteArray());
    QVERIFY(rig.fence());
    QTRY_COMPARE(library.own, (QStringList{"B.pst 10 10", "done"}));
    QCOMPARE(monitor.own, QStringList());
}

// An end mark nobody asked for reaches nobody; a directory download given
// up part-way is not completed by the rest of its answer: the next one
// meets only its own.
void TestClientFiles::endMarkOfAnotherAnswer()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;
    rig.amp->state().files.insert(QStringLiteral("/presets/A.pst"), pattern(10, 1));
    rig.amp->state().files.insert(QStringLiteral("/presets/B.pst"), pattern(10, 2));
    rig.amp->setSteppedDownloads(true);
    rig.amp->setSerialDownloads(true);
    Receiver first(c), second(c);
    QSignalSpy completions(&c, &client::directoryDownloadCompleted);

    rig.amp->sendFrame(25, QByteArray());
    QVERIFY(rig.fence());
    QCOMPARE(completions.size(), 0);

    first.ask(QStringLiteral("/presets/"));
    QTRY_COMPARE(rig.amp->heldDownloads(), 3);
    rig.amp->stepDownloads();
    QVERIFY(rig.fence());
    c.dropDownload(first.ticket);
    second.ask(QStringLiteral("/presets/"));
    QTRY_COMPARE(framesWithCode(*rig.amp, simproto::Cmd::Download).size(), 2);
    for (int step = 0; step < 6 && completions.isEmpty(); ++step) {
        rig.amp->stepDownloads();
        QVERIFY(rig.fence());
    }
    QTRY_COMPARE(second.own, (QStringList{"A.pst 10 10", "B.pst 10 10", "done"}));
    QCOMPARE(first.own, QStringList{"A.pst 10 10"});
    QCOMPARE(completions.size(), 1);
}

// The connection ends: the running download and those waiting in line are
// reported failed to their receivers, after the connection's own signal.
void TestClientFiles::lostConnectionFailsEveryDownload()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;
    rig.amp->setAnswerCommands(false);
    Receiver monitor(c), library(c);
    QStringList order;
    connect(&c, &client::onlineStatusChange, this, [&](bool on) {
        if (!on)
            order << QStringLiteral("off line");
    });
    connect(&c, &client::fileDownloadFailed, this, [&](QString name) { order << name; });
    monitor.ask(QStringLiteral("/logs/gig.log"));
    library.ask(QStringLiteral("/presets/"));
    rig.amp->sendFrame(23, wireArgs(QStringLiteral("gig.log"), qint64(1000), QByteArray(100, 'g')));
    QVERIFY(rig.fence());
    rig.amp->dropConnection();
    QTRY_COMPARE(order.size(), 3);
    const QString lost = QStringLiteral("the connection to the amplifier was lost");
    QCOMPARE(order, (QStringList{"off line", "/logs/gig.log", "/presets/"}));
    QCOMPARE(monitor.own, (QStringList{"gig.log 100 1000", "failed /logs/gig.log: " + lost}));
    QCOMPARE(library.own, QStringList{"failed /presets/: " + lost});
}

void TestClientFiles::uploadInChunks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("chunkSizes");
    QTest::newRow("one chunk") << 64512 << QList<int> {64512};
    QTest::newRow("two chunks") << 64513 << QList<int> {64512, 1};
}

void TestClientFiles::uploadInChunks()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, size);
    QFETCH(QList<int>, chunkSizes);

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;

    QSignalSpy progress(&c, &client::downloadProgress);
    QSignalSpy completed(&c, &client::uploadCompleted);
    QSignalSpy failed(&c, &client::uploadFailed);
    // Pacing is measured where the chunks leave: the receiver may read two
    // chunks in one go on a loaded machine.
    QElapsedTimer clock;
    clock.start();
    QList<qint64> sentAt;
    connect(&c, &client::downloadProgress, this, [&] { sentAt << clock.elapsed(); });
    QByteArray data = pattern(size);
    const QByteArray original = data;
    QCOMPARE(c.uploadData(QStringLiteral("updatePackage.tgz"), &data), 0);
    QCOMPARE(c.uploadData(QStringLiteral("other.tgz"), &data), -1); // one at a time
    // The caller's array may change while the chunks still go out.
    data.fill('x');

    QVERIFY(completed.wait(5000));
    QCOMPARE(completed.first().at(0).toString(), QStringLiteral("updatePackage.tgz"));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(rig.amp->state().uploads.value(QStringLiteral("updatePackage.tgz")), original);

    const QList<SimAmp::Received> init = rig.amp->receivedWithCode(63);
    QCOMPARE(init.size(), 1);
    QCOMPARE(init.first().args, wireArgs(QStringLiteral("updatePackage.tgz")));
    const QList<Chunk> chunks = uploadChunks(*rig.amp);
    QCOMPARE(chunks.size(), chunkSizes.size());
    for (int i = 0; i < chunks.size(); ++i) {
        QCOMPARE(chunks.at(i).total, size);
        QCOMPARE(chunks.at(i).data.size(), chunkSizes.at(i));
        QCOMPARE(progress.at(i).at(0).toInt(), chunkSizes.at(i) + 8);
        if (i > 0)
            QVERIFY(sentAt.at(i) - sentAt.at(i - 1) >= 70); // paced, 80 ms apart
    }
    QCOMPARE(progress.size(), chunkSizes.size());

    // Ready for the next upload.
    QByteArray again = pattern(10);
    QCOMPARE(c.uploadData(QStringLiteral("again.bin"), &again), 0);
}

void TestClientFiles::uploadFileSendsBareName()
{
    REQUIRE_PRIVATE_NETNS();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("packs/v2")));
    const QString path = dir.path() + QStringLiteral("/packs/v2/front.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(pattern(1000));
    f.close();

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    QSignalSpy completed(&c, &client::uploadCompleted);

    QCOMPARE(c.uploadFile(dir.path() + QStringLiteral("/missing.bin")), -1);
    QCOMPARE(c.uploadFile(path), 0); // a missing file leaves the client ready
    QVERIFY(completed.wait(5000));
    QCOMPARE(rig.amp->state().uploads.value(QStringLiteral("front.bin")), pattern(1000));
}

void TestClientFiles::uploadCutByDroppedConnection()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    rig.amp->setDropAfterUploadChunks(1);

    QSignalSpy failed(&c, &client::uploadFailed);
    QSignalSpy completed(&c, &client::uploadCompleted);
    QSignalSpy online(&c, &client::onlineStatusChange);
    QByteArray data = pattern(3 * 64512);
    QCOMPARE(c.uploadData(QStringLiteral("updatePackage.tgz"), &data), 0);

    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("updatePackage.tgz"));
    QCOMPARE(failed.first().at(1).toInt(), -1);

    // Back on line, nothing of the old upload follows.
    QVERIFY(QTest::qWaitFor([&] { return !online.isEmpty() && online.last().at(0).toBool(); }, 5000));
    // Three chunk periods (80 ms each) without a further chunk.
    QVERIFY(!QTest::qWaitFor([&] { return rig.amp->countReceived(64) > 1; }, 250));
    QCOMPARE(completed.size(), 0);
    QCOMPARE(failed.size(), 1);

    QByteArray next = pattern(100);
    QCOMPARE(c.uploadData(QStringLiteral("next.bin"), &next), 0);
    QVERIFY(completed.wait(5000));
}

void TestClientFiles::firmwareUpdate_data()
{
    QTest::addColumn<bool>("mainFails");
    QTest::addColumn<QList<qint32>>("commands");
    QTest::addColumn<int>("error");
    // Order DSP (2), preset library (0), front (3), main controller (1).
    QTest::newRow("all four") << false << QList<qint32> {2, 0, 3, 1} << 0;
    QTest::newRow("main never confirmed") << true << QList<qint32> {2, 0, 3, 1, 1, 1, 1, 1} << -1;
}

void TestClientFiles::firmwareUpdate()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(bool, mainFails);
    QFETCH(QList<qint32>, commands);
    QFETCH(int, error);

    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++));
    client &c = *rig.cl;
    rig.amp->setFirmwareInstallMs(5);
    if (mainFails) {
        // From the fourth part on the amplifier answers with a part that clears
        // nothing, so the client asks for the main controller again.
        connect(rig.amp.get(), &SimAmp::firmwarePartInstalled, this, [&rig] {
            if (rig.amp->state().installedParts.size() == 4)
                rig.amp->setFirmwareAnswerPart(9);
        });
    }
    c.setNeedDspFwUpdate(true);
    c.setNeedPresetFwUpdate(true);
    c.setNeedFrontFwUpdate(true);
    c.setNeedMainContrFwUpdate(true);
    QVERIFY(rig.barrier());
    rig.amp->clearReceived();

    QSignalSpy complete(&c, &client::firmwareUpdateComplete);
    c.runFirmwareUpdate();
    QVERIFY(complete.wait(5000));
    QCOMPARE(complete.size(), 1);
    QCOMPARE(complete.first().at(0).value<client *>(), &c);
    QCOMPARE(complete.first().at(1).toInt(), error);
    QVERIFY(rig.barrier());

    QCOMPARE(firmwareCommands(*rig.amp), commands);
    QCOMPARE(c.needsMainContrFwUpdate(), mainFails);
    QVERIFY(!c.needsDspFwUpdate() && !c.needsPresetFwUpdate() && !c.needsFrontFwUpdate());
    QCOMPARE(ClientProbe::firmwareUpdateStep(c), 0);
    // A completed update switches the status updates on again.
    QCOMPARE(rig.amp->countReceived(41), mainFails ? 0 : 1);
}

void TestClientFiles::firmwareUpdateWithNothingToDo()
{
    REQUIRE_PRIVATE_NETNS();
    ClientRig rig;
    QVERIFY(startSynced(rig, nextId++, Received::Clear));
    client &c = *rig.cl;

    // Nothing to install: complete at once rather than never.
    QSignalSpy complete(&c, &client::firmwareUpdateComplete);
    c.runFirmwareUpdate();
    QCOMPARE(complete.size(), 1);
    QCOMPARE(complete.first().at(1).toInt(), 0);
    QCOMPARE(ClientProbe::firmwareUpdateStep(c), 0);

    // A part report while no update runs starts nothing.
    complete.clear();
    c.setNeedFrontFwUpdate(true);
    c.setNeedDspFwUpdate(true);
    rig.amp->report(29, 1);
    QVERIFY(QTest::qWaitFor([&] { return !c.needsFrontFwUpdate(); }, 2000));
    QVERIFY(!QTest::qWaitFor([&] { return !complete.isEmpty() || rig.amp->countReceived(65) > 0; }, 300));
    QCOMPARE(ClientProbe::firmwareUpdateStep(c), 0);
}

QTEST_MAIN(TestClientFiles)
#include "tst_client_files.moc"
