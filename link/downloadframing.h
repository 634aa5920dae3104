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
// (its last or one of its middle chunks) or a directory's end mark, once
// more or any number of times, or a whole copy of the answer beginning with
// its first chunk (an answer sent twice, one copy after the other) leave it
// whole; anything else (two copies side by side, an answer started again
// after a cut, a copy of other bytes, more than a copy, two different
// chunks) fails it as soon as it shows. Only what comes after the answer is
// compared with it. Repeats restart the quiet, but never carry the held end
// past the settle and its upper bound after the answer's total.
//
// A chunk that comes again after a file's answer may also be the file's own
// end: stray chunks before or inside the answer (an earlier answer's, one
// sent twice, the beginning of a copy started again) make up the total
// early and push as many of its last chunks past it, where they look like
// its chunks once more. That needs a file that can end in the chunk that
// came again, so it is taken for a repeat only where the answer holds it
// and its own last chunk once each, and did not begin again after as many
// chunks as came again or more (its first chunks again right after them);
// else the download fails, nothing stored. A chunk longer than the
// answer's last is taken as it is: strays push out what fits their room, a
// file being cut into chunks of one size but its last. What it costs:
// files whose chunks are alike (zero-padded and idle logs) fail on any
// chunk once more; one that ends in alike chunks found nowhere else in it,
// with as many strays of other bytes before it as it has of them less one,
// is stored with those strays in place of its end.
//
// For that comparison the framing keeps, of the running answer, a 64-bit
// fingerprint of its first and its last chunk and of all its chunks in
// order, and every chunk's fingerprint while they take no more than an
// eighth of the answer's bytes (at least 1 KiB): so at most a quarter of
// the answer with the list's spare room, nothing reserved ahead of bytes
// that came, and for chunks under 64 bytes a list dropped at 1 KiB (of an
// answer of chunks that small only its last chunk, once, is then told as a
// repeat).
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
    // its chunks, within these bounds (bench_settle sets them to 0 to time a
    // download without it).
    static constexpr int kSettlePaces = 3;
    static inline int settleMinMs = 250;
    static inline int settleMaxMs = 2000;

    enum class Verdict {
        Stray,    ///< no download's request is out: dropped
        Foreign,  ///< another file's, before the running file's answer began or while it settles: dropped
        Taken,    ///< the running download's; more of its answer to come
        Held,     ///< its last chunk or a directory's end mark: whole, held until it has settled
        Again,    ///< after the whole answer, what may be of it once more: dropped, the quiet begins anew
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
        qint64 lastBytes = 0;   ///< its last chunk's length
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
        bool copy = true;   ///< so far the answer's items, in order
        bool whole = false; ///< a whole copy came
        bool same = true;   ///< so far one item of the answer, again and again
        quint64 item = 0;   ///< that item's fingerprint
        qint64 itemBytes = 0;
        qint64 quietSinceMs = 0;
    };
    struct Download
    {
        QString path; ///< as requested; empty when none runs
        bool directory = false;
        bool requested = false;
        bool begun = false;
        bool settling = false;
        qint64 wholeAtMs = 0; ///< when its answer became whole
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
    QString pushedPast() const; ///< why the repeats may be the file's own rest (empty: they cannot)
    qint64 beganAgainAfter(qint64 chunks) const; ///< after how many chunks, at least these, the answer may have begun again (0: none)
    QString shownName() const;

    Download download;
    QString failure;
    bool requestSent = false; ///< on this connection
};
