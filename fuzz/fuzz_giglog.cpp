// A gig log is a file the operator picks: whatever its bytes, the reader must
// not crash, and what it returns must hang together: one start point per
// segment end, and every series of the model holding an entry at each
// segment's first and last time (the edges the viewer looks for).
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
    return 0;
}
