// What one answer to a download request must be, without a connection:
// scripts of chunks and end marks against a file or a directory download,
// each with the verdicts it must get and, for a fault, what the reason says;
// and what comes after a whole answer, in the settle it waits through.

#include "link/downloadframing.h"

#include <QtTest/QtTest>

using Verdict = DownloadFraming::Verdict;

namespace {

// One step of a script: "c NAME TOTAL BYTES[:FILL]" a chunk (bytes of FILL,
// default 'x'; '0' zero bytes), "e" an end mark, "ask PATH" a download
// begins and its request goes out (on a connection no request went out on
// yet), "new" a connection made anew, "reset" the connection lost, "wait
// MS" the clock goes on, "quiet" the clock goes on until the held end is
// due (and not a moment before does it end), "settle" a look at the clock
// as it stands.
Verdict apply(DownloadFraming &f, const QString &step, qint64 now)
{
    const QStringList w = step.split(QLatin1Char(' '));
    if (w.at(0) == QLatin1String("e"))
        return f.endMark(now);
    if (w.at(0) == QLatin1String("settle"))
        return f.settle(now);
    const QStringList size = w.at(3).split(QLatin1Char(':'));
    char fill = size.size() > 1 ? size.at(1).at(0).toLatin1() : 'x';
    if (fill == '0')
        fill = '\0';
    return f.chunk(w.at(1), w.at(2).toLongLong(), QByteArray(size.at(0).toInt(), fill), now);
}

QString verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Stray: return QStringLiteral("stray");
    case Verdict::Foreign: return QStringLiteral("foreign");
    case Verdict::Taken: return QStringLiteral("taken");
    case Verdict::Held: return QStringLiteral("held");
    case Verdict::Again: return QStringLiteral("again");
    case Verdict::Complete: return QStringLiteral("complete");
    case Verdict::Failed: return QStringLiteral("failed");
    }
    return QString();
}

// Files that repeat themselves as logs and presets do.
QByteArray block(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QByteArray textLog(int size)
{
    QByteArray out;
    for (int i = 0; out.size() < size; ++i) {
        out += QStringLiteral("%1/03/2024 21:%2:%3 channel %4 limiter engaged\n")
                   .arg(12 + i / 3600, 2, 10, QLatin1Char('0'))
                   .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 4 + 1)
                   .toLatin1();
    }
    out.truncate(size);
    return out;
}

} // namespace

class TestDownloadFraming : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void repeatingFiles_data();
    void repeatingFiles();
    void settleFollowsThePace_data();
    void settleFollowsThePace();
    void nothingAskedIsStray();
    void requestSpendsTheConnection();
};

