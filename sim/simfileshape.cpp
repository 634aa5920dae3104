#include "sim/simfileshape.h"

#include <random>

QByteArray simPatternBytes(int size, quint32 seed)
{
    QByteArray bytes(qMax(0, size), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

namespace {

// A seed of its own for each version: no chunk of one is another's.
quint32 versionSeed(quint32 seed, int number)
{
    return (seed + 1u) * 0x9e3779b9u ^ quint32(number + 1) * 0x85ebca6bu;
}

} // namespace

bool SimFileShape::parse(const QString &text, Kind *kind)
{
    for (Kind k : {Kind::Unchanged, Kind::KeepFirst, Kind::KeepLast, Kind::KeepMiddle, Kind::Zeros, Kind::Recut}) {
        if (text == name(k)) {
            *kind = k;
            return true;
        }
    }
    return false;
}

QString SimFileShape::name(Kind kind)
{
    switch (kind) {
    case Kind::Unchanged:
        return QStringLiteral("unchanged");
    case Kind::KeepFirst:
        return QStringLiteral("keep-first");
    case Kind::KeepLast:
        return QStringLiteral("keep-last");
    case Kind::KeepMiddle:
        return QStringLiteral("keep-middle");
    case Kind::Zeros:
        return QStringLiteral("zeros");
    case Kind::Recut:
        return QStringLiteral("recut");
    }
    return QString();
}

QByteArray SimFileShape::version(int number) const
{
    const QByteArray kept = simPatternBytes(size, seed);
    const int n = chunks();
    int keep = -1;
    switch (kind) {
    case Kind::Unchanged:
    case Kind::Recut:
        return kept;
    case Kind::Zeros: {
        // A ring log: written from the start, a little more each time, the
        // written bytes staying as they were.
        const int written = int(qint64(number % 20 + 1) * size / 21);
        QByteArray bytes(size, '\0');
        bytes.replace(0, written, kept.left(written));
        return bytes;
    }
    case Kind::KeepFirst:
        keep = 0;
        break;
    case Kind::KeepLast:
        keep = n - 1;
        break;
    case Kind::KeepMiddle:
        keep = n / 2;
        break;
    }
    QByteArray bytes = simPatternBytes(size, versionSeed(seed, number));
    if (keep >= 0) {
        const int at = keep * chunk;
        bytes.replace(at, qMin(chunk, size - at), kept.mid(at, chunk));
    }
    return bytes;
}

QList<int> SimFileShape::cut(int number) const
{
    if (kind != Kind::Recut || chunk < 1 || size < 1)
        return {};
    // The usual cut with a few of its chunks split at random places: the
    // chunks in between stay where an earlier answer had them, so most
    // chunks are ones an earlier answer sent too.
    const int n = chunks();
    std::mt19937 rng(versionSeed(seed, number));
    QList<int> split {number % n, int(rng() % quint32(n))};
    QList<int> out;
    for (int i = 0; i < n; ++i) {
        const int bytes = qMin(chunk, size - i * chunk);
        if (bytes >= 2 && split.contains(i)) {
            const int first = 1 + int(rng() % quint32(bytes - 1));
            out << first << bytes - first;
        } else {
            out << bytes;
        }
    }
    return out;
}
