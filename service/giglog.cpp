/*
 * Turns the text of a gig log into time series per channel, cut into segments at each start-up
 * line and wherever the time jumps ahead by more than kSegmentGap. There are two ways through it:
 * readLog stores every value in one pass, while indexLog notes only each segment's times and byte
 * range, from which loadSegment later reads one segment, thinned to a sample limit. Both ways
 * share LineReader for the lines and toTime for the time stamps, and storeValues puts the values
 * into the series. prepareFor sets the channel counts that storeValues and recordBoundary go by,
 * so it belongs before a reading.
 */
#include "service/giglog.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QIODevice>
#include <QtCore/QThread>

#include <cmath>

namespace giglog {

namespace {

const QString kDateTimeFormat = QStringLiteral("dd/MM/yyyy hh:mm:ss");
constexpr int kMaxYear = 9999;
constexpr qint64 kMaxTime = qint64(kLatestTime);

qint64 bounded(qint64 value, qint64 limit)
{
    return qBound(-limit, value, limit);
}

// The date counted on from 1 January 1970 by days, then months, then years,
// for date fields that make no valid date. Steps are bounded so that no
// field, however large, can overflow the calendar arithmetic.
QDate countedDate(const QStringList &parts)
{
    double day = parts.at(0).toDouble();
    // "nan" and "inf" convert as numbers, and qBound does not stop a NaN, whose conversion to an
    // integer is undefined.
    if (!std::isfinite(day))
        day = 0;
    // day - 1 truncated, not the day truncated less 1: they differ for 0 < day < 1.
    const qint64 days = bounded(qint64(std::trunc(qBound(-1e9, day - 1, 1e9))), 4000000);
    // Widened to qint64 before the subtraction, so the smallest int less 1 does not overflow.
    const qint64 months = bounded(qint64(parts.at(1).toInt()) - 1, 120000);
    const qint64 years = bounded(qint64(parts.at(2).toInt()) - 1970, 10000);
    // The order of the steps decides the result. "31/02/2020" goes 30 days on to 31 January 1970,
    // one month on to 28 February, as addMonths stops at the month's last day, and 50 years on to
    // 28 February 2020.
    return QDate(1970, 1, 1).addDays(days).addMonths(int(months)).addYears(int(years));
}

} // namespace

quint64 convertedTime(const QString &dateText, const QString &timeText);

Model modelFromFileName(const QString &path)
{
    // What stands before the first "." and then before the first "_": "gig_show.txt" gives "gig".
    // Letter case counts, and any other prefix gets the default Model.
    const QString prefix = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0).section(QLatin1Char('_'), 0, 0);
    if (prefix == QLatin1String("gig"))
        return {4, 4, 2};
    if (prefix == QLatin1String("gigMarshane"))
        return {8, 8, 4};
    return {};
}

quint64 toTime(const QString &dateText, const QString &timeText)
{
    // The lines of one report share their time stamp: convert it once.
    thread_local QString lastDate, lastTime;
    // Kept per thread, so that an index and a load running on different threads need no lock.
    thread_local quint64 lastResult = 0;
    // On a thread's first call the remembered texts are null, which compares equal to empty ones;
    // the isNull test makes empty fields go through the conversion too.
    if (timeText == lastTime && dateText == lastDate && !lastDate.isNull())
        return lastResult;
    lastResult = convertedTime(dateText, timeText);
    lastDate = dateText;
    lastTime = timeText;
    return lastResult;
}

