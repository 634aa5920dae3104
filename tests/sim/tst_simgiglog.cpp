// The simulated amplifier's gig log: the program's reader takes it in as an
// earlier show and the current one, with values in the amplifier's ranges;
// mutes, standby and faults show in the reports; the log stays bounded; and
// the amplifier serves it as /logs/gig.log.

#include "support_wireclient.h"

#include "service/giglog.h"
#include "sim/simamp.h"
#include "sim/simgiglog.h"
#include "tests/support/netns.h"

#include <QtCore/QBuffer>

#include <algorithm>
#include <functional>

using namespace simproto;

using Change = std::function<void(SimState &)>;
// Lets a Change travel in a QVariant, which is how QtTest stores a data column and hands it back
// through QFETCH.
Q_DECLARE_METATYPE(Change)

namespace {

// Fixed, because some expected lines below spell out this date and time, such as 09/05/2026
// 20:00:10 for the report ten seconds in. Move it and those strings must move too.
const QDateTime kStart(QDate(2026, 5, 9), QTime(20, 0, 0));

// The amplifier is never started here and dies on return, so callers get a copy of its initial
// state that they may change freely.
SimState demoState()
{
    SimAmp amp;
    return amp.state();
}

// Takes the bytes by value because QBuffer needs a writable array that outlives the reading. The
// result is the start of each segment as "dd/MM/yyyy hh:mm:ss", while the values land in series.
QStringList read(GigLogSeries &series, QByteArray bytes)
{
    series.prepareFor(QStringLiteral("gig_show.log"));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    return series.readLog(in);
}

// Values of a series without the 0 the reader stores at segment boundaries.
QList<float> inner(const QMap<quint64, float> &series, const QSet<quint64> &boundaries)
{
    QList<float> out;
    for (auto it = series.constBegin(); it != series.constEnd(); ++it) {
        // Filters by time and not by value, so a 0 found anywhere else stays in and is held to the
        // range check.
        if (!boundaries.contains(it.key()))
            out << it.value();
    }
    return out;
}

// Brings starts and ends to the same key. Starts come as text and are split at the space,
// "09/05/2026 20:00:00" into date and time for toTime; segment ends are already keys.
QSet<quint64> boundaries(const GigLogSeries &series, const QStringList &starts)
{
    QSet<quint64> out;
    for (const QString &s : starts)
        out << giglog::toTime(s.section(QLatin1Char(' '), 0, 0), s.section(QLatin1Char(' '), 1, 1));
    for (quint64 t : series.segmentEnds)
        out << t;
    return out;
}

// An empty list fails too; otherwise a series the reader never filled would pass each range check.
bool allIn(const QList<float> &values, float lo, float hi)
{
    for (float v : values) {
        if (v < lo || v > hi) {
            qWarning("%g outside %g .. %g", double(v), double(lo), double(hi));
            return false;
        }
    }
    return !values.isEmpty();
}

} // namespace

class TstSimGigLog : public QObject
{
    Q_OBJECT

private slots:
    void earlierShowAndLiveReportsRead();
    void reportFollowsTheAmplifier_data();
    void reportFollowsTheAmplifier();
    void sizeIsBounded();
    void servedAsGigLog();
};

