#pragma once
// The downloads' random search: the real client (its download line and
// framing) and the real preset library staging against a simulated
// amplifier on a loopback connection, whose answers are paced in virtual
// time with a random fault each (SimAnswerPacer), so that an hour of
// downloads passes in seconds. Receivers as the program's: a log download
// given up after 15 s without progress of its own, the library after 30 s or
// at once when its staging fails. What counts is what the operator gets:
// every stored log one whole answer, every library installed whole or the
// installed one kept. Used by bench_downloads and by a short test.
// Needs the private network namespace (127.0.0.N, port 49152).

#include "files/presetlibrary.h"
#include "link/client.h"
#include "link/frame.h"
#include "service/devicemonitor.h"
#include "sim/simamp.h"
#include "sim/simanswerpacer.h"
#include "sim/simfileshape.h"
#include "sim/simpresetlibrary.h"
#include "bench/simclientrig.h"
#include "tests/link/support_clientintervals.h"
#include "tests/link/support_clientprobe.h"
#include "tests/link/support_downloadfence.h"
#include "tests/service/support_downloadfiles.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <memory>
#include <random>
#include <tuple>

namespace downloadsearch {

// How the amplifier answers and what the operator asks.
struct Mix
{
    QString name;
    bool threaded = false;  ///< answers side by side; else one at a time, in order
    bool wholeChunks = false; ///< the log is 10 whole chunks; else its last chunk is short
    bool rewritten = false; ///< the log changes (same size) before every request
    bool fixedPause = false; ///< every answer pauses 1.5 s at chunk 5
    bool library = false;   ///< the library is downloaded beside the logs
    bool resends = false;   ///< half the answers send a chunk or end mark once more, late (kResendMix)
    bool sameHead = false;  ///< rewritten, the log keeps its first chunk
    bool sameTail = false;  ///< rewritten, the log keeps its last chunk
    bool neverRepeats = false; ///< no answer repeats a chunk or itself (no "repeat", "twice")
    bool shaped = false;    ///< the amplifier's log follows shape (SimFileShape), size logBytes
    SimFileShape::Kind shape = SimFileShape::Kind::Unchanged;
    int logBytes = 10 * 32768;
    int chunkBytes = 32768; ///< the amplifier's chunk size
    int chunkBytesUpTo = 0; ///< above chunkBytes: each seed draws its chunk size from chunkBytes to this
    int chunksPerStep = 1;  ///< chunks the amplifier sends at once (SimAnswerPacer::chunksPerStep); 0: a tenth of the log
    bool oldRepeats = false; ///< half the answers send a middle chunk once more 5 requests later (kOldRepeatMix)
    bool echoes = false;    ///< half the answers send a chunk once more on their connection, late (kEchoMix)
    bool echoesAgain = false; ///< half the answers send one chunk two to four times on their connection (kEchoesMix)
    bool hostile = false;   ///< answers interleaved with another copy, started again after a cut (kHostileMix)

