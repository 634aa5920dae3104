#pragma once
// Which download the file chunks on one control connection belong to.
//
// The amplifier answers every request for a file with chunks (message 23)
// that carry the file's name and total size but no offset, one answer at a
// time and in the order asked; a directory's answer is its files' chunks and
// an end mark (message 25). A download its receiver gave up does not stop
// its answer, an answer may stall and go on later while the connection
// holds, and an amplifier may drop an answer part-way. What can be followed
// is therefore the answers on the connection, not the requests.
//
// Requests sent whose answers have not begun are owed. An answer begins
// with a chunk that continues no answer in progress and ends when its bytes
// reach its total; answers in progress are told apart by name and total. The
// running download takes the first answer of its file that begins after its
// request went out or, held back, an answer owed to an earlier request (a
// whole answer is a true copy of the file); everything else is counted off.
// A request waits while an answer of its file is in progress, until it ends
// or has been silent for the caller's quiet time, and while an earlier
// request of it is unanswered (no answer of the file has begun since it was
// sent), for at most kOwedHoldMs: so the amplifier is rarely left with two
// answers of one file to send. An answer that begins while several requests
// are owed answers one of them; which one cannot be told, so the others are
// doubtful: they hold nothing back, but keep the framing unproven until they
// are forgotten.
//
// Where the bookkeeping had to assume (an answer or a request taken as
// abandoned, an answer longer than its total, an answer nobody asked for),
// the file's framing is unproven, since what was forgotten may still go on:
// a download that reaches its total then is only confirmed once no further
// chunk of that answer has come for twice the longest pause seen inside
// answers of the file (the silence of an abandoned answer too, where what
// followed it was not the file's first chunk), within kMaxConfirmMs; its
// receiver should count the confirmation as progress. A chunk that comes
// proves the framing wrong: the download fails and what follows is counted
// off as an answer of unknown length until it has been silent for twice its
// own longest gap. The framing is proven again after kConfirmationsToProve
// confirmed downloads or kUnprovenMs without a new assumption, so one fault
// costs a few downloads, not the connection.
//
// Given the chunks' bytes, the class also knows the first and last chunk
// of the file's last whole answer: that last chunk sent once more after the
// answer's end begins no answer. Inside the answer a download takes, its
// own first chunk again (a second copy begins; a file of alike chunks
// aside), the file's first chunk where the answer began elsewhere (the rest
// of an earlier answer, then a new one), or a chunk longer than the first
// or after a shorter one (full chunks come before a short last one) shows
// two answers meeting: where the framing is unproven the download fails,
// where it is proven it is confirmed before it is complete. Another first
// chunk than the file's last one is no sign (a log may be rewritten at the
// same size).
// A file is thus stored only as the bytes of one answer in order, unless two
// faults meet where neither sizes nor bytes tell them (an answer dropped
// exactly where the next one stalls past the confirmation, on a file of
// whole chunks rewritten in between): that is not told.
//
// Pure bookkeeping: no connection, the caller's monotonic clock.

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

class DownloadFraming
{
public:
    // No receiver takes a larger file, so a longer answer cannot be taken
    // for one asked for: it never holds a request back.
    static constexpr qint64 kLargestFile = qint64(256) * 1024 * 1024;
    static constexpr int kMaxAnswers = 8; ///< answers (and owed requests) kept at once; the one silent longest goes first
    // How long a request waits for an earlier unanswered one of its file:
    // below the monitor's patience (15 s), so that an ignored request costs
    // no second failure, and long enough for an answer a few seconds late.
    static constexpr qint64 kOwedHoldMs = 10000;
    static constexpr qint64 kMinConfirmMs = 1000;
    // The longest confirmation, below the monitor's patience.
    static constexpr qint64 kMaxConfirmMs = 10000;
    // An unproven framing is proven again after this many confirmed
    // downloads, or this long after the last assumption about it.
    static constexpr int kConfirmationsToProve = 2;
    static constexpr qint64 kUnprovenMs = 60000;

    enum class Verdict {
        CountedOff, ///< no download's: dropped
        OtherTotal, ///< of the running download's file, another total than the answer it takes: dropped
        Taken,      ///< the running download's; more of its answer to come
        Complete,   ///< the running download's last chunk (or a total below 1, or a directory's end mark): it has ended
        Confirming, ///< the running download's last chunk on an unproven framing: hold it until confirm()
        Overrun,    ///< the running download's, passing its total: it has ended and failed
        Disproved,  ///< more of the answer a confirming download took: it has ended and failed
    };

