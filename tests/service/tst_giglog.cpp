// The gig log reader: the time conversion, the model from the file name, the
// division into log segments and the values stored per series. Times are read
// with TZ=UTC (the test runner sets it).

#include "service/giglog.h"
#include "support_giglog.h"

#include <QtCore/QBuffer>
#include <QtTest/QtTest>

// Tests the gig log reader from the inside out: first the conversion of date and time texts to
// seconds and back, then the choice of channel counts by file name, then whole logs read from
// memory. For a log, prepareFor() must come before readLog(), because the file name decides how
// many channels and supplies are filled. readLog() returns the segment starts as texts, while the
// ends go to segmentEnds and the values to maps keyed by second. Expected numbers are UTC seconds,
// so initTestCase() checks the time zone before the rest runs.
class TestGigLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toTime_data();
    void toTime();
    void modelFromFileName_data();
    void modelFromFileName();
    void segments_data();
    void segments();
    void handMadeLogValues();
    void modelWithoutChannelsStoresMainsAndSegments();
    void hostileLines();
};

namespace {

// Reads a log from memory. The copy is needed because QBuffer works on a non-const array, which
// has to live as long as the buffer.
QStringList read(GigLogSeries &series, const QByteArray &content)
{
    QByteArray bytes = content;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    return series.readLog(in);
}

QStringList endTexts(const GigLogSeries &series)
{
    QStringList out;
    for (quint64 t : series.segmentEnds)
        out << giglog::timeText(t);
    return out;
}

} // namespace

void TestGigLog::initTestCase()
{
    // When this fails, Qt Test skips the remaining functions instead of letting them fail on
    // shifted hours.
    QCOMPARE(qgetenv("TZ"), QByteArray("UTC"));
}

void TestGigLog::toTime_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<quint64>("seconds");
    QTest::addColumn<QString>("shown"); // the time shown again, empty when it is the input

    QTest::newRow("29 February") << "29/02/2020" << "10:00:00" << quint64(1582970400) << "";
    QTest::newRow("epoch") << "01/01/1970" << "00:00:00" << quint64(0) << "";
    QTest::newRow("new year's eve") << "31/12/2019" << "23:59:59" << quint64(1577836799) << "";
    // Single digits are read as they are, but timeText() pads them, so the text shown differs from
    // the input.
    QTest::newRow("no leading zeros") << "1/3/2020" << "10:0:0" << kT0 << "01/03/2020 10:00:00";
    // Fields that make no valid date or time are counted on from 1970.
    QTest::newRow("31 February counts days, then months, then years")
        << "31/02/2020" << "10:00:00" << quint64(1582884000) << "28/02/2020 10:00:00";
    QTest::newRow("fractional day is truncated") << "1.9/03/2020" << "00:00:00" << quint64(1583020800)
                                                  << "01/03/2020 00:00:00";
    // day - 1 is truncated toward zero: 0.5 adds no day, 0 and -0.5 take one away
    // (31 December 1969, then two months on: 28 February).
    QTest::newRow("day 0.5") << "0.5/03/2020" << "00:00:00" << quint64(1583020800) << "01/03/2020 00:00:00";
    QTest::newRow("day 0.999") << "0.999/03/2020" << "00:00:00" << quint64(1583020800) << "01/03/2020 00:00:00";
    QTest::newRow("day 0") << "0/03/2020" << "00:00:00" << quint64(1582848000) << "28/02/2020 00:00:00";
    QTest::newRow("day -0.5") << "-0.5/03/2020" << "00:00:00" << quint64(1582848000) << "28/02/2020 00:00:00";
    QTest::newRow("day 1.5") << "1.5/03/2020" << "00:00:00" << quint64(1583020800) << "01/03/2020 00:00:00";
    // 32.7 - 1 truncates to 31 days after 1 January 1970, which is 1 February; 50 years on it is 1
    // February 2020.
    QTest::newRow("day 32.7") << "32.7/01/2020" << "00:00:00" << quint64(1580515200) << "01/02/2020 00:00:00";
    // 25 hours are 90000 s, added to midnight of 1 March: 1583020800 + 90000.
    QTest::newRow("25 hours run into the next day")
        << "01/03/2020" << "25:00:00" << quint64(1583110800) << "02/03/2020 01:00:00";
    QTest::newRow("minutes past 59 are counted on") << "01/03/2020" << "10:00:100" << kT0 + 100
                                                    << "01/03/2020 10:01:40";
    QTest::newRow("seconds that are no number are 0") << "01/03/2020" << "10:00:xx" << kT0
                                                      << "01/03/2020 10:00:00";
    // A time needs three parts; with two, even the readable hour 10 is dropped.
    QTest::newRow("time of two parts is midnight") << "01/03/2020" << "10:00" << quint64(1583020800)
                                                   << "01/03/2020 00:00:00";
    QTest::newRow("date of two parts is 1970") << "01/03" << "00:01:00" << quint64(60) << "01/01/1970 00:01:00";
    // One hour before the epoch would be -3600, which an unsigned result cannot hold, so it is cut
    // off at 0.
    QTest::newRow("before 1970 is 0") << "31/12/1969" << "23:00:00" << quint64(0) << "01/01/1970 00:00:00";
    QTest::newRow("nothing a number is 0") << "x/y/z" << "a:b:c" << quint64(0) << "01/01/1970 00:00:00";
    QTest::newRow("beyond 9999 is the last time")
        << "01/01/10000" << "00:00:00" << giglog::kLatestTime << "31/12/9999 23:59:59";
    // Fields at the limits of int and far beyond them must neither overflow nor wrap; the result
    // is held at the last time that timeText() shows with a four-digit year.
    QTest::newRow("huge fields") << "1e300/2147483647/-2147483648" << "2147483647:2147483647:-2147483648"
                                 << giglog::kLatestTime << "31/12/9999 23:59:59";
}

