#pragma once
// What a connection made anew may have lost of the frames the program
// wrote: those the amplifier had not acknowledged when the old connection
// closed, and those dropped because more was written during the renewal
// than is held. Only settings are followed, values the amplifier keeps
// (a gain, a mute, one band of a channel, a name, a preset...): each is
// known by its command and the channel, band, input or option it is for,
// and only its last frame counts. So what is kept is bounded by the number
// of settings, never by how much was written, and the new connection gets
// each lost setting once, with the operator's last value. Requests (the
// state dump read after a renewal answers them), the connection's own
// commands and steps that must not run twice (transfers, firmware steps,
// relative gain steps) are not followed.
//
// Pure bookkeeping: no socket, the caller counts what it writes.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>

class LostFrames
{
public:
    // A frame went into the current connection's socket.
    void written(const QByteArray &frame);
    // Bytes went into the socket that are no setting (the identification).
    void wroteOther(qint64 bytes) { bytesWritten += bytes; }
    // The connection closes with this many written bytes not acknowledged
    // by the amplifier: the settings among the last of them are lost. The
    // next connection is counted from zero.
    void closed(qint64 unacknowledged);
    // A frame held for the new connection was dropped.
    void dropped(const QByteArray &frame);
    // Settings lost so far, each counted once.
    int lostSettings() const;
    // What the new connection is sent, in the order written: the settings
    // lost at the close, the held frames, then the settings dropped; each
    // lost setting once, and none the held frames set again later.
    QList<QByteArray> resend(const QList<QByteArray> &held);
    // A connection lost as after a cable pull: its next one is reconciled
    // whole, nothing of this one is sent again.
    void clear();

    // The setting a frame sets, or false for a frame that is not followed.
    static bool settingOf(const QByteArray &frame, quint64 *key);

private:
    struct Entry
    {
        quint64 order = 0;
        qint64 end = 0; ///< bytes written on its connection up to its last byte
        QByteArray frame;
    };
    static QList<QByteArray> inOrder(const QHash<quint64, Entry> &entries);

    QHash<quint64, Entry> sent;        ///< settings written on this connection, their last frame
    QHash<quint64, Entry> lostAtClose; ///< not acknowledged when the old connection closed
    QHash<quint64, Entry> droppedSettings;
    qint64 bytesWritten = 0;
    quint64 counter = 0;
};
