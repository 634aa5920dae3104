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
// the next request). One allowance: an
// amplifier may send the last chunk (or end mark) of an answer twice. Coming
// before the next answer has begun, it is a repeat, dropped and no fault
// (unless it equals its answer's first chunk too, as in a file of alike
// chunks: then it cannot be told and is taken).
//
// Pure bookkeeping: no connection, no clock.

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>

class DownloadFraming
{
public:
    // No receiver takes a larger file.
    static constexpr qint64 kLargestFile = qint64(256) * 1024 * 1024;

    enum class Verdict {
        Stray,    ///< no download's: dropped, but the connection is not clean
        Repeat,   ///< the last chunk (or end mark) of the answer before once more: dropped
        Foreign,  ///< before the running download's answer began, a chunk of another answer: dropped, but the connection is not clean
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
    struct Download
    {
        QString path; ///< as requested; empty when none runs
        bool directory = false;
        bool requested = false;
        bool begun = false;
        File file;
        QByteArray lastChunk; ///< of a directory's last whole file
    };

    Verdict fail(const QString &why);
    Verdict fileChunk(File &file, const QString &name, qint64 total, const QByteArray &data);
    bool isRepeatOfLast(const QString &name, qint64 total, const QByteArray &data) const;
    void remember(const File &file, const QByteArray &last, bool directory);

    Download download;
    QString failure;
    QSet<QString> filesAsked; ///< bare names asked for as files on this connection
    // The last answer that ended whole on this connection: its last file's
    // name, total, first and last chunk; a directory's ended by an end mark.
    QString lastName;
    qint64 lastTotal = 0;
    QByteArray lastHead;
    QByteArray lastChunk;
    bool lastWasDirectory = false;
};
