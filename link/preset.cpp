#include "link/preset.h"

#include <QtCore/QDataStream>
#include <QtCore/QIODevice>
#include <QtCore/QSysInfo>
#include <QtCore/QtEndian>

#include <utility>

// The readers never trust a count from the stream: each is checked against
// the bytes left (every item takes at least a known number of bytes) and a
// fixed limit before anything is reserved, and containers are filled item by
// item. Qt's own container readers reserve the count first, so they are not
// used here. Every reader works on a copy and hands it over only when the
// stream is still Ok, so a bad record never half-replaces a good one.

namespace {

qint64 bytesLeft(const QDataStream &in)
{
    const QIODevice *dev = in.device();
    return dev ? dev->bytesAvailable() : 0;
}

bool ok(const QDataStream &in)
{
    return in.status() == QDataStream::Ok;
}

int floatBytes(const QDataStream &s)
{
    return (s.version() >= QDataStream::Qt_4_6
            && s.floatingPointPrecision() == QDataStream::DoublePrecision) ? 8 : 4;
}

// Smallest stream sizes of the records, to bound counts by the bytes left.
qint64 stageBytes(const QDataStream &s)
{
    return 3 * floatBytes(s) + Biquad::streamSize(s) + 4;
}
constexpr qint64 kStringMinBytes = 4;                      // length field
constexpr qint64 kChoiceMinBytes = kStringMinBytes + 4 * 4; // name, 2 counts, 2 ints
constexpr qint64 kOptionMinBytes = kStringMinBytes + 2 * 4; // name, count, value
constexpr qint64 kMapEntryMinBytes = 2 * 4;                 // key and value sizes

// Marks the stream failed unless count items of itemBytes each can follow
// (ReadPastEnd) and count is within max (ReadCorruptData).
bool fits(QDataStream &in, quint32 count, qint64 itemBytes, quint32 max)
{
    if (!ok(in))
        return false;
    if (qint64(count) * itemBytes > bytesLeft(in)) {
        in.setStatus(QDataStream::ReadPastEnd); // truncated, or a wild count
        return false;
    }
    if (count > max) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

bool readCount(QDataStream &in, quint32 &count, qint64 itemBytes, quint32 max)
{
    count = 0;
    in >> count;
    return fits(in, count, itemBytes, max);
}

// Qt's QString format: quint32 byte length (0xFFFFFFFF: null), UTF-16 units.
bool readString(QDataStream &in, QString &out)
{
    quint32 bytes = 0;
    in >> bytes;
    if (!ok(in))
        return false;
    if (bytes == 0xFFFFFFFFu) {
        out = QString();
        return true;
    }
    if (bytes & 1u) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    if (!fits(in, bytes, 1, Preset::kMaxStringBytes))
        return false;
    if (bytes == 0) {
        out = QLatin1String(""); // empty, not null, as Qt reads it
        return true;
    }
    QString s(int(bytes / 2), Qt::Uninitialized);
    if (in.readRawData(reinterpret_cast<char *>(s.data()), int(bytes)) != int(bytes)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    const bool swap = (in.byteOrder() == QDataStream::BigEndian)
                      != (QSysInfo::ByteOrder == QSysInfo::BigEndian);
    if (swap) {
        for (QChar &c : s)
            c = QChar(qbswap(c.unicode()));
    }
    out = std::move(s);
    return true;
}

bool readFloatList(QDataStream &in, QList<float> &out)
{
    out.clear();
    quint32 count = 0;
    if (!readCount(in, count, floatBytes(in), Preset::kMaxListValues))
        return false;
    out.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        float v = 0;
        in >> v;
        out.append(v);
    }
    if (!ok(in)) {
        out.clear();
        return false;
    }
    return true;
}

// Qt's map format: quint32 count, then key and value pairs.
template <typename V, typename ReadValue>
bool readMap(QDataStream &in, QMap<QString, V> &out, ReadValue readValue)
{
    out.clear();
    quint32 count = 0;
    if (!readCount(in, count, kMapEntryMinBytes, Preset::kMaxMapEntries))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        V value;
        if (!readString(in, key) || !readValue(in, value)) {
            out.clear();
            return false;
        }
        out.insert(key, value);
    }
    return true;
}

// Reads a list of count-prefixed records item by item, each item by readItem.
template <typename T, typename ReadItem>
bool readVector(QDataStream &in, QVector<T> &out, qint64 itemBytes, quint32 max, ReadItem readItem)
{
    out.clear();
    quint32 count = 0;
    if (!readCount(in, count, itemBytes, max))
        return false;
    out.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        T item;
        if (!readItem(in, item)) {
            out.clear();
            return false;
        }
        out.append(item);
    }
    return true;
}

