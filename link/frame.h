#pragma once
// Wire codec of the amplifier control connection. Every frame, in both
// directions: a 16-bit size (bytes after the size field), a 32-bit code, then
// the arguments in a Qt 4.0 (stream version 7) big-endian data stream.
// This is the one place that builds and cuts frames; the client and the
// simulated amplifier both use it.

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace wire {

constexpr int kStreamVersion = QDataStream::Qt_4_0; ///< version 7: floats are 4 bytes
constexpr int kMaxFrameSize = 0xFFFF;              ///< largest size field value
constexpr int kMinFrameSize = 4;                   ///< a frame holds at least its code
constexpr quint16 kControlPort = 49152;

// Builds one outgoing frame: FrameBuilder(code) << arg1 << arg2; then frame().
class FrameBuilder
{
public:
    explicit FrameBuilder(qint32 code);

    template <typename T>
    FrameBuilder &operator<<(const T &value)
    {
        dataStream << value;
        return *this;
    }
    QDataStream &stream() { return dataStream; }

    // True when the size after the size field fits 16 bits.
    bool fits() const;
    // The whole frame with its size field filled in, or an empty array when
    // it does not fit 16 bits (the caller must not send it).
    QByteArray frame() const;

private:
    QByteArray block;
    QDataStream dataStream;
};

// Convenience for a frame with no arguments (identify, ping, ...).
QByteArray emptyFrame(qint32 code);

struct Frame
{
    qint32 code = 0;
    QByteArray args; ///< exactly the frame's argument bytes
};

// Cuts frames out of a byte stream that arrives split or merged anyhow.
class FrameReader
{
public:
    enum Result {
        NeedMore,  ///< no complete frame buffered yet
        GotFrame,  ///< *out holds the next frame
        Malformed, ///< a frame too short to hold a code was consumed and dropped
    };

    void append(const QByteArray &bytes);
    Result next(Frame *out);
    void clear();

    int buffered() const { return buffer.size() - pos; }
    // Size field of the frame being read, 0 while the next size is awaited.
    quint16 pendingSize() const { return pending; }

private:
    void compact();

    QByteArray buffer;
    int pos = 0;
    quint16 pending = 0;
};

// Reads one frame's arguments, bounded by the frame's own bytes. Any read
// past the end, or a count that cannot fit in the bytes left, marks the
// reader failed; later reads then return defaults. Check ok() at the end.
class ArgReader
{
public:
    explicit ArgReader(const QByteArray &args);

    qint32 readInt();
    quint32 readUInt();
    qint64 readInt64();
    qint8 readInt8();
    bool readBool();
    float readFloat();
    double readDouble();
    QString readString();
    QByteArray readBytes();
    QStringList readStringList();
    QList<float> readFloatList();
    QList<qint32> readIntList();

    // Fails the reader unless count items of at least itemSize bytes each
    // can still follow. Use before loops over a count read from the frame.
    bool canHold(qint64 count, int itemSize);

    bool ok() const { return intact; }
    int remaining() const;
    bool atEnd() const { return remaining() == 0; }
    void fail() { intact = false; }

private:
    bool need(qint64 bytes);

    QByteArray argBytes;
    QDataStream dataStream;
    bool intact = true;
};

} // namespace wire