// Seconds since 1970 for a local wall-clock time. It has no failure result: a date without three
// parts counts as 1 January 1970, a time without three parts as midnight, and the result is kept
// between 0 and kMaxTime.
quint64 convertedTime(const QString &dateText, const QString &timeText)
{
    QDate date(1970, 1, 1);
    const QStringList d = dateText.split(QLatin1Char('/'));
    if (d.size() == 3) {
        bool dayOk = false, monthOk = false, yearOk = false;
        const int day = d.at(0).toInt(&dayOk);
        const int month = d.at(1).toInt(&monthOk);
        const int year = d.at(2).toInt(&yearOk);
        date = dayOk && monthOk && yearOk && QDate::isValid(year, month, day) ? QDate(year, month, day)
                                                                                 : countedDate(d);
    }

    QTime time(0, 0);
    const QStringList t = timeText.split(QLatin1Char(':'));
    if (t.size() == 3) {
        const int h = t.at(0).toInt();
        const int m = t.at(1).toInt();
        const int s = t.at(2).toInt();
        if (QTime::isValid(h, m, s)) {
            time = QTime(h, m, s);
        } else {
            // Counted on from midnight; whole days move the date.
            const qint64 secs = qint64(h) * 3600 + qint64(m) * 60 + s;
            // Rounds down, where plain division would round towards zero, so the rest is always 0
            // to 86399. "25:00:00" is 90000 s: one day on, 01:00:00. -1 s gives a shift of -1 and
            // a rest of 86399: 23:59:59 of the day before.
            const qint64 dayShift = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
            date = date.addDays(dayShift);
            time = QTime(0, 0).addSecs(int(secs - dayShift * 86400));
        }
    }

    if (!date.isValid() || date.year() < 1970)
        return 0;
    if (date.year() > kMaxYear)
        return quint64(kMaxTime);
    QDateTime local(date, time, Qt::LocalTime);
    // With clocks going from 02:00 to 03:00, 02:30 does not exist; midnight plus 9000 s gives
    // 03:30.
    if (!local.isValid()) // a wall-clock time skipped by a clock change
        local = QDateTime(date, QTime(0, 0), Qt::LocalTime).addSecs(QTime(0, 0).secsTo(time));
    // East of Greenwich local midnight of 1 January 1970 lies before the epoch. Unbounded, its
    // negative seconds would turn into a huge unsigned number.
    return quint64(qBound<qint64>(0, local.toSecsSinceEpoch(), kMaxTime));
}

// One set for the whole program, handed out by reference, so a change counts from the next read:
// maxSegments at each new segment, maxSamples at the start of a load, hold before each line.
Limits &limits()
{
    static Limits l;
    return l;
}

QString timeText(quint64 time)
{
    // Limited while still unsigned: a value beyond qint64 would otherwise turn negative in the
    // cast.
    return QDateTime::fromSecsSinceEpoch(qint64(qMin(time, quint64(kMaxTime))), Qt::LocalTime)
        .toString(kDateTimeFormat);
}

} // namespace giglog

namespace {

// Reads a log line by line, bounded: a line longer than any log line is
// skipped whole. Stops at `to` (when not -1), at the end, on a read error and
// when the read is cancelled.
class LineReader
{
public:
    explicit LineReader(QIODevice &in, qint64 to = -1, giglog::Progress *progress = nullptr)
        : device(in), stopAt(to), readProgress(progress)
    {
    }

    // The fields of the next line, empty when the line is not taken;
    // `start` is where the line begins.
    bool next(QStringList &fields, qint64 *start = nullptr)
    {
        // Runs before each line, so a cancel takes effect at the next line and also ends a hold.
        // The call that finds the end still publishes the final position.
        if (readProgress) {
            readProgress->done.store(device.pos(), std::memory_order_relaxed);
            const giglog::Limits &l = giglog::limits();
            while (l.hold && l.hold->load() && !readProgress->cancel.load())
                QThread::msleep(1);
            if (readProgress->cancel.load(std::memory_order_relaxed))
                return false;
        }
        // Only the start of a line is compared with stopAt. indexLog sets a segment's end to the
        // start of the line that opens the next one, so reading stops exactly between the two.
        if (device.atEnd() || (stopAt >= 0 && device.pos() >= stopAt))
            return false;
        if (start)
            *start = device.pos();
        QByteArray raw = device.readLine(giglog::kMaxLineBytes);
        if (raw.isEmpty())
            return false; // a read error: keep what was read
        fields.clear();
        // A last line without a line break is taken as it is: the device is then at its end.
        if (!raw.endsWith('\n') && !device.atEnd()) {
            // Too long for a log line: skip it to its end.
            QByteArray rest;
            do
                rest = device.readLine(giglog::kMaxLineBytes);
            while (!rest.isEmpty() && !rest.endsWith('\n'));
            // True with empty fields means "skipped, go on"; false would end the caller's loop and
            // lose the rest of the log.
            return true;
        }
        const int nul = raw.indexOf('\0');
        if (nul >= 0)
            raw.truncate(nul);
        fields = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Callers read fields 0 to 4 without a check of their own and rely on this. Field 5, which
        // a start-up line needs, they check themselves.
        if (fields.size() < 5)
            fields.clear();
        return true;
    }

private:
    QIODevice &device;
    qint64 stopAt;
    giglog::Progress *readProgress;
};

// The values of a segment strictly between its first and last time: as they
// stand while they fit the sample limit, otherwise each series' lowest and
// highest value (at their own times) per slice of the segment.
class Sampler
{
public:
    Sampler(quint64 start, quint64 end, int maxSamples)
        : segmentFrom(start), segmentUntil(end)
    {
        // No whole second lies strictly between the two, and with end at or before start the
        // unsigned subtraction below would wrap round.
        if (end <= start + 1)
            return;
        const quint64 inner = end - start - 1;
        const quint64 most = quint64(qMax(2, maxSamples));
        if (inner > most) {
            // Half as many slices as samples, as each slice yields up to two. Start 100, end 1101
            // and a limit of 100 leave 1000 inner seconds: 50 slices, each 20 seconds wide, so at
            // most 100 values per series.
            const quint64 slices = most / 2;
            sliceWidth = (inner + slices - 1) / slices;
            sliceCount = int((inner + sliceWidth - 1) / sliceWidth);
        }
    }

