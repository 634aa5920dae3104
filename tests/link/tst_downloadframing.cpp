// Which download the file chunks on a connection belong to, without a
// connection: an amplifier that answers one request at a time and in order
// (or side by side), at whatever pace, that may answer late, stall, drop an
// answer, send more than it announced, send a last chunk twice or answer a
// request twice, beside a receiver that gives up after 15 s of silence and
// asks again. A file reported complete must be the chunks of one answer, in
// order, from its first, and once the fault is over a download costs what it
// did before; and short scripts for the single rules.

#include "link/client.h"
#include "link/downloadframing.h"

#include <QtTest/QtTest>

#include <climits>

using Verdict = DownloadFraming::Verdict;

namespace {

constexpr qint64 kPaceMs = 300;           ///< between an answer's chunks, unless a row says otherwise
constexpr qint64 kReceiverWaitMs = 15000; ///< the monitor gives up after this much silence
const qint64 kQuietMs = client::downloadQuietMs; ///< as shipped
constexpr qint64 kTickMs = 100;

struct Pace
{
    int fileSize = 0;
    int chunk = 1000;
    int stallAfter = -1;       ///< chunks of the first answer before it stalls
    qint64 stallMs = 0;        ///< how long; -1: it never goes on (abandoned)
    bool everyAnswerStalls = false;
    qint64 firstLateMs = 0;    ///< the first request is answered this late
    bool firstIgnored = false; ///< the first request is never answered
    int growth = 0;            ///< bytes the log grows by from one answer to the next
    qint64 askAgainMs = 0;     ///< the receiver asks again this long after each end
    int overrunBy = 0;         ///< the first answer's last chunk carries this many bytes past its total
    int chunksPastTotal = 0;   ///< and this many chunks follow it
    bool sideBySide = false;   ///< every answer in progress sends a chunk per pace, not the first alone
    qint64 paceMs = kPaceMs;   ///< between an answer's chunks
    qint64 latencyMs = 0;      ///< every answer begins this much later than it could
    bool repeatsLast = false;  ///< every answer's last chunk comes twice
    qint64 nextStallMs = 0;    ///< the second answer stalls this long (-1: dropped)
    int nextStallAfter = -1;   ///< after this many chunks (-1: where the first one did)
    bool answeredTwice = false; ///< the first request gets two answers, side by side
    bool rewritten = false;    ///< the file is rewritten at each request: no two answers' bytes alike
};

struct Piece
{
    int answer;
    int index;
    bool operator==(const Piece &o) const { return answer == o.answer && index == o.index; }
};

struct Result
{
    bool stored = false;
    QList<Piece> pieces;
    qint64 tookMs = 0; ///< from the ask to the end
};

// The amplifier and the receiver, stepped in ticks of the same clock.
class Run
{
public:
    explicit Run(const Pace &pace) : p(pace) {}

    QList<Result> downloads(int count)
    {
        ask();
        for (qint64 end = 30 * 60 * 1000; now < end && results.size() < count; now += kTickMs) {
            if (!framing.running() && now >= askAt)
                ask();
            if (framing.running() && !framing.isRequested() && framing.holdBackMs(now, kQuietMs) <= 0)
                request();
            if (framing.confirmDueMs(now) == 0 && framing.confirm(now)) {
                current.pieces << confirming;
                finish(true);
            }
            sendDue();
            if (framing.running() && now - heardMs >= kReceiverWaitMs) {
                if (framing.isRequested())
                    framing.giveUp();
                else
                    framing.end(); // held back: never sent
                finish(false);
            }
        }
        return results;
    }

    // The bytes of an answer: its chunks' count for this run's sizes.
    int chunksOf(int answer) const
    {
        const qint64 total = totalOf(answer);
        return int((total + p.chunk - 1) / p.chunk);
    }

    // What a chunk carries: the same bytes at the same place of every answer,
    // unless the file is rewritten in between (a second answer of one request
    // is the same file).
    QByteArray contentOf(const Piece &piece, qint64 bytes) const
    {
        const QByteArray tag = p.rewritten ? QByteArray::number(piece.answer % kSecondAnswer) + '-' : QByteArray();
        return (tag + QByteArray::number(piece.index)).leftJustified(int(bytes), '.', true);
    }

private:
    struct AmpAnswer
    {
        int id;
        qint64 total;
        qint64 length = 0; ///< bytes it sends: its total, or more
        qint64 sent = 0;
        int chunks = 0;
        qint64 nextMs = 0;
        bool stalled = false;
        bool together = false; ///< sends beside the other answer of its request
        Piece last{-1, -1};
        qint64 lastBytes = 0;
    };