// Each script: steps separated by "; ", each "STEP = verdict"; the reason of
// the last failure must contain the given text.
void TestDownloadFraming::answers_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("reason");

    // Clean answers.
    QTest::newRow("file of full chunks and a short last one")
        << "ask /logs/gig.log; c gig.log 2500 1000 = taken; c gig.log 2500 1000 = taken; c gig.log 2500 500 = held;"
           " quiet = complete"
        << "";
    QTest::newRow("file of whole chunks")
        << "ask /logs/gig.log; c gig.log 2000 1000 = taken; c gig.log 2000 1000 = held; quiet = complete" << "";
    QTest::newRow("file of chunks of varying sizes")
        << "ask /logs/gig.log; c gig.log 3000 1000 = taken; c gig.log 3000 500 = taken; c gig.log 3000 1000 = taken;"
           " c gig.log 3000 500 = held; quiet = complete"
        << "";
    QTest::newRow("a short first chunk, then full ones")
        << "ask /logs/gig.log; c gig.log 3000 500 = taken; c gig.log 3000 1000 = taken; c gig.log 3000 1000 = taken;"
           " c gig.log 3000 500 = held; quiet = complete"
        << "";
    QTest::newRow("file named as asked") << "ask /logs/gig.log; c /logs/gig.log 10 10 = held; quiet = complete" << "";
    QTest::newRow("file the amplifier does not have") << "ask /logs/gig.log; c gig.log -1 0 = complete" << "";
    QTest::newRow("directory of files and its end mark")
        << "ask /presets/; c A.pst 15 10 = taken; c A.pst 15 5 = taken; c B.pst 4 4 = taken; e = held; quiet = complete"
        << "";
    QTest::newRow("directory file of chunks of varying sizes")
        << "ask /presets/; c A.pst 20 10 = taken; c A.pst 20 5 = taken; c A.pst 20 5 = taken; e = held;"
           " quiet = complete"
        << "";
    QTest::newRow("directory with a failed transfer passed on")
        << "ask /presets/; c A.pst 10 5 = taken; c A.pst -1 0 = taken" << "";
    QTest::newRow("empty directory") << "ask /presets/; e = held; e = again; quiet = complete" << "";
    // Its first chunk again inside the answer is the file's own content.
    QTest::newRow("its first chunk again after others")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = taken; c gig.log 4000 1000:a = taken;"
           " c gig.log 4000 1000:c = held; quiet = complete"
        << "";
    QTest::newRow("its first chunk twice, then others")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = taken;"
           " c gig.log 4000 1000:c = held; quiet = complete"
        << "";

    // One answer's shape broken: the download fails and says how.
    QTest::newRow("another file's chunks before a file's answer")
        << "ask /logs/gig.log; c error.log 3000 1000 = foreign; c error.log 3000 1000 = foreign; c gig.log 10 10 = held;"
           " quiet = complete"
        << "";
    QTest::newRow("another file inside a file's answer")
        << "ask /logs/gig.log; c gig.log 3000 1000 = taken; c error.log 3000 1000 = failed"
        << "a chunk of error.log came in the answer of gig.log";
    QTest::newRow("a file of another folder is another file")
        << "ask /logs/gig.log; c gig.log 20 10 = taken; c /other/gig.log 20 10 = failed" << "came in the answer of gig.log";
    QTest::newRow("two totals") << "ask /logs/gig.log; c gig.log 3000 1000 = taken; c gig.log 4000 1000 = failed"
                                << "gig.log came with two sizes, 3000 and 4000 bytes";
    QTest::newRow("more than the total in one chunk")
        << "ask /logs/gig.log; c gig.log 500 1000 = failed" << "more of gig.log came than its 500 bytes";
    QTest::newRow("more than the total over chunks")
        << "ask /logs/gig.log; c gig.log 1500 1000 = taken; c gig.log 1500 1000 = failed"
        << "more of gig.log came than its 1500 bytes";
    QTest::newRow("more than the total over chunks of varying sizes")
        << "ask /logs/gig.log; c gig.log 3000 1000 = taken; c gig.log 3000 500 = taken; c gig.log 3000 1000 = taken;"
           " c gig.log 3000 1000 = failed"
        << "more of gig.log came than its 3000 bytes";
    QTest::newRow("an end mark inside a file's answer")
        << "ask /logs/gig.log; c gig.log 3000 1000 = taken; e = failed" << "an end mark came in the answer of gig.log";
    QTest::newRow("a directory's file interrupted by another")
        << "ask /presets/; c A.pst 20 10 = taken; c B.pst 20 10 = failed" << "A.pst was interrupted by B.pst";
    QTest::newRow("a directory's file cut short by the end mark")
        << "ask /presets/; c A.pst 20 10 = taken; e = failed" << "A.pst ended after 10 of its 20 bytes";
    QTest::newRow("a directory's file with two totals")
        << "ask /presets/; c A.pst 20 10 = taken; c A.pst 30 10 = failed" << "A.pst came with two sizes";
    QTest::newRow("a directory's file past its total")
        << "ask /presets/; c A.pst 15 10 = taken; c A.pst 15 10 = failed" << "more of A.pst came than its 15 bytes";
    QTest::newRow("a directory's file larger than any")
        << "ask /presets/; c A.pst 300000000 10 = failed" << "A.pst announces 300000000 bytes";

    // What comes after a whole answer, within its settle. Whole: nothing,
    // one of its chunks once more, a whole copy after it.
    const QString abcd = "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = taken;"
                         " c gig.log 4000 1000:c = taken; c gig.log 4000 1000:d = held; ";
    QTest::newRow("after the total: its last chunk once more")
        << abcd + "wait 200; c gig.log 4000 1000:d = again; quiet = complete" << "";
    QTest::newRow("after the total: a middle chunk once more")
        << abcd + "wait 200; c gig.log 4000 1000:b = again; quiet = complete" << "";
    QTest::newRow("after the total: a whole copy")
        << abcd + "c gig.log 4000 1000:a = again; c gig.log 4000 1000:b = again; c gig.log 4000 1000:c = again;"
                  " c gig.log 4000 1000:d = again; quiet = complete"
        << "";
    QTest::newRow("after the total: other files and an end mark tell nothing")
        << abcd + "c error.log 3000 1000:a = foreign; e = stray; quiet = complete" << "";
    // Anything else fails it, at once where it shows.
    QTest::newRow("after the total: more than a copy")
        << abcd + "c gig.log 4000 1000:a = again; c gig.log 4000 1000:b = again; c gig.log 4000 1000:c = again;"
                  " c gig.log 4000 1000:d = again; c gig.log 4000 1000:d = failed"
        << "more of gig.log came after its answer than a copy of it; nothing stored";
    QTest::newRow("after the total: a copy cut short")
        << abcd + "c gig.log 4000 1000:a = again; c gig.log 4000 1000:b = again; quiet = failed"
        << "gig.log began again after its answer and broke off; nothing stored";
    QTest::newRow("after the total: its first chunk alone")
        << abcd + "c gig.log 4000 1000:a = again; quiet = failed" << "gig.log began again after its answer and broke off";
    QTest::newRow("after the total: a copy of other bytes")
        << abcd + "c gig.log 4000 1000:a = again; c gig.log 4000 1000:x = failed" << "than a chunk of it once more or a copy";
    QTest::newRow("after the total: two chunks once more")
        << abcd + "c gig.log 4000 1000:d = again; c gig.log 4000 1000:d = failed" << "than a chunk of it once more or a copy";
    QTest::newRow("after the total: a chunk of another size")
        << abcd + "c gig.log 5000 1000:d = failed" << "than a chunk of it once more or a copy";
    QTest::newRow("after the total: a chunk not of it")
        << abcd + "c gig.log 4000 1000:e = failed" << "than a chunk of it once more or a copy";
    // The shapes of two answers mixed that add up to the total: what follows
    // tells them.
    QTest::newRow("two copies side by side")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = taken;"
           " c gig.log 4000 1000:b = held; c gig.log 4000 1000:c = failed"
        << "than a chunk of it once more or a copy";
    QTest::newRow("two copies side by side, the first stalled")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = taken;"
           " c gig.log 4000 1000:c = held; c gig.log 4000 1000:d = failed"
        << "than a chunk of it once more or a copy";
    QTest::newRow("restarted after a cut at its first chunk")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; wait 5000; c gig.log 4000 1000:a = taken;"
           " c gig.log 4000 1000:b = taken; c gig.log 4000 1000:c = held; c gig.log 4000 1000:d = failed"
        << "than a chunk of it once more or a copy";
    QTest::newRow("restarted after a cut at its third chunk")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = taken; c gig.log 4000 1000:c = taken;"
           " c gig.log 4000 1000:a = held; c gig.log 4000 1000:b = again; c gig.log 4000 1000:c = failed"
        << "than a chunk of it once more or a copy";
    QTest::newRow("another copy's chunks between its own")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:w = taken; c gig.log 4000 1000:b = taken;"
           " c gig.log 4000 1000:x = held; c gig.log 4000 1000:c = failed"
        << "than a chunk of it once more or a copy";
    QTest::newRow("the rest of a cut answer first, then the answer")
        << "ask /logs/gig.log; c gig.log 4000 1000:c = taken; c gig.log 4000 1000:d = taken; c gig.log 4000 1000:a = taken;"
           " c gig.log 4000 1000:b = held; c gig.log 4000 1000:c = again; c gig.log 4000 1000:d = again; quiet = failed"
        << "gig.log began again after its answer and broke off";
    QTest::newRow("the last chunk of a cut answer first, then the answer")
        << "ask /logs/gig.log; c gig.log 4000 1000:d = taken; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = taken;"
           " c gig.log 4000 1000:c = held; c gig.log 4000 1000:d = again; quiet = failed"
        << "gig.log began again after its answer and broke off";

    // A directory likewise: after its end mark.
    const QString dir = "ask /presets/; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; c B.pst 4 4:c = taken;"
                        " c C.pst 4 4:d = taken; e = held; ";
    QTest::newRow("directory, after its end mark: the end mark once more")
        << dir + "wait 100; e = again; quiet = complete" << "";
    QTest::newRow("directory, after its end mark: its last chunk once more")
        << dir + "c C.pst 4 4:d = again; quiet = complete" << "";
    QTest::newRow("directory, after its end mark: a middle chunk once more")
        << dir + "c A.pst 15 5:b = again; quiet = complete" << "";
    QTest::newRow("directory, after its end mark: a whole copy")
        << dir + "c A.pst 15 10:a = again; c A.pst 15 5:b = again; c B.pst 4 4:c = again; c C.pst 4 4:d = again;"
                 " e = again; quiet = complete"
        << "";
    QTest::newRow("directory, after its end mark: a copy without its end mark")
        << dir + "c A.pst 15 10:a = again; c A.pst 15 5:b = again; c B.pst 4 4:c = again; c C.pst 4 4:d = again;"
                 " quiet = failed"
        << "/presets/ began again after its answer and broke off";
    QTest::newRow("directory, after its end mark: more than a copy")
        << dir + "c A.pst 15 10:a = again; c A.pst 15 5:b = again; c B.pst 4 4:c = again; c C.pst 4 4:d = again;"
                 " e = again; e = failed"
        << "more of /presets/ came after its answer than a copy of it";
    QTest::newRow("directory, after its end mark: another file")
        << dir + "c D.pst 4 4:d = failed" << "more of /presets/ came after its answer than a chunk of it once more";
    QTest::newRow("directory, after its end mark: a file of its own under another name")
        << dir + "c B.pst 4 4:d = failed" << "than a chunk of it once more or a copy";
    QTest::newRow("directory, after its end mark: the end mark and a chunk")
        << dir + "e = again; c C.pst 4 4:d = failed" << "than a chunk of it once more or a copy";
    // (Files sent twice inside it are the staging's to refuse.)
    QTest::newRow("directory, two copies side by side, one a file behind")
        << "ask /presets/; c A.pst 4 4:a = taken; c A.pst 4 4:a = taken; c B.pst 4 4:b = taken; e = held;"
           " c B.pst 4 4:b = again; e = failed"
        << "than a chunk of it once more or a copy";

    // One download per connection: once an answer has ended, whatever still
    // comes on its connection is no download's, whatever it is; the next
    // download goes out on a connection made anew ("new"), where only its
    // own answer comes, whatever an earlier one held.
    const QString first = "ask /logs/gig.log; c gig.log 2500 1000:a = taken; c gig.log 2500 1000:b = taken;"
                          " c gig.log 2500 500:c = held; quiet = complete; ";
    QTest::newRow("after an answer its last chunk once more is a stray")
        << first + "c gig.log 2500 500:c = stray; new; ask /logs/gig.log; c gig.log 2500 1000:a = taken;"
                   " c gig.log 2500 1000:b = taken; c gig.log 2500 500:c = held; quiet = complete"
        << "";
    QTest::newRow("after an answer its middle and first chunk once more are strays")
        << first + "c gig.log 2500 1000:b = stray; c gig.log 2500 1000:a = stray; new; ask /logs/gig.log;"
                   " c gig.log 2500 1000:d = taken; c gig.log 2500 1000:e = taken; c gig.log 2500 500:f = held;"
                   " quiet = complete"
        << "";
    QTest::newRow("after an answer the whole answer once more is strays")
        << first + "c gig.log 2500 1000:a = stray; c gig.log 2500 1000:b = stray; c gig.log 2500 500:c = stray;"
                   " new; ask /presets/; c A.pst 5 5 = taken; e = held; quiet = complete"
        << "";
    QTest::newRow("after a directory's answer its end mark and last chunk once more are strays")
        << "ask /presets/; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; e = held; quiet = complete; e = stray;"
           " c A.pst 15 5:b = stray; new; ask /presets/; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; e = held;"
           " quiet = complete"
        << "";
    // A log rewritten at the same size is its own answer, whatever chunk it
    // kept where it was, and however the amplifier cuts it.
    QTest::newRow("rewritten, keeps its first chunk")
        << first + "new; ask /logs/gig.log; c gig.log 2500 1000:a = taken; c gig.log 2500 1000:d = taken;"
                   " c gig.log 2500 500:e = held; quiet = complete"
        << "";
    QTest::newRow("rewritten, keeps its first chunks and not its last")
        << first + "new; ask /logs/gig.log; c gig.log 2500 1000:a = taken; c gig.log 2500 1000:b = taken;"
                   " c gig.log 2500 500:f = held; quiet = complete"
        << "";
    QTest::newRow("rewritten, keeps its last chunk")
        << first + "new; ask /logs/gig.log; c gig.log 2500 1000:d = taken; c gig.log 2500 1000:e = taken;"
                   " c gig.log 2500 500:c = held; quiet = complete"
        << "";
    QTest::newRow("rewritten, keeps a middle chunk")
        << first + "new; ask /logs/gig.log; c gig.log 2500 1000:d = taken; c gig.log 2500 1000:b = taken;"
                   " c gig.log 2500 500:f = held; quiet = complete"
        << "";
    QTest::newRow("zeros behind what is written")
        << "ask /logs/gig.log; c gig.log 3000 1000:a = taken; c gig.log 3000 1000:0 = taken;"
           " c gig.log 3000 1000:0 = held; quiet = complete; new; ask /logs/gig.log; c gig.log 3000 1000:a = taken;"
           " c gig.log 3000 1000:b = taken; c gig.log 3000 1000:0 = held; quiet = complete"
        << "";
    QTest::newRow("unchanged, cut otherwise")
        << first + "new; ask /logs/gig.log; c gig.log 2500 500:a = taken; c gig.log 2500 1500:b = taken;"
                   " c gig.log 2500 500:c = held; quiet = complete"
        << "";
    // A directory asked on its own connection takes a file of any name,
    // one asked for as a file on an earlier connection too.
    QTest::newRow("a new connection forgets what was asked")
        << "ask /logs/gig.log; c gig.log 10 10 = held; quiet = complete; reset; ask /presets/; c gig.log 10 10 = taken;"
           " e = held; quiet = complete"
        << "";
    // Alike chunks cannot be told: taken, as the bytes are the file's anyway.
    QTest::newRow("file of alike chunks")
        << "ask /logs/gig.log; c gig.log 2000 1000 = taken; c gig.log 2000 1000 = held; quiet = complete;"
           " new; ask /logs/gig.log; c gig.log 2000 1000 = taken; c gig.log 2000 1000 = held; quiet = complete"
        << "";
}