void TstSimGigLog::earlierShowAndLiveReportsRead()
{
    const SimState state = demoState();
    SimGigLog log;
    log.start(kStart);
    // The first report falls one interval after the start and the last at exactly 600 s, which
    // gives the 20:10:00 segment end expected below. The second argument is the same elapsed time
    // in milliseconds.
    for (int s = SimGigLog::kReportSeconds; s <= 600; s += SimGigLog::kReportSeconds)
        log.report(kStart.addSecs(s), s * 1000, state, 11);

    GigLogSeries series;
    const QStringList starts = read(series, log.contents(state, 11));
    // The earlier show, ended half an hour before this start, and this one.
    const QDateTime earlier = kStart.addSecs(-60 * (SimGigLog::kHistoryGapMinutes + 60 * SimGigLog::kHistoryHours));
    QCOMPARE(starts, (QStringList {earlier.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
                                   kStart.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))}));
    QCOMPARE(series.segmentEnds.size(), 2);
    QCOMPARE(series.segmentEnds.at(0), giglog::toTime(kStart.addSecs(-60 * SimGigLog::kHistoryGapMinutes).toString(QStringLiteral("dd/MM/yyyy")),
                                                      kStart.addSecs(-60 * SimGigLog::kHistoryGapMinutes).toString(QStringLiteral("hh:mm:ss"))));
    QCOMPARE(series.segmentEnds.at(1), giglog::toTime(QStringLiteral("09/05/2026"), QStringLiteral("20:10:00")));

    // Must be built after reading, since it needs both the returned starts and the segment ends
    // the reader stored.
    const QSet<quint64> edges = boundaries(series, starts);
    for (int ch = 0; ch < 4; ++ch) {
        QVERIFY(allIn(inner(series.inputLevels[ch], edges), -29.0f, 0.0f));
        QVERIFY(allIn(inner(series.outputLevels[ch], edges), -29.0f, 0.0f));
        QVERIFY(allIn(inner(series.currentLevels[ch], edges), 0.1f, 10.0f));
        QVERIFY(allIn(inner(series.limitLevels[ch], edges), -10.0f, 0.0f));
        QVERIFY(allIn(inner(series.clipLevels[ch], edges), -10.0f, 0.0f));
        QVERIFY(allIn(inner(series.ampTemperatures[ch], edges), 25.0f, 70.0f));
        // Three hours of reports every ten seconds and ten minutes of this show,
        // less the last of each, whose value the segment's end replaces.
        QCOMPARE(inner(series.inputLevels[ch], edges).size(), 3 * 360 + 60 - 2);
    }
    for (int i = 0; i < 2; ++i)
        QVERIFY(allIn(inner(series.smpsTemperatures[i], edges), 25.0f, 70.0f));
    QVERIFY(allIn(inner(series.mainsVoltage, edges), 220.0f, 240.0f));
    // The show has its moments: a level spread and now and then a reduction.
    const QList<float> limits = inner(series.limitLevels[0], edges) + inner(series.limitLevels[1], edges);
    QVERIFY(std::any_of(limits.begin(), limits.end(), [](float v) { return v < -1.0f; }));
}

void TstSimGigLog::reportFollowsTheAmplifier_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("line");   // keyword of the line to look at
    QTest::addColumn<QString>("values"); // the line's values after the keyword
    // The lambda is wrapped in Change explicitly because QtTest checks the streamed type against
    // the column's, and a bare lambda has a type of its own.
    QTest::newRow("muted output") << Change([](SimState &s) {
        for (SimChannel &c : s.channels)
            c.mute = true;
    }) << "Output:" << "-90.0 dB -90.0 dB -90.0 dB -90.0 dB";
    QTest::newRow("standby") << Change([](SimState &s) { s.standby = true; })
                             << "Input:" << "-90.0 dB -90.0 dB -90.0 dB -90.0 dB";
    QTest::newRow("overheating") << Change([](SimState &s) { s.overheating = true; })
                                 << "Amp temp:" << "92,0C 93,0C 94,0C 95,0C";
    // A leading * asks only that the line end with the rest: the mains voltage closes this line,
    // and what precedes it is left unchecked.
    QTest::newRow("mains fault") << Change([](SimState &s) { s.mainsFault = true; })
                                 << "SMPS temp:" << "*174.0 V";
}

void TstSimGigLog::reportFollowsTheAmplifier()
{
    QFETCH(Change, change);
    QFETCH(QString, line);
    QFETCH(QString, values);
    SimState state = demoState();
    change(state);
    SimGigLog log;
    log.start(kStart);
    log.report(kStart.addSecs(10), 10000, state, 11);
    // Only the live report: the earlier show was played without faults.
    const QStringList lines = QString::fromLatin1(log.contents(state, 11)).split(QLatin1Char('\n'));
    // The time is part of the prefix because the earlier show has lines with the same keywords.
    const QString prefix = QStringLiteral("09/05/2026 20:00:10 ") + line + QLatin1Char(' ');
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(prefix); });
    QVERIFY2(it != lines.end(), qPrintable(prefix));
    const QString got = it->mid(prefix.size());
    if (values.startsWith(QLatin1Char('*')))
        QVERIFY2(got.endsWith(values.mid(1)), qPrintable(got));
    else
        QCOMPARE(got, values);
}