    // A second answer of one request is told by its id; its bytes are the same.
    static constexpr int kSecondAnswer = 1000;
    qint64 totalOf(int answer) const { return p.fileSize + qint64(p.growth) * (answer % kSecondAnswer); }

    void ask()
    {
        framing.begin(QStringLiteral("/logs/gig.log"), now);
        current = Result();
        askedMs = now;
        heardMs = now;
        askAt = LLONG_MAX;
    }

    void request()
    {
        framing.requested(now, kQuietMs);
        const int id = requests++;
        if (id == 0 && p.firstIgnored)
            return;
        AmpAnswer a{id, totalOf(id)};
        a.length = a.total + (id == 0 ? p.overrunBy + qint64(p.chunksPastTotal) * p.chunk : 0);
        a.nextMs = now + p.paceMs + p.latencyMs + (id == 0 ? p.firstLateMs : 0);
        if (id == 0 && p.answeredTwice) {
            a.together = true;
            AmpAnswer twin = a;
            twin.id = kSecondAnswer + id;
            twin.nextMs += p.paceMs / 2;
            queue.append(a);
            queue.append(twin);
            return;
        }
        queue.append(a);
    }

    bool sends(int i) const
    {
        return i == 0 || p.sideBySide || (queue.at(i).together && queue.at(0).together);
    }

    void sendDue()
    {
        for (int i = 0; i < queue.size() && sends(i);) {
            if (now < queue.at(i).nextMs) {
                ++i;
                continue;
            }
            AmpAnswer &a = queue[i];
            if (a.sent >= a.length) {
                // The last chunk once more, then the next answer.
                const Piece again = a.last;
                const qint64 bytes = a.lastBytes;
                const qint64 total = a.total;
                if (queue.size() > i + 1)
                    queue[i + 1].nextMs = qMax(queue.at(i + 1).nextMs, now + p.paceMs);
                queue.removeAt(i);
                deliver(total, bytes, again);
                continue;
            }
            // The last chunk of its total carries the overrun with it.
            qint64 bytes = qMin<qint64>(p.chunk, a.length - a.sent);
            if (a.sent < a.total && a.sent + bytes >= a.total)
                bytes = qMin<qint64>(a.length - a.sent, a.total - a.sent + p.overrunBy * (a.id == 0));
            const Piece piece{a.id, a.chunks};
            a.sent += bytes;
            ++a.chunks;
            a.nextMs = now + p.paceMs;
            a.last = piece;
            a.lastBytes = bytes;
            const qint64 total = a.total;
            const qint64 stallMs = a.id == 1 && p.nextStallMs != 0 ? p.nextStallMs : p.stallMs;
            const bool stalls = a.id == 0 || p.everyAnswerStalls || (a.id == 1 && p.nextStallMs != 0);
            const int stallAfter = a.id == 1 && p.nextStallAfter >= 0 ? p.nextStallAfter : p.stallAfter;
            bool gone = false;
            if (a.sent >= a.length) {
                if (!p.repeatsLast) {
                    gone = true;
                    if (queue.size() > i + 1)
                        queue[i + 1].nextMs = qMax(queue.at(i + 1).nextMs, now + p.paceMs);
                }
            } else if (!a.stalled && stalls && a.chunks == stallAfter) {
                a.stalled = true;
                if (stallMs < 0)
                    gone = true; // abandoned: the next answer follows at once
                else
                    a.nextMs = now + stallMs;
            }
            if (gone)
                queue.removeAt(i);
            else
                ++i;
            deliver(total, bytes, piece);
        }
    }

    void deliver(qint64 total, qint64 bytes, const Piece &piece)
    {
        switch (framing.chunk(QStringLiteral("gig.log"), total, bytes, now, contentOf(piece, bytes))) {
        case Verdict::CountedOff:
        case Verdict::OtherTotal:
            return;
        case Verdict::Taken:
            current.pieces << piece;
            heardMs = now;
            return;
        case Verdict::Confirming:
            confirming = piece;
            heardMs = now;
            return;
        case Verdict::Complete:
            current.pieces << piece;
            finish(true);
            return;
        case Verdict::Overrun:
        case Verdict::Disproved:
            finish(false);
            return;
        }
    }

