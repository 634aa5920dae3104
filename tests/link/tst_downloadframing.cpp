// What one answer to a download request must be, without a connection:
// scripts of chunks and end marks against a file or a directory download,
// each with the verdicts it must get and, for a fault, what the reason says.

#include "link/downloadframing.h"

#include <QtTest/QtTest>

using Verdict = DownloadFraming::Verdict;

namespace {

// One step of a script: "c NAME TOTAL BYTES[:FILL]" a chunk (bytes of FILL,
// default 'x'; '0' zero bytes), "e" an end mark, "ask PATH" a download
// begins and its request goes out (on a connection no request went out on
// yet), "new" a connection made anew, "reset" the connection lost.
struct Step
{
    QString text;
    Verdict verdict = Verdict::Stray;
};

Verdict apply(DownloadFraming &f, const QString &step)
{
    const QStringList w = step.split(QLatin1Char(' '));
    if (w.at(0) == QLatin1String("e"))
        return f.endMark();
    const QStringList size = w.at(3).split(QLatin1Char(':'));
    char fill = size.size() > 1 ? size.at(1).at(0).toLatin1() : 'x';
    if (fill == '0')
        fill = '\0';
    return f.chunk(w.at(1), w.at(2).toLongLong(), QByteArray(size.at(0).toInt(), fill));
}

QString verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Stray: return QStringLiteral("stray");
    case Verdict::Foreign: return QStringLiteral("foreign");
    case Verdict::Taken: return QStringLiteral("taken");
    case Verdict::Complete: return QStringLiteral("complete");
    case Verdict::Failed: return QStringLiteral("failed");
    }
    return QString();
}

} // namespace

class TestDownloadFraming : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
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
        << "ask /logs/gig.log; c gig.log 2500 1000 = taken; c gig.log 2500 1000 = taken; c gig.log 2500 500 = complete"
        << "";
    QTest::newRow("file of whole chunks")
        << "ask /logs/gig.log; c gig.log 2000 1000 = taken; c gig.log 2000 1000 = complete" << "";
    QTest::newRow("file of chunks of varying sizes")
        << "ask /logs/gig.log; c gig.log 3000 1000 = taken; c gig.log 3000 500 = taken; c gig.log 3000 1000 = taken;"
           " c gig.log 3000 500 = complete"
        << "";
    QTest::newRow("a short first chunk, then full ones")
        << "ask /logs/gig.log; c gig.log 3000 500 = taken; c gig.log 3000 1000 = taken; c gig.log 3000 1000 = taken;"
           " c gig.log 3000 500 = complete"
        << "";
    QTest::newRow("file named as asked") << "ask /logs/gig.log; c /logs/gig.log 10 10 = complete" << "";
    QTest::newRow("file the amplifier does not have") << "ask /logs/gig.log; c gig.log -1 0 = complete" << "";
    QTest::newRow("directory of files and its end mark")
        << "ask /presets/; c A.pst 15 10 = taken; c A.pst 15 5 = taken; c B.pst 4 4 = taken; e = complete" << "";
    QTest::newRow("directory file of chunks of varying sizes")
        << "ask /presets/; c A.pst 20 10 = taken; c A.pst 20 5 = taken; c A.pst 20 5 = taken; e = complete" << "";
    QTest::newRow("directory with a failed transfer passed on")
        << "ask /presets/; c A.pst 10 5 = taken; c A.pst -1 0 = taken" << "";

    // One answer's shape broken: the download fails and says how.
    QTest::newRow("another file's chunks before a file's answer")
        << "ask /logs/gig.log; c error.log 3000 1000 = foreign; c error.log 3000 1000 = foreign; c gig.log 10 10 = complete"
        << "";
    QTest::newRow("another file inside a file's answer")
        << "ask /logs/gig.log; c gig.log 3000 1000 = taken; c error.log 3000 1000 = failed"
        << "a chunk of error.log came in the answer of gig.log";
    QTest::newRow("a file of another folder is another file")
        << "ask /logs/gig.log; c gig.log 20 10 = taken; c /other/gig.log 20 10 = failed" << "came in the answer of gig.log";
    QTest::newRow("two totals") << "ask /logs/gig.log; c gig.log 3000 1000 = taken; c gig.log 4000 1000 = failed"
                                << "gig.log came with two sizes, 3000 and 4000 bytes";
    // Two copies of one answer sent side by side.
    QTest::newRow("its first chunk again after others")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = taken; c gig.log 4000 1000:a = failed"
        << "the first chunk of gig.log came again inside its answer";
    QTest::newRow("its first chunk twice, then others")
        << "ask /logs/gig.log; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:a = taken; c gig.log 4000 1000:b = failed"
        << "the first chunk of gig.log came again inside its answer";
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

    // One download per connection: once an answer has ended, whatever still
    // comes on its connection is no download's, whatever it is; the next
    // download goes out on a connection made anew ("new"), where only its
    // own answer comes, whatever an earlier one held.
    const QString first = "ask /logs/gig.log; c gig.log 2500 1000:a = taken; c gig.log 2500 1000:b = taken;"
                          " c gig.log 2500 500:c = complete; ";
    QTest::newRow("after an answer its last chunk once more is a stray")
        << first + "c gig.log 2500 500:c = stray; new; ask /logs/gig.log; c gig.log 2500 1000:a = taken;"
                   " c gig.log 2500 1000:b = taken; c gig.log 2500 500:c = complete"
        << "";
    QTest::newRow("after an answer its middle and first chunk once more are strays")
        << first + "c gig.log 2500 1000:b = stray; c gig.log 2500 1000:a = stray; new; ask /logs/gig.log;"
                   " c gig.log 2500 1000:d = taken; c gig.log 2500 1000:e = taken; c gig.log 2500 500:f = complete"
        << "";
    QTest::newRow("after an answer the whole answer once more is strays")
        << first + "c gig.log 2500 1000:a = stray; c gig.log 2500 1000:b = stray; c gig.log 2500 500:c = stray;"
                   " new; ask /presets/; c A.pst 5 5 = taken; e = complete"
        << "";
    QTest::newRow("after a directory's answer its end mark and last chunk once more are strays")
        << "ask /presets/; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; e = complete; e = stray; c A.pst 15 5:b = stray;"
           " new; ask /presets/; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; e = complete"
        << "";
    // A log rewritten at the same size is its own answer, whatever chunk it
    // kept where it was, and however the amplifier cuts it.
    QTest::newRow("rewritten, keeps its first chunk")
        << first + "new; ask /logs/gig.log; c gig.log 2500 1000:a = taken; c gig.log 2500 1000:d = taken;"
                   " c gig.log 2500 500:e = complete"
        << "";
    QTest::newRow("rewritten, keeps its first chunks and not its last")
        << first + "new; ask /logs/gig.log; c gig.log 2500 1000:a = taken; c gig.log 2500 1000:b = taken;"
                   " c gig.log 2500 500:f = complete"
        << "";
    QTest::newRow("rewritten, keeps its last chunk")
        << first + "new; ask /logs/gig.log; c gig.log 2500 1000:d = taken; c gig.log 2500 1000:e = taken;"
                   " c gig.log 2500 500:c = complete"
        << "";
    QTest::newRow("rewritten, keeps a middle chunk")
        << first + "new; ask /logs/gig.log; c gig.log 2500 1000:d = taken; c gig.log 2500 1000:b = taken;"
                   " c gig.log 2500 500:f = complete"
        << "";
    QTest::newRow("zeros behind what is written")
        << "ask /logs/gig.log; c gig.log 3000 1000:a = taken; c gig.log 3000 1000:0 = taken;"
           " c gig.log 3000 1000:0 = complete; new; ask /logs/gig.log; c gig.log 3000 1000:a = taken;"
           " c gig.log 3000 1000:b = taken; c gig.log 3000 1000:0 = complete"
        << "";
    QTest::newRow("unchanged, cut otherwise")
        << first + "new; ask /logs/gig.log; c gig.log 2500 500:a = taken; c gig.log 2500 1500:b = taken;"
                   " c gig.log 2500 500:c = complete"
        << "";
    // A directory asked on its own connection takes a file of any name,
    // one asked for as a file on an earlier connection too.
    QTest::newRow("a new connection forgets what was asked")
        << "ask /logs/gig.log; c gig.log 10 10 = complete; reset; ask /presets/; c gig.log 10 10 = taken; e = complete"
        << "";
    // Alike chunks cannot be told: taken, as the bytes are the file's anyway.
    QTest::newRow("file of alike chunks")
        << "ask /logs/gig.log; c gig.log 2000 1000 = taken; c gig.log 2000 1000 = complete;"
           " new; ask /logs/gig.log; c gig.log 2000 1000 = taken; c gig.log 2000 1000 = complete"
        << "";
}

