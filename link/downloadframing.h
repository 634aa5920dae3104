#pragma once
// Which download the file chunks on one control connection belong to.
//
// The amplifier answers every request for a file with chunks (message 23)
// that carry the file's name and total size but no offset, one answer at a
// time and in the order asked. A download its receiver gave up does not stop
// its answer, and an answer may stall and go on later while the connection
// holds. What can be followed is therefore the answers on the connection,
// not the requests: an answer begins with a chunk that continues no answer
// in progress and ends when its bytes reach its total. The running download
// takes the first answer of its file that begins after its request went
// out, whichever request that answers (a whole answer is a true copy of the
// file); an answer that began before is counted off to its end. Answers in
// progress are told apart by file and total, so the answer of a file that
// grew in between begins anew even while an older one is counted off.
//
// The count cannot see an answer that the amplifier abandoned: the next
// answer of the same total would make up its rest. So a request waits while
// an answer of its file is in progress, until that answer ends, and the
// amplifier never has two answers of one file to send. Only an answer silent
// for the caller's quiet time (longer than a connection lives without a
// reply) is taken as abandoned: it is forgotten and the request goes out.
// A download that stores its file has had every byte of one answer, in
// order, from its first chunk.
//
// Pure bookkeeping: no connection, the caller's monotonic clock.

#include <QtCore/QList>
#include <QtCore/QString>

class DownloadFraming
{
public:
    // No receiver takes a larger file, so a longer answer cannot be taken
    // for one asked for: it never holds a request back.
    static constexpr qint64 kLargestFile = qint64(256) * 1024 * 1024;
    static constexpr int kMaxAnswers = 8; ///< answers counted off at once; the one silent longest goes first

    enum class Verdict {
        CountedOff, ///< no download's: dropped
        OtherTotal, ///< of the running download's file, another total than the answer it takes: dropped
        Taken,      ///< the running download's; more of its answer to come
        Complete,   ///< the running download's last chunk (or a total below 1): it has ended
        Overrun,    ///< the running download's, passing its total: it has ended and failed
    };

    // A download of path (a directory when it ends in "/") begins. Its
    // request has not gone out yet; no other download may be running.
    void begin(const QString &path);
    // How much longer its request must wait for the answers of its file in
    // progress (no larger than kLargestFile): until each has ended or has
    // been silent for quietMs. 0: it may go out now.
    qint64 holdBackMs(qint64 nowMs, qint64 quietMs) const;
    // Its request goes out: the answers of its file silent for quietMs are
    // forgotten (their number is returned).
    int requested(qint64 nowMs, qint64 quietMs);
    // A chunk of bytes bytes of file name (bare or as requested) with total.
    Verdict chunk(const QString &name, qint64 total, qint64 bytes, qint64 nowMs);
    // The receiver gave the running download up: its answer, if it has
    // taken one, is counted off to its end.
    void giveUp();
    // The running download ends as it is: a directory's end mark, a request
    // dropped before it went out.
    void end();
    // The connection ended: nothing of its answers follows on the next one.
    void reset();

    bool running() const { return !download.path.isEmpty(); }
    bool isDirectory() const { return download.directory; }
    bool isRequested() const { return download.requested; }
    QString path() const { return download.path; }
    int answersInProgress() const { return int(answers.size()); }

private:
    struct Answer
    {
        QString file; ///< bare name
        qint64 total = 0;
        qint64 received = 0;
        qint64 heardMs = 0; ///< its last chunk
    };
    struct Download
    {
        QString path; ///< as requested; empty when none runs
        QString file; ///< bare name
        bool directory = false;
        bool requested = false;
        bool owns = false; ///< has taken its answer: total, received, heardMs
        qint64 total = 0;
        qint64 received = 0;
        qint64 heardMs = 0;
    };

    bool holdsBack(const Answer &answer) const;
    void track(const Answer &answer);

    Download download;
    QList<Answer> answers; ///< in progress, no download's
};