    // A download of path (a directory when it ends in "/") begins. Its
    // request has not gone out yet; no other download may be running.
    // Without waitForOwed its request does not wait for earlier unanswered
    // ones (nobody listens for it).
    void begin(const QString &path, qint64 nowMs, bool waitForOwed = true);
    // How much longer its request must wait for the answers of its file in
    // progress or owed. 0: it may go out now.
    qint64 holdBackMs(qint64 nowMs, qint64 quietMs) const;
    // Its request goes out: the answers of its file silent for quietMs are
    // forgotten (their number is returned).
    int requested(qint64 nowMs, qint64 quietMs);
    // A chunk of bytes bytes of file name (bare or as requested) with total;
    // content, when given, is its bytes.
    Verdict chunk(const QString &name, qint64 total, qint64 bytes, qint64 nowMs, const QByteArray &content = QByteArray());
    // A directory's end mark: Complete, Confirming, Disproved or CountedOff.
    Verdict endMark(qint64 nowMs);
    // When the confirming download is confirmed: ms from now (0: due), or -1
    // when none is confirming.
    qint64 confirmDueMs(qint64 nowMs) const;
    // Its confirmation time has passed: it has ended, complete. False when
    // none was due.
    bool confirm(qint64 nowMs);
    // The receiver gave the running download up: its answer, if it has
    // taken one, is counted off to its end.
    void giveUp();
    // The running download ends as it is: a request dropped before it went out.
    void end();
    // The connection ended: nothing of its answers follows on the next one.
    void reset();

    bool running() const { return !download.path.isEmpty(); }
    bool isDirectory() const { return download.directory; }
    bool isRequested() const { return download.requested; }
    bool isConfirming() const { return download.confirming; }
    QString path() const { return download.path; }
    int answersInProgress() const { return int(answers.size()) + (directoryAnswer ? 1 : 0); }
    int owedAnswers() const { return int(owed.size()); }
    bool isProven(const QString &path) const;

private:
    struct Answer
    {
        QString name;       ///< as sent
        qint64 total = 0;
        qint64 received = 0; ///< -1: its length is unknown (the framing was lost in it)
        qint64 heardMs = 0;  ///< its last chunk
        qint64 endsAfterMs = 0; ///< of unknown length: the silence that ends it
    };
    struct Owed
    {
        QString path;
        qint64 sentMs = 0;
        bool doubtful = false; ///< an answer has begun since: it may have been this one's
    };
    struct Known ///< the last answer of a file and total that ended whole
    {
        QString name;
        qint64 total = 0;
        QByteArray head;
        QByteArray last; ///< empty while it runs
    };
    struct Pause ///< the longest silence inside an answer of a file
    {
        QString name; ///< bare
        qint64 ms = 0;
    };
    struct Doubt
    {
        QString key; ///< a file as named or requested, or "/"
        qint64 sinceMs = 0;
        int confirmationsLeft = 0;
    };
    struct Download
    {
        QString path; ///< as requested; empty when none runs
        QString answerName; ///< the name its answer's chunks carry
        bool directory = false;
        bool waitsForOwed = true;
        qint64 beganMs = 0;
        bool requested = false;
        bool owns = false; ///< has taken its answer
        bool confirming = false;
        qint64 total = 0;
        qint64 received = 0;
        qint64 heardMs = 0;
        qint64 largestGapMs = 0; ///< between its answer's chunks
        qint64 confirmedAtMs = 0;
        QByteArray head;         ///< its answer's first chunk, when known
        QByteArray last;         ///< the chunk that reached its total, when known
        qint64 chunkBytes = 0;   ///< its answer's first chunk's length
        bool sawShort = false;   ///< a chunk shorter than the first has come
        bool sawOther = false;   ///< a chunk other than the first has come
        bool headAgain = false;  ///< the first chunk has come again
        bool doubtful = false;   ///< not surely one answer: confirmed even on a proven framing
    };

    static QString keyOf(const QString &pathOrName);
    static bool nameOf(const QString &name, const QString &path);
    static bool isRepeat(const QByteArray &chunk, const QByteArray &last, const QByteArray &head);
    void tick(qint64 nowMs);
    void answerBegan(const QString &name, bool directory, bool byOwnRequest);
    int knownOf(const QString &name, qint64 total) const;
    void learn(const QString &name, qint64 total, const QByteArray &head, const QByteArray &last);
    void notePause(const QString &name, qint64 gapMs);
    void proveOnce(const QString &path);
    qint64 confirmTimeMs() const;
    qint64 lostSilenceMs() const;
    Verdict reachedEnd(qint64 nowMs);
    Verdict disprove(const QString &name, qint64 total, qint64 nowMs, bool renew = true);
    void lose(const QString &name, qint64 total, qint64 nowMs, qint64 silenceMs, bool renew = true);
    int oldestOwed(const QString &name, bool directory) const;
    void dropEnded(qint64 nowMs);
    void track(const Answer &answer);
    void markUnproven(const QString &pathOrName);

    Download download;
    QList<Answer> answers; ///< in progress, no download's
    QList<Owed> owed;      ///< requests whose answers have not begun, oldest first
    QList<Known> known;
    QList<Pause> pauses;
    QList<Answer> abandoned; ///< taken as abandoned part-way: what begins next may be their rest
    bool directoryAnswer = false; ///< a directory's answer no download takes runs, until its end mark
    qint64 directoryHeardMs = 0;
    qint64 directoryEndsAfterMs = -1; ///< -1: ends by its end mark or the quiet time; else of unknown length
    QList<Doubt> unproven; ///< files and directories ("/") whose framing rests on an assumption
    Doubt everything;      ///< more names were unproven than are kept: key "*" while it holds
    qint64 clockMs = 0;    ///< the latest time the caller gave
};