void TestDownloadFraming::answers()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);
    DownloadFraming f;
    QString lastFailure;
    qint64 now = 1000;
    for (const QString &part : script.split(QLatin1Char(';'))) {
        const QString step = part.trimmed();
        if (step.startsWith(QLatin1String("ask "))) {
            QVERIFY2(!f.running(), qPrintable(step));
            QVERIFY2(!f.spent(), qPrintable(step));
            f.begin(step.mid(4));
            QVERIFY(!f.isRequested());
            f.requested();
            QVERIFY(f.spent());
            continue;
        }
        if (step == QLatin1String("new")) {
            QVERIFY(!f.running());
            f.newConnection();
            continue;
        }
        if (step == QLatin1String("reset")) {
            f.reset();
            continue;
        }
        if (step.startsWith(QLatin1String("wait "))) {
            now += step.mid(5).toLongLong();
            continue;
        }
        const QStringList sides = step.split(QStringLiteral(" = "));
        Verdict got;
        if (sides.at(0) == QLatin1String("quiet")) {
            const qint64 due = f.settleDueMs();
            QVERIFY2(due >= now, qPrintable(step));
            QCOMPARE(verdictName(f.settle(due - 1)), QStringLiteral("held"));
            now = due;
            got = f.settle(now);
        } else {
            got = apply(f, sides.at(0), now);
        }
        QCOMPARE(verdictName(got) + QLatin1Char(' ') + sides.at(0), sides.at(1) + QLatin1Char(' ') + sides.at(0));
        if (got == Verdict::Failed)
            lastFailure = f.reason();
        // A download that ended is no longer running; one held or taken
        // again waits for its settle.
        if (got == Verdict::Failed || got == Verdict::Complete)
            QVERIFY(!f.running());
        if (got == Verdict::Held || got == Verdict::Again)
            QVERIFY(f.settling() && f.settleDueMs() == now + f.settleMs());
    }
    if (reason.isEmpty())
        QCOMPARE(lastFailure, QString());
    else
        QVERIFY2(lastFailure.contains(reason), qPrintable(lastFailure));
}