void TestGigLog::toTime()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(quint64, seconds);
    QFETCH(QString, shown);

    QCOMPARE(giglog::toTime(date, time), seconds);
    // timeText() is given the expected seconds, not the result of toTime(), so the two directions
    // are checked apart.
    QCOMPARE(giglog::timeText(seconds), shown.isEmpty() ? date + QLatin1Char(' ') + time : shown);
}

void TestGigLog::modelFromFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("supplies");

    QTest::newRow("gig.log") << "gig.log" << 4 << 4 << 2;
    QTest::newRow("downloaded") << "/home/op/logs/gig_20190307.log" << 4 << 4 << 2;
    QTest::newRow("gigMarshane") << "gigMarshane_show.log" << 8 << 8 << 4;
    QTest::newRow("base name ends at the first dot") << "gigMarshane.2.log" << 8 << 8 << 4;
    // An unknown name gives a model with no channels rather than an error; such a log can still be
    // read for its segments and mains voltage.
    QTest::newRow("case matters") << "Gig_show.log" << 0 << 0 << 0;
    QTest::newRow("other log") << "error.log" << 0 << 0 << 0;
    QTest::newRow("the folder does not count") << "/data/gig_logs/show.log" << 0 << 0 << 0;
}

void TestGigLog::modelFromFileName()
{
    QFETCH(QString, path);
    QFETCH(int, inputs);
    QFETCH(int, outputs);
    QFETCH(int, supplies);
    const giglog::Model m = giglog::modelFromFileName(path);
    QCOMPARE(m.inputs, inputs);
    QCOMPARE(m.outputs, outputs);
    QCOMPARE(m.supplies, supplies);
}

void TestGigLog::segments_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QStringList>("startPoints");
    QTest::addColumn<QStringList>("ends");

    QTest::newRow("empty file") << QByteArray() << QStringList() << QStringList();
    // Blank lines are passed over, and so is an Output line of four fields although its date and
    // time are complete.
    QTest::newRow("no line taken") << QByteArray("\n\r\n\r\n01/03/2020 10:00:00 Output: 1\n")
                                   << QStringList() << QStringList();
    // The segment starts at the time named in the start-up text, 10:00:00, not at the line's own
    // stamp of 10:00:05.
    QTest::newRow("start-up first")
        << QByteArray("01/03/2020 10:00:05 startup at 01/03/2020 10:00:00\n"
                      "01/03/2020 10:00:30 Output: 1 x 2 x\n")
        << QStringList{"01/03/2020 10:00:00"} << QStringList{"01/03/2020 10:00:30"};
    // Without a later line a segment ends where it starts.
    QTest::newRow("two start-ups in a row")
        << QByteArray("01/03/2020 10:00:00 startup at 01/03/2020 10:00:00\n"
                      "01/03/2020 11:00:00 startup at 01/03/2020 11:00:00\n")
        << QStringList{"01/03/2020 10:00:00", "01/03/2020 11:00:00"}
        << QStringList{"01/03/2020 10:00:00", "01/03/2020 11:00:00"};
    // A start-up opens a segment even though only 10 s have passed, and the first segment keeps
    // the time of its last data line as its end.
    QTest::newRow("data line, then start-up")
        << QByteArray("01/03/2020 10:00:00 Output: 1 x 2 x\n"
                      "01/03/2020 10:00:10 startup at 01/03/2020 10:00:05\n")
        << QStringList{"01/03/2020 10:00:00", "01/03/2020 10:00:05"}
        << QStringList{"01/03/2020 10:00:00", "01/03/2020 10:00:05"};
    // The gap is measured from the line before: 10:01:00 is 60 s after 10:00:00 and stays,
    // 10:02:01 is 61 s after 10:01:00 and splits.
    QTest::newRow("60 s stays, 61 s splits")
        << QByteArray("01/03/2020 10:00:00 Output: 1 x 2 x\n"
                      "01/03/2020 10:01:00 Output: 1 x 2 x\n"
                      "01/03/2020 10:02:01 Output: 1 x 2 x\n")
        << QStringList{"01/03/2020 10:00:00", "01/03/2020 10:02:01"}
        << QStringList{"01/03/2020 10:01:00", "01/03/2020 10:02:01"};
    // A step back in time is no gap: an unsigned difference would wrap to a huge one and split
    // here. The end follows the last line read, so it may lie before the start.
    QTest::newRow("earlier time continues")
        << QByteArray("01/03/2020 10:00:00 Output: 1 x 2 x\n"
                      "01/03/2020 09:00:00 Output: 1 x 2 x\n"
                      "01/03/2020 09:00:30 Output: 1 x 2 x\n")
        << QStringList{"01/03/2020 10:00:00"} << QStringList{"01/03/2020 09:00:30"};
    QTest::newRow("29 February to 1 March is 50 s")
        << QByteArray("29/02/2020 23:59:30 Output: 1 x 2 x\n"
                      "01/03/2020 00:00:20 Output: 1 x 2 x\n")
        << QStringList{"29/02/2020 23:59:30"} << QStringList{"01/03/2020 00:00:20"};
    // The line is dropped whole: it opens no segment and does not move the end to 10:05:00.
    QTest::newRow("start-up of five fields has no time")
        << QByteArray("01/03/2020 10:00:00 Output: 1 x 2 x\n"
                      "01/03/2020 10:05:00 startup at 01/03/2020\n")
        << QStringList{"01/03/2020 10:00:00"} << QStringList{"01/03/2020 10:00:00"};
}

