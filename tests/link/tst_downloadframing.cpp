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

QByteArray textLog(int size, int firstLine = 0)
{
    QByteArray out;
    for (int i = firstLine; out.size() < size; ++i) {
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

QList<QByteArray> chunksOf(const QByteArray &file, int chunk)
{
    QList<QByteArray> out;
    for (int at = 0; at < file.size(); at += chunk)
        out << file.mid(at, chunk);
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
    void whatComesAgain_data();
    void whatComesAgain();
    void settleFollowsThePace_data();
    void settleFollowsThePace();
    void repeatsHoldTheEndBoundedly_data();
    void repeatsHoldTheEndBoundedly();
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
    QTest::newRow("after the total: its last chunk twice")
        << abcd + "c gig.log 4000 1000:d = again; wait 100; c gig.log 4000 1000:d = again; quiet = complete" << "";
    QTest::newRow("after the total: its last chunk four times")
        << abcd + "c gig.log 4000 1000:d = again; c gig.log 4000 1000:d = again; c gig.log 4000 1000:d = again;"
                  " c gig.log 4000 1000:d = again; quiet = complete"
        << "";
    QTest::newRow("after the total: a middle chunk three times")
        << abcd + "c gig.log 4000 1000:c = again; c gig.log 4000 1000:c = again; c gig.log 4000 1000:c = again;"
                  " quiet = complete"
        << "";
    QTest::newRow("after the total: two different chunks")
        << abcd + "c gig.log 4000 1000:d = again; c gig.log 4000 1000:c = failed" << "than a chunk of it once more or a copy";
    QTest::newRow("after the total: a chunk again, then another")
        << abcd + "c gig.log 4000 1000:c = again; c gig.log 4000 1000:c = again; c gig.log 4000 1000:b = failed"
        << "than a chunk of it once more or a copy";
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
    QTest::newRow("directory, after its end mark: the end mark three times")
        << dir + "e = again; wait 100; e = again; e = again; quiet = complete" << "";
    QTest::newRow("directory, after its end mark: its last chunk twice")
        << dir + "c C.pst 4 4:d = again; c C.pst 4 4:d = again; quiet = complete" << "";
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
    // The end of "B A A" pushed past its total by a chunk of "A" before it;
    // "A B A" started again after its first chunk.
    QTest::newRow("A B A, its last chunk once more") << a + b + a << 1000 << "last" << "failed";
    QTest::newRow("A A B, its middle chunk once more") << a + a + b << 1000 << "middle" << "failed";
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
    const QList<QByteArray> chunks = chunksOf(file, chunk);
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

namespace {

QList<QByteArray> otherChunks(int count, int chunk)
{
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i)
        out << block(chunk, 1000 + quint32(i));
    return out;
}

// What an amplifier sends for a file (its chunks c, the chunks of an
// earlier version of it): "whole"; "last K" (its last chunk K times more),
// "middle K", "copy" (sent again once it ended); "restart K" (cut after K
// chunks, -1 one before its last, and sent again); "twice K" (its chunk K
// twice in a row); "before K" (K chunks of other bytes first); "stale K"
// (the last K chunks of the earlier version first); "recut" (a copy in
// chunks half as long after it); "beside" (each chunk, then its copy's).
QList<QByteArray> stream(const QString &how, const QList<QByteArray> &c, const QList<QByteArray> &earlier)
{
    const QStringList w = how.split(QLatin1Char(' '));
    const int k = w.value(1).toInt();
    const int n = int(c.size());
    QList<QByteArray> out = c;
    if (w.at(0) == QLatin1String("last") || w.at(0) == QLatin1String("middle")) {
        for (int i = 0; i < k; ++i)
            out << c.at(w.at(0) == QLatin1String("last") ? n - 1 : n / 2);
    } else if (w.at(0) == QLatin1String("copy")) {
        out += c;
    } else if (w.at(0) == QLatin1String("restart")) {
        out = c.mid(0, k < 0 ? n - 1 : k) + c;
    } else if (w.at(0) == QLatin1String("twice")) {
        out.insert(k, c.at(k));
    } else if (w.at(0) == QLatin1String("before")) {
        out = otherChunks(k, int(c.first().size())) + c;
    } else if (w.at(0) == QLatin1String("stale")) {
        out = earlier.mid(earlier.size() - k) + c;
    } else if (w.at(0) == QLatin1String("recut")) {
        QByteArray file;
        for (const QByteArray &chunk : c)
            file += chunk;
        out += chunksOf(file, int(c.first().size()) / 2);
    } else if (w.at(0) == QLatin1String("beside")) {
        out.clear();
        for (const QByteArray &chunk : c)
            out << chunk << chunk;
    }
    return out;
}

} // namespace

// Files in 4 KiB chunks, as amplifiers send them, and the faults of the
// amplifier: a chunk once more after the answer, however often, leaves it
// whole; where it may be the file's own last chunks pushed past the total
// by stray chunks before or inside the answer (its last chunks alike, its
// beginning sent again), nothing is stored. "wrong" rows are the limits:
// a file that ends in alike chunks found nowhere else in it, one more than
// the stray chunks of other bytes before it.
void TestDownloadFraming::whatComesAgain_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("earlier"); ///< the file as an earlier answer sent it
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("outcome"); ///< "stored", "failed" or "wrong"

    constexpr int kSize = 327680; // 80 chunks
    QByteArray idle;
    while (idle.size() < kSize)
        idle += "idle: no change on any channel\n"; // 4 KiB chunks alike every 31st
    idle.truncate(kSize);
    const QByteArray zeros(6 * 4096, '\0');
    struct Kind
    {
        const char *name;
        QByteArray file, earlier;
    };
    const QList<Kind> kinds {
        {"time-stamped log", textLog(kSize), textLog(kSize, 5000)},
        {"time-stamped log, short last chunk", textLog(325000), textLog(325000, 5000)},
        {"zero-padded log", block(kSize - zeros.size(), 7) + zeros, block(kSize - zeros.size(), 8) + zeros},
        {"idle log", idle, idle},
    };
    // Outcome per kind, in the order above.
    const QList<QPair<QString, QStringList>> ways {
        {"whole", {"stored", "stored", "stored", "stored"}},
        {"last 1", {"stored", "stored", "failed", "failed"}},
        {"last 2", {"stored", "stored", "failed", "failed"}},
        {"last 4", {"stored", "stored", "failed", "failed"}},
        {"middle 2", {"stored", "stored", "failed", "failed"}},
        {"copy", {"stored", "stored", "stored", "stored"}},
        {"restart 1", {"failed", "failed", "failed", "failed"}},
        {"restart 2", {"failed", "failed", "failed", "failed"}},
        {"restart 5", {"failed", "failed", "failed", "failed"}},
        {"restart -1", {"failed", "failed", "failed", "failed"}},
        {"twice 29", {"failed", "failed", "failed", "failed"}},
        {"twice 40", {"failed", "failed", "failed", "failed"}},
        {"before 1", {"failed", "failed", "failed", "failed"}},
        {"stale 3", {"failed", "failed", "failed", "failed"}},
        {"recut", {"failed", "failed", "failed", "failed"}},
        {"beside", {"failed", "failed", "failed", "failed"}},
    };
    for (const auto &way : ways) {
        for (int i = 0; i < kinds.size(); ++i) {
            QTest::addRow("%s, %s", kinds.at(i).name, qPrintable(way.first))
                << kinds.at(i).file << kinds.at(i).earlier << way.first << way.second.at(i);
        }
    }
    const QByteArray two = block(kSize - 2 * 4096, 9) + QByteArray(2 * 4096, '\0');
    QTest::newRow("limit: two zero chunks at its end, one chunk of other bytes before it")
        << two << two << "before 1" << "wrong";
    QTest::newRow("limit: six zero chunks at its end, five chunks of other bytes before it")
        << kinds.at(2).file << kinds.at(2).earlier << "before 5" << "wrong";
}

void TestDownloadFraming::whatComesAgain()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, earlier);
    QFETCH(QString, how);
    QFETCH(QString, outcome);
    const QString name = QStringLiteral("gig.log");
    DownloadFraming f;
    f.begin(QStringLiteral("/logs/gig.log"));
    f.requested();
    qint64 now = 0;
    QByteArray stored;
    Verdict got = Verdict::Taken;
    for (const QByteArray &c : stream(how, chunksOf(file, 4096), chunksOf(earlier, 4096))) {
        got = f.chunk(name, file.size(), c, now += 10);
        if (got == Verdict::Taken || got == Verdict::Held)
            stored += c;
        if (got == Verdict::Failed)
            break;
    }
    if (got != Verdict::Failed) {
        QVERIFY(f.settling());
        got = f.settle(f.settleDueMs());
    }
    QVERIFY(!f.running());
    const QString result = got == Verdict::Failed ? QStringLiteral("failed")
        : stored == file                           ? QStringLiteral("stored")
                                                   : QStringLiteral("wrong");
    QVERIFY2(result == outcome, qPrintable(result + QLatin1String(": ") + f.reason()));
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