// Files whose chunks recur (a head again later, zeros, a period, lines that
// begin alike), cut as amplifiers cut them: each answer is whole, with
// nothing after it, one of its chunks once more or a copy after it. A
// middle chunk once more is told where the fingerprints of its chunks are
// kept, not among chunks this small.
void TestDownloadFraming::repeatingFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QString>("after"); ///< "", "last", "middle", "copy"
    QTest::addColumn<QString>("verdict");

    const QByteArray a = block(1000, 1), b = block(1000, 2), zeros(1000, '\0');
    QByteArray periodic;
    while (periodic.size() < 9920)
        periodic += "idle: no change on any channel\n"; // 31 bytes: a chunk recurs every 31st
    const QByteArray text = textLog(40000);
    QTest::newRow("A B A") << a + b + a << 1000 << "" << "complete";
    QTest::newRow("zeros, data, zeros") << zeros + a + zeros << 1000 << "" << "complete";
    QTest::newRow("A A B") << a + a + b << 1000 << "" << "complete";
    QTest::newRow("periodic log") << periodic << 100 << "" << "complete";
    for (int chunk : {1, 4, 16})
        QTest::addRow("time-stamped text log in %d-byte chunks", chunk) << text << chunk << "" << "complete";
    QTest::newRow("A B A, its last chunk once more") << a + b + a << 1000 << "last" << "complete";
    QTest::newRow("A A B, its middle chunk once more") << a + a + b << 1000 << "middle" << "complete";
    QTest::newRow("periodic log, a middle chunk once more") << periodic << 100 << "middle" << "complete";
    QTest::newRow("zeros, data, zeros, a copy after it") << zeros + a + zeros << 1000 << "copy" << "complete";
    QTest::newRow("text log in 4-byte chunks, its last chunk once more") << text << 4 << "last" << "complete";
    QTest::newRow("text log in 4-byte chunks, a copy after it") << text << 4 << "copy" << "complete";
    QTest::newRow("text log in 4-byte chunks, a middle chunk once more") << text << 4 << "middle" << "failed";
}

