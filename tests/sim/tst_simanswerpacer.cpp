// The simulated amplifier's answers paced in virtual time: each fault sends
// what it says, when it says, and an answer never outlives its connection.

#include "support_wireclient.h"

#include "sim/simamp.h"
#include "sim/simanswerpacer.h"
#include "tests/support/netns.h"

#include <memory>

using namespace simproto;

namespace {

constexpr qint32 kMarker = 999; ///< a frame the amplifier sends to close what came before

// One amplifier, one client and one pacer under a clock that moves only when drive moves it. After
// each step sync collects what has arrived and labels it with the virtual time, so a run gives the
// same list however slow the machine is. The pacer holds a plain pointer to the amplifier and is
// declared after it, which means it is destroyed first.
struct Run
{
    std::unique_ptr<SimAmp> amp;
    std::unique_ptr<WireClient> peer;
    std::unique_ptr<SimAnswerPacer> pacer;
    // Virtual milliseconds. It carries on from one drive call to the next, so later request times
    // count from the start of the run.
    qint64 now = 0;
    // Markers sent on the present connection. It goes back to 0 with each new client, whose list
    // of frames starts empty.
    int markers = 0;
    // Index of the first frame not yet labelled, so that no frame enters the list twice.
    int labelled = 0;
    QStringList seen; ///< "<ms>:<name>:<bytes>" per chunk, "<ms>:done" per end mark

    bool start(int id)
    {
        SimAmp::Config config;
        config.address = QStringLiteral("127.0.0.%1").arg(id);
        config.udp = false;
        // An hour between periodic messages keeps them out of a run that lasts seconds.
        config.meterIntervalMs = 3600000;
        config.statusIntervalMs = 3600000;
        amp = std::make_unique<SimAmp>(config);
        if (!amp->start())
            return false;
        // Both logs have ten bytes, so a plain answer is three chunks of 4, 4 and 2 bytes.
        amp->setDownloadChunkSize(4);
        amp->setSteppedDownloads(true);
        amp->setSerialDownloads(true);
        amp->state().files.insert(QStringLiteral("/logs/a.log"), QByteArray("0123456789"));
        // Upper and lower case alternate, so that the fault which sends a lower-case copy can be
        // told from the original in every chunk.
        amp->state().files.insert(QStringLiteral("/logs/b.log"), QByteArray("AbCdEfGhIj"));
        amp->state().files.insert(QStringLiteral("/presets/x.pst"), QByteArray("X"));
        amp->state().files.insert(QStringLiteral("/presets/y.pst"), QByteArray("YY"));
        pacer = std::make_unique<SimAnswerPacer>(amp.get());
        pacer->chunkGapMs = 100;
        pacer->fileGapMs = 100;
        return connectPeer();
    }
    bool connectPeer()
    {
        // hasClient may still be true for the old connection, so the wait also asks for the count
        // to rise.
        const int before = amp->connectionCount();
        peer = std::make_unique<WireClient>();
        markers = 0;
        labelled = 0;
        return peer->connectTo(amp->address())
            && QTest::qWaitFor([&] { return amp->connectionCount() > before && amp->hasClient(); }, 5000);
    }
    // Everything the amplifier sent so far has arrived: labelled with now.
    bool sync()
    {
        // A marker can't be sent on a connection that has ended. There the disconnect itself shows
        // that nothing more will come.
        if (!amp->hasClient()) {
            // Ended by the amplifier: what it sent before the end arrives first.
            if (!peer->waitDisconnected(5000))
                return false;
        } else {
            // The connection keeps its order, so once the marker is in, everything sent before it
            // is in as well. Counting the markers stops an old one from satisfying the wait.
            amp->sendFrame(kMarker, QByteArray());
            if (!peer->waitFor(kMarker, ++markers, 5000))
                return false;
        }
        // Frames of other codes, the markers among them, are passed over but still counted as
        // labelled.
        for (; labelled < peer->frames.size(); ++labelled) {
            const wire::Frame &f = peer->frames.at(labelled);
            if (f.code == Msg::DirectoryDone) {
                seen << QStringLiteral("%1:done").arg(now);
            } else if (f.code == Msg::FileChunk) {
                wire::ArgReader r(f.args);
                const QString name = r.readString();
                r.readInt64();
                // Name and bytes are filled in by one call, so a "%" in the name isn't taken for
                // the place of the bytes.
                seen << QStringLiteral("%1:%2:%3").arg(now).arg(name, QString::fromLatin1(r.readBytes()));
            }
        }
        return true;
    }
    bool ask(const QString &path)
    {
        // Returns only once the amplifier has read the request. Otherwise noteRequests could run
        // too early and the answer would begin at a later virtual time.
        const int before = amp->countReceived(Cmd::Download);
        peer->send(command(Cmd::Download, path));
        return QTest::qWaitFor([&] { return amp->countReceived(Cmd::Download) > before; }, 5000);
    }
    // Runs the pacer until `until` (virtual ms), asking at the times given.
    bool drive(qint64 until, QMap<qint64, QString> requests = {}, int maxSteps = 200)
    {
        // The limit ends a run whose answer never finishes. Reaching it counts as success, and the
        // caller judges what was seen.
        for (int step = 0; step < maxSteps; ++step) {
            if (!requests.isEmpty() && requests.firstKey() <= now) {
                if (!ask(requests.take(requests.firstKey())))
                    return false;
            }
            pacer->noteRequests(now);
            if (!sync())
                return false;
            qint64 next = pacer->nextDueMs();
            // The clock jumps to whichever comes first, the pacer's next action or the next
            // request. A negative due time means that the pacer has nothing waiting. If both fall
            // on the same moment, the pacer acts first and the request follows in the next round.
            if (!requests.isEmpty() && (next < 0 || requests.firstKey() < next))
                next = requests.firstKey();
            if (next < 0 || next > until)
                return true;
            // A due time may already lie in the past; the clock must not run backwards.
            now = qMax(now, next);
            pacer->act(now);
            if (!sync())
                return false;
        }
        return true;
    }
};

} // namespace

