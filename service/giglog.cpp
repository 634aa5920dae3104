#include "service/giglog.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QIODevice>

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
    if (!std::isfinite(day))
        day = 0;
    // day - 1 truncated, not the day truncated less 1: they differ for 0 < day < 1.
    const qint64 days = bounded(qint64(std::trunc(qBound(-1e9, day - 1, 1e9))), 4000000);
    const qint64 months = bounded(qint64(parts.at(1).toInt()) - 1, 120000);
    const qint64 years = bounded(qint64(parts.at(2).toInt()) - 1970, 10000);
    return QDate(1970, 1, 1).addDays(days).addMonths(int(months)).addYears(int(years));
}

} // namespace

Model modelFromFileName(const QString &path)
{
    const QString prefix = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0).section(QLatin1Char('_'), 0, 0);
    if (prefix == QLatin1String("gig"))
        return {4, 4, 2};
    if (prefix == QLatin1String("gigMarshane"))
        return {8, 8, 4};
    return {};
}

quint64 toTime(const QString &dateText, const QString &timeText)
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
    if (!local.isValid()) // a wall-clock time skipped by a clock change
        local = QDateTime(date, QTime(0, 0), Qt::LocalTime).addSecs(QTime(0, 0).secsTo(time));
    return quint64(qBound<qint64>(0, local.toSecsSinceEpoch(), kMaxTime));
}

QString timeText(quint64 time)
{
    return QDateTime::fromSecsSinceEpoch(qint64(qMin(time, quint64(kMaxTime))), Qt::LocalTime)
        .toString(kDateTimeFormat);
}

} // namespace giglog

namespace {

// A decimal value; what does not convert, or is not a finite number, is 0.
float decimal(const QString &field)
{
    const float v = field.toFloat();
    return std::isfinite(v) ? v : 0.0f;
}

// The integer before the first ",", as a float; what does not convert is 0.
float integerPart(const QString &field)
{
    return float(field.section(QLatin1Char(','), 0, 0).toInt());
}

} // namespace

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
    m_taken = false;
    m_last = 0;

    QStringList startPoints;
    while (!in.atEnd()) {
        QByteArray raw = in.readLine(giglog::kMaxLineBytes);
        if (raw.isEmpty())
            break; // a read error: keep what was read
        if (!raw.endsWith('\n') && !in.atEnd()) {
            // Too long for a log line: skip it to its end.
            QByteArray rest;
            do
                rest = in.readLine(giglog::kMaxLineBytes);
            while (!rest.isEmpty() && !rest.endsWith('\n'));
            continue;
        }
        const int nul = raw.indexOf('\0');
        if (nul >= 0)
            raw.truncate(nul);
        const QStringList fields =
            QString::fromUtf8(raw).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() >= 5)
            takeLine(fields, startPoints);
    }
    if (m_taken) {
        segmentEnds.append(m_last);
        recordBoundary(m_last);
    }
    return startPoints;
}

void GigLogSeries::takeLine(const QStringList &fields, QStringList &startPoints)
{
    quint64 t = 0;
    if (fields.at(2) == QLatin1String("startup")) {
        if (fields.size() < 6)
            return; // no time of its own
        if (m_taken) {
            segmentEnds.append(m_last);
            recordBoundary(m_last);
        }
        t = giglog::toTime(fields.at(4), fields.at(5));
        startPoints.append(fields.at(4) + QLatin1Char(' ') + fields.at(5));
        recordBoundary(t);
    } else {
        t = giglog::toTime(fields.at(0), fields.at(1));
        const bool starts = !m_taken || t > m_last + giglog::kSegmentGap;
        if (starts) {
            if (m_taken) {
                segmentEnds.append(m_last);
                recordBoundary(m_last);
            }
            startPoints.append(fields.at(0) + QLatin1Char(' ') + fields.at(1));
            recordBoundary(t);
        }
        storeValues(fields, t);
    }
    m_taken = true;
    m_last = t;
}

void GigLogSeries::storeValues(const QStringList &fields, quint64 t)
{
    const QString &keyword = fields.at(2);
    const int n = fields.size();
    // Entry i of a level line is field 3 + 2i.
    auto levels = [&](QMap<quint64, float> *series, int count) {
        for (int i = 0; i < count && 3 + 2 * i < n; ++i)
            series[i].insert(t, decimal(fields.at(3 + 2 * i)));
    };
    // Entry i of a temperature line is field 4 + i.
    auto temperatures = [&](QMap<quint64, float> *series, int count) {
        for (int i = 0; i < count && 4 + i < n; ++i)
            series[i].insert(t, integerPart(fields.at(4 + i)));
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
        if (n > 8)
            mainsVoltage.insert(t, decimal(fields.at(8)));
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
