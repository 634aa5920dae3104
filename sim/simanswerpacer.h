#pragma once
// Paces a simulated amplifier's file answers in virtual time: when each held
// answer begins, how far apart its chunks go, and what goes wrong with it.
// The caller owns the clock: it tells the pacer what time it is (act) and
// asks when the pacer acts next (nextDueMs), so that hours of downloads pass
// in seconds. An answer belongs to the connection it was asked on: once that
// connection ends, nothing more of it is sent, and whatever it was waiting
// for (a stall, a late start) no longer holds up the next connection's.
//
// A fault is a text of words, applied to one answer:
//   ignore             never answered
//   late MS            begins MS later than the others would
//   drop K             the rest dropped after K chunks
//   pause K MS         silent MS after K chunks, then on
//   pause K MS drop    silent MS after K chunks, then dropped
//   repeat             its last chunk sent once more right after the next request
//   resend last MS     its last chunk (a directory's: its last file's) sent once more
//                      MS after the answer ended, once the next request has come
//   resend middle MS   likewise the chunk in the middle of the answer
//   resend mark MS     likewise a directory's end mark
//   resend old K MS    its middle chunk sent once more MS after the K-th request
//                      after it came (on the same connection): a repeat older
//                      than the answers a client may remember
//   echo last MS       its last chunk (a directory's: its last file's) sent once more
//                      MS after the answer ended, on its connection, whatever comes next
//   echo middle MS     likewise the chunk in the middle of the answer
//   twice              the whole answer sent again once it ended
//   recopy             likewise, in chunks half as long, at the answer's pace
//   double K           its K-th chunk (1 the first) sent twice in a row
//   stale K            chunk K (0 the first; past the end: the last) of the
//                      answer before it of that file sent before its first
//   beside             sent twice side by side: each chunk, then the same of a copy
//   mixed              its chunks interleaved with those of another copy of the
//                      file (its lower-case copy; bytes without capitals changed)
//   restart K          cut after K chunks and started again from its first, whole
//   endless            never ends: after its files more and more (copies of its last
//                      under new names), no end mark
//   again NAME         that file of a directory's answer sent twice in a row
//   loss K             the connection ends after K chunks
// e.g. "late 31000 pause 5 35000".

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>

class SimAmp;

class SimAnswerPacer
{
public:
    struct Fault
    {
        bool ignore = false;
        qint64 lateMs = 0;
        int dropAfter = -1;
        int pauseAt = -1;
        qint64 pauseMs = 0;
        bool dropAfterPause = false;
        bool repeat = false;
        bool twice = false;
        bool recopy = false;
        int doubleAt = -1;
        int staleChunk = -1;
        bool beside = false;
        bool mixed = false;
        int restartAt = -1;
        bool endless = false;
        int lossAt = -1;
        QString again;
        QList<QPair<QString, qint64>> resends; ///< what of it is sent once more ("last", "middle", "mark"), when after its end
        QList<QPair<int, qint64>> oldResends;  ///< its middle chunk once more: after how many later requests, how long after the last
        QList<QPair<QString, qint64>> echoes;  ///< what of it is sent once more ("last", "middle") on its connection, when after its end
        static Fault parse(const QString &text);
    };

    explicit SimAnswerPacer(SimAmp *amp) : amp(amp) {}

    // How the amplifier answers (set before the first request).
    bool threaded = false;  ///< every answer streams on its own, side by side; else one at a time, in order
    qint64 lateMs = 0;      ///< every answer begins this long after its request
    int chunkGapMs = 300;   ///< between a file answer's chunks
    int fileGapMs = 1000;   ///< between a directory's files (its chunks of one file go at once)
    int everyPauseAt = -1;  ///< every answer pauses everyPauseMs after this many chunks (-1 = never)
    qint64 everyPauseMs = 0;
    int chunksPerStep = 1;  ///< a file answer's chunks go this many at once, the gap after each batch
    /// Every answer's last chunk is sent once more this long after the
    /// answer ended, once the next request has come ("resend last MS").
    QList<qint64> resendLastMs;
    /// What of every answer is sent once more ("last", "middle") this long
    /// after it ended, on its connection, without waiting for anything
    /// ("echo WHAT MS").
    QList<QPair<QString, qint64>> echoMs;
    /// The fault of an answer: by its file's name (empty: a directory) and
    /// the number of earlier requests of that kind (file of that name, or
    /// directory) since the pacer was made.
    std::function<QString(const QString &name, int number)> faultOf;
    /// Told when an answer has been sent whole and alone: every chunk (a
    /// directory's end mark too), and nothing else on its connection from
    /// its request to its end; by its name and number as for faultOf (a
    /// copy of an answer, "twice", under the answer's: it is never alone).
    std::function<void(const QString &name, int number)> sentWhole;