void TestGigLog::segments()
{
    QFETCH(QByteArray, log);
    QFETCH(QStringList, startPoints);
    QFETCH(QStringList, ends);

    // "\r\n" line ends read as "\n" ones.
    for (const QByteArray &content : {log, QByteArray(log).replace("\n", "\r\n")}) {
        GigLogSeries series;
        series.prepareFor(QStringLiteral("gig_test.log"));
        QCOMPARE(read(series, content), startPoints);
        QCOMPARE(endTexts(series), ends);
        // Every series of the model holds the segments' first and last time.
        for (int i = 0; i < startPoints.size(); ++i) {
            const QStringList start = startPoints.at(i).split(QLatin1Char(' '));
            const quint64 first = giglog::toTime(start.at(0), start.at(1));
            // Series that had no line of their own get the edges too, so a lookup by segment start
            // finds its place in the map. Indexes 3 and 1 below are the last channel and the last
            // supply of this model.
            for (quint64 edge : {first, series.segmentEnds.at(i)}) {
                QVERIFY(series.inputLevels[3].contains(edge));
                QVERIFY(series.ampTemperatures[3].contains(edge));
                QVERIFY(series.smpsTemperatures[1].contains(edge));
                QVERIFY(series.mainsVoltage.contains(edge));
            }
        }
        if (startPoints.isEmpty())
            QVERIFY(series.mainsVoltage.isEmpty() && series.outputLevels[0].isEmpty());
    }
}

void TestGigLog::handMadeLogValues()
{
    GigLogSeries series;
    series.prepareFor(QStringLiteral("/logs/gig_20200301.log"));
    QCOMPARE(read(series, kHandMadeLog), (QStringList{"01/03/2020 10:00:00", "01/03/2020 10:03:01"}));
    // The second segment starts at kT0 + 181, 61 s after the first one's end.
    QCOMPARE(series.segmentEnds, (QList<quint64>{kT0 + 120, kT0 + 240}));

    // Edges hold 0 except where a segment's first line stored its values.
    using Series = QMap<quint64, float>;
    QCOMPARE(series.outputLevels[0], (Series{{kT0, -10.5f}, {kT0 + 30, -9.5f}, {kT0 + 120, 0.f},
                                             {kT0 + 181, -4.f}, {kT0 + 190, -3.f}, {kT0 + 240, 0.f}}));
    // The default 99 tells a stored 0 from a missing entry.
    QCOMPARE(series.outputLevels[2].value(kT0 + 30, 99.f), 0.f); // "abc"
    // Segment 2 opened with an Output line, so the input series has a plain 0 at kT0 + 181 where
    // the output series has -4.
    QCOMPARE(series.inputLevels[0], (Series{{kT0, -20.f}, {kT0 + 120, 0.f}, {kT0 + 181, 0.f}, {kT0 + 240, 0.f}}));
    QCOMPARE(series.inputLevels[3].value(kT0), -23.f);
    QCOMPARE(series.currentLevels[1].value(kT0 + 200), 1.25f);
    QCOMPARE(series.currentLevels[3].value(kT0 + 200), 2.f);
    QCOMPARE(series.ampTemperatures[0].value(kT0 + 30), 45.f);
    QCOMPARE(series.ampTemperatures[1].value(kT0 + 30), 46.f);
    QCOMPARE(series.ampTemperatures[2].value(kT0 + 30, 99.f), 0.f);
    QCOMPARE(series.ampTemperatures[3].value(kT0 + 30), 48.f);
    QCOMPARE(series.smpsTemperatures[0].value(kT0 + 90), 50.f);
    QCOMPARE(series.smpsTemperatures[1].value(kT0 + 90), 51.f);
    QCOMPARE(series.mainsVoltage, (Series{{kT0, 0.f}, {kT0 + 90, 231.5f}, {kT0 + 120, 0.f}, {kT0 + 181, 0.f},
                                          {kT0 + 240, 0.f}}));
    // Nothing beyond the model's four channels and two supplies.
    QVERIFY(series.outputLevels[4].isEmpty());
    QVERIFY(series.smpsTemperatures[2].isEmpty());
    // No limit value was stored for this channel, so only the start and end of both segments are
    // present.
    QVERIFY(series.limitLevels[0].keys() == (QList<quint64>{kT0, kT0 + 120, kT0 + 181, kT0 + 240}));
}