    void finish(bool stored)
    {
        current.stored = stored;
        current.tookMs = now - askedMs;
        results << current;
        askAt = now + p.askAgainMs;
    }

    const Pace p;
    DownloadFraming framing;
    qint64 now = 0;
    qint64 askedMs = 0;
    qint64 heardMs = 0;
    qint64 askAt = 0;
    int requests = 0;
    QList<AmpAnswer> queue;
    Result current;
    Piece confirming{-1, -1};
    QList<Result> results;
};

Verdict verdictOf(QChar c)
{
    switch (c.toLatin1()) {
    case 'o': return Verdict::OtherTotal;
    case 't': return Verdict::Taken;
    case 'C': return Verdict::Complete;
    case 'O': return Verdict::Overrun;
    case 'f': return Verdict::Confirming;
    case 'D': return Verdict::Disproved;
    default: return Verdict::CountedOff;
    }
}

} // namespace

Q_DECLARE_METATYPE(Pace)

class TestDownloadFraming : public QObject
{
    Q_OBJECT

private slots:
    void answersAtAnyPace_data();
    void answersAtAnyPace();
    void rules_data();
    void rules();
};

void TestDownloadFraming::answersAtAnyPace_data()
{
    QTest::addColumn<Pace>("pace");
    QTest::addColumn<int>("laterFailures"); ///< at most, after the first download
    QTest::addColumn<int>("count");         ///< downloads asked
    QTest::addColumn<qint64>("settledMs");  ///< the last one takes at most this (0: not checked)

    struct Case
    {
        const char *name;
        Pace pace;
        int laterFailures;
        int count = 6;
        qint64 settledMs = -1; ///< beyond a clean download's time (-1: not checked)
        // Two faults meeting on a file of whole chunks rewritten in between:
        // neither the chunks' sizes nor their bytes tell them, so not told.
        bool untoldRewritten = false;
    };
    Pace stallFirst;
    stallFirst.stallAfter = 1;
    stallFirst.stallMs = 20000;
    Pace stallHalf = stallFirst;
    stallHalf.stallAfter = 5;
    Pace late;
    late.firstLateMs = 20000;
    Pace lateAskLater = late;
    lateAskLater.askAgainMs = 3000;
    Pace ignored;
    ignored.firstIgnored = true;
    Pace stopsHalf = stallHalf;
    stopsHalf.stallMs = -1;
    Pace stopsFirst = stallFirst;
    stopsFirst.stallMs = -1;
    Pace grownStops = stopsHalf;
    grownStops.growth = 700;
    Pace grownStalls = stallHalf;
    grownStalls.growth = 700;
    Pace everyStalls = stallHalf;
    everyStalls.everyAnswerStalls = true;
    Pace everyStallsShort = everyStalls;
    everyStallsShort.stallMs = 5000;
    auto droppedAfter = [](Pace p, int chunks) {
        p.stallAfter = chunks;
        p.stallMs = -1;
        return p;
    };
    auto stalledFor = [](Pace p, qint64 ms) {
        p.stallMs = ms;
        return p;
    };
    auto askingLater = [](Pace p) {
        p.askAgainMs = 3000;
        return p;
    };
    Pace latest = late;
    latest.firstLateMs = 40000;
    Pace longStallSideBySide = stalledFor(stallHalf, 35000);
    longStallSideBySide.sideBySide = true;
    Pace overrun;
    overrun.overrunBy = 500;
    overrun.chunksPastTotal = 3;
    Pace ignoredSlow = ignored;
    ignoredSlow.latencyMs = 6000;
    Pace slowPace;
    slowPace.paceMs = 6000;
    Pace repeatsLast;
    repeatsLast.repeatsLast = true;
    auto thenNext = [](Pace p, qint64 ms, int after = -1) {
        p.nextStallMs = ms;
        p.nextStallAfter = after;
        return p;
    };
    Pace answeredTwice;
    answeredTwice.answeredTwice = true;
    Pace lateThenDropped = late;
    lateThenDropped.firstLateMs = 26000;
    const QList<Case> cases{
        // Answered after the receiver asked again, then dropped part-way.
        {"answered 20 s late, dropped after the first chunk, asked again at once", droppedAfter(late, 1), 2},
        {"answered 20 s late, dropped after half, asked again at once", droppedAfter(late, 5), 2},
        {"answered 20 s late, dropped after the first chunk, asked again 3 s after each end",
         askingLater(droppedAfter(late, 1)), 1},
        {"answered 20 s late, dropped after half, asked again 3 s after each end", askingLater(droppedAfter(late, 5)), 1},
        {"answered 40 s late, dropped after half, asked again at once", droppedAfter(latest, 5), 2},
        // Silent for longer than the quiet time, then on.
        {"stalled 35 s after the first chunk, then on", stalledFor(stallFirst, 35000), 2},
        {"stalled 35 s after half, then on", stalledFor(stallHalf, 35000), 2},
        {"stalled 35 s after half, then on, asked again 3 s after each end", askingLater(stalledFor(stallHalf, 35000)), 2},
        {"stalled 35 s after half, then on beside the next answer", longStallSideBySide, 2},
        {"more than its total, then the answer's rest", overrun, 0},
        {"stalled 20 s after the first chunk", stallFirst, 0},
        {"stalled 20 s after half the file", stallHalf, 0},
        {"answered 20 s late, asked again at once", late, 0},
        {"answered 20 s late, asked again 3 s after each end", lateAskLater, 0},
        {"first request never answered", ignored, 0},
        {"stops after half the file for good", stopsHalf, 1},
        {"stops after the first chunk for good", stopsFirst, 1},
        {"stops for good, the log grown between answers", grownStops, 1},
        {"stalled and resumed, the log grown between answers", grownStalls, 0},
        {"every answer stalls 20 s", everyStalls, 5},
        {"every answer stalls 5 s", everyStallsShort, 0},
        // One fault costs a few downloads; after them a download costs what a clean one does.
        {"first request never answered, every answer 6 s late, asked again at once", ignoredSlow, 1, 12, 6000},
        {"first request never answered, every answer 6 s late, asked again 3 s after each end", askingLater(ignoredSlow),
         1, 12, 6000},
        {"first request never answered, asked again 3 s after each end", askingLater(ignored), 0, 12, 0},
        {"answered 40 s late, asked again 3 s after each end", askingLater(latest), 2, 12, 0},
        {"chunks 6 s apart, dropped after half", droppedAfter(slowPace, 5), 1, 8, 0},
        {"stalled 35 s after half, then on, asked again 3 s after each end, settles",
         askingLater(stalledFor(stallHalf, 35000)), 2, 12, 0},
        // What the amplifier alone can mix up.
        {"every last chunk sent twice, asked again at once", repeatsLast, 0},
        {"stalled 35 s after half, then on; the next answer pauses 1.5 s at the same place",
         thenNext(stalledFor(stallHalf, 35000), 1500), 3, 8},
        {"stalled 35 s after half, then on; the next answer dropped at the same place",
         thenNext(stalledFor(stallHalf, 35000), -1), 3, 8, -1, true},
        {"first request answered twice, side by side", answeredTwice, 0},
        {"answered 26 s late, dropped after 3 chunks; the next answer stalls 20 s after 7",
         thenNext(droppedAfter(lateThenDropped, 3), 20000, 7), 3, 8, -1, true},
    };
    for (const Case &c : cases) {
        for (const bool rewritten : {false, true}) {
            for (const bool shortLast : {false, true}) {
                if (rewritten && !shortLast && c.untoldRewritten)
                    continue;
                Pace pace = c.pace;
                pace.fileSize = 10 * pace.chunk - (shortLast ? pace.chunk / 2 : 0);
                pace.rewritten = rewritten;
                // A clean download: its answer's chunks at the pace, and what it begins late.
                const qint64 settled = c.settledMs >= 0 ? c.settledMs + 10 * pace.paceMs + kTickMs : 0;
                QTest::addRow("%s%s%s", c.name, shortLast ? ", short last chunk" : "", rewritten ? ", rewritten" : "")
                    << pace << c.laterFailures << c.count << settled;
            }
        }
    }
}