    bool inside(quint64 t) const { return t > segmentFrom && t < segmentUntil; }

    void add(QMap<quint64, float> &series, quint64 t, float v)
    {
        // Width 1 means no thinning: once there are more seconds than samples allowed, the width
        // is at least 2.
        if (sliceWidth == 1) {
            series.insert(t, v);
            return;
        }
        // Keyed by the address of the series, which must therefore stay where it is until flush().
        QVector<Envelope> &slices = envelopes[&series];
        if (slices.isEmpty())
            slices.resize(sliceCount);
        // Valid only for times that inside() accepts; others would fall outside the slices. With
        // start 100 and width 20, t = 101 to 120 go to slice 0 and 121 to slice 1.
        Envelope &e = slices[int((t - segmentFrom - 1) / sliceWidth)];
        // The first value of a slice sets both ends. Later ones must be strictly lower or higher,
        // so an extreme keeps the time it was first reached.
        if (!e.used || v < e.low) {
            e.low = v;
            e.lowAt = t;
        }
        if (!e.used || v > e.high) {
            e.high = v;
            e.highAt = t;
        }
        e.used = true;
    }

    // Thinned values reach the series only here, so it has to run after the last add().
    void flush()
    {
        for (auto it = envelopes.begin(); it != envelopes.end(); ++it) {
            for (const Envelope &e : qAsConst(it.value())) {
                if (!e.used)
                    continue;
                it.key()->insert(e.lowAt, e.low);
                it.key()->insert(e.highAt, e.high);
            }
        }
        envelopes.clear();
    }

private:
    struct Envelope
    {
        quint64 lowAt = 0;
        quint64 highAt = 0;
        float low = 0;
        float high = 0;
        bool used = false;
    };

    quint64 segmentFrom;
    quint64 segmentUntil;
    quint64 sliceWidth = 1;
    int sliceCount = 0;
    QHash<QMap<quint64, float> *, QVector<Envelope>> envelopes;
};

// A decimal value; what does not convert, or is not a finite number, is 0.
float decimal(const QString &field)
{
    const float v = field.toFloat();
    return std::isfinite(v) ? v : 0.0f;
}

// The integer before the first ",", as a float; what does not convert is 0.
float integerPart(const QString &field)
{
    // Cut off, not rounded: "45,9" gives 45.
    return float(field.section(QLatin1Char(','), 0, 0).toInt());
}

} // namespace

// Clears the series as well as setting the counts, because readLog and loadSegment only insert and
// would mix a new log with values already there.
void GigLogSeries::prepareFor(const QString &fileName)
{
    const giglog::Model model = giglog::modelFromFileName(fileName);
    numInputs = model.inputs;
    numOutputs = model.outputs;
    numSmps = model.supplies;
    for (int i = 0; i < numInputs; ++i)
        inputLevels[i].clear();
    for (int i = 0; i < numOutputs; ++i) {
        outputLevels[i].clear();
        currentLevels[i].clear();
        limitLevels[i].clear();
        clipLevels[i].clear();
        ampTemperatures[i].clear();
    }
    for (int i = 0; i < numSmps; ++i)
        smpsTemperatures[i].clear();
    mainsVoltage.clear();
}