    // The log holds its own first chunk again further on.
    bool repeatsItsFirstChunk() const
    {
        using K = SimFileShape::Kind;
        return shaped && QList<K> {K::Aba, K::ZerosDataZeros, K::Aab, K::FirstAtMiddle, K::Periodic, K::Text}.contains(shape);
    }
};

// Logs of more than this many chunks in the mix "more than 65,536 chunks".
constexpr int kManyChunks = 70000;

inline QList<Mix> allMixes()
{
    QList<Mix> out;
    for (bool threaded : {false, true}) {
        for (bool whole : {false, true}) {
            for (bool rewritten : {false, true}) {
                Mix m;
                m.threaded = threaded;
                m.wholeChunks = whole;
                m.rewritten = rewritten;
                m.name = QStringLiteral("%1, %2, %3")
                             .arg(threaded ? QStringLiteral("threaded") : QStringLiteral("in order"),
                                  whole ? QStringLiteral("whole chunks") : QStringLiteral("short last"),
                                  rewritten ? QStringLiteral("rewritten") : QStringLiteral("unchanged"));
                out << m;
            }
        }
    }
    Mix pause;
    pause.fixedPause = true;
    pause.rewritten = true;
    pause.name = QStringLiteral("in order, fixed-place pause, short last, rewritten");
    out << pause;
    Mix pauseThreaded = pause;
    pauseThreaded.threaded = true;
    pauseThreaded.name = QStringLiteral("threaded, fixed-place pause, short last, rewritten");
    out << pauseThreaded;
    Mix library;
    library.library = true;
    library.rewritten = true;
    library.name = QStringLiteral("in order, library beside the logs, short last, rewritten");
    out << library;
    for (bool threaded : {false, true}) {
        for (bool rewritten : {false, true}) {
            Mix m;
            m.threaded = threaded;
            m.rewritten = rewritten;
            m.library = true;
            m.resends = true;
            m.name = QStringLiteral("%1, once more in the next answer, library, %2")
                         .arg(threaded ? QStringLiteral("threaded") : QStringLiteral("in order"),
                              rewritten ? QStringLiteral("rewritten") : QStringLiteral("unchanged"));
            out << m;
        }
    }
    // What a chunk once more cannot be told from: a log that keeps its
    // first (or last) chunk while the rest changes.
    Mix sameHead;
    sameHead.threaded = true;
    sameHead.rewritten = true;
    sameHead.sameHead = true;
    sameHead.resends = true;
    sameHead.name = QStringLiteral("threaded, once more in the next answer, rewritten but its first chunk");
    out << sameHead;
    Mix sameTail = sameHead;
    sameTail.sameHead = false;
    sameTail.sameTail = true;
    sameTail.name = QStringLiteral("threaded, once more in the next answer, rewritten but its last chunk");
    out << sameTail;
    // Amplifiers that never send anything twice but whose log looks alike
    // from one answer to the next: in order alone, and side by side with
    // the library beside the logs.
    const QList<QPair<SimFileShape::Kind, QString>> shapes {
        {SimFileShape::Kind::KeepFirst, QStringLiteral("fixed size, rewritten but its first chunk")},
        {SimFileShape::Kind::KeepLast, QStringLiteral("fixed size, rewritten but its last chunk")},
        {SimFileShape::Kind::KeepMiddle, QStringLiteral("fixed size, rewritten but a middle chunk")},
        {SimFileShape::Kind::Zeros, QStringLiteral("pre-allocated, zeros behind what is written")},
        {SimFileShape::Kind::Recut, QStringLiteral("unchanged, cut anew each time")},
        {SimFileShape::Kind::Unchanged, QStringLiteral("unchanged, %1 chunks of 16 bytes").arg(kManyChunks)},
    };
    for (const auto &shape : shapes) {
        for (bool beside : {false, true}) {
            Mix m;
            m.threaded = beside;
            m.library = beside;
            m.neverRepeats = true;
            m.shaped = true;
            m.shape = shape.first;
            if (shape.first == SimFileShape::Kind::Unchanged) {
                m.chunkBytes = 16;
                m.logBytes = kManyChunks * 16;
                m.chunksPerStep = 2048;
            }
            m.name = QStringLiteral("%1, never repeats, %2%3")
                         .arg(beside ? QStringLiteral("threaded") : QStringLiteral("in order"), shape.second,
                              beside ? QStringLiteral(", library") : QString());
            out << m;
        }
    }
    // The later mixes, in order alone or side by side with the library
    // beside the logs.
    auto add = [&out](Mix m, bool threaded, const QString &what) {
        m.threaded = m.library = threaded;
        m.name = QStringLiteral("%1, %2%3")
                     .arg(threaded ? QStringLiteral("threaded") : QStringLiteral("in order"), what,
                          threaded ? QStringLiteral(", library") : QString());
        out << m;
    };
    // Amplifiers that never send anything twice, whose files repeat their
    // own first chunk further on: every answer that arrives whole is stored.
    const QList<std::tuple<SimFileShape::Kind, QString, bool>> repeating {
        {SimFileShape::Kind::Text, QStringLiteral("time-stamped lines, 1-16 byte chunks"), false},
        {SimFileShape::Kind::Text, QStringLiteral("time-stamped lines, 1-16 byte chunks"), true},
        {SimFileShape::Kind::Aba, QStringLiteral("its first chunk again at its end"), false},
        {SimFileShape::Kind::FirstAtMiddle, QStringLiteral("its first chunk again at its middle"), true},
        {SimFileShape::Kind::ZerosDataZeros, QStringLiteral("zeros, data, zeros"), false},
        {SimFileShape::Kind::Aab, QStringLiteral("a zero-filled head"), true},
        {SimFileShape::Kind::Periodic, QStringLiteral("an idle log of one line, 1.25 MiB"), false},
        {SimFileShape::Kind::Periodic, QStringLiteral("an idle log of one line, 1.25 MiB"), true},
    };
    for (const auto &shape : repeating) {
        Mix m;
        m.neverRepeats = true;
        m.shaped = true;
        m.shape = std::get<0>(shape);
        if (m.shape == SimFileShape::Kind::Text) {
            // A tenth of the text log the row tests: a byte a chunk costs
            // the search real time.
            m.logBytes = 32400;
            m.chunkBytes = 1;
            m.chunkBytesUpTo = 16;
            m.chunksPerStep = 0;
        } else if (m.shape == SimFileShape::Kind::Periodic) {
            m.logBytes = 40 * 32768;
        }
        add(m, std::get<2>(shape), QStringLiteral("never repeats, ") + std::get<1>(shape));
    }
    for (bool threaded : {false, true}) {
        // A chunk once more on the answer's own connection, soon after it.
        Mix echo;
        echo.neverRepeats = true;
        echo.echoes = true;
        add(echo, threaded, QStringLiteral("a chunk once more on its connection"));
    }
    for (bool threaded : {false, true}) {
        // The same chunk again and again on the answer's own connection.
        Mix echo;
        echo.neverRepeats = true;
        echo.echoesAgain = true;
        add(echo, threaded, QStringLiteral("one chunk 2-4 times more on its connection"));
    }
    for (bool threaded : {false, true}) {
        // What must never be stored: two copies of an answer interleaved,
        // an answer started again after a cut.
        Mix hostile;
        hostile.wholeChunks = true;
        hostile.hostile = true;
        add(hostile, threaded, QStringLiteral("copies interleaved or started again, whole chunks"));
    }
    // Whole chunks: an extra chunk taken makes up the total, as the
    // answer's own last chunk would.
    Mix old;
    old.rewritten = true;
    old.wholeChunks = true;
    old.oldRepeats = true;
    old.name = QStringLiteral("in order, a middle chunk once more 5 answers later, whole chunks, rewritten");
    out << old;
    return out;
}

struct Figures
{
    int logs = 0;       ///< log downloads that ended
    int stored = 0;     ///< stored as complete
    int wrong = 0;      ///< stored, but not one whole answer
    int failed = 0;
    int longestFailureRun = 0;
    qint64 longestWaitMs = 0; ///< longest a log download went without progress of its own
    int libraries = 0;
    int librariesWhole = 0;
    int librariesFailed = 0;
    int librariesWrong = 0;   ///< installed, but not the amplifier's library
    int foreignFiles = 0;     ///< files in an installed library that are not the amplifier's
    qint64 longestLibraryWaitMs = 0;
    int connections = 0;      ///< connections the amplifier took (the first included)
    int logsArrived = 0;      ///< log downloads whose answer arrived whole while they ran
    int logsLost = 0;         ///< of those, not stored
    int librariesArrived = 0; ///< library downloads whose answer arrived whole while they ran
    int librariesLost = 0;    ///< of those, not installed
    QString failure;          ///< the run itself broke down