void TestGigLog::modelWithoutChannelsStoresMainsAndSegments()
{
    GigLogSeries series;
    series.prepareFor(QStringLiteral("error.log"));
    QCOMPARE(read(series, kHandMadeLog).size(), 2);
    QCOMPARE(series.segmentEnds.size(), 2);
    QCOMPARE(series.mainsVoltage.value(kT0 + 90), 231.5f);
    // Not even segment edges are entered for channels the model lacks.
    for (int i = 0; i < giglog::kMaxChannels; ++i)
        QVERIFY(series.outputLevels[i].isEmpty() && series.smpsTemperatures[i].isEmpty());
}

void TestGigLog::hostileLines()
{
    QByteArray log;
    // An unknown kind of line stores no value but still opens the segment at 10:00:00.
    log += "01/03/2020 10:00:00 Fan: 3000 rpm\n";
    log += "01/03/2020 10:00:05 Output: 1 x 2\n";                     // two of four entries
    // QByteArrayLiteral keeps the length, so the NUL inside reaches the reader; a plain char
    // pointer would end there.
    log += QByteArrayLiteral("01/03/2020 10:00:10 Output: 5 x 6 x 7 x 8\0 x 9 x\n"); // cut at the NUL
    // The mains voltage is the fifth field after the name, behind four temperatures, so four
    // fields store temperatures alone.
    log += "01/03/2020 10:00:20 SMPS temp: 40 41 x x\n";                // no mains field
    log += "01/03/2020 10:00:30 Input: nan x inf x -1e99 x 3 x\n";     // not finite: 0
    log += "01/03/2020 10:00:40 Output: " + QByteArray(giglog::kMaxLineBytes, '7') + "\n"; // too long
    log += QByteArrayLiteral("\xff\xfe\x00\x01 garbage \xc3\x28 line\n");
    log += "01/03/2020 10:00:50 Output: 3 x 3 x 3 x 3 x"; // no line end at the end of the file

    GigLogSeries series;
    series.prepareFor(QStringLiteral("gig.log"));
    QCOMPARE(read(series, log), QStringList{"01/03/2020 10:00:00"});
    // The unterminated last line was taken; otherwise the end would be kT0 + 30, since the
    // overlong line and the garbage do not count.
    QCOMPARE(series.segmentEnds, QList<quint64>{kT0 + 50});
    QCOMPARE(series.outputLevels[0].value(kT0 + 5), 1.f);
    QCOMPARE(series.outputLevels[1].value(kT0 + 5), 2.f);
    // Entries the line does not have are left out, not filled with 0.
    QVERIFY(!series.outputLevels[2].contains(kT0 + 5));
    QCOMPARE(series.outputLevels[3].value(kT0 + 10), 8.f);
    QCOMPARE(series.smpsTemperatures[1].value(kT0 + 20), 41.f);
    QVERIFY(!series.mainsVoltage.contains(kT0 + 20));
    QCOMPARE(series.inputLevels[0].value(kT0 + 30, 99.f), 0.f);
    QCOMPARE(series.inputLevels[1].value(kT0 + 30, 99.f), 0.f);
    QCOMPARE(series.inputLevels[3].value(kT0 + 30), 3.f);
    QVERIFY(!series.outputLevels[0].contains(kT0 + 40));
    QCOMPARE(series.outputLevels[0].value(kT0 + 50, 99.f), 0.f); // the segment's last line is its edge
}

QTEST_GUILESS_MAIN(TestGigLog)
#include "tst_giglog.moc"