QStringList GigLogSeries::readLog(QIODevice &in)
{
    numInputs = qBound(0, numInputs, giglog::kMaxChannels);
    numOutputs = qBound(0, numOutputs, giglog::kMaxChannels);
    numSmps = qBound(0, numSmps, giglog::kMaxChannels);
    segmentEnds.clear();
    lineTaken = false;
    lastTaken = 0;

    QStringList startPoints;
    LineReader lines(in);
    QStringList fields;
    while (lines.next(fields))
        if (!fields.isEmpty())
            takeLine(fields, startPoints);
    // The last segment has no following line to close it. With this, entry i of segmentEnds
    // belongs to entry i of the returned start points.
    if (lineTaken) {
        segmentEnds.append(lastTaken);
        recordBoundary(lastTaken);
    }
    return startPoints;
}

void GigLogSeries::takeLine(const QStringList &fields, QStringList &startPoints)
{
    quint64 t = 0;
    // A start-up line opens a new segment even without a gap in time, and its time stands in
    // fields 4 and 5 rather than 0 and 1.
    if (fields.at(2) == QLatin1String("startup")) {
        if (fields.size() < 6)
            return; // no time of its own
        if (lineTaken) {
            segmentEnds.append(lastTaken);
            recordBoundary(lastTaken);
        }
        t = giglog::toTime(fields.at(4), fields.at(5));
        startPoints.append(fields.at(4) + QLatin1Char(' ') + fields.at(5));
        recordBoundary(t);
    } else {
        t = giglog::toTime(fields.at(0), fields.at(1));
        const bool starts = !lineTaken || t > lastTaken + giglog::kSegmentGap;
        if (starts) {
            if (lineTaken) {
                segmentEnds.append(lastTaken);
                recordBoundary(lastTaken);
            }
            startPoints.append(fields.at(0) + QLatin1Char(' ') + fields.at(1));
            recordBoundary(t);
        }
        storeValues(fields, [t](QMap<quint64, float> &series, float v) { series.insert(t, v); });
    }
    lineTaken = true;
    lastTaken = t;
}

// The caller decides through store where a value goes: readLog inserts it at the line's time,
// loadSegment passes it to its Sampler. Lines with an unknown keyword store nothing.
template <typename Store>
void GigLogSeries::storeValues(const QStringList &fields, Store store)
{
    const QString &keyword = fields.at(2);
    const int n = fields.size();
    // Entry i of a level line is field 3 + 2i.
    auto levels = [&](QMap<quint64, float> *series, int count) {
        // A short line leaves the remaining channels without a value, not with 0: of 8 fields, 3,
        // 5 and 7 are read and a fourth channel gets nothing.
        for (int i = 0; i < count && 3 + 2 * i < n; ++i)
            store(series[i], decimal(fields.at(3 + 2 * i)));
    };
    // Entry i of a temperature line is field 4 + i.
    auto temperatures = [&](QMap<quint64, float> *series, int count) {
        for (int i = 0; i < count && 4 + i < n; ++i)
            store(series[i], integerPart(fields.at(4 + i)));
    };

    if (keyword == QLatin1String("Input:"))
        levels(inputLevels, numInputs);
    else if (keyword == QLatin1String("Output:"))
        levels(outputLevels, numOutputs);
    else if (keyword == QLatin1String("Current:"))
        levels(currentLevels, numOutputs);
    else if (keyword == QLatin1String("Limit:"))
        levels(limitLevels, numOutputs);
    else if (keyword == QLatin1String("Clip:"))
        levels(clipLevels, numOutputs);
    else if (keyword == QLatin1String("Amp"))
        temperatures(ampTemperatures, numOutputs);
    else if (keyword == QLatin1String("SMPS")) {
        temperatures(smpsTemperatures, numSmps);
        // The mains voltage stays in field 8 for every model: four supplies fill fields 4 to 7,
        // two only 4 and 5.
        if (n > 8)
            store(mainsVoltage, decimal(fields.at(8)));
    }
}

