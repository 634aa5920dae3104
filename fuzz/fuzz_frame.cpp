// Feeds arbitrary bytes to the frame cutter in arbitrary splits and parses
// every frame's arguments with a mix of reads. The first input byte seeds the
// split sizes; the rest is the byte stream. Cutting must not depend on how the
// bytes arrive, and no read may pass the frame's end.
#include "link/frame.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>

#include <cstddef>
#include <cstdint>

namespace {

struct Cut
{
    int result;
    qint32 code;
    QByteArray args;
    bool operator==(const Cut &o) const { return result == o.result && code == o.code && args == o.args; }
};

void drain(wire::FrameReader &reader, QVector<Cut> &cuts)
{
    for (;;) {
        wire::Frame frame;
        const wire::FrameReader::Result r = reader.next(&frame);
        if (r == wire::FrameReader::NeedMore)
            return;
        cuts.append({int(r), r == wire::FrameReader::GotFrame ? frame.code : 0,
                     r == wire::FrameReader::GotFrame ? frame.args : QByteArray()});
        if (r == wire::FrameReader::GotFrame && frame.args.size() > wire::kMaxFrameSize - 4)
            __builtin_trap();
    }
}

// The frame code picks the reads, four bits per read.
void parseArgs(const wire::Frame &frame)
{
    wire::ArgReader args(frame.args);
    const int total = frame.args.size();
    int last = args.remaining();
    if (last != total)
        __builtin_trap();
    const quint32 ops = quint32(frame.code);
    for (int i = 0; i < 64 && args.ok() && !args.atEnd(); ++i) {
        switch ((ops >> ((i % 8) * 4)) & 0xF) {
        case 0: args.readInt(); break;
        case 1: args.readUInt(); break;
        case 2: args.readInt64(); break;
        case 3: args.readInt8(); break;
        case 4: args.readBool(); break;
        case 5: args.readFloat(); break;
        case 6: args.readDouble(); break;
        case 7: if (args.readString().size() > total / 2) __builtin_trap(); break;
        case 8: if (args.readBytes().size() > total) __builtin_trap(); break;
        case 9: if (args.readStringList().size() > total / 4) __builtin_trap(); break;
        case 10: if (args.readFloatList().size() > total / 4) __builtin_trap(); break;
        case 11: if (args.readIntList().size() > total / 4) __builtin_trap(); break;
        case 12: args.canHold(args.readUInt(), 4); break;
        case 13: args.canHold(qint64(args.readInt()), 49); break;
        default: args.readString(); args.readInt(); break;
        }
        const int now = args.remaining();
        if (now < 0 || now > last || (!args.ok() && now != 0))
            __builtin_trap();
        last = now;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    quint32 seed = 0x9E3779B9u ^ data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const int length = int(size - 1);

    wire::FrameReader whole;
    QVector<Cut> expected;
    whole.append(QByteArray(bytes, length));
    drain(whole, expected);

    wire::FrameReader split;
    QVector<Cut> got;
    for (int pos = 0; pos < length;) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // Mostly small pieces, now and then a large one.
        const int piece = (seed & 7) == 0 ? int(seed >> 8) % 4096 + 1 : int(seed >> 8) % 9 + 1;
        const int n = qMin(piece, length - pos);
        split.append(QByteArray(bytes + pos, n));
        pos += n;
        drain(split, got);
    }
    if (got.size() != expected.size() || !(got == expected)
        || split.buffered() != whole.buffered() || split.pendingSize() != whole.pendingSize())
        __builtin_trap();

    for (const Cut &cut : got) {
        if (cut.result == wire::FrameReader::GotFrame)
            parseArgs({cut.code, cut.args});
    }
    return 0;
}
