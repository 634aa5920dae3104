/*
 * Makes simulated file contents and chunk cuts that depend only on the shape's fields and a
 * request number, so the same number gives the same answer again. version() works from one pattern
 * drawn from the plain seed, which it edits or from which it lays one chunk over a pattern seeded
 * by versionSeed(); the idle log and the text log are made without it. cut() uses the same
 * per-version seed but changes only where an answer is split.
 */
#include "sim/simfileshape.h"

#include <QtCore/QDateTime>

#include <random>

// Runs a linear congruential generator in wrapping 32-bit arithmetic and keeps the top byte,
// because the low bits of such a generator repeat after short periods. A negative size gives an
// empty array.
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

// Appends whole reports until the size is reached, then cuts. The seed moves the start by up to
// 599 minutes; QTime wraps at midnight and leaves the date alone, so seed 250 (4 h 10 min) starts
// at 00:10 on the same 14 June.
QByteArray simTextLog(int size, quint32 seed)
{
    static const char *const keywords[] = {"Input:", "Output:", "Current:", "Limit:", "Clip:", "Amp temp:", "SMPS temp:"};
    QByteArray text;
    text.reserve(qMax(0, size) + 128);
    std::mt19937 rng(seed);
    // A report of seven lines every ten seconds, as the amplifier writes it.
    QDateTime at(QDate(2024, 6, 14), QTime(20, 0).addSecs(int(seed % 600) * 60));
    while (text.size() < size) {
        const QByteArray stamp = at.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")).toLatin1();
        for (const char *keyword : keywords) {
            text += stamp + ' ' + keyword;
            for (int ch = 0; ch < 4; ++ch)
                text += ' ' + QByteArray::number(-double(rng() % 900) / 10.0, 'f', 1) + " dB";
            text += '\n';
        }
        at = at.addSecs(10);
    }
    text.truncate(qMax(0, size));
    return text;
}

namespace {

// A seed of its own for each version: no chunk of one is another's.
quint32 versionSeed(quint32 seed, int number)
{
    // Both factors are odd, so the products lose nothing modulo 2^32: for one seed, different
    // numbers give different results.
    return (seed + 1u) * 0x9e3779b9u ^ quint32(number + 1) * 0x85ebca6bu;
}

} // namespace

const QList<SimFileShape::Kind> &SimFileShape::kinds()
{
    // parse() finds only what is listed here, so a new kind needs an entry here and a case in
    // name(). With the entry alone its name would be empty, and an empty text would match it.
    static const QList<Kind> all {Kind::Unchanged, Kind::KeepFirst,      Kind::KeepLast, Kind::KeepMiddle,
                                  Kind::Zeros,     Kind::Recut,          Kind::Aba,      Kind::ZerosDataZeros,
                                  Kind::Aab,       Kind::FirstAtMiddle,  Kind::Periodic, Kind::Text};
    return all;
}

bool SimFileShape::parse(const QString &text, Kind *kind)
{
    for (Kind k : kinds()) {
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
    case Kind::Aba:
        return QStringLiteral("aba");
    case Kind::ZerosDataZeros:
        return QStringLiteral("zeros-data-zeros");
    case Kind::Aab:
        return QStringLiteral("aab");
    case Kind::FirstAtMiddle:
        return QStringLiteral("first-at-middle");
    case Kind::Periodic:
        return QStringLiteral("periodic");
    case Kind::Text:
        return QStringLiteral("text");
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
    case Kind::Aba:
    case Kind::FirstAtMiddle: {
        // The last chunk may be short: the copy goes where a whole one fits.
        QByteArray bytes = kept;
        const int wholeChunks = chunk > 0 ? size / chunk : 0;
        const int to = kind == Kind::Aba ? (wholeChunks - 1) * chunk : n / 2 * chunk;
        // With the default sizes the copy goes to byte 294912 (chunk 9) for aba and to 163840
        // (chunk 5) for first-at-middle. A target of 0 or less leaves no second place for it, and
        // a copy past the end would lengthen the file.
        if (to > 0 && to + chunk <= size)
            bytes.replace(to, chunk, kept.left(chunk));
        return bytes;
    }
    case Kind::ZerosDataZeros:
    case Kind::Aab: {
        QByteArray bytes = kept;
        const int ends = qMax(kind == Kind::Aab ? 2 : 1, n / 8);
        bytes.replace(0, qMin(size, ends * chunk), QByteArray(qMin(size, ends * chunk), '\0'));
        if (kind == Kind::ZerosDataZeros) {
            // The lower bound keeps the zero tail from starting inside the zero head in very short
            // files.
            const int from = qMax(ends, n - ends) * chunk;
            if (from < size)
                bytes.replace(from, size - from, QByteArray(size - from, '\0'));
        }
        return bytes;
    }
    case Kind::Periodic: {
        // 32768 is 31 * 1057 + 1, so each 32 KiB chunk starts one byte further into the line than
        // the one before.
        static const QByteArray line("idle: no input, outputs muted.\n");
        static_assert(sizeof "idle: no input, outputs muted.\n" == 32, "a 31-byte line");
        QByteArray bytes;
        bytes.reserve(size + line.size());
        while (bytes.size() < size)
            bytes += line;
        bytes.truncate(size);
        return bytes;
    }
    case Kind::Text:
        return simTextLog(size, seed);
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
        // A short last chunk is cut alike on both sides, so the replacement never changes the
        // file's length.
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
            // The first part is 1 to bytes - 1 long, so neither part is empty and the sum stays
            // the same. A one-byte chunk is not split, which also avoids a modulo by zero.
            const int first = 1 + int(rng() % quint32(bytes - 1));
            out << first << bytes - first;
        } else {
            out << bytes;
        }
    }
    return out;
}
