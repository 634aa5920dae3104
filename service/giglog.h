#pragma once
// Reading an amplifier's gig log: one time-stamped text line per report
// ("dd/MM/yyyy hh:mm:ss keyword values..."), divided into stretches of
// continuous recording (log segments). The file is untrusted: every line is
// read bounded, and a line that does not fit is skipped, never trusted.

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <atomic>

class QIODevice;

namespace giglog {

constexpr int kMaxChannels = 16;   ///< capacity of every per-channel and per-supply store
constexpr int kMaxLineBytes = 4096; ///< longer lines are not gig log lines and are skipped
constexpr quint64 kSegmentGap = 60; ///< a line more than this many seconds after the last starts a segment
constexpr quint64 kLatestTime = 253402300799; ///< 9999-12-31T23:59:59Z: no time lies later

struct Model
{
    int inputs = 0;
    int outputs = 0;
    int supplies = 0;
};

// The model counts from the file name's first "_"-separated part of its base
// name: "gig" 4/4/2, "gigMarshane" 8/8/4, anything else none.
Model modelFromFileName(const QString &path);

// Seconds since 1970-01-01T00:00:00 UTC of a log's date ("dd/MM/yyyy") and
// time ("hh:mm:ss") read as the computer's local time. Valid fields are taken
// as they stand; fields that make no valid date or time are counted on from
// 1 January 1970, midnight, part by part. Never below 0.
quint64 toTime(const QString &date, const QString &time);

// The local date and time of a time, "dd/MM/yyyy hh:mm:ss": the inverse of toTime.
QString timeText(quint64 time);

// What the viewer holds of one log, whatever the file's size. A log with more
// segments offers the first maxSegments; a segment with more distinct times
// than maxSamples is drawn from a min/max envelope of at most maxSamples
// points per series. Tests lower them.
struct Limits
{
    int maxSegments = 10000;
    int maxSamples = 20000;
    std::atomic<bool> *hold = nullptr; ///< tests: a read waits while it is true
};
Limits &limits();

// A read running on another thread: how far it got and whether to stop.
struct Progress
{
    std::atomic<qint64> done{0};
    std::atomic<bool> cancel{false};
};

// A log segment by its place in the file: its lines lie in [from, to).
struct Segment
{
    QString startPoint; ///< "date time" of its first line as written
    quint64 start = 0;  ///< time of its first line
    quint64 end = 0;    ///< time of its last line
    qint64 from = 0;
    qint64 to = 0;
};

struct Index
{
    QVector<Segment> segments;
    bool truncated = false; ///< the log has more segments than the limit
    bool cancelled = false;
};

// Divides a log into segments as readLog does, storing no values.
Index indexLog(QIODevice &in, Progress *progress = nullptr);

} // namespace giglog

// The series of a gig log by channel and power supply, and its log segments.
// Maps go from a time (seconds since the epoch) to a value.
class GigLogSeries
{
public:
    // Sets the model counts from the file name and empties the maps of the
    // model's channels and supplies and the mains map.
    void prepareFor(const QString &fileName);

    // Reads a whole log from an open device: stores its values, replaces
    // segmentEnds and returns the start point of every segment ("date time"
    // as written in the log), one per entry of segmentEnds.
    QStringList readLog(QIODevice &in);

    // Stores the values of one segment of an indexed log (model counts set):
    // the values strictly between its first and last time, and the 0 edges at
    // both. False when cancelled.
    bool loadSegment(QIODevice &in, const giglog::Segment &segment, giglog::Progress *progress = nullptr);

    int numInputs = 0;
    int numOutputs = 0;
    int numSmps = 0;

    QMap<quint64, float> inputLevels[giglog::kMaxChannels];
    QMap<quint64, float> outputLevels[giglog::kMaxChannels];
    QMap<quint64, float> currentLevels[giglog::kMaxChannels];
    QMap<quint64, float> limitLevels[giglog::kMaxChannels];
    QMap<quint64, float> clipLevels[giglog::kMaxChannels];
    QMap<quint64, float> ampTemperatures[giglog::kMaxChannels];
    QMap<quint64, float> smpsTemperatures[giglog::kMaxChannels];
    QMap<quint64, float> mainsVoltage;

    QList<quint64> segmentEnds; ///< time of the last line of each segment

private:
    void takeLine(const QStringList &fields, QStringList &startPoints);
    template <typename Store>
    void storeValues(const QStringList &fields, Store store);
    void recordBoundary(quint64 t);

    bool lineTaken = false; ///< a line was taken in the current read
    quint64 lastTaken = 0;  ///< time of the last taken line
};
