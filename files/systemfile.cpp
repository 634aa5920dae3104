/*
 * Writes a project to a binary stream and reads it back, refusing damaged input and wild counts.
 * The layout is a magic block, a version text, a counted list of device records with their
 * channels, and a length-prefixed tree document. read() takes these parts in that order, and the
 * version number decides which fields readChannel() and readDevice() expect, while write()
 * produces one layout only. The reading functions go through BoundedReader, which checks the
 * remaining bytes first and records a fault in the stream's status, shared by the readers made on
 * the same stream.
 */
#include "files/systemfile.h"

#include <QtCore/QDataStream>
#include <QtCore/QIODevice>
#include <QtCore/QtEndian>

#include <cmath>
#include <limits>

namespace systemfile {

QByteArray magic()
{
    return QByteArrayLiteral("Varnolith stm");
}

QByteArray versionText()
{
    return QByteArrayLiteral("1.6");
}

int versionNumber(const QByteArray &text)
{
    bool ok = false;
    const float value = QString::fromLatin1(text).toFloat(&ok);
    if (!ok)
        return 0;
    // Gives the version in tenths, rounded: "1.6" becomes 16.5 and is cut to 16. Without the added
    // half, a float just below its decimal value would land one too low. Text that is no number
    // gives 0, which checkVersion() turns away as NotCompatible.
    const double scaled = double(value) * 10 + 0.5;
    // An absurd number must not overflow the conversion.
    if (std::isnan(scaled))
        return 0;
    if (scaled >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (scaled <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(scaled);
}

Status checkVersion(int number)
{
    if (number > kFormatVersion)
        return Status::TooNew;
    // Below 1 is no version this program ever wrote (a negative number would
    // otherwise pass as the oldest format).
    if (number <= 0)
        return Status::NotCompatible;
    return Status::Ok;
}

namespace {

// Bounded reads on a data stream: each checks that its bytes are there before
// it reads, and marks the stream failed otherwise.
class BoundedReader
{
public:
    explicit BoundedReader(QDataStream &stream)
        : in(stream)
    {
        // A file's bytesAvailable() asks the system for its size at every
        // field, hundreds of calls for one project: its end is taken once.
        QIODevice *device = in.device();
        if (device && !device->isSequential())
            end = device->size();
    }

    bool ok() const { return in.status() == QDataStream::Ok; }

    // Reads nothing itself. Once it has failed the stream, each later call returns false as well,
    // so callers can chain reads with || and stop at the first fault.
    bool need(qint64 bytes)
    {
        if (!ok())
            return false;
        if (bytes < 0 || bytes > left()) {
            in.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        return true;
    }

    bool fail()
    {
        // An earlier status is kept, so a ReadPastEnd set by need() is not turned into
        // ReadCorruptData.
        if (ok())
            in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }

    // For integers, whose size in memory is their size in the stream. Floats and doubles go
    // through real(), because the stream's precision decides how many bytes they take.
    template <typename T>
    bool value(T &v)
    {
        if (!need(qint64(sizeof(T))))
            return false;
        in >> v;
        return ok();
    }

    bool value(bool &v)
    {
        if (!need(1))
            return false;
        in >> v;
        return ok();
    }

    bool real(float &v)
    {
        if (!need(realBytes()))
            return false;
        in >> v;
        return ok();
    }

    bool real(double &v)
    {
        if (!need(realBytes()))
            return false;
        in >> v;
        return ok();
    }

    // QString and QByteArray share the framing: a quint32 byte count
    // (0xFFFFFFFF: null), then the bytes.
    bool string(QString &s)
    {
        quint32 bytes = 0;
        if (!peekLength(&bytes))
            return false;
        // peekLength() leaves the length in the stream for >> to read again, hence the extra 4:
        // "abc" has length 6 and needs 10 bytes. An odd length cannot be UTF-16 text. The check
        // comes first so that a wild length never reaches QString.
        if (bytes != 0xFFFFFFFFu && ((bytes & 1u) || !need(4 + qint64(bytes))))
            return fail();
        in >> s;
        return ok();
    }

    bool block(QByteArray &b)
    {
        quint32 bytes = 0;
        if (!peekLength(&bytes))
            return false;
        if (bytes != 0xFFFFFFFFu && !need(4 + qint64(bytes)))
            return false;
        in >> b;
        return ok();
    }

    // A count whose items take at least itemBytes each, and at most max items.
    bool count(quint32 &n, qint64 itemBytes, quint32 max)
    {
        if (!value(n))
            return false;
        // The limit is tested before the multiplication, which keeps the product small. Too many
        // items count as corrupt data, too few bytes as a read past the end.
        if (n > max)
            return fail();
        return need(qint64(n) * itemBytes);
    }

    bool band(Biquad &b)
    {
        in >> b; // bounded itself: leaves the band and fails the stream when short
        return ok();
    }

    bool preset(Preset &p)
    {
        in >> p; // bounded itself; switches the stream to single precision
        return ok();
    }

    // Asked again at each read, because reading a preset changes the precision midway through the
    // stream; a stored value would then be wrong.
    qint64 realBytes() const
    {
        return in.floatingPointPrecision() == QDataStream::DoublePrecision ? 8 : 4;
    }

private:
    qint64 left() const
    {
        if (!in.device())
            return 0;
        return end >= 0 ? qMax<qint64>(0, end - in.device()->pos()) : in.device()->bytesAvailable();
    }

    bool peekLength(quint32 *bytes)
    {
        if (!need(4))
            return false;
        // peek() goes past the stream to the device, so the stream's byte order has to be applied
        // by hand below.
        const QByteArray head = in.device()->peek(4);
        if (head.size() != 4) {
            in.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        *bytes = in.byteOrder() == QDataStream::BigEndian ? qFromBigEndian<quint32>(head.constData())
                                                          : qFromLittleEndian<quint32>(head.constData());
        return true;
    }

    QDataStream &in;
    qint64 end = -1; ///< a random-access device's size, -1 for a sequential one
};

constexpr quint32 kMaxOptionTexts = 1024;
constexpr quint32 kMaxOptionChoices = 1024;

// Takes the fields in the order write() puts them. Those that the version lacks are skipped
// without reading a byte and leave the record as it was. The caller must have checked the range of
// inputs, which sizes activeInputs.
bool readChannel(BoundedReader &r, int version, int inputs, ChannelRecord &ch)
{
    if (!r.string(ch.name) || !r.value(ch.inputSource))
        return false;
    ch.activeInputs.resize(inputs);
    for (int i = 0; i < inputs; ++i) {
        bool routed = false;
        if (!r.value(routed))
            return false;
        ch.activeInputs[i] = routed;
    }
    if (!r.real(ch.gain) || !r.value(ch.mute))
        return false;
    if (hasDelay(version) && (!r.value(ch.delayOn) || !r.real(ch.delay)))
        return false;
    for (Biquad &b : ch.bands) {
        if (!r.band(b))
            return false;
    }
    if (hasPolarityAndFir(version)) {
        quint32 taps = 0;
        if (!r.value(ch.polarity) || !r.count(taps, r.realBytes(), kMaxFirCoeffs))
            return false;
        if (taps % 2 != 0)
            return r.fail();
        ch.firCoeffs.clear();
        // The count is within its limit and its bytes are known to be there, so the reservation
        // cannot outgrow the file.
        ch.firCoeffs.reserve(int(taps));
        for (quint32 i = 0; i < taps; ++i) {
            float c = 0;
            if (!r.real(c))
                return false;
            ch.firCoeffs.append(c);
        }
        if (!r.string(ch.firName))
            return false;
    }
    if (!r.preset(ch.preset) || !r.value(ch.presetIndex))
        return false;

    quint32 entries = 0;
    // Each entry is two qint32, so 3 entries need 24 bytes.
    if (!r.count(entries, 8, kMaxOptionChoices))
        return false;
    ch.optionChoices.clear();
    for (quint32 i = 0; i < entries; ++i) {
        qint32 option = 0, choice = 0;
        if (!r.value(option) || !r.value(choice))
            return false;
        ch.optionChoices.insert(option, choice);
    }

    quint32 texts = 0;
    // Even an empty or null text takes its 4-byte length, which gives the smallest size per item.
    if (!r.count(texts, 4, kMaxOptionTexts))
        return false;
    ch.optionTexts.clear();
    for (quint32 i = 0; i < texts; ++i) {
        QString text;
        if (!r.string(text))
            return false;
        ch.optionTexts.append(text);
    }
    return true;
}

bool readDevice(BoundedReader &r, int version, DeviceRecord &d)
{
    qint32 outputs = 0;
    if (!r.string(d.model) || !r.string(d.address) || !r.value(d.outputMode) || !r.value(outputs)
        || !r.value(d.inputs))
        return false;
    // Both counts size containers and loops, so negative and oversized ones are refused before the
    // resize.
    if (outputs < 0 || outputs > kMaxChannels || d.inputs < 0 || d.inputs > kMaxInputs)
        return r.fail();
    d.channels.resize(outputs);
    for (ChannelRecord &ch : d.channels) {
        if (!readChannel(r, version, d.inputs, ch))
            return false;
    }
    if (!r.string(d.name))
        return false;
    if (hasDeviceModes(version) && (!r.value(d.preAmpLowNoise) || !r.value(d.startupMode)))
        return false;
    return true;
}

// Smallest device record: model, address, mode, two counts, name.
constexpr qint64 kDeviceMinBytes = 4 + 4 + 3 * 4 + 4;
// No real project comes near this; a wild count is refused before any work.
constexpr quint32 kMaxDevices = 4096;

} // namespace

QByteArray toBytes(const Project &project)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    write(out, project);
    return bytes;
}

// Writes the optional fields unconditionally, so the layout has to agree with versionText() and
// with what readChannel() and readDevice() expect for that version. A new field needs its place in
// both directions and a version test in the reader.
void write(QDataStream &out, const Project &project)
{
    out.writeBytes(magic().constData(), uint(magic().size()));
    out.writeBytes(versionText().constData(), uint(versionText().size()));
    out << qint32(project.devices.size());
    for (const DeviceRecord &d : project.devices) {
        out << d.model << d.address << qint32(d.outputMode) << qint32(d.channels.size()) << qint32(d.inputs);
        for (const ChannelRecord &ch : d.channels) {
            out << ch.name << qint32(ch.inputSource);
            // Exactly d.inputs flags are written, with false for missing ones, because the reader
            // takes that many without a separate count.
            for (int i = 0; i < d.inputs; ++i)
                out << ch.activeInputs.value(i, false);
            out << ch.gain << ch.mute << ch.delayOn << ch.delay;
            for (const Biquad &b : ch.bands)
                out << b;
            out << ch.polarity << quint32(ch.firCoeffs.size());
            for (float c : ch.firCoeffs)
                out << c;
            out << ch.firName << ch.preset << qint32(ch.presetIndex);
            // Qt's map format: count, then the pairs from the highest key down.
            out << quint32(ch.optionChoices.size());
            for (auto it = ch.optionChoices.constEnd(); it != ch.optionChoices.constBegin();) {
                --it;
                out << qint32(it.key()) << qint32(it.value());
            }
            out << ch.optionTexts;
        }
        out << d.name << d.preAmpLowNoise << qint32(d.startupMode);
    }
    // The length is a signed qint32 followed by raw bytes, not a QByteArray block, so readBody()
    // reads it by hand in the same way.
    out << qint32(project.treeDocument.size());
    out.writeRawData(project.treeDocument.constData(), project.treeDocument.size());
}

bool readMagic(QDataStream &in)
{
    QByteArray block;
    BoundedReader r(in);
    // In a foreign file the first four bytes are taken as a length; one beyond the end of the file
    // fails here before anything is loaded.
    return r.block(block) && block == magic();
}

bool readVersionText(QDataStream &in, QByteArray *text)
{
    QByteArray block;
    BoundedReader r(in);
    if (!r.block(block))
        return false;
    *text = block;
    return true;
}

bool readBody(QDataStream &in, int version, Project *project)
{
    BoundedReader r(in);
    qint32 devices = 0;
    if (!r.value(devices))
        return false;
    // At 24 bytes for the smallest record, 10 devices need at least 240 more bytes. A count that
    // the file cannot hold is refused before the list is resized.
    if (devices < 0 || quint32(devices) > kMaxDevices || !r.need(qint64(devices) * kDeviceMinBytes))
        return r.fail();

    // Everything is read into a local project and moved out at the end, so a fault midway leaves
    // the caller's project unchanged.
    Project read;
    read.devices.resize(devices);
    for (DeviceRecord &d : read.devices) {
        if (!readDevice(r, version, d))
            return false;
    }

    qint32 length = 0;
    if (!r.value(length))
        return false;
    if (length < 0 || !r.need(length))
        return r.fail();
    read.treeDocument.resize(length);
    // The size was taken when the reader was made, so a file that has shrunk since can still give
    // fewer bytes.
    if (in.readRawData(read.treeDocument.data(), length) != length) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    *project = std::move(read);
    return true;
}

Status read(QIODevice *device, Project *project, int *version)
{
    QDataStream in(device);
    in.setVersion(kStreamVersion);
    if (!readMagic(in))
        return Status::WrongFormat;
    QByteArray text;
    if (!readVersionText(in, &text))
        return Status::WrongFormat;
    const int number = versionNumber(text);
    // Set before the check, so that the caller can name the number of a file that is too new. It
    // stays untouched when the magic or the version text cannot be read.
    if (version)
        *version = number;
    const Status status = checkVersion(number);
    if (status != Status::Ok)
        return status;
    return readBody(in, number, project) ? Status::Ok : Status::WrongFormat;
}

} // namespace systemfile