    double connectionsPerDownload() const
    {
        return logs + libraries > 0 ? double(connections) / (logs + libraries) : 0.0;
    }

    void add(const Figures &o)
    {
        logs += o.logs;
        stored += o.stored;
        wrong += o.wrong;
        failed += o.failed;
        longestFailureRun = qMax(longestFailureRun, o.longestFailureRun);
        longestWaitMs = qMax(longestWaitMs, o.longestWaitMs);
        libraries += o.libraries;
        librariesWhole += o.librariesWhole;
        librariesFailed += o.librariesFailed;
        librariesWrong += o.librariesWrong;
        foreignFiles += o.foreignFiles;
        longestLibraryWaitMs = qMax(longestLibraryWaitMs, o.longestLibraryWaitMs);
        connections += o.connections;
        logsArrived += o.logsArrived;
        logsLost += o.logsLost;
        librariesArrived += o.librariesArrived;
        librariesLost += o.librariesLost;
        if (failure.isEmpty())
            failure = o.failure;
    }
};

constexpr int kChunk = 32768;

inline QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

inline QByteArray logBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

using dlfiles::folderFiles;

// The client's intervals in real time: a connection made anew or after a
// loss costs the search no real waiting, and no ping or watchdog ends a
// connection while the virtual clock stands.
inline void useQuickReconnection()
{
    ClientIntervals quick;
    quick.reconnectMs = 20;
    quick.connectRetryMs = 20;
    quick.verifyMs = 1;
    quick.syncDoneMs = 1;
    quick.pingMs = 600000;
    quick.watchdogMs = 600000;
    quick.firmwareRetryMs = 600000;
    quick.apply();
}

// One download of a receiver on the search's clock: whether it runs, how
// it ended, the longest wait between its chunks, and the giving up after
// idleMs without progress that the program's receiver does.
class DownloadReceiver : public QObject
{
public:
    DownloadReceiver(client *c, const int &idleMs) : c(c), idleMs(idleMs)
    {
        connect(c, &client::fileDownloadFailed, this, [this](const QString &, const QString &) {
            if (running && this->c->downloadDelivered() == ticket)
                end(false);
        });
    }
    // Gives up after idleMs without progress; when that falls due otherwise.
    qint64 patience(qint64 now)
    {
        clock = now;
        if (!running)
            return -1;
        const qint64 silence = c->downloadSilenceMs(ticket);
        if (silence >= 0 && silence < idleMs)
            return now + idleMs - silence;
        longestWaitMs = qMax(longestWaitMs, now - since);
        gaveUp = true;
        end(false);
        return -1;
    }
    virtual void end(bool complete) = 0;
    virtual bool stored() const = 0;

