/*
 * Builds and parses binary frames: a 16-bit big-endian size, a 32-bit code, then the arguments.
 * FrameBuilder collects a frame in memory, FrameReader cuts frames out of bytes that arrive in
 * arbitrary pieces, and ArgReader decodes a frame's arguments. ArgReader checks the remaining
 * length before it reads; the first failure clears intact, and later reads then return zero or
 * empty values.
 */
#include "link/frame.h"

#include <QtCore/QtEndian>

namespace wire {

FrameBuilder::FrameBuilder(qint32 code)
    : dataStream(&block, QIODevice::WriteOnly)
{
    dataStream.setVersion(kStreamVersion);
    // The zero reserves two bytes for the size, which frame() fills in once the length is known.
    dataStream << quint16(0) << code;
}

bool FrameBuilder::fits() const
{
    return block.size() - 2 <= kMaxFrameSize;
}

QByteArray FrameBuilder::frame() const
{
    if (!fits())
        return QByteArray();
    // The size goes into a copy and leaves out its own two bytes: a frame with only a code is 6
    // bytes long and carries 4.
    QByteArray out = block;
    qToBigEndian<quint16>(quint16(out.size() - 2), out.data());
    return out;
}

QByteArray emptyFrame(qint32 code)
{
    return FrameBuilder(code).frame();
}

void FrameReader::append(const QByteArray &bytes)
{
    buffer.append(bytes);
}

void FrameReader::clear()
{
    buffer.clear();
    pos = 0;
    pending = 0;
}

void FrameReader::compact()
{
    // Drop consumed bytes once they dominate, so a long session does not grow
    // the buffer and the common case copies little.
    if (pos > 4096 && pos * 2 > buffer.size()) {
        buffer.remove(0, pos);
        pos = 0;
    } else if (pos == buffer.size()) {
        buffer.clear();
        pos = 0;
    }
}

FrameReader::Result FrameReader::next(Frame *out)
{
    // pending keeps a size already taken from the buffer while its body is incomplete. With size
    // 10 and 4 body bytes here, this call returns NeedMore, and the next one goes on waiting for
    // the body instead of reading another size.
    if (pending == 0) {
        if (buffered() < 2)
            return NeedMore;
        pending = qFromBigEndian<quint16>(buffer.constData() + pos);
        pos += 2;
        if (pending == 0) {
            compact();
            return Malformed;
        }
    }
    if (buffered() < pending)
        return NeedMore;
    const int size = pending;
    const char *p = buffer.constData() + pos;
    // A frame that is too short is stepped over whole, so the next call starts at the following
    // size field.
    pos += size;
    pending = 0;
    if (size < kMinFrameSize) {
        compact();
        return Malformed;
    }
    out->code = qFromBigEndian<qint32>(p);
    out->args = QByteArray(p + 4, size - 4);
    // Compacting waits until the arguments are copied, since it may move the bytes p points to.
    compact();
    return GotFrame;
}

ArgReader::ArgReader(const QByteArray &args)
    : argBytes(args)
    , dataStream(argBytes)
{
    dataStream.setVersion(kStreamVersion);
}

int ArgReader::remaining() const
{
    if (!intact)
        return 0;
    return int(argBytes.size() - dataStream.device()->pos());
}

bool ArgReader::need(qint64 bytes)
{
    if (!intact)
        return false;
    if (bytes < 0 || bytes > remaining()) {
        intact = false;
        return false;
    }
    return true;
}

bool ArgReader::canHold(qint64 count, int itemSize)
{
    if (count < 0)
        return (intact = false);
    // The product is 64-bit, so a large 32-bit count does not wrap. List readers call this before
    // reserve(): a count of 1000 with 12 bytes left fails here instead of allocating.
    return need(count * itemSize);
}

qint32 ArgReader::readInt()
{
    qint32 v = 0;
    if (need(4))
        dataStream >> v;
    return v;
}

quint32 ArgReader::readUInt()
{
    quint32 v = 0;
    if (need(4))
        dataStream >> v;
    return v;
}

qint64 ArgReader::readInt64()
{
    qint64 v = 0;
    if (need(8))
        dataStream >> v;
    return v;
}

qint8 ArgReader::readInt8()
{
    qint8 v = 0;
    if (need(1))
        dataStream >> v;
    return v;
}

bool ArgReader::readBool()
{
    qint8 v = 0;
    if (need(1))
        dataStream >> v;
    return v != 0;
}

float ArgReader::readFloat()
{
    float v = 0;
    if (need(4))
        dataStream >> v; // single precision is the default at stream version 7
    return v;
}

double ArgReader::readDouble()
{
    double v = 0;
    if (need(8))
        dataStream >> v;
    return v;
}

QString ArgReader::readString()
{
    const quint32 len = readUInt();
    if (!intact || len == 0xFFFFFFFFu)
        return QString();
    // The length counts bytes, two for each UTF-16 unit: 6 for three units. An odd one cannot be a
    // string.
    if ((len & 1u) || !need(len)) {
        intact = false;
        return QString();
    }
    QByteArray raw(int(len), Qt::Uninitialized);
    dataStream.readRawData(raw.data(), int(len));
    QString s(int(len / 2), Qt::Uninitialized);
    for (int i = 0; i < s.size(); ++i)
        s[i] = QChar(qFromBigEndian<quint16>(raw.constData() + 2 * i));
    return s;
}

QByteArray ArgReader::readBytes()
{
    const quint32 len = readUInt();
    if (!intact || len == 0xFFFFFFFFu)
        return QByteArray();
    if (!need(len))
        return QByteArray();
    QByteArray raw(int(len), Qt::Uninitialized);
    dataStream.readRawData(raw.data(), int(len));
    return raw;
}

QStringList ArgReader::readStringList()
{
    QStringList out;
    const quint32 count = readUInt();
    if (!canHold(count, 4)) // every string has at least its length field
        return out;
    out.reserve(int(count));
    for (quint32 i = 0; i < count && intact; ++i)
        out << readString();
    // A string that fails midway discards those already read, so no partial list gets out.
    if (!intact)
        out.clear();
    return out;
}

QList<float> ArgReader::readFloatList()
{
    QList<float> out;
    const quint32 count = readUInt();
    if (!canHold(count, 4))
        return out;
    out.reserve(int(count));
    // canHold() has already covered four bytes for each item, so the reads in this loop do not run
    // short.
    for (quint32 i = 0; i < count; ++i)
        out << readFloat();
    return out;
}

QList<qint32> ArgReader::readIntList()
{
    QList<qint32> out;
    const quint32 count = readUInt();
    if (!canHold(count, 4))
        return out;
    out.reserve(int(count));
    for (quint32 i = 0; i < count; ++i)
        out << readInt();
    return out;
}

} // namespace wire