void TestDownloadFraming::repeatingFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(int, chunk);
    QFETCH(QString, after);
    QFETCH(QString, verdict);
    const QString name = QStringLiteral("gig.log");
    QList<QByteArray> chunks;
    for (int at = 0; at < file.size(); at += chunk)
        chunks << file.mid(at, chunk);
    DownloadFraming f;
    f.begin(QStringLiteral("/logs/gig.log"));
    f.requested();
    qint64 now = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        const Verdict got = f.chunk(name, file.size(), chunks.at(i), now += 10);
        QCOMPARE(verdictName(got), i + 1 < chunks.size() ? QStringLiteral("taken") : QStringLiteral("held"));
    }
    QList<QByteArray> more;
    if (after == QLatin1String("last"))
        more << chunks.last();
    else if (after == QLatin1String("middle"))
        more << chunks.at(chunks.size() / 2);
    else if (after == QLatin1String("copy"))
        more = chunks;
    Verdict got = Verdict::Held;
    for (const QByteArray &c : more) {
        got = f.chunk(name, file.size(), c, now += 10);
        if (got != Verdict::Again)
            break;
    }
    if (got != Verdict::Failed)
        got = f.settle(now + f.settleMs());
    QCOMPARE(verdictName(got), verdict);
    QVERIFY(!f.running());
}