    client *c;
    quint64 ticket = 0;
    bool running = false;
    bool ended = false; ///< since the last ask
    qint64 since = 0, clock = 0;
    qint64 longestWaitMs = 0;
    int requestsBefore = 0; ///< the amplifier's requests of its kind when it was asked
    int number = -1;        ///< the number of its request at the amplifier (-1: not there yet)
    bool arrived = false;   ///< its answer arrived whole, and not after it gave up
    bool gaveUp = false;    ///< it ended by its own patience

protected:
    // The ticket asked for now.
    void asked(quint64 given, qint64 now)
    {
        number = -1;
        arrived = false;
        gaveUp = false;
        ticket = given;
        running = ticket > 0;
        ended = !running;
        since = now;
        clock = now;
    }
    // Whether a delivery is this download's; its wait counts.
    bool delivered()
    {
        if (!running || c->downloadDelivered() != ticket)
            return false;
        longestWaitMs = qMax(longestWaitMs, clock - since);
        since = clock;
        return true;
    }
    void stop()
    {
        running = false;
        ended = true;
        c->dropDownload(ticket);
        ticket = 0;
    }

private:
    const int &idleMs; ///< read at each look: the search may set it meanwhile
};

// The operator's log download, as the monitor does it.
class LogReceiver : public DownloadReceiver
{
public:
    explicit LogReceiver(client *c) : DownloadReceiver(c, deviceMonitor::downloadIdleTimeoutMs)
    {
        connect(c, &client::fileReceived, this, &LogReceiver::chunk);
    }
    void ask(qint64 now)
    {
        bytes.clear();
        ok = false;
        asked(c->downLoadFileFor(this, QStringLiteral("/logs/gig.log")), now);
    }
    void chunk(const QString &, const QByteArray &data, int size)
    {
        if (!delivered())
            return;
        if (size < 1 || bytes.size() + data.size() > size) {
            end(false);
            return;
        }
        bytes += data;
        if (bytes.size() == size)
            end(true);
    }
    void end(bool complete) override
    {
        ok = complete;
        stop();
    }
    bool stored() const override { return ok; }

