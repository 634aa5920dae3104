#pragma once
// What one answer to a download request must be, chunk by chunk.
//
// The amplifier answers a request for a file with chunks (message 23) that
// carry the file's name and total size but no offset; a directory's answer
// is its files' chunks, one file after another, and an end mark (message
// 25). Since a chunk carries no position and no answer number, nothing on
// the wire tells one answer of a file from another answer of it, nor the
// rest of an earlier answer from the running one. So a connection carries
// one download request only (as HTTP/1.0 does with a body that has no
// framing of its own): once a request went out on it (spent()), the client
// makes the connection anew before the next one. A download then meets its
// own answer or nothing, and what it checks is that answer's shape alone:
// one name, one total, the total exactly, and its first chunk once (a file
// of alike chunks aside: two copies of an answer sent side by side meet
// that way); a directory's files one after another and its end mark. The
// chunks may be of any sizes that add up to the total: amplifiers differ in
// how they cut a file. Anything else fails it (the client then renews the
// connection, since the rest may still come).
//
// A chunk or end mark while no download is requested is a stray, and one of
// another file before a file's answer has begun is foreign: both are
// dropped. Nothing of an earlier answer is kept: what the download checks
// is bounded by its own answer.
//
// Pure bookkeeping: no connection, no clock.

#include <QtCore/QByteArray>
#include <QtCore/QString>

class DownloadFraming
{
public:
    // No receiver takes a larger file.
    static constexpr qint64 kLargestFile = qint64(256) * 1024 * 1024;

    enum class Verdict {
        Stray,    ///< no download's request is out: dropped
        Foreign,  ///< another file's, before the running file's answer began: dropped, but the connection is not clean
        Taken,    ///< the running download's; more of its answer to come
        Complete, ///< the running download's last chunk (a total below 1 too) or a directory's end mark: it has ended
        Failed,   ///< not what its answer can be: it has ended, see reason()
    };

    // A download of path (a directory when it ends in "/") begins; its
    // request has not gone out yet. No other download may be running.
    void begin(const QString &path);
    // Its request goes out: from now on its answer may come, and this
    // connection is spent.
    void requested();
    // A chunk of file name (bare or as requested) with total and bytes.
    Verdict chunk(const QString &name, qint64 total, const QByteArray &data);
    // A directory's end mark.
    Verdict endMark();
    // The running download ends as it is (given up, or dropped before its
    // request went out).
    void end();
    // A new connection: no request has gone out on it. A running download
    // whose request has not gone out stays.
    void newConnection();
    // The connection ended: the running download too.
    void reset();

    bool running() const { return !download.path.isEmpty(); }
    bool isDirectory() const { return download.directory; }
    bool isRequested() const { return download.requested; }
    // Its answer has begun: a chunk of it was taken.
    bool hasBegun() const { return download.begun; }
    QString path() const { return download.path; }
    // A download's request went out on this connection: the next one must
    // go out on a connection made anew.
    bool spent() const { return requestSent; }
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
    };

    Verdict fail(const QString &why);
    Verdict fileChunk(File &file, const QString &name, qint64 total, const QByteArray &data);

    Download download;
    QString failure;
    bool requestSent = false; ///< on this connection
};
