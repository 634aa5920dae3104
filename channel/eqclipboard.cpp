/*
 * Holds one block of bytes and converts between such blocks and lists of EQ band entries. The
 * holder never looks inside its bytes; encode and decode are static and must agree on field order
 * and stream version.
 */
#include "channel/eqclipboard.h"

#include <QtCore/QDataStream>

namespace {
// Five fields of four bytes each.
constexpr int kEntryBytes = 20;
}

eqClipboard::eqClipboard() = default;

void eqClipboard::setData(const QByteArray &bytes)
{
    payload = bytes;
}

QByteArray eqClipboard::data() const
{
    return payload;
}

QByteArray eqClipboard::encode(const QList<Entry> &entries)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // From Qt 4.6 on a stream writes floats as doubles by default, which would break the 20-byte
    // entry.
    out.setVersion(QDataStream::Qt_4_0);
    out << qint32(entries.size());
    for (const Entry &e : entries)
        out << qint32(e.band) << e.freq << e.q << e.gain << qint32(e.type);
    return bytes;
}

QList<eqClipboard::Entry> eqClipboard::decode(const QByteArray &bytes)
{
    QList<Entry> entries;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_0);
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return entries;
    // The count is checked against the bytes left, never trusted alone.
    for (qint32 i = 0; i < count && in.device()->bytesAvailable() >= kEntryBytes; ++i) {
        Entry e;
        qint32 band = 0, type = 0;
        in >> band >> e.freq >> e.q >> e.gain >> type;
        if (in.status() != QDataStream::Ok)
            break;
        e.band = band;
        e.type = type;
        entries << e;
    }
    return entries;
}