void TestDownloadFraming::answersAtAnyPace()
{
    QFETCH(Pace, pace);
    QFETCH(int, laterFailures);
    QFETCH(int, count);
    QFETCH(qint64, settledMs);
    Run run(pace);
    const QList<Result> results = run.downloads(count);
    QCOMPARE(results.size(), count);

    int failures = 0;
    for (int i = 0; i < results.size(); ++i) {
        const Result &r = results.at(i);
        if (!r.stored) {
            failures += i > 0;
            continue;
        }
        // One answer's chunks, all of them, in order.
        const int answer = r.pieces.first().answer;
        QList<Piece> whole;
        for (int k = 0; k < run.chunksOf(answer); ++k)
            whole << Piece{answer, k};
        QVERIFY2(r.pieces == whole, qPrintable(QStringLiteral("download %1 stored a mixed file").arg(i)));
    }
    QVERIFY2(failures <= laterFailures, qPrintable(QStringLiteral("%1 later downloads failed").arg(failures)));
    if (laterFailures < results.size() - 1)
        QVERIFY(results.last().stored);
    if (settledMs > 0) {
        QVERIFY2(results.last().tookMs <= settledMs,
                 qPrintable(QStringLiteral("the last download took %1 ms").arg(results.last().tookMs)));
    }
}

