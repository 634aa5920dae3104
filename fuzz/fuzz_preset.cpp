// Reads a preset record from arbitrary bytes the way a preset file is read
// (stream version 12, single precision). A record read without error must
// survive writing and reading back unchanged; a bad one must only fail the
// stream. The option reader is also run at the default stream settings,
// where bands take their double-precision size.
#include "link/preset.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray writePreset(const Preset &preset)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(Preset::kFileStreamVersion);
    out << preset;
    return bytes;
}

void checkRoundTrip(const Preset &preset)
{
    const QByteArray once = writePreset(preset);
    Preset again;
    QDataStream in(once);
    in >> again;
    if (in.status() != QDataStream::Ok || !in.atEnd() || writePreset(again) != once)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));

    QDataStream in(bytes);
    in.setVersion(Preset::kFileStreamVersion);
    in.device()->seek(0);
    Preset preset;
    in >> preset;
    if (in.version() != Preset::kFileStreamVersion
        || in.floatingPointPrecision() != QDataStream::SinglePrecision)
        __builtin_trap();
    if (in.status() == QDataStream::Ok)
        checkRoundTrip(preset);
    else if (preset.name != QLatin1String("empty") || !preset.options.isEmpty())
        __builtin_trap(); // a failed read must leave the target as it was

    QDataStream options(bytes);
    while (options.status() == QDataStream::Ok && !options.atEnd()) {
        PresetOption option;
        options >> option;
    }
    return 0;
}