// The settle is three times the answer's longest gap between two of its
// items, within its bounds; what comes after the answer starts it anew.
void TestDownloadFraming::settleFollowsThePace_data()
{
    QTest::addColumn<QList<int>>("gaps"); ///< before each chunk after the first
    QTest::addColumn<bool>("directory");
    QTest::addColumn<int>("settleMs");
    QTest::newRow("one chunk") << QList<int> {} << false << 250;
    QTest::newRow("chunks 10 ms apart") << QList<int> {10, 10} << false << 250;
    QTest::newRow("chunks 300 ms apart, one 500 ms") << QList<int> {300, 500, 300} << false << 1500;
    QTest::newRow("a stall of 40 s") << QList<int> {300, 40000} << false << 2000;
    QTest::newRow("directory: its end mark 1 s after its files") << QList<int> {0, 1000} << true << 2000;
}

void TestDownloadFraming::settleFollowsThePace()
{
    QFETCH(QList<int>, gaps);
    QFETCH(bool, directory);
    QFETCH(int, settleMs);
    DownloadFraming f;
    f.begin(directory ? QStringLiteral("/presets/") : QStringLiteral("/logs/gig.log"));
    f.requested();
    // Late to begin: the wait before the first chunk is no gap of it.
    qint64 now = 30000;
    const int chunks = gaps.size() + (directory ? 0 : 1);
    const QString name = directory ? QStringLiteral("A.pst") : QStringLiteral("gig.log");
    for (int i = 0; i < chunks; ++i) {
        if (i > 0)
            now += gaps.at(i - 1);
        const Verdict got = f.chunk(name, chunks, QByteArray(1, char('a' + i)), now);
        QCOMPARE(verdictName(got), directory || i + 1 < chunks ? QStringLiteral("taken") : QStringLiteral("held"));
    }
    if (directory)
        QCOMPARE(f.endMark(now += gaps.last()), Verdict::Held);
    QCOMPARE(f.settleMs(), qint64(settleMs));
    QCOMPARE(f.settleDueMs(), now + settleMs);
    // Its last chunk (end mark) once more: quiet from then on.
    const qint64 again = now + settleMs - 1;
    QCOMPARE(directory ? f.endMark(again) : f.chunk(name, chunks, QByteArray(1, char('a' + chunks - 1)), again),
             Verdict::Again);
    QCOMPARE(f.settleDueMs(), again + settleMs);
    QCOMPARE(f.settle(again + settleMs - 1), Verdict::Held);
    QCOMPARE(f.settle(again + settleMs), Verdict::Complete);
}