void TestDownloadFraming::rules_data()
{
    // Steps: "ask PATH", "req", "hold MS" (expected wait), "c NAME TOTAL BYTES V [TAG]"
    // with V the expected verdict (c counted off, o other total, t taken,
    // C complete, f confirming, O overrun, D disproved) and TAG the chunk's
    // bytes (the tag, then dots; chunks without one have no known bytes), "e V" (a directory's
    // end mark), "due MS" (until the confirmation), "confirm", "proven PATH
    // yes|no", "giveup", "end", "reset", "+MS" (clock), "n N" (answers in
    // progress).
    QTest::addColumn<QString>("script");
    QTest::newRow("an answer before the request is counted off, the next taken")
        << "ask /logs/gig.log; c gig.log 300 100 c; n 1; hold 30000; +1000; hold 29000; c gig.log 300 200 c; hold 0;"
           "req; c gig.log 300 200 t; +300; c gig.log 300 100 f; due 2000; +1999; due 1; +1; confirm; n 0;"
           "proven /logs/gig.log no";
    QTest::newRow("a given-up answer is counted off to its end")
        << "ask /logs/gig.log; req; c gig.log 300 100 t; giveup; n 1; ask /logs/gig.log; hold 30000;"
           "c gig.log 300 100 c; c gig.log 300 100 c; hold 0; req; c gig.log 300 200 t; c gig.log 300 100 C";
    QTest::newRow("the file grown: another total begins a new answer")
        << "ask /logs/gig.log; req; c gig.log 300 100 t; giveup; +30000; ask /logs/gig.log; hold 0; req; n 0;"
           "c gig.log 400 300 t; c gig.log 300 200 o; c gig.log 400 100 f";
    QTest::newRow("silent for the quiet time: taken as abandoned")
        << "ask /logs/gig.log; req; c gig.log 300 100 t; giveup; +29999; ask /logs/gig.log; hold 1; +1; hold 0;"
           "req; n 0; c gig.log 300 100 t";
    QTest::newRow("a chunk passing the total ends the download as failed")
        << "ask /logs/error.log; req; c /logs/error.log 300 200 t; c error.log 300 150 O; c error.log 300 100 c; n 1";
    QTest::newRow("a first chunk passing its total") << "ask /logs/error.log; req; c error.log 300 301 O; n 1";
    QTest::newRow("a total below 1: the file does not exist")
        << "ask /logs/error.log; req; c error.log -1 0 C; c error.log 0 0 c; n 0";
    QTest::newRow("an over-long answer holds nothing back")
        << "ask /logs/gig.log; req; c gig.log 2147483647 4096 t; giveup; ask /logs/gig.log; hold 0; req;"
           "c gig.log 2147483647 4096 c; c gig.log 1000 600 t; c gig.log 2147483647 4096 o; c gig.log 1000 400 C";
    QTest::newRow("other files' answers are not taken")
        << "ask /logs/gig.log; req; c error.log 50 10 c; c gig.log 20 10 t; c error.log 50 10 c; c gig.log 20 10 C; n 1";
    QTest::newRow("a directory takes every new answer, not one counted off")
        << "ask /logs/gig.log; req; c gig.log 300 100 t; giveup; ask /presets/; hold 0; req;"
           "c A.pst 10 10 t; c gig.log 300 100 c; c B.pst 20 5 t; c B.pst 20 15 t; end; c B.pst 20 5 c; n 2";
    QTest::newRow("a request dropped before it went out") << "ask /logs/gig.log; c gig.log 300 100 c; end; n 1";
    QTest::newRow("a new connection forgets every answer")
        << "ask /logs/gig.log; req; c gig.log 300 100 t; giveup; reset; n 0; ask /logs/gig.log; hold 0";
    QTest::newRow("a file of another folder with the same name is another file")
        << "ask /logs/gig.log; req; c /elsewhere/gig.log 300 100 c; c gig.log 300 200 t; c /elsewhere/gig.log 300 200 c;"
           "c /logs/gig.log 300 100 C";
    QTest::newRow("an overrun: the rest of its answer is counted off until it has been silent")
        << "ask /logs/gig.log; req; c gig.log 300 200 t; +300; c gig.log 300 150 O; n 1; ask /logs/gig.log; hold 1000;"
           "+300; c gig.log 300 100 c; hold 1000; +999; hold 1; +1; hold 0; req; c gig.log 300 200 t; +300;"
           "c gig.log 300 100 f; +1000; confirm; proven /logs/gig.log no";
    QTest::newRow("a chunk after the total of an unproven framing disproves it")
        << "ask /logs/gig.log; req; c gig.log 300 200 t g0; giveup; +30000; ask /logs/gig.log; req; c gig.log 300 200 t g0;"
           "+300; c gig.log 300 100 f g1; +300; c gig.log 300 100 D g2; proven /logs/gig.log no; n 1; ask /logs/gig.log;"
           "hold 1000; +1000; hold 0; req; c gig.log 300 300 f; +1000; confirm; proven /logs/gig.log no";
    QTest::newRow("what follows an answer taken as abandoned may be its rest: that silence is a pause")
        << "ask /logs/gig.log; req; c gig.log 300 200 t g0; giveup; +30000; ask /logs/gig.log; req; c gig.log 300 200 t g1;"
           "c gig.log 300 100 f g2; due 10000";
    QTest::newRow("an unanswered request holds the next for a while; a late answer is taken by it")
        << "ask /logs/gig.log; req; giveup; +15000; ask /logs/gig.log; hold 10000; +5000; c gig.log 300 200 t; n 0;"
           "c gig.log 300 100 C; hold 0";
    QTest::newRow("an unanswered request taken as abandoned: the next download confirms")
        << "ask /logs/gig.log; req; giveup; +15000; ask /logs/gig.log; hold 10000; +10000; hold 0; req;"
           "proven /logs/gig.log no; c gig.log 300 300 f; c gig.log 300 100 D";
    QTest::newRow("a directory waits for a given-up directory's end mark, then takes its own answer")
        << "ask /presets/; req; c A.pst 10 10 t; c B.pst 20 5 t; giveup; ask /presets/; hold 30000; c B.pst 20 15 c;"
           "c C.pst 5 5 c; hold 30000; e c; hold 0; req; c A.pst 10 10 t; c B.pst 20 20 t; e C; proven /presets/ yes";
    QTest::newRow("a late directory answer is taken by the held download")
        << "ask /presets/; req; giveup; ask /presets/; hold 10000; +2000; c A.pst 10 10 t; e C";
    QTest::newRow("a second end mark while a directory confirms disproves it")
        << "ask /presets/; req; c A.pst 10 10 t; giveup; +30000; ask /presets/; req; proven /presets/ no;"
           "c A.pst 10 10 t; e f; c A.pst 10 10 D; ask /presets/; hold 1000; +1000; hold 0; req; e f; +1000;"
           "confirm; proven /presets/ no";
    QTest::newRow("an answer taken by its own request leaves the request before it doubtful, holding nothing")
        << "ask /logs/gig.log; req; giveup; +15000; ask /logs/gig.log; hold 10000; +10000; hold 0; req; +300;"
           "c gig.log 300 200 t; +300; c gig.log 300 100 f; +1000; confirm; ask /logs/gig.log; hold 0; req;"
           "c gig.log 300 300 f; +1000; confirm; +5000; ask /logs/gig.log; req; c gig.log 300 300 f; +1000; confirm;"
           "ask /logs/gig.log; req; c gig.log 300 300 f; +1000; confirm; proven /logs/gig.log yes; ask /logs/gig.log;"
           "req; c gig.log 300 300 C";
    QTest::newRow("a held download takes a late answer; the later request stays doubtful")
        << "ask /logs/gig.log; req; giveup; +15000; ask /logs/gig.log; hold 10000; +10000; req; giveup; +5000;"
           "ask /logs/gig.log; hold 10000; +1000; c gig.log 300 300 f; +1000; confirm; ask /logs/gig.log; hold 0";
    QTest::newRow("an unproven framing is proven again after two confirmed downloads")
        << "ask /logs/gig.log; req; c gig.log 300 301 O; proven /logs/gig.log no; +1000; ask /logs/gig.log; req;"
           "c gig.log 300 300 f; +1000; confirm; proven /logs/gig.log no; ask /logs/gig.log; req; c gig.log 300 300 f;"
           "+1000; confirm; proven /logs/gig.log yes; ask /logs/gig.log; req; c gig.log 300 300 C";
    QTest::newRow("an unproven framing is proven again a minute after the last assumption")
        << "ask /logs/gig.log; req; c gig.log 300 301 O; +59999; ask /logs/gig.log; proven /logs/gig.log no; end; +1;"
           "ask /logs/gig.log; proven /logs/gig.log yes";
    QTest::newRow("the confirmation outlasts a pause seen in an earlier answer of the file")
        << "ask /logs/gig.log; req; c gig.log 300 200 t g0; +1500; c gig.log 300 100 C g1; c gig.log 300 100 c h0;"
           "ask /logs/gig.log; hold 30000; +30000; req; c gig.log 300 200 t g0; c gig.log 300 100 f g1; due 3000";
    QTest::newRow("an answer's last chunk once more begins no answer")
        << "ask /logs/gig.log; req; c gig.log 2000 1000 t g0; c gig.log 2000 1000 C g1; ask /logs/gig.log; req;"
           "c gig.log 2000 1000 c g1; n 0; c gig.log 2000 1000 t g0; c gig.log 2000 1000 f g1; c gig.log 2000 1000 c g1;"
           "+1000; confirm; ask /logs/gig.log; req; c gig.log 2000 1000 t g0; c gig.log 2000 1000 f g1";
    QTest::newRow("a one-chunk file sent twice: the copy is the file")
        << "ask /logs/gig.log; req; c gig.log 1000 1000 C g0; ask /logs/gig.log; req; c gig.log 1000 1000 C g0";
    QTest::newRow("the rest of an answer taken as abandoned, then the file's first chunk: it fails")
        << "ask /logs/gig.log; req; c gig.log 3000 1000 t g0; giveup; +30000; ask /logs/gig.log; req;"
           "c gig.log 3000 1000 t g1; c gig.log 3000 1000 t g2; c gig.log 3000 1000 D g0; proven /logs/gig.log no";
    QTest::newRow("a file rewritten at the same size: another first chunk begins an answer, proven or not")
        << "ask /logs/gig.log; req; c gig.log 2000 1000 t g0; c gig.log 2000 1000 C g1; ask /logs/gig.log; req;"
           "c gig.log 2000 1000 t h0; c gig.log 2000 1000 C h1; ask /logs/gig.log; req; c gig.log 2000 1000 t h0;"
           "c gig.log 2000 1001 O h1; +1000; ask /logs/gig.log; req; c gig.log 2000 1000 t k0; c gig.log 2000 1000 f k1";
    QTest::newRow("the first chunk again inside an answer: confirmed on a proven framing")
        << "ask /logs/gig.log; req; c gig.log 3000 1000 t g0; c gig.log 3000 1000 t g0; c gig.log 3000 1000 f g1;"
           "c gig.log 3000 1000 D g2";
    QTest::newRow("the first chunk again inside an answer: it fails on an unproven framing")
        << "ask /logs/gig.log; req; c gig.log 300 301 O; +1000; ask /logs/gig.log; req; c gig.log 3000 1000 t g0;"
           "c gig.log 3000 1000 t g1; c gig.log 3000 1000 D g0; proven /logs/gig.log no";
    QTest::newRow("a file of alike chunks is one answer")
        << "ask /logs/gig.log; req; c gig.log 3000 1000 t z; c gig.log 3000 1000 t z; c gig.log 3000 1000 C z";
    QTest::newRow("a file that looks like two answers fails only until the framing is proven again")
        << "ask /logs/gig.log; req; c gig.log 300 301 O; +1000; ask /logs/gig.log; req; c gig.log 3000 1000 t z;"
           "c gig.log 3000 1000 t z; c gig.log 3000 1000 D a; +59000; ask /logs/gig.log; req; proven /logs/gig.log yes;"
           "c gig.log 3000 1000 t z; c gig.log 3000 1000 t z; c gig.log 3000 1000 f a; +1000; confirm";
    QTest::newRow("full chunks come before a short last one")
        << "ask /logs/gig.log; req; c gig.log 2500 500 t; c gig.log 2500 1000 t; c gig.log 2500 1000 f; +1000; confirm;"
           "ask /logs/gig.log; req; c gig.log 2500 1000 t; c gig.log 2500 500 t; c gig.log 2500 1000 f;"
           "ask /logs/gig.log; c gig.log 300 301 c; +1000; req; c gig.log 2500 1000 t; c gig.log 2500 500 t;"
           "c gig.log 2500 1000 D";
    QTest::newRow("answers in progress are bounded")
        << "c a 10 1 c; +1; c b 10 1 c; +1; c c 10 1 c; +1; c d 10 1 c; +1; c e 10 1 c; +1; c f 10 1 c; +1;"
           "c g 10 1 c; +1; c h 10 1 c; n 8; c i 10 1 c; n 8; c b 10 9 c; n 7; c a 10 1 c; n 8";
}

