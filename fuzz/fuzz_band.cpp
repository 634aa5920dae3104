// Reads EQ band records from arbitrary bytes at both stream precisions. A
// band read without error must have a known type, and writing it out and
// reading that back must reproduce the same bytes.
#include "link/biquad.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray writeBand(const Biquad &band, QDataStream::FloatingPointPrecision precision)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setFloatingPointPrecision(precision);
    out << band;
    return bytes;
}

void readAll(const QByteArray &bytes, QDataStream::FloatingPointPrecision precision)
{
    QDataStream in(bytes);
    in.setFloatingPointPrecision(precision);
    while (!in.atEnd() && in.status() == QDataStream::Ok) {
        Biquad band;
        in >> band;
        if (in.status() != QDataStream::Ok)
            break;
        if (band.getType() < 0 || band.getType() > 7 || band.getTypeName().isEmpty())
            __builtin_trap();

        const QByteArray once = writeBand(band, precision);
        if (once.size() != Biquad::streamSize(in))
            __builtin_trap();
        Biquad again;
        QDataStream reread(once);
        reread.setFloatingPointPrecision(precision);
        reread >> again;
        if (reread.status() != QDataStream::Ok || writeBand(again, precision) != once)
            __builtin_trap();

        band.calcCoefficients();
        band.setTypeWithDefaults(int(band.index), int(band.enabled));
        band.calcCoefficients();
        (void)band.getTypeName();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    readAll(bytes, QDataStream::SinglePrecision);
    readAll(bytes, QDataStream::DoublePrecision);
    return 0;
}