    bool ok = false;
    QByteArray bytes;
};

// The library download, as the main window does it, with the real staging.
class LibraryReceiver : public DownloadReceiver
{
public:
    LibraryReceiver(client *c, const QString &dataDir)
        : DownloadReceiver(c, PresetLibraryStaging::idleTimeoutMs), dataDir(dataDir)
    {
        connect(c, &client::fileReceived, this, [this](const QString &name, const QByteArray &data, int size) {
            if (!delivered())
                return;
            if (size < 0) {
                end(false);
                return;
            }
            staging->addChunk(name, data, size);
            if (staging->failed())
                end(false);
        });
        connect(c, &client::directoryDownloadCompleted, this, [this] {
            if (running && this->c->downloadDelivered() == ticket)
                end(true);
        });
    }
    void ask(qint64 now)
    {
        staging.reset(new PresetLibraryStaging(dataDir));
        staging->begin();
        installed = false;
        asked(c->downLoadFileFor(this, QStringLiteral("/presets/")), now);
    }
    void end(bool complete) override
    {
        installed = complete && staging->install();
        staging->discard();
        staging.reset();
        stop();
    }
    bool stored() const override { return installed; }

    QString dataDir;
    std::unique_ptr<PresetLibraryStaging> staging;
    bool installed = false;
};

// What the mixes of echoes add, as the bench prints it.
inline const char *const kEchoMix = "in the mixes \"once more on its connection\", half the answers send their last "
                                    "or a middle chunk once more 0.3-1.5 s after they ended, on their connection";

// What the mixes of repeated echoes add, as the bench prints it.
inline const char *const kEchoesMix = "in the mixes \"2-4 times more on its connection\", half the answers send "
                                      "their last or a middle chunk 2 to 4 times more, 0.3-1.5 s after they ended";

// What the hostile mixes add, as the bench prints it.
inline const char *const kHostileMix = "in the mixes \"copies interleaved or started again\", 10 % of the answers "
                                       "are interleaved chunk by chunk with their lower-case copy,\n"
                                       "10 % are cut and started again, 5 % are sent twice side by side, each of "
                                       "them whole and at the amplifier's pace (late at most)";

// What randomFault does, as the bench prints it.
inline const char *const kFaultMix = "faults on 40 % of answers (late, cut short, stalled, late then cut short, "
                                     "stalled then cut short);\nbesides, 3 % repeat their last chunk, 2 % are sent "
                                     "twice, 0.5 % end in a connection loss";

// What the mixes "once more in the next answer" add, as the bench prints it.
inline const char *const kResendMix = "in the mixes \"once more in the next answer\", half the answers send their "
                                      "last chunk, a middle chunk or (the library) its end mark once more,\n"
                                      "0.3-1.5 s after they ended and once the next request came";

// What the mix of old repeats adds, as the bench prints it.
inline const char *const kOldRepeatMix = "in the mix \"5 answers later\", half the answers send a middle chunk "
                                         "once more 0.3-1.5 s after the 5th request after them came,\n"
                                         "on the same connection; the mixes \"never repeats\" leave out the "
                                         "repeated last chunks and the answers sent twice";

// What an answer sends once more (kResendMix): its last chunk, a middle one
// or a directory's end mark, 0.3-1.5 s after it ended.
inline QString randomResend(std::mt19937 &rng, bool directory)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> after(300, 1500);
    if (unit(rng) >= 0.5)
        return QString();
    const double kind = unit(rng);
    const QString what = kind < (directory ? 1.0 / 3 : 2.0 / 3) ? QStringLiteral("last")
        : kind < 2.0 / 3                                        ? QStringLiteral("middle")
                                                                : QStringLiteral("mark");
    return QStringLiteral(" resend %1 %2").arg(what).arg(after(rng));
}

// A chunk once more on the answer's connection (kEchoMix).
inline QString randomEcho(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> after(300, 1500);
    if (unit(rng) >= 0.5)
        return QString();
    return QStringLiteral(" echo %1 %2").arg(unit(rng) < 0.5 ? QStringLiteral("last") : QStringLiteral("middle")).arg(after(rng));
}