void TestDownloadFraming::rules()
{
    QFETCH(QString, script);
    DownloadFraming f;
    qint64 now = 0;
    int step = 0;
    for (const QString &raw : script.split(QLatin1Char(';'))) {
        const QStringList w = raw.simplified().split(QLatin1Char(' '));
        const QString what = QStringLiteral("step %1: %2").arg(++step).arg(raw.simplified());
        const QString op = w.first();
        if (op == QLatin1String("ask")) {
            f.begin(w.at(1), now);
        } else if (op == QLatin1String("req")) {
            f.requested(now, kQuietMs);
        } else if (op == QLatin1String("hold")) {
            QVERIFY2(f.holdBackMs(now, kQuietMs) == w.at(1).toLongLong(), qPrintable(what));
        } else if (op == QLatin1String("c")) {
            const int bytes = w.at(3).toInt();
            const QByteArray content = w.size() > 5 ? w.at(5).toLatin1().leftJustified(bytes, '.', true) : QByteArray();
            const Verdict v = f.chunk(w.at(1), w.at(2).toLongLong(), bytes, now, content);
            QVERIFY2(v == verdictOf(w.at(4).at(0)), qPrintable(what));
        } else if (op == QLatin1String("e")) {
            QVERIFY2(f.endMark(now) == verdictOf(w.at(1).at(0)), qPrintable(what));
        } else if (op == QLatin1String("due")) {
            QVERIFY2(f.confirmDueMs(now) == w.at(1).toLongLong(), qPrintable(what));
        } else if (op == QLatin1String("confirm")) {
            QVERIFY2(f.confirm(now), qPrintable(what));
        } else if (op == QLatin1String("proven")) {
            QVERIFY2(f.isProven(w.at(1)) == (w.at(2) == QLatin1String("yes")), qPrintable(what));
        } else if (op == QLatin1String("giveup")) {
            f.giveUp();
        } else if (op == QLatin1String("end")) {
            f.end();
        } else if (op == QLatin1String("reset")) {
            f.reset();
        } else if (op.startsWith(QLatin1Char('+'))) {
            now += op.mid(1).toLongLong();
        } else if (op == QLatin1String("n")) {
            QVERIFY2(f.answersInProgress() == w.at(1).toInt(), qPrintable(what));
        } else {
            QFAIL(qPrintable(what));
        }
    }
}

QTEST_APPLESS_MAIN(TestDownloadFraming)
#include "tst_downloadframing.moc"