    // Learns the requests the amplifier has taken since the last call.
    void noteRequests(qint64 nowMs);
    // When the pacer acts next (-1: nothing to do until another request).
    qint64 nextDueMs() const;
    // Does what is due at nowMs (call noteRequests first).
    void act(qint64 nowMs);

    int answersBegun() const { return begun; }
    int chunksSent() const { return chunks; }
    int resent() const { return resends; } ///< chunks and end marks sent once more
    /// Requests seen of a file of that name (empty: directories).
    int requests(const QString &key) const { return requestsOf.value(key, 0); }

private:
    struct Sent ///< a chunk an answer sent
    {
        QString name;
        qint64 total = 0;
        QByteArray bytes;
    };
    struct Answer
    {
        quint64 connection = 0;
        qint64 requestedMs = 0;
        qint64 dueMs = -1;  ///< its next step (threaded; serial uses the head's)
        bool started = false;
        int sent = 0;       ///< chunks sent
        bool dropAtNext = false;
        bool library = false;
        QString key;        ///< file name (empty: a directory)
        int number = 0;     ///< earlier requests of that key
        int sentBefore = 0; ///< chunks and end marks the pacer had sent when it was asked
        Fault fault;
        QList<Sent> sentChunks; ///< for sending one once more
        quint64 after = 0;      ///< a copy ("twice"): begins once this answer ended
        quint64 partner = 0;    ///< a copy stepped chunk by chunk beside it ("beside", "mixed")
        bool restarted = false;
    };
    struct Resend ///< a chunk (or end mark) of an answer that ended, once more
    {
        quint64 connection = 0;
        qint64 dueMs = 0;
        bool requested = false; ///< the next request has come (or the requests it waits for)
        int requestsLeft = 1;   ///< later requests it waits for
        qint64 afterMs = -1;    ///< once they came, due this long later (-1: dueMs holds)
        bool mark = false;
        QString name;
        qint64 total = 0;
        QByteArray bytes;
    };
    void scheduleResends(const Answer &a, qint64 nowMs);
    void sendResends(qint64 nowMs);
    void step(quint64 id, Answer &a, qint64 nowMs); ///< the next chunks of a (chunksPerStep) and their faults
    bool stepOne(quint64 id, Answer &a, qint64 nowMs); ///< one chunk; false when the answer ended or waits longer
    void forget(quint64 id, qint64 nowMs);
    void drop(quint64 id, const Answer &a); ///< abandons the answer and its partner
    bool start(quint64 id, Answer &a, qint64 nowMs); ///< false when the answer ends at once
    qint64 serialDueMs() const;
    bool waitsForItsOriginal(const Answer &a) const { return !a.started && a.after && answers.contains(a.after); }
    qint64 answerDueMs() const;
    void actOnAnswers(qint64 nowMs);

    SimAmp *amp;
    QMap<quint64, Answer> answers; ///< held answers known, by the amplifier's answer number
    QList<quint64> order;          ///< in the order asked
    QSet<quint64> partners;        ///< copies stepped beside their answers
    QMap<QString, int> requestsOf; ///< file name (empty: directory) -> requests seen
    quint64 current = 0;           ///< serial: the answer being sent
    qint64 lastEndMs = 0;          ///< serial: when the last answer ended
    qint64 serialNextMs = -1;
    QByteArray repeatChunk;        ///< a last chunk to send again after the next request
    QString repeatName;
    qint64 repeatTotal = 0;
    quint64 repeatConnection = 0;
    QList<Resend> pendingResends;
    QMap<QString, QList<Sent>> earlierAnswers; ///< by file name: the chunks of its last answer that ended
    int begun = 0;
    int chunks = 0;
    int resends = 0;
};