// Repeats restart the quiet, but however many come the end is due at most
// the settle and its upper bound (2 s) after the answer's total: at that
// moment what came is judged. The rest of an answer started again, cut off
// there, is still the rest of an answer started again.
void TestDownloadFraming::repeatsHoldTheEndBoundedly_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("gapMs");       ///< between the answer's chunks
    QTest::addColumn<int>("restartAt");   ///< the answer cut after this many chunks and sent again (0: not)
    QTest::addColumn<QList<int>>("again"); ///< its last chunk once more this long after the total
    QTest::addColumn<int>("endMs");       ///< when it ends, after the total
    QTest::addColumn<QString>("outcome");
    const QByteArray log = block(10 * 4096, 3);
    const QByteArray padded = block(5 * 4096, 4) + QByteArray(5 * 4096, '\0');
    QTest::newRow("answer at once, its last chunk 0.1 and 0.2 s after")
        << log << 0 << 0 << QList<int> {100, 200} << 450 << "complete";
    QTest::newRow("paced 0.5 s, its last chunk 0.5 and 1.5 s after")
        << log << 500 << 0 << QList<int> {500, 1500} << 3000 << "complete";
    QTest::newRow("paced 0.3 s, its last chunk every 0.8 s")
        << log << 300 << 0 << QList<int> {800, 1600, 2400, 2899} << 2900 << "complete";
    QTest::newRow("answer at once, its last chunk every 0.2 s")
        << log << 0 << 0 << QList<int> {200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000, 2200} << 2250 << "complete";
    QTest::newRow("zero-padded, paced 1 s, started again after 4 chunks: its rest cut off at 3 chunks")
        << padded << 1000 << 4 << QList<int> {1000, 2000, 3000} << 4000 << "failed";
}