class TstSimAnswerPacer : public QObject
{
    Q_OBJECT

private slots:
    void init() { REQUIRE_PRIVATE_NETNS(); }
    void faultsSendWhatTheySay_data();
    void faultsSendWhatTheySay();
    void answerNeverOutlivesItsConnection();
    void sentWholeOnlyForWholeAnswers();

private:
    int nextId = 30;
};

void TstSimAnswerPacer::faultsSendWhatTheySay_data()
{
    QTest::addColumn<QString>("requests"); ///< "<ms>:<path>" each
    QTest::addColumn<QStringList>("faults"); ///< by the number of the request of its kind
    QTest::addColumn<QString>("options");  ///< "threaded", "pause K MS", "first N", "batch N", "gap MS"
    QTest::addColumn<QString>("expected");

    const QString log = QStringLiteral("0:/logs/a.log");
    QTest::newRow("whole") << log << QStringList() << QString() << "0:a.log:0123 100:a.log:4567 200:a.log:89";
    // The delay moves the whole answer: it starts at 500 and keeps its gaps of 100.
    QTest::newRow("late") << log << QStringList {"late 500"} << QString() << "500:a.log:0123 600:a.log:4567 700:a.log:89";
    QTest::newRow("ignored") << log << QStringList {"ignore"} << QString() << "";
    // "drop" ends the answer after that many chunks and leaves the connection open; "loss", used
    // further down, ends the connection.
    QTest::newRow("dropped after 2") << log << QStringList {"drop 2"} << QString() << "0:a.log:0123 100:a.log:4567";
    // After one chunk the answer stalls until 1000, then goes on at its normal pace.
    QTest::newRow("stalled, resumed") << log << QStringList {"pause 1 1000"} << QString()
                                      << "0:a.log:0123 1000:a.log:4567 1100:a.log:89";
    QTest::newRow("stalled, dropped") << log << QStringList {"pause 1 1000 drop"} << QString() << "0:a.log:0123";
    QTest::newRow("late and dropped") << log << QStringList {"late 500 drop 1"} << QString() << "500:a.log:0123";
    // The copy starts at 200, together with the last chunk of the original; "recopy" below waits
    // one gap more and starts at 300.
    QTest::newRow("sent twice") << log << QStringList {"twice"} << QString()
                                << "0:a.log:0123 100:a.log:4567 200:a.log:89 200:a.log:0123 300:a.log:4567 400:a.log:89";
    // The repeat waits for the next request and goes out ahead of that answer's first chunk.
    QTest::newRow("last chunk repeated after the next request")
        << "0:/logs/a.log 1000:/logs/a.log" << QStringList {"repeat"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 1000:a.log:89 1000:a.log:0123 1100:a.log:4567 1200:a.log:89";
    // Once more a set time after the answer ended, once the next request came.
    const QString two = QStringLiteral("0:/logs/a.log 250:/logs/a.log");
    // The first answer ends at 200 and 220 ms later is 420, which falls between the chunks at 350
    // and 450 of the second.
    QTest::newRow("last chunk once more inside the next answer") << two << QStringList {"resend last 220"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 250:a.log:0123 350:a.log:4567 420:a.log:89 450:a.log:89";
    QTest::newRow("middle chunk once more inside the next answer") << two << QStringList {"resend middle 220"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 250:a.log:0123 350:a.log:4567 420:a.log:4567 450:a.log:89";
    // Due at 500, but no request has come by then. It waits until 1000 and follows the first chunk
    // of the new answer, where "repeat" would go before it.
    QTest::newRow("once more, waiting for the next request")
        << "0:/logs/a.log 1000:/logs/a.log" << QStringList {"resend last 300"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 1000:a.log:0123 1000:a.log:89 1100:a.log:4567 1200:a.log:89";
    QTest::newRow("a directory's end mark once more inside the next answer")
        << "0:/presets/ 250:/logs/a.log" << QStringList {"resend mark 220"} << QString()
        << "0:x.pst:X 100:y.pst:YY 200:done 250:a.log:0123 350:a.log:4567 420:done 450:a.log:89";
    // Here the time runs from the request two later: 1000 + 150 = 1150.
    QTest::newRow("a middle chunk once more inside the answer two requests later")
        << "0:/logs/a.log 500:/logs/a.log 1000:/logs/a.log" << QStringList {"resend old 2 150"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 500:a.log:0123 600:a.log:4567 700:a.log:89 "
           "1000:a.log:0123 1100:a.log:4567 1150:a.log:4567 1200:a.log:89";
    // Once more on its connection, whatever comes next.
    QTest::newRow("last chunk echoed") << log << QStringList {"echo last 500"} << QString()
                                       << "0:a.log:0123 100:a.log:4567 200:a.log:89 700:a.log:89";
    QTest::newRow("last chunk echoed twice, threaded") << log << QStringList {"echo last 500 echo last 1500"}
                                                       << "threaded"
                                                       << "0:a.log:0123 100:a.log:4567 200:a.log:89 700:a.log:89 "
                                                          "1700:a.log:89";
    QTest::newRow("middle chunk echoed") << log << QStringList {"echo middle 500"} << QString()
                                         << "0:a.log:0123 100:a.log:4567 200:a.log:89 700:a.log:4567";
    QTest::newRow("an echo inside the next answer")
        << "0:/logs/a.log 300:/logs/a.log" << QStringList {"echo last 150"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 300:a.log:0123 350:a.log:89 400:a.log:4567 500:a.log:89";
    QTest::newRow("sent twice, threaded: one copy after the other") << log << QStringList {"twice"} << "threaded"
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 200:a.log:0123 300:a.log:4567 400:a.log:89";
    QTest::newRow("sent again cut otherwise") << log << QStringList {"recopy"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 300:a.log:01 400:a.log:23 500:a.log:45 600:a.log:67 700:a.log:89";
    QTest::newRow("sent again cut otherwise, at once") << log << QStringList {"recopy"} << "gap 0"
        << "0:a.log:0123 0:a.log:4567 0:a.log:89 0:a.log:01 0:a.log:23 0:a.log:45 0:a.log:67 0:a.log:89";
    QTest::newRow("its second chunk twice") << log << QStringList {"double 2"} << QString()
        << "0:a.log:0123 100:a.log:4567 100:a.log:4567 200:a.log:89";
    // The empty first entry leaves the first request alone. Chunks count from 0, so "stale 1"
    // sends "4567" of the earlier answer before the new one begins.
    QTest::newRow("a chunk of the answer before it first")
        << "0:/logs/a.log 1000:/logs/a.log" << QStringList {"", "stale 1"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89 1000:a.log:4567 1000:a.log:0123 1100:a.log:4567 1200:a.log:89";
    QTest::newRow("stale without an answer before it") << log << QStringList {"stale 1"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:89";
    QTest::newRow("sent twice side by side") << log << QStringList {"beside"} << QString()
        << "0:a.log:0123 0:a.log:0123 100:a.log:4567 100:a.log:4567 200:a.log:89 200:a.log:89";
    QTest::newRow("interleaved with its lower-case copy") << QStringLiteral("0:/logs/b.log") << QStringList {"mixed"}
        << "threaded" << "0:b.log:AbCd 0:b.log:abcd 100:b.log:EfGh 100:b.log:efgh 200:b.log:Ij 200:b.log:ij";
    // After two chunks the answer begins again from the first byte, one gap later, and then runs
    // to its end.
    QTest::newRow("started again after a cut") << log << QStringList {"restart 2"} << QString()
        << "0:a.log:0123 100:a.log:4567 200:a.log:0123 300:a.log:4567 400:a.log:89";
    // The pair counts as one step, so both copies of the first chunk leave before the drop.
    QTest::newRow("side by side, dropped after 1") << log << QStringList {"beside drop 1"} << QString()
                                                   << "0:a.log:0123 0:a.log:0123";
    QTest::newRow("chunks two at once") << log << QStringList() << "batch 2" << "0:a.log:0123 0:a.log:4567 100:a.log:89";
    // The stall comes after one chunk, so the first batch is cut to "0123"; the next one sends
    // both remaining chunks at 1000.
    QTest::newRow("chunks two at once, a stall ends the batch") << log << QStringList {"pause 1 1000"} << "batch 2"
                                                                 << "0:a.log:0123 1000:a.log:4567 1000:a.log:89";
    QTest::newRow("every answer pauses at chunk 1") << log << QStringList() << "pause 1 500"
                                                    << "0:a.log:0123 500:a.log:4567 600:a.log:89";
    // Ten bytes as 1 + 4 + 4 + 1: only the first chunk has the special size.
    QTest::newRow("a short first chunk") << log << QStringList() << "first 1"
                                         << "0:a.log:0 100:a.log:1234 200:a.log:5678 300:a.log:9";
    // The second answer runs from 150 to 350 while the first is stalled, so chunks of two answers
    // to the same path share the connection. The first picks up at 1000.
    QTest::newRow("threaded: a stall resumes inside the next answer")
        << "0:/logs/a.log 150:/logs/a.log" << QStringList {"pause 1 1000"} << "threaded"
        << "0:a.log:0123 150:a.log:0123 250:a.log:4567 350:a.log:89 1000:a.log:4567 1100:a.log:89";
    const QString dir = QStringLiteral("0:/presets/");
    QTest::newRow("directory") << dir << QStringList() << QString() << "0:x.pst:X 100:y.pst:YY 200:done";
    QTest::newRow("directory, a file sent twice") << dir << QStringList {"again x.pst"} << QString()
                                                  << "0:x.pst:X 100:x.pst:X 200:y.pst:YY 300:done";
    // Instead of an end mark the last file keeps coming under new names, so this row has no
    // natural end.
    QTest::newRow("directory without end") << dir << QStringList {"endless"} << QString()
                                           << "0:x.pst:X 100:y.pst:YY 200:y.pst-2:YY 300:y.pst-3:YY";
}

void TstSimAnswerPacer::faultsSendWhatTheySay()
{
    QFETCH(QString, requests);
    QFETCH(QStringList, faults);
    QFETCH(QString, options);
    QFETCH(QString, expected);
    Run run;
    QVERIFY(run.start(nextId++));
    const QStringList option = options.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (option.value(0) == QLatin1String("threaded")) {
        // Both sides must agree: the pacer runs answers side by side, and the amplifier must not
        // hold a request back until the answer before it is done.
        run.pacer->threaded = true;
        run.amp->setSerialDownloads(false);
    } else if (option.value(0) == QLatin1String("pause")) {
        run.pacer->everyPauseAt = option.value(1).toInt();
        run.pacer->everyPauseMs = option.value(2).toInt();
    } else if (option.value(0) == QLatin1String("first")) {
        run.amp->setFirstChunkSize(option.value(1).toInt());
    } else if (option.value(0) == QLatin1String("batch")) {
        run.pacer->chunksPerStep = option.value(1).toInt();
    } else if (option.value(0) == QLatin1String("gap")) {
        run.pacer->chunkGapMs = option.value(1).toInt();
    }
    // The number counts requests from 0. One beyond the end of the list gets an empty text, which
    // means no fault.
    run.pacer->faultOf = [faults](const QString &, int number) { return faults.value(number); };
    QMap<qint64, QString> asked;
    // "250:/logs/a.log" is asked at 250. The map is keyed by time, so two requests in one row need
    // different times.
    for (const QString &r : requests.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        asked.insert(r.section(QLatin1Char(':'), 0, 0).toLongLong(), r.section(QLatin1Char(':'), 1));
    // An endless answer is cut where the row stops looking.
    const int wanted = expected.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    QVERIFY(run.drive(5000, asked, wanted + 20));
    QStringList seen = run.seen;
    // Only the endless row is cut to the expected length. In the others an extra chunk at the end
    // must make the comparison fail.
    if (expected.endsWith(QLatin1String("y.pst-3:YY")))
        seen = seen.mid(0, wanted);
    QCOMPARE(seen.join(QLatin1Char(' ')), expected);
}

// A connection that ends takes the rest of its answers with it: the next
// connection gets only answers of its own requests.
void TstSimAnswerPacer::answerNeverOutlivesItsConnection()
{
    // Each fault leaves something pending at 250, where the first drive stops: a stall until 1000,
    // a start at 500, or a repeat that waits for the next request.
    for (const QString &fault : {QStringLiteral("pause 1 1000"), QStringLiteral("late 500"), QStringLiteral("repeat")}) {
        Run run;
        QVERIFY(run.start(nextId++));
        // Only the first request gets the fault. The count goes on over the new connection, so the
        // request at 3000 is answered plainly.
        run.pacer->faultOf = [fault](const QString &, int number) { return number == 0 ? fault : QString(); };
        QVERIFY(run.drive(250, {{0, QStringLiteral("/logs/a.log")}}));
        QVERIFY(run.connectPeer()); // the amplifier takes the newest connection
        // connectPeer keeps the list, so it is emptied here; whatever appears afterwards came over
        // the new connection.
        run.seen.clear();
        // Runs well past 500 and 1000, when the leftovers would have been due.
        QVERIFY(run.drive(3000));
        QVERIFY2(run.seen.isEmpty(), qPrintable(fault + QLatin1String(": ") + run.seen.join(QLatin1Char(' '))));
        // The amplifier itself must have let go of the rest as well, not only the pacer.
        QCOMPARE(run.amp->heldDownloads(), 0);
        QVERIFY(run.drive(5000, {{3000, QStringLiteral("/logs/a.log")}}));
        QCOMPARE(run.seen.join(QLatin1Char(' ')), QStringLiteral("3000:a.log:0123 3100:a.log:4567 3200:a.log:89"));
    }

    // A connection lost part-way: nothing more of that answer.
    Run run;
    QVERIFY(run.start(nextId++));
    run.pacer->faultOf = [](const QString &, int) { return QStringLiteral("loss 1"); };
    QVERIFY(run.drive(3000, {{0, QStringLiteral("/logs/a.log")}}));
    QCOMPARE(run.seen.join(QLatin1Char(' ')), QStringLiteral("0:a.log:0123"));
    QVERIFY(run.peer->waitDisconnected());
}

// Told of an answer sent whole and alone; never of one cut short, nor of
// a copy that follows its answer.
void TstSimAnswerPacer::sentWholeOnlyForWholeAnswers()
{
    Run run;
    QVERIFY(run.start(nextId++));
    // By the number of the a.log request: 0 is whole, 1 is cut, 2 is sent twice and 3 loses the
    // connection. The loss comes last because later requests need the connection.
    const QStringList faults {QString(), QStringLiteral("drop 1"), QStringLiteral("twice"), QStringLiteral("loss 2")};
    run.pacer->faultOf = [faults](const QString &name, int number) { return name.isEmpty() ? QString() : faults.value(number); };
    QStringList told;
    run.pacer->sentWhole = [&](const QString &name, int number) { told << QStringLiteral("%1:%2").arg(name).arg(number); };
    QVERIFY(run.drive(6000, {{0, QStringLiteral("/logs/a.log")}, {1000, QStringLiteral("/logs/a.log")},
                             {2000, QStringLiteral("/logs/a.log")}, {3000, QStringLiteral("/presets/")},
                             {4000, QStringLiteral("/logs/a.log")}}));
    // The directory answer is told with an empty name and has its own count, hence ":0". Number 2
    // is told once, for the original and not for its copy.
    QCOMPARE(told.join(QLatin1Char(' ')), QStringLiteral("a.log:0 a.log:2 :0"));
    QVERIFY(run.peer->waitDisconnected());

    // Nor of one started again, or sent beside a copy.
    Run again;
    QVERIFY(again.start(nextId++));
    // Three answers that don't count as whole and alone, then a plain one. That last one shows
    // that the callback still works after them.
    const QStringList other {QStringLiteral("restart 1"), QStringLiteral("beside"), QStringLiteral("mixed"), QString()};
    again.pacer->faultOf = [other](const QString &, int number) { return other.value(number); };
    told.clear();
    again.pacer->sentWhole = [&](const QString &name, int number) { told << QStringLiteral("%1:%2").arg(name).arg(number); };
    QVERIFY(again.drive(5000, {{0, QStringLiteral("/logs/a.log")}, {1000, QStringLiteral("/logs/a.log")},
                               {2000, QStringLiteral("/logs/a.log")}, {3000, QStringLiteral("/logs/a.log")}}));
    QCOMPARE(told.join(QLatin1Char(' ')), QStringLiteral("a.log:3"));
}

QTEST_MAIN(TstSimAnswerPacer)
#include "tst_simanswerpacer.moc"