// One chunk 2-4 times more on the answer's connection (kEchoesMix).
inline QString randomEchoes(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> after(300, 1500);
    if (unit(rng) >= 0.5)
        return QString();
    const QString what = unit(rng) < 0.5 ? QStringLiteral("last") : QStringLiteral("middle");
    QString out;
    for (int i = std::uniform_int_distribution<int>(2, 4)(rng); i > 0; --i)
        out += QStringLiteral(" echo %1 %2").arg(what).arg(after(rng));
    return out;
}

// Copies interleaved, an answer started again (kHostileMix), in place of
// the answer's fault but its lateness: copies interleaved that are cut, or
// stall longer than the settle, where their bytes add up to the total are
// a whole answer of those bytes, and nothing follows them that could tell.
inline QString randomHostile(std::mt19937 &rng, int chunks, const QString &fault)
{
    auto uncut = [&fault] {
        const QStringList words = fault.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const int late = int(words.indexOf(QStringLiteral("late")));
        return late < 0 ? QString() : QStringLiteral("late ") + words.value(late + 1);
    };
    std::uniform_real_distribution<double> unit(0, 1);
    const double r = unit(rng);
    if (r < 0.10)
        return uncut() + QStringLiteral(" mixed");
    if (r < 0.20)
        return uncut() + QStringLiteral(" restart %1").arg(std::uniform_int_distribution<int>(1, qMax(1, chunks - 1))(rng));
    if (r < 0.25)
        return uncut() + QStringLiteral(" beside");
    return fault;
}

// A fault for an answer of `chunks` chunks: 60 % whole, 8 % late 1-45 s,
// 10 % dropped after k, 10 % stalled 2-60 s, 6 % late and dropped, 6 %
// stalled then dropped; besides, 3 % repeat their last chunk, 2 % are sent
// twice, 0.5 % end in a connection loss.
inline QString randomFault(std::mt19937 &rng, int chunks, bool repeats = true)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> place(1, qMax(1, chunks - 1));
    std::uniform_int_distribution<int> late(1000, 45000);
    std::uniform_int_distribution<int> stall(2000, 60000);
    const double r = unit(rng);
    QString f;
    if (r < 0.60)
        f = QString();
    else if (r < 0.68)
        f = QStringLiteral("late %1").arg(late(rng));
    else if (r < 0.78)
        f = QStringLiteral("drop %1").arg(place(rng));
    else if (r < 0.88)
        f = QStringLiteral("pause %1 %2").arg(place(rng)).arg(stall(rng));
    else if (r < 0.94)
        f = QStringLiteral("late %1 drop %2").arg(late(rng)).arg(place(rng));
    else
        f = QStringLiteral("pause %1 %2 drop").arg(place(rng)).arg(stall(rng));
    if (repeats && unit(rng) < 0.03)
        f += QStringLiteral(" repeat");
    if (repeats && unit(rng) < 0.02)
        f += QStringLiteral(" twice");
    if (unit(rng) < 0.005)
        f += QStringLiteral(" loss %1").arg(place(rng));
    return f;
}