// Every series of the model gets a 0 at a segment's first and last time: the
// viewer takes these entries as the segment's edges.
void GigLogSeries::recordBoundary(quint64 t)
{
    for (int i = 0; i < numInputs; ++i)
        inputLevels[i].insert(t, 0.0f);
    for (int i = 0; i < numOutputs; ++i) {
        outputLevels[i].insert(t, 0.0f);
        currentLevels[i].insert(t, 0.0f);
        limitLevels[i].insert(t, 0.0f);
        clipLevels[i].insert(t, 0.0f);
        ampTemperatures[i].insert(t, 0.0f);
    }
    for (int i = 0; i < numSmps; ++i)
        smpsTemperatures[i].insert(t, 0.0f);
    mainsVoltage.insert(t, 0.0f);
}

// Cuts segments by the same rules as takeLine; a change to one must go into the other, or the two
// ways of reading disagree about where segments begin.
giglog::Index giglog::indexLog(QIODevice &in, Progress *progress)
{
    Index index;
    LineReader lines(in, -1, progress);
    QStringList fields;
    qint64 lineStart = 0;
    bool taken = false;
    quint64 last = 0;
    Segment current;
    // Takes its end time from last, so it must run before last moves on to the line that opens the
    // next segment.
    auto close = [&](qint64 to) {
        current.end = last;
        current.to = to;
        index.segments.append(current);
    };
    // False when the limit leaves no room for another segment.
    auto open = [&](const QString &date, const QString &time, quint64 t) {
        if (index.segments.size() >= limits().maxSegments) {
            index.truncated = true;
            return false;
        }
        current = Segment();
        current.startPoint = date + QLatin1Char(' ') + time;
        current.start = t;
        current.from = lineStart;
        return true;
    };

    while (lines.next(fields, &lineStart)) {
        if (fields.isEmpty())
            continue;
        quint64 t = 0;
        if (fields.at(2) == QLatin1String("startup")) {
            if (fields.size() < 6)
                continue; // no time of its own
            t = toTime(fields.at(4), fields.at(5));
            if (taken)
                close(lineStart);
            if (!open(fields.at(4), fields.at(5), t)) {
                // The segment before is already closed; left true, taken would have it appended a
                // second time after the loop.
                taken = false;
                break;
            }
        } else {
            t = toTime(fields.at(0), fields.at(1));
            // Only a jump ahead opens a segment; a time that goes back stays in the current one.
            if (!taken || t > last + kSegmentGap) {
                if (taken)
                    close(lineStart);
                if (!open(fields.at(0), fields.at(1), t)) {
                    taken = false;
                    break;
                }
            }
        }
        taken = true;
        last = t;
    }
    // A cancel looks like the end of the log to the loop above. What was found is dropped, so that
    // a partial index is not taken for the whole log.
    if (progress && progress->cancel.load()) {
        index.segments.clear();
        index.truncated = false;
        index.cancelled = true;
        return index;
    }
    if (taken)
        close(in.pos());
    return index;
}

// The segment must come from indexLog over the same content, since from and to are byte offsets.
// False means that the seek failed or the reading was cancelled; the segment's edges are then not
// recorded.
bool GigLogSeries::loadSegment(QIODevice &in, const giglog::Segment &segment, giglog::Progress *progress)
{
    numInputs = qBound(0, numInputs, giglog::kMaxChannels);
    numOutputs = qBound(0, numOutputs, giglog::kMaxChannels);
    numSmps = qBound(0, numSmps, giglog::kMaxChannels);
    if (!in.seek(segment.from))
        return false;
    Sampler sampler(segment.start, segment.end, giglog::limits().maxSamples);
    LineReader lines(in, segment.to, progress);
    QStringList fields;
    while (lines.next(fields)) {
        if (fields.isEmpty() || fields.at(2) == QLatin1String("startup"))
            continue;
        const quint64 t = giglog::toTime(fields.at(0), fields.at(1));
        // Values at the first and last time are left out, as recordBoundary puts the zeros there.
        if (sampler.inside(t))
            storeValues(fields, [&sampler, t](QMap<quint64, float> &series, float v) { sampler.add(series, t, v); });
    }
    if (progress && progress->cancel.load())
        return false;
    sampler.flush();
    recordBoundary(segment.start);
    recordBoundary(segment.end);
    return true;
}