// Nothing asked, or asked but not yet requested: every chunk and end mark is
// a stray, whatever it is; once the answer has settled, its last chunk once
// more too.
void TestDownloadFraming::nothingAskedIsStray()
{
    DownloadFraming f;
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x'), 0), Verdict::Stray);
    QCOMPARE(f.endMark(0), Verdict::Stray);
    QCOMPARE(f.settleDueMs(), qint64(-1));
    f.begin(QStringLiteral("/logs/gig.log"));
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x'), 0), Verdict::Stray);
    QCOMPARE(f.endMark(0), Verdict::Stray);
    QVERIFY(f.running());
    f.requested();
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x'), 0), Verdict::Held);
    QVERIFY(f.running());
    QCOMPARE(f.settle(DownloadFraming::settleMinMs), Verdict::Complete);
    QVERIFY(!f.running());
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'y'), 300), Verdict::Stray);
    // The answer's last chunk once more.
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x'), 300), Verdict::Stray);
}

// A request spends its connection, whatever becomes of its answer; a
// download begun but not requested yet does not, and stays through a
// connection made anew.
void TestDownloadFraming::requestSpendsTheConnection()
{
    DownloadFraming f;
    QVERIFY(!f.spent());
    f.begin(QStringLiteral("/logs/gig.log"));
    QVERIFY(!f.spent());
    f.newConnection();
    QVERIFY(f.running());
    f.requested();
    QVERIFY(f.spent());
    f.end();
    QVERIFY(f.spent());
    f.newConnection();
    QVERIFY(!f.spent());
    f.begin(QStringLiteral("/presets/"));
    f.requested();
    QCOMPARE(f.chunk(QStringLiteral("A.pst"), 10, QByteArray(10, 'a'), 0), Verdict::Taken);
    QCOMPARE(f.endMark(0), Verdict::Held);
    // A held end does not outlive its connection.
    f.reset();
    QVERIFY(!f.spent());
    QVERIFY(!f.running());
    QCOMPARE(f.settleDueMs(), qint64(-1));
}

QTEST_APPLESS_MAIN(TestDownloadFraming)
#include "tst_downloadframing.moc"
