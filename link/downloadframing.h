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
// one name, one total, the total exactly; a directory's files one after
// another and its end mark. The chunks may be of any sizes that add up to
// the total, and may hold anything: amplifiers differ in how they cut a
// file, and a file may well repeat itself.
//
// The answer's bytes cannot tell a second answer mixed into it; what comes
// after it can. With one request out, a well-behaved amplifier sends
// nothing of that file after the total (a directory: after its end mark).
// So the last chunk (the end mark) is held until the connection has been
// quiet of that file or directory for a settle time set by the answer's own
// pace (settleMs()). What comes meanwhile decides: one chunk of the answer
// once more (its last or one of its middle chunks), a directory's end mark
// once more, or a whole copy of the answer beginning with its first chunk
// (an answer sent twice, one copy after the other) leave it whole; anything
// else (two copies side by side, an answer started again after a cut, a
// copy of other bytes, more than a copy) fails it as soon as it shows. Only
// what comes after the answer is compared with it.
//
// For that comparison the framing keeps, of the running answer, a 64-bit
// fingerprint of its first and its last chunk and of all its chunks in
// order, and every chunk's fingerprint while they take no more than an
// eighth of the answer's bytes (at least 1 KiB): so at most a quarter of
// the answer with the list's spare room, nothing reserved ahead of bytes
// that came, and for chunks under 64 bytes a list dropped at 1 KiB (a
// middle chunk once more is then told only by being the last).
//
// A chunk or end mark while no download is requested is a stray, and one of
// another file before a file's answer has begun or while it settles is
// foreign: both are dropped. Nothing of an earlier answer is kept.
//
// Pure bookkeeping: no connection, no clock of its own; the caller says what
// time it is on its downloads' clock.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <vector>

class DownloadFraming
{
public:
    // No receiver takes a larger file.
    static constexpr qint64 kLargestFile = qint64(256) * 1024 * 1024;

    // The settle: this many times the answer's longest gap between two of
    // its chunks, within these bounds. Tests shorten them before a download.
    static constexpr int kSettlePaces = 3;
    static inline int settleMinMs = 250;
    static inline int settleMaxMs = 2000;

    enum class Verdict {
        Stray,    ///< no download's request is out: dropped
        Foreign,  ///< another file's, before the running file's answer began or while it settles: dropped
        Taken,    ///< the running download's; more of its answer to come
        Held,     ///< its last chunk or a directory's end mark: whole, held until it has settled
        Again,    ///< after the whole answer, what may be of it once more: dropped, the settle begins anew
        Complete, ///< a file's total below 1 at once, or (settle()) the held chunk or end mark: it has ended
        Failed,   ///< not what its answer can be: it has ended, see reason()
    };

    // A download of path (a directory when it ends in "/") begins; its
    // request has not gone out yet. No other download may be running.
    void begin(const QString &path);
    // Its request goes out: from now on its answer may come, and this
    // connection is spent.
    void requested();
    // A chunk of file name (bare or as requested) with total and bytes,
    // come at nowMs.
    Verdict chunk(const QString &name, qint64 total, const QByteArray &data, qint64 nowMs);
    // A directory's end mark, come at nowMs.
    Verdict endMark(qint64 nowMs);
    // When the held chunk or end mark is due (-1: nothing is held).
    qint64 settleDueMs() const;
    // At nowMs: Complete or Failed once the settle has passed (it has then
    // ended), else Held (or Taken when nothing is held).
    Verdict settle(qint64 nowMs);
    // The running download ends as it is (given up, or dropped before its
    // request went out).
    void end();
    // A new connection: no request has gone out on it. A running download
    // whose request has not gone out stays.
    void newConnection();
    // The connection ended: the running download too.
    void reset();

    bool running() const { return !download.path.isEmpty(); }
    bool isRequested() const { return download.requested; }
    // Its answer is whole and waits for the settle.
    bool settling() const { return download.settling; }
    QString path() const { return download.path; }
    // A download's request went out on this connection: the next one must
    // go out on a connection made anew.
    bool spent() const { return requestSent; }
    // Why the last download failed.
    QString reason() const { return failure; }
    // The settle of the running answer, from its pace so far.
    qint64 settleMs() const;

private:
    struct File ///< the file an answer is sending
    {
        QString name; ///< as sent; empty before its first chunk
        qint64 total = 0;
        qint64 received = 0;
    };
    struct Answer ///< what is kept of the answer to compare what follows it
    {
        qint64 items = 0;       ///< chunks, and a directory's end mark
        qint64 bytes = 0;
        quint64 first = 0;      ///< fingerprints
        quint64 last = 0;       ///< its last chunk's (not the end mark's)
        quint64 sequence = 0;   ///< of every item in order
        std::vector<quint64> each; ///< every chunk's, while within an eighth of bytes (at least 1 KiB)
        bool eachKept = true;
        qint64 lastMs = -1;
        qint64 longestGapMs = 0;
    };
    struct After ///< what came after the whole answer
    {
        qint64 items = 0;
        qint64 bytes = 0;
        quint64 sequence = 0;
        bool copy = true;  ///< so far the answer's items, in order
        bool whole = false; ///< a whole copy came
        bool once = false; ///< one item, of the answer once more
        qint64 quietSinceMs = 0;
    };
    struct Download
    {
        QString path; ///< as requested; empty when none runs
        bool directory = false;
        bool requested = false;
        bool begun = false;
        bool settling = false;
        File file;
        Answer answer;
        After after;
    };

    Verdict fail(const QString &why);
    Verdict fileChunk(File &file, const QString &name, qint64 total, const QByteArray &data);
    void note(quint64 fingerprint, qint64 bytes, bool mark, qint64 nowMs); ///< an item of the answer
    Verdict hold(qint64 nowMs);
    Verdict afterAnswer(quint64 fingerprint, qint64 bytes, bool mark, qint64 nowMs);
    bool onceMore(quint64 fingerprint, bool mark) const;
    QString shownName() const;

    Download download;
    QString failure;
    bool requestSent = false; ///< on this connection
};