// One seed of one mix: `minutes` of virtual time of the operator asking for
// the log again 0-5 s after each end (and the library 30-90 s after each
// end of it), against amplifier 127.0.0.<ampId>.
inline Figures runSeed(const Mix &mix, int seed, int minutes, int ampId)
{
    Figures fig;
    std::mt19937 rng(quint32(seed) * 7919u + quint32(qHash(mix.name)));
    QTemporaryDir dataDir;
    const SimAmp::Config config = bench::quietAmpConfig(QStringLiteral("127.0.0.%1").arg(ampId));
    SimAmp amp(config);
    QList<Preset> served;
    for (int i = 0; i < 8; ++i)
        served << simpresets::makePreset(QStringLiteral("NEW-%1").arg(i));
    simpresets::serveLibrary(amp.state(), QStringLiteral("v 1.50"), served);
    QMap<QString, QByteArray> servedLibrary;
    for (auto it = amp.state().files.constBegin(); it != amp.state().files.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("/presets/")))
            servedLibrary.insert(it.key().mid(9), it.value());
    }
    const int logSize = mix.shaped ? mix.logBytes : mix.wholeChunks ? 10 * kChunk : 324000;
    const int chunk = !mix.shaped ? kChunk
        : mix.chunkBytesUpTo > mix.chunkBytes
        ? mix.chunkBytes + int(quint32(seed) * 2654435761u % quint32(mix.chunkBytesUpTo - mix.chunkBytes + 1))
        : mix.chunkBytes;
    const int logChunks = (logSize + chunk - 1) / chunk;
    quint32 version = quint32(seed) * 100000u;
    QSet<QByteArray> answers;
    auto rewrite = [&] {
        QByteArray bytes = logBytes(logSize, ++version);
        if (mix.sameHead)
            bytes.replace(0, kChunk, logBytes(kChunk, quint32(seed)));
        const int tail = logSize - (logSize - 1) / kChunk * kChunk;
        if (mix.sameTail)
            bytes.replace(logSize - tail, tail, logBytes(tail, quint32(seed)));
        answers.insert(digest(bytes));
        amp.state().files.insert(QStringLiteral("/logs/gig.log"), bytes);
    };
    rewrite();
    QString error;
    if (!amp.start(&error)) {
        fig.failure = QStringLiteral("amplifier did not start: ") + error;
        return fig;
    }
    if (mix.shaped) {
        SimFileShape shape;
        shape.kind = mix.shape;
        shape.size = mix.logBytes;
        shape.chunk = chunk;
        shape.seed = quint32(seed);
        amp.setFileShape(QStringLiteral("/logs/gig.log"), shape);
        QObject::connect(&amp, &SimAmp::fileAnswered, &amp, [&](const QString &path, const QByteArray &bytes) {
            if (path == QLatin1String("/logs/gig.log"))
                answers.insert(digest(bytes));
        });
    }
    amp.setDownloadChunkSize(chunk);
    amp.setSteppedDownloads(true);
    amp.setSerialDownloads(!mix.threaded);
    amp.setSteppedDirectories(true);
    SimAnswerPacer pacer(&amp);
    pacer.threaded = mix.threaded;
    if (mix.fixedPause) {
        pacer.everyPauseAt = 5;
        pacer.everyPauseMs = 1500;
    }
    pacer.chunksPerStep = mix.chunksPerStep > 0 ? mix.chunksPerStep : qMax(1, (logChunks + 9) / 10);
    pacer.faultOf = [&](const QString &name, int) {
        const int chunks = name.isEmpty() ? servedLibrary.size() + 1 : logChunks;
        QString fault = randomFault(rng, chunks, !mix.neverRepeats);
        if (mix.resends)
            fault += randomResend(rng, name.isEmpty());
        if (mix.echoes)
            fault += randomEcho(rng);
        if (mix.echoesAgain)
            fault += randomEchoes(rng);
        if (mix.hostile)
            fault = randomHostile(rng, chunks, fault);
        if (mix.oldRepeats && std::uniform_real_distribution<double>(0, 1)(rng) < 0.5)
            fault += QStringLiteral(" resend old 5 %1").arg(std::uniform_int_distribution<int>(300, 1500)(rng));
        return fault;
    };

    client c(nullptr);
    bench::shapeLikeSimAmp(c, config.model);
    c.setMatchIndex(ampId);
    c.setIpAddress(amp.address());
    if (!waitUntil([&] { return c.isOnline() && amp.hasClient(); }, 10000)) {
        fig.failure = QStringLiteral("no connection");
        return fig;
    }
    ClientProbe::freezeDownloadClock(c);
    LogReceiver log(&c);
    LibraryReceiver library(&c, dataDir.path());
    // An answer sent whole arrives whole before the next look (the fence):
    // unless its receiver had given up on it by then, it must be stored. One
    // that comes whole after the client ended its download is lost at once.
    pacer.sentWhole = [&](const QString &name, int number) {
        DownloadReceiver &r = name.isEmpty() ? static_cast<DownloadReceiver &>(library) : log;
        if (r.number != number || r.arrived || (!r.running && (r.gaveUp || r.stored())))
            return;
        r.arrived = true;
        if (r.running)
            return;
        ++(name.isEmpty() ? fig.librariesArrived : fig.logsArrived);
        ++(name.isEmpty() ? fig.librariesLost : fig.logsLost);
    };
    auto noteNumber = [&](DownloadReceiver &r, const QString &key) {
        if (r.number < 0 && pacer.requests(key) > r.requestsBefore)
            r.number = r.requestsBefore;
    };
    QMap<QString, QByteArray> installed; // none yet

    // Everything either side sent has arrived.
    DownloadFence fence(c, amp, 5000);

    const qint64 endMs = qint64(minutes) * 60000;
    qint64 now = 0;
    std::uniform_int_distribution<int> askGap(0, 5000);
    std::uniform_int_distribution<int> libraryGap(30000, 90000);
    qint64 nextAsk = 0;
    qint64 nextLibrary = mix.library ? 10000 : -1;
    bool logAsked = false, libraryAsked = false;
    int failureRun = 0;

    for (;;) {
        if (!fence.pass()) {
            fig.failure = QStringLiteral("the amplifier or the client stopped answering at %1 s: %2").arg(now / 1000.0).arg(fence.why());
            break;
        }
        pacer.noteRequests(now);
        noteNumber(log, QStringLiteral("gig.log"));
        noteNumber(library, QString());
        qint64 next = -1;
        auto consider = [&](qint64 at) {
            if (at >= 0 && (next < 0 || at < next))
                next = at;
        };
        consider(log.patience(now));
        consider(library.patience(now));
        // An answer held until it has settled ends then.
        const qint64 settle = ClientProbe::settleLeftMs(c);
        consider(settle >= 0 ? now + settle : -1);
        if (logAsked && log.ended) {
            logAsked = false;
            ++fig.logs;
            fig.logsArrived += log.arrived;
            fig.logsLost += log.arrived && !log.ok;
            if (log.ok) {
                ++fig.stored;
                failureRun = 0;
                if (!answers.contains(digest(log.bytes)))
                    ++fig.wrong;
            } else {
                ++fig.failed;
                fig.longestFailureRun = qMax(fig.longestFailureRun, ++failureRun);
            }
            nextAsk = now + askGap(rng);
        }
        if (libraryAsked && library.ended) {
            libraryAsked = false;
            ++fig.libraries;
            fig.librariesArrived += library.arrived;
            fig.librariesLost += library.arrived && !library.installed;
            const QMap<QString, QByteArray> now_ = folderFiles(presetlibrary::libraryFolder(dataDir.path()));
            if (library.installed) {
                if (now_ == servedLibrary)
                    ++fig.librariesWhole;
                else
                    ++fig.librariesWrong;
                installed = now_;
            } else {
                ++fig.librariesFailed;
                if (now_ != installed)
                    ++fig.librariesWrong;
            }
            // Counted once, by the download that installed them.
            for (const QString &name : now_.keys())
                fig.foreignFiles += library.installed && !servedLibrary.contains(name);
            nextLibrary = now + libraryGap(rng);
        }
        if (now >= endMs)
            break;
        if (!logAsked)
            consider(nextAsk);
        if (!libraryAsked)
            consider(nextLibrary);
        consider(pacer.nextDueMs());
        consider(endMs);
        if (next > now) {
            // The receivers see what ends as time passes at its time.
            log.clock = library.clock = next;
            ClientProbe::passDownloadTime(c, next - now);
            now = next;
        }
        log.clock = library.clock = now;
        if (!logAsked && now >= nextAsk) {
            if (mix.rewritten)
                rewrite();
            log.requestsBefore = pacer.requests(QStringLiteral("gig.log"));
            log.ask(now);
            logAsked = true;
            continue;
        }
        if (!libraryAsked && nextLibrary >= 0 && now >= nextLibrary) {
            library.requestsBefore = pacer.requests(QString());
            library.ask(now);
            libraryAsked = true;
            continue;
        }
        pacer.act(now);
    }
    fig.longestWaitMs = log.longestWaitMs;
    fig.longestLibraryWaitMs = library.longestWaitMs;
    fig.connections = amp.connectionCount();
    return fig;
}

} // namespace downloadsearch