void TestDownloadFraming::repeatsHoldTheEndBoundedly()
{
    QFETCH(QByteArray, file);
    QFETCH(int, gapMs);
    QFETCH(int, restartAt);
    QFETCH(QList<int>, again);
    QFETCH(int, endMs);
    QFETCH(QString, outcome);
    const QString name = QStringLiteral("gig.log");
    QList<QByteArray> chunks = chunksOf(file, 4096);
    const QList<QByteArray> rest = chunks.mid(chunks.size() - restartAt);
    chunks = chunks.mid(0, restartAt) + chunks.mid(0, chunks.size() - restartAt);
    DownloadFraming f;
    f.begin(QStringLiteral("/logs/gig.log"));
    f.requested();
    qint64 now = 0;
    for (int i = 0; i < chunks.size(); ++i)
        QCOMPARE(f.chunk(name, file.size(), chunks.at(i), now += i ? gapMs : 0), i + 1 < chunks.size() ? Verdict::Taken : Verdict::Held);
    const qint64 whole = now;
    for (int i = 0; i < again.size(); ++i) {
        QVERIFY2(whole + again.at(i) < f.settleDueMs(), qPrintable(QString::number(again.at(i))));
        const QByteArray &c = restartAt ? rest.at(i) : chunks.last();
        QCOMPARE(f.chunk(name, file.size(), c, whole + again.at(i)), Verdict::Again);
    }
    QCOMPARE(f.settleDueMs() - whole, qint64(endMs));
    QCOMPARE(f.settle(whole + endMs - 1), Verdict::Held);
    QCOMPARE(verdictName(f.settle(whole + endMs)), outcome);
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