void TestDownloadFraming::answers()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);
    DownloadFraming f;
    QString lastFailure;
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
        const QStringList sides = step.split(QStringLiteral(" = "));
        const Verdict got = apply(f, sides.at(0));
        QCOMPARE(verdictName(got) + QLatin1Char(' ') + sides.at(0), sides.at(1) + QLatin1Char(' ') + sides.at(0));
        if (got == Verdict::Failed)
            lastFailure = f.reason();
        // A download that ended is no longer running.
        if (got == Verdict::Failed || got == Verdict::Complete)
            QVERIFY(!f.running());
    }
    if (reason.isEmpty())
        QCOMPARE(lastFailure, QString());
    else
        QVERIFY2(lastFailure.contains(reason), qPrintable(lastFailure));
}

// Nothing asked, or asked but not yet requested: every chunk and end mark is
// a stray, whatever it is, an answer's last chunk once more too.
void TestDownloadFraming::nothingAskedIsStray()
{
    DownloadFraming f;
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x')), Verdict::Stray);
    QCOMPARE(f.endMark(), Verdict::Stray);
    f.begin(QStringLiteral("/logs/gig.log"));
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x')), Verdict::Stray);
    QCOMPARE(f.endMark(), Verdict::Stray);
    QVERIFY(f.running());
    f.requested();
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x')), Verdict::Complete);
    QVERIFY(!f.running());
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'y')), Verdict::Stray);
    // The answer's last chunk once more.
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x')), Verdict::Stray);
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
    QCOMPARE(f.chunk(QStringLiteral("A.pst"), 10, QByteArray(10, 'a')), Verdict::Taken);
    f.reset();
    QVERIFY(!f.spent());
    QVERIFY(!f.running());
}

QTEST_APPLESS_MAIN(TestDownloadFraming)
#include "tst_downloadframing.moc"
