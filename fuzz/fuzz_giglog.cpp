// A gig log is a file the operator picks: whatever its bytes, the reader must
// not crash, and what it returns must hang together: one start point per
// segment end, and every series of the model holding an entry at each
// segment's first and last time (the edges the viewer looks for). The
// viewer's own path, the segment index and the values of one segment read by
// its offsets, must agree with that whole-file reader and stay bounded.
#include "service/giglog.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

bool hasEdges(const QMap<quint64, float> &series, const QList<quint64> &times)
{
    for (quint64 t : times)
        if (!series.contains(t))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);

    // Every store in use: the largest counts the reader accepts.
    GigLogSeries series;
    series.numInputs = series.numOutputs = series.numSmps = giglog::kMaxChannels;
    const QStringList startPoints = series.readLog(in);

    if (startPoints.size() != series.segmentEnds.size())
        std::abort();
    QList<quint64> edges = series.segmentEnds;
    for (const QString &start : startPoints) {
        const QStringList parts = start.split(QLatin1Char(' '));
        if (parts.size() != 2)
            std::abort();
        edges.append(giglog::toTime(parts.at(0), parts.at(1)));
    }
    for (quint64 t : qAsConst(edges))
        if (t > giglog::kLatestTime || giglog::timeText(t).size() != 19)
            std::abort();
    if (!hasEdges(series.mainsVoltage, edges))
        std::abort();
    for (int i = 0; i < giglog::kMaxChannels; ++i) {
        if (!hasEdges(series.inputLevels[i], edges) || !hasEdges(series.clipLevels[i], edges)
            || !hasEdges(series.ampTemperatures[i], edges) || !hasEdges(series.smpsTemperatures[i], edges))
            std::abort();
    }

    // The index finds the same segments (the first ones when it hits its limit).
    in.seek(0);
    const giglog::Index index = giglog::indexLog(in);
    const int limit = giglog::limits().maxSegments;
    if (index.segments.size() != qMin(startPoints.size(), limit) || index.truncated != (startPoints.size() > limit))
        std::abort();
    qint64 from = 0;
    for (int i = 0; i < index.segments.size(); ++i) {
        const giglog::Segment &s = index.segments.at(i);
        if (s.startPoint != startPoints.at(i) || s.end != series.segmentEnds.at(i) || s.from < from || s.to <= s.from
            || s.to > qint64(size))
            std::abort();
        from = s.to;
    }

    // A segment's values lie strictly inside it, within the sample limit, between its edges.
    const int maxSamples = giglog::limits().maxSamples;
    for (int i = 0; i < qMin(index.segments.size(), 64); ++i) {
        const giglog::Segment &s = index.segments.at(i);
        GigLogSeries one;
        one.numInputs = one.numOutputs = one.numSmps = giglog::kMaxChannels;
        if (!one.loadSegment(in, s))
            std::abort();
        const QMap<quint64, float> *maps[] = {&one.mainsVoltage, &one.inputLevels[15], &one.clipLevels[0],
                                              &one.smpsTemperatures[3]};
        for (const QMap<quint64, float> *m : maps) {
            if (!m->contains(s.start) || !m->contains(s.end) || m->size() > maxSamples + 2)
                std::abort();
            for (auto it = m->constBegin(); it != m->constEnd(); ++it)
                if (it.key() != s.start && it.key() != s.end && (it.key() <= s.start || it.key() >= s.end))
                    std::abort();
        }
    }
    return 0;
}