bool readBand(QDataStream &in, Biquad &band)
{
    in >> band;
    return ok(in);
}

bool readStage(QDataStream &in, PresetChoiceStage &stage)
{
    if (!ok(in))
        return false;
    for (float &v : stage.values)
        in >> v;
    in >> stage.band;
    if (!ok(in))
        return false;
    in >> stage.value;
    return ok(in);
}

bool readChoice(QDataStream &in, PresetOptionChoice &choice)
{
    if (!readString(in, choice.name))
        return false;
    if (!readVector(in, choice.bands, Biquad::streamSize(in), Preset::kMaxChoiceBands, readBand))
        return false;
    if (!readVector(in, choice.stages, stageBytes(in), Preset::kMaxChoiceStages, readStage))
        return false;
    in >> choice.value1 >> choice.value2;
    return ok(in);
}

bool readOption(QDataStream &in, PresetOption &option)
{
    if (!readString(in, option.name))
        return false;
    if (!readVector(in, option.choices, kChoiceMinBytes, Preset::kMaxChoices, readChoice))
        return false;
    in >> option.value;
    return ok(in);
}

bool readPreset(QDataStream &in, Preset &p)
{
    in >> p.version;
    if (!ok(in) || !readString(in, p.name))
        return false;
    in >> p.value1;
    if (!ok(in) || !readString(in, p.nextPresetName))
        return false;
    for (Biquad &band : p.bands) {
        if (!readBand(in, band))
            return false;
    }
    for (PresetChoiceStage &stage : p.stages) {
        if (!readStage(in, stage))
            return false;
    }
    in >> p.value2;
    if (!ok(in) || !readVector(in, p.options, kOptionMinBytes, Preset::kMaxOptions, readOption))
        return false;
    if (!Preset::carriesExtraData(p.version))
        return true; // the extra data of the target stays as it was
    if (!readString(in, p.extraText))
        return false;
    for (float &v : p.extraValues)
        in >> v;
    return ok(in) && readMap(in, p.extraTexts, readString) && readMap(in, p.extraLists, readFloatList);
}

// Runs a reader on a copy of target and hands the copy over only on success.
// A stream without a device would read zeros and stay Ok, so it fails here.
template <typename T, typename Read>
QDataStream &readRecord(QDataStream &in, T &target, Read read)
{
    if (!in.device()) {
        in.setStatus(QDataStream::ReadPastEnd);
        return in;
    }
    if (!ok(in))
        return in;
    T copy = target;
    if (read(in, copy) && ok(in))
        target = std::move(copy);
    return in;
}

} // namespace

Preset::Preset()
    : name(QStringLiteral("empty"))
{
}

QDataStream &operator<<(QDataStream &out, const PresetChoiceStage &stage)
{
    for (float v : stage.values)
        out << v;
    out << stage.band << qint32(stage.value);
    return out;
}

QDataStream &operator>>(QDataStream &in, PresetChoiceStage &stage)
{
    return readRecord(in, stage, readStage);
}

QDataStream &operator<<(QDataStream &out, const PresetOptionChoice &choice)
{
    out << choice.name << quint32(choice.bands.size());
    for (const Biquad &band : choice.bands)
        out << band;
    out << quint32(choice.stages.size());
    for (const PresetChoiceStage &stage : choice.stages)
        out << stage;
    out << qint32(choice.value1) << qint32(choice.value2);
    return out;
}

QDataStream &operator>>(QDataStream &in, PresetOptionChoice &choice)
{
    return readRecord(in, choice, readChoice);
}

QDataStream &operator<<(QDataStream &out, const PresetOption &option)
{
    out << option.name << quint32(option.choices.size());
    for (const PresetOptionChoice &choice : option.choices)
        out << choice;
    out << qint32(option.value);
    return out;
}

QDataStream &operator>>(QDataStream &in, PresetOption &option)
{
    return readRecord(in, option, readOption);
}

QDataStream &operator<<(QDataStream &out, const Preset &preset)
{
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << qint32(preset.version) << preset.name << qint32(preset.value1) << preset.nextPresetName;
    for (const Biquad &band : preset.bands)
        out << band;
    for (const PresetChoiceStage &stage : preset.stages)
        out << stage;
    out << qint32(preset.value2) << quint32(preset.options.size());
    for (const PresetOption &option : preset.options)
        out << option;
    if (Preset::carriesExtraData(preset.version)) {
        out << preset.extraText;
        for (float v : preset.extraValues)
            out << v;
        // Qt's map format: count, then pairs from the largest key down.
        out << preset.extraTexts << preset.extraLists;
    }
    return out;
}

QDataStream &operator>>(QDataStream &in, Preset &preset)
{
    in.setVersion(Preset::kFileStreamVersion);
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    return readRecord(in, preset, readPreset);
}