// Four hours at one report every ten seconds make 1440 reports. The limit is checked after each of
// them, so a log that outgrew it for a while and was trimmed later would fail.
void TstSimGigLog::sizeIsBounded()
{
    const SimState state = demoState();
    const int max = 64 * 1024;
    SimGigLog log(max);
    log.start(kStart);
    QByteArray text;
    for (int s = SimGigLog::kReportSeconds; s <= 4 * 3600; s += SimGigLog::kReportSeconds) {
        log.report(kStart.addSecs(s), s * 1000, state, 11);
        text = log.contents(state, 11);
        QVERIFY(text.size() <= max);
    }
    // Whole lines only, the newest report last.
    QVERIFY(text.endsWith('\n'));
    // The split leaves an empty piece after the final newline, hence the skip. A line cut at its
    // front would not begin with the 19 characters of a valid date and time.
    for (const QByteArray &l : text.split('\n')) {
        if (!l.isEmpty())
            QVERIFY2(QDateTime::fromString(QString::fromLatin1(l.left(19)), QStringLiteral("dd/MM/yyyy hh:mm:ss")).isValid(), l.constData());
    }
    // Four hours after 20:00 is midnight, so the line looked for is dated 10/05/2026 00:00:00.
    QVERIFY(text.contains(kStart.addSecs(4 * 3600).toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")).toLatin1() + " SMPS temp:"));
    GigLogSeries series;
    // A single start is left here, where the short run above reads back two.
    QCOMPARE(read(series, text).size(), 1);
}

void TstSimGigLog::servedAsGigLog()
{
    REQUIRE_PRIVATE_NETNS();
    SimAmp amp;
    amp.setDownloadChunkSize(30000);
    QVERIFY(amp.start());
    WireClient client;
    QVERIFY(client.connectTo(amp.address()));

    // Clears the frames first, so a second call cannot count chunks of the first answer. Returns
    // an empty array on timeout or when the bytes do not add up to the announced total.
    auto download = [&client](QString *name) {
        client.frames.clear();
        client.send(command(Cmd::Download, QStringLiteral("/logs/gig.log")));
        QByteArray data;
        qint64 total = -1;
        const bool whole = QTest::qWaitFor([&] {
            client.pump();
            // The frames pile up between polls and are read again from the first each time, so the
            // data has to start over as well.
            data.clear();
            for (const wire::Frame &f : qAsConst(client.frames)) {
                wire::ArgReader r(f.args);
                *name = r.readString();
                total = r.readInt64();
                data += r.readBytes();
            }
            // Stops at or beyond the total, so that an answer with too many bytes ends the wait
            // and is then rejected below. An announced size of 0 never counts as whole.
            return total >= 1 && data.size() >= total;
        }, 30000);
        return whole && data.size() == total ? data : QByteArray();
    };

    QString name;
    const QByteArray log = download(&name);
    QCOMPARE(name, QStringLiteral("gig.log"));
    QVERIFY(log.size() > 30000); // several chunks
    GigLogSeries series;
    const QStringList starts = read(series, log);
    // An amplifier that has just started already has an earlier show to serve besides the current
    // one.
    QCOMPARE(starts.size(), 2);
    QVERIFY(!series.inputLevels[3].isEmpty());
    QVERIFY(!series.mainsVoltage.isEmpty());

    // A gig log given to the amplifier is served instead.
    amp.state().files.insert(QStringLiteral("/logs/gig.log"), QByteArray("given\n"));
    // The same connection asks again, so the inserted file has to take effect without a restart.
    QCOMPARE(download(&name), QByteArray("given\n"));
}

// No GUI is needed, but the download's wait does need the application object this creates for its
// event loop.
QTEST_GUILESS_MAIN(TstSimGigLog)
#include "tst_simgiglog.moc"
