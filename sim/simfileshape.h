#pragma once
// How a simulated amplifier's file changes between requests and how each
// answer of it is cut, for amplifiers that never send anything twice but
// whose files look alike from one answer to the next: a file of fixed size
// rewritten before every request that keeps one chunk where it was (its
// first, its last, one in the middle), one pre-allocated with zeros behind
// what is written (the written part grows, the size stays), or one that
// stays as it is but is cut into other chunks every time. And ordinary
// files whose own chunks repeat, so that an answer sent once holds its
// first chunk again further on: they stay as they are.
//
// A shape is a text:
//   keep-first     fixed size, rewritten before each request but its first chunk
//   keep-last      likewise but its last chunk
//   keep-middle    likewise but the chunk in its middle
//   zeros          pre-allocated: the written part grows with each request
//                  (from the start again once full), zeros behind it
//   recut          unchanged, each answer cut into other chunks
//   unchanged      as it is, every answer cut alike
//   aba            its first chunk again as its last whole chunk
//   zeros-data-zeros  zero chunks (an eighth, at least one) at both ends
//   aab            a zero-filled head of at least two chunks, then data
//   first-at-middle   its first chunk again at the chunk in its middle
//   periodic       an idle log: one 31-byte line over and over, no time stamp
//                  (in 32 KiB chunks a chunk comes again every 31 chunks)
//   text           a log of time-stamped lines ("dd/MM/yyyy hh:mm:ss ..."):
//                  in small chunks a line start of the same minute repeats
//                  its first chunk
// Chunks are counted in the amplifier's chunk size.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

class SimFileShape
{
public:
    enum class Kind {
        Unchanged,
        KeepFirst,
        KeepLast,
        KeepMiddle,
        Zeros,
        Recut,
        Aba,
        ZerosDataZeros,
        Aab,
        FirstAtMiddle,
        Periodic,
        Text,
    };
    static const QList<Kind> &kinds();

    Kind kind = Kind::Unchanged;
    int size = 327680;  ///< bytes of the file, every version
    int chunk = 32768;  ///< the amplifier's chunk size
    quint32 seed = 1;   ///< the bytes' source; two seeds share no chunk

    // The shape of a text; false (and the shape untouched) when it names none.
    static bool parse(const QString &text, Kind *kind);
    static QString name(Kind kind);

    // The file as the amplifier holds it at its request number (0 the first).
    QByteArray version(int number) const;
    // The chunk sizes of the answer to that request, adding up to size
    // (empty: the amplifier's usual cut).
    QList<int> cut(int number) const;
    // Chunks of the file under the usual cut.
    int chunks() const { return chunk > 0 ? (size + chunk - 1) / chunk : 0; }
};

// Bytes that differ at every place and between seeds, so a chunk out of
// place shows.
QByteArray simPatternBytes(int size, quint32 seed);

// A log of time-stamped report lines of that size (its last line cut),
// its values and first time drawn from seed.
QByteArray simTextLog(int size, quint32 seed);
