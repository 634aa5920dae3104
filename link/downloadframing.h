#pragma once
// What one answer to a download request on a clean control connection must
// be, chunk by chunk.
//
// The amplifier answers a request for a file with chunks (message 23) that
// carry the file's name and total size but no offset; a directory's answer
// is its files' chunks, one file after another, and an end mark (message
// 25). Since a chunk carries no position, nothing on the wire tells the rest
// of an answer given up from the next answer of the same file. The client
// therefore never lets a download meet another answer: once it gives up an
// answer the amplifier may still be sending, it makes the connection anew
// before the next request. So a running download meets its own answer or
// nothing, and what it must check is that answer's shape: one name, one
// total, chunks of its file only, the total exactly, and its first chunk
// once (a file of alike chunks aside: two copies of an answer sent side by
// side meet that way). The chunks may be of any sizes that add up to the
// total: amplifiers differ in how they cut a file. Anything else fails it
// (the client then renews the connection, since the rest may still come).
//
// A chunk while nothing is asked is a stray, and one of another answer
// before the running download's own has begun is foreign: both are dropped,
// but the amplifier sends what nobody asked for, so what follows on this
// connection can no longer be told apart (the client makes it anew before
// the next request).
//
// One allowance: an amplifier may send a chunk (or the end mark) of an
// answer that ended whole once more, even a second or more later, when the
// next answer has begun, on a thread of its own. Every chunk of the last few
// whole answers on this connection is known by name, total and bytes, and
// such a chunk is no part of the running answer wherever it lands, unless
// the running answer has so far been exactly the earlier answer of its file
// and the chunk is the one that comes next there: the file unchanged, that
// chunk is its own or, were it a copy, the answer stored is the earlier one
// whole. Such an answer must then stay the earlier one to its end; if it
// parts from it, a copy taken cannot be told from its own chunk, and it
// fails. For the same reason a directory's end mark, where an earlier one
// may come again, completes only a directory answer that has been exactly
// the earlier one; in the middle of a file it is dropped, between files it
// fails the download (the client makes a connection anew before such a
// directory's request, see endMarkMayComeAgain()). A last chunk or end mark
// once more is no fault; any other chunk once more the amplifier sent
// unasked. What this costs: a file rewritten at the same size that keeps
// its first chunk fails where it parts from the earlier answer, and one that
// keeps a later chunk (padding at its end) has that chunk dropped and waits
// until its receiver gives up; the next download then goes out on a
// connection made anew, where nothing is known.
//
// Pure bookkeeping: no connection, no clock.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

class DownloadFraming
{
public:
    // No receiver takes a larger file.
    static constexpr qint64 kLargestFile = qint64(256) * 1024 * 1024;
    // Whole answers whose chunks are known again, the latest ones.
    static constexpr int kAnswersKnown = 4;
    // Chunks of one answer known again; an answer of more is followed no
    // further (a copy among the rest cannot be told).
    static constexpr int kChunksKnown = 65536;

    enum class Verdict {
        Stray,    ///< no download's: dropped, but the connection is not clean
        Repeat,   ///< the last chunk (or end mark) of an earlier answer once more: dropped
        Foreign,  ///< not of the running download's answer (before it began, or a chunk of an earlier answer once more): dropped, but the connection is not clean
        Taken,    ///< the running download's; more of its answer to come
        Complete, ///< the running download's last chunk (a total below 1 too) or a directory's end mark: it has ended
        Failed,   ///< not what its answer can be: it has ended, see reason()
    };

    // A download of path (a directory when it ends in "/") begins; its
    // request has not gone out yet. No other download may be running.
    void begin(const QString &path);
    // Its request goes out: from now on its answer may come.
    void requested();
    // A chunk of file name (bare or as requested) with total and bytes.
    Verdict chunk(const QString &name, qint64 total, const QByteArray &data);
    // A directory's end mark.
    Verdict endMark();
    // The running download ends as it is (given up, or dropped before its
    // request went out).
    void end();
    // A new connection: nothing of the old one's answers follows. A running
    // download whose request has not gone out stays.
    void newConnection();
    // The connection ended: the running download too.
    void reset();

    bool running() const { return !download.path.isEmpty(); }
    bool isDirectory() const { return download.directory; }
    bool isRequested() const { return download.requested; }
    // Its answer has begun: a chunk of it was taken.
    bool hasBegun() const { return download.begun; }
    QString path() const { return download.path; }
    // Why the last download failed.
    QString reason() const { return failure; }
    // An earlier directory's answer ended whole on this connection: its end
    // mark may come once more, and could end a directory's answer early.
    bool endMarkMayComeAgain() const { return earlierDirectory(); }

private:
    struct File ///< the file an answer is sending
    {
        QString name; ///< as sent; empty before its first chunk
        qint64 total = 0;
        qint64 received = 0;
        QByteArray head;
        int heads = 0;         ///< chunks equal to the first, the first included
        bool sawOther = false; ///< a chunk other than the first has come
    };
    struct Chunks ///< an answer's chunks by name, total and bytes, in order
    {
        QByteArray keys; ///< kKeyBytes each
        QSet<quint64> known; ///< their first eight bytes: a chunk that may be one of them
        bool lastIsEndMark = false; ///< a directory's answer, ended by its end mark
        int count() const;
        QByteArray at(int i) const;
        void add(const QByteArray &key);
    };
    struct Answer ///< a whole answer of this connection
    {
        QString path;
        Chunks chunks;
        QByteArray last; ///< its last chunk's key (empty: none)
    };
    struct Download
    {
        QString path; ///< as requested; empty when none runs
        bool directory = false;
        bool requested = false;
        bool begun = false;
        File file;
        Chunks chunks;       ///< taken so far
        int earlier = -1;    ///< the earlier answer of its path it has been exactly so far (-1: none)
        bool tookCopy = false; ///< took a chunk an earlier answer had too
        bool failedTransfer = false; ///< a file's answer with a total below 1
    };

    Verdict fail(const QString &why);
    Verdict fileChunk(File &file, const QString &name, qint64 total, const QByteArray &data);
    Verdict takeChunk(const QString &name, qint64 total, const QByteArray &data);
    bool knownEarlier(const QByteArray &key) const;
    bool lastOfEarlier(const QByteArray &key) const;
    bool earlierDirectory() const;
    bool followsEarlier(const QByteArray &key) const;
    void remember();

    Download download;
    QString failure;
    QSet<QString> filesAsked; ///< bare names asked for as files on this connection
    QList<Answer> answers;    ///< the latest whole answers on this connection, oldest first
};
