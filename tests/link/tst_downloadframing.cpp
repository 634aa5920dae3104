// What one answer to a download request must be, without a connection:
// scripts of chunks and end marks against a file or a directory download,
// each with the verdicts it must get and, for a fault, what the reason says.

#include "link/downloadframing.h"

#include <QtTest/QtTest>

using Verdict = DownloadFraming::Verdict;

namespace {

// One step of a script: "c NAME TOTAL BYTES[:FILL]" a chunk (bytes of FILL,
// default 'x'), "e" an end mark, "ask PATH" a download begins and its
// request goes out, "end" the running one is given up, "reset" a new
// connection.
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
    const char fill = size.size() > 1 ? size.at(1).at(0).toLatin1() : 'x';
    return f.chunk(w.at(1), w.at(2).toLongLong(), QByteArray(size.at(0).toInt(), fill));
}

QString verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Stray: return QStringLiteral("stray");
    case Verdict::Foreign: return QStringLiteral("foreign");
    case Verdict::Repeat: return QStringLiteral("repeat");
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
    void directoryEndMarkMayComeAgain();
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

    // A file asked for as a file never joins a directory; the directory is
    // named in the reason.
    QTest::newRow("a file asked for as a file inside a directory's answer")
        << "ask /logs/gig.log; c gig.log 10 10 = complete; ask /presets/; c A.pst 10 10 = taken; c gig.log 20 10 = failed"
        << "a chunk of gig.log, asked for as a file, came in the answer of /presets/";
    QTest::newRow("before the directory's answer it is dropped")
        << "ask /logs/gig.log; c gig.log 10 10 = complete; ask /presets/; c gig.log 10 10:y = foreign; c A.pst 5 5 = taken;"
           " e = complete"
        << "";
    QTest::newRow("a new connection forgets what was asked")
        << "ask /logs/gig.log; c gig.log 10 10 = complete; reset; ask /presets/; c gig.log 10 10 = taken; e = complete"
        << "";

    // A last chunk (or end mark) sent twice, before the next answer has
    // begun, is no part of it; the first chunk of the next answer of an
    // unchanged file is.
    QTest::newRow("last chunk twice before the next answer of the file")
        << "ask /logs/gig.log; c gig.log 1500 1000:a = taken; c gig.log 1500 500:b = complete;"
           " ask /logs/gig.log; c gig.log 1500 500:b = repeat; c gig.log 1500 1000:a = taken; c gig.log 1500 500:b = complete"
        << "";
    QTest::newRow("last chunk twice before a directory's answer")
        << "ask /logs/gig.log; c gig.log 1500 1000:a = taken; c gig.log 1500 500:b = complete;"
           " ask /presets/; c gig.log 1500 500:b = repeat; c A.pst 5 5 = taken; e = complete"
        << "";
    QTest::newRow("a directory's last chunk and end mark twice")
        << "ask /presets/; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; e = complete; e = repeat; c A.pst 15 5:b = repeat;"
           " ask /presets/; e = repeat; c A.pst 15 5:b = repeat; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; e = complete"
        << "";
    QTest::newRow("last chunk twice inside the next answer")
        << "ask /logs/gig.log; c gig.log 1500 1000:a = taken; c gig.log 1500 500:b = complete;"
           " ask /logs/gig.log; c gig.log 1500 1000:a = taken; c gig.log 1500 500:b = complete"
        << "";
    // Alike chunks cannot be told: taken, as the bytes are the file's anyway.
    QTest::newRow("file of alike chunks")
        << "ask /logs/gig.log; c gig.log 2000 1000 = taken; c gig.log 2000 1000 = complete;"
           " ask /logs/gig.log; c gig.log 2000 1000 = taken; c gig.log 2000 1000 = complete"
        << "";

    // A chunk of an earlier answer once more, after the next answer has
    // begun (an amplifier answering on threads of its own): wherever it
    // lands it is no part of that answer, the file rewritten or not, unless
    // the answer has been the earlier one so far and it is that one's next.
    const QString first = "ask /logs/gig.log; c gig.log 2500 1000:a = taken; c gig.log 2500 1000:b = taken;"
                          " c gig.log 2500 500:c = complete; ask /logs/gig.log; ";
    QTest::newRow("last chunk once more inside the next answer, rewritten")
        << first + "c gig.log 2500 1000:d = taken; c gig.log 2500 500:c = repeat; c gig.log 2500 1000:e = taken;"
                   " c gig.log 2500 500:f = complete"
        << "";
    QTest::newRow("last chunk once more where the next answer's last belongs, rewritten")
        << first + "c gig.log 2500 1000:d = taken; c gig.log 2500 1000:e = taken; c gig.log 2500 500:c = repeat;"
                   " c gig.log 2500 500:f = complete"
        << "";
    QTest::newRow("last chunk once more inside the next answer, unchanged")
        << first + "c gig.log 2500 1000:a = taken; c gig.log 2500 500:c = repeat; c gig.log 2500 1000:b = taken;"
                   " c gig.log 2500 500:c = complete"
        << "";
    // The earlier answer whole either way: its own last chunk comes after.
    QTest::newRow("last chunk once more where the next answer's last belongs, unchanged")
        << first + "c gig.log 2500 1000:a = taken; c gig.log 2500 1000:b = taken; c gig.log 2500 500:c = complete;"
                   " c gig.log 2500 500:c = repeat"
        << "";
    QTest::newRow("a middle chunk once more inside the next answer")
        << first + "c gig.log 2500 1000:d = taken; c gig.log 2500 1000:b = foreign; c gig.log 2500 1000:e = taken;"
                   " c gig.log 2500 500:f = complete"
        << "";
    QTest::newRow("the first chunk once more inside the next answer, unchanged")
        << first + "c gig.log 2500 1000:a = taken; c gig.log 2500 1000:a = foreign; c gig.log 2500 1000:b = taken;"
                   " c gig.log 2500 500:c = complete"
        << "";
    QTest::newRow("the last chunk of the answer before the one before")
        << first + "c gig.log 2500 1000:d = taken; c gig.log 2500 1000:e = taken; c gig.log 2500 500:f = complete;"
                   " ask /logs/gig.log; c gig.log 2500 1000:g = taken; c gig.log 2500 500:c = repeat;"
                   " c gig.log 2500 500:f = repeat; c gig.log 2500 1000:h = taken; c gig.log 2500 500:i = complete"
        << "";
    QTest::newRow("last chunk once more inside a directory's answer")
        << "ask /logs/gig.log; c gig.log 1500 1000:a = taken; c gig.log 1500 500:c = complete;"
           " ask /presets/; c A.pst 20 10 = taken; c gig.log 1500 500:c = repeat; c A.pst 20 10 = taken; e = complete"
        << "";
    // What cannot be told fails: a chunk the earlier answer had too, then
    // another than that answer's next (the first may have been a copy).
    QTest::newRow("the earlier answer's first chunk, then another")
        << first + "c gig.log 2500 1000:a = taken; c gig.log 2500 1000:d = failed"
        << "gig.log parted from the answer before";
    QTest::newRow("the earlier answer so far, then another last chunk")
        << first + "c gig.log 2500 1000:a = taken; c gig.log 2500 1000:b = taken; c gig.log 2500 500:f = failed"
        << "gig.log parted from the answer before";

    // A directory's end mark once more.
    const QString library =
        "ask /presets/; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; c B.pst 4 4:c = taken; e = complete; ";
    QTest::newRow("end mark once more inside a file's answer")
        << library + "ask /logs/gig.log; c gig.log 1500 1000 = taken; e = repeat; c gig.log 1500 500 = complete;"
                     " ask /logs/gig.log; c gig.log 1500 1000:y = taken; e = repeat; c gig.log 1500 500:y = complete"
        << "";
    QTest::newRow("end mark once more inside the next directory's file")
        << library + "ask /presets/; c A.pst 15 10:a = taken; e = repeat; c A.pst 15 5:b = taken;"
                     " c B.pst 4 4:c = taken; e = complete"
        << "";
    QTest::newRow("end mark once more where the next directory ends, unchanged")
        << library + "ask /presets/; c A.pst 15 10:a = taken; c A.pst 15 5:b = taken; c B.pst 4 4:c = taken;"
                     " e = complete; e = repeat"
        << "";
    QTest::newRow("end mark between files of the next directory, changed")
        << library + "ask /presets/; c A.pst 15 10:d = taken; c A.pst 15 5:e = taken; e = failed"
        << "an end mark came after A.pst that cannot be told";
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
            f.begin(step.mid(4));
            QVERIFY(!f.isRequested());
            f.requested();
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
// a stray, whatever it is, but the last chunk of an answer once more.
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
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x')), Verdict::Repeat);
}

// Once a directory's answer ended whole on a connection, its end mark may
// still come: the client makes the connection anew before the next
// directory's request.
void TestDownloadFraming::directoryEndMarkMayComeAgain()
{
    DownloadFraming f;
    f.begin(QStringLiteral("/logs/gig.log"));
    f.requested();
    QCOMPARE(f.chunk(QStringLiteral("gig.log"), 10, QByteArray(10, 'x')), Verdict::Complete);
    QVERIFY(!f.endMarkMayComeAgain());
    f.begin(QStringLiteral("/presets/"));
    f.requested();
    QCOMPARE(f.chunk(QStringLiteral("A.pst"), 10, QByteArray(10, 'a')), Verdict::Taken);
    QVERIFY(!f.endMarkMayComeAgain());
    QCOMPARE(f.endMark(), Verdict::Complete);
    QVERIFY(f.endMarkMayComeAgain());
    f.reset();
    QVERIFY(!f.endMarkMayComeAgain());
}

QTEST_APPLESS_MAIN(TestDownloadFraming)
#include "tst_downloadframing.moc"
