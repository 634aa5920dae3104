#pragma once
// Helpers of the synchronisation, preset, mode, meter and file tests: their
// intervals, waiting for the reconciliation after a dump and reading the
// frames an amplifier got.

#include "support_clientrig.h"

#include <QtCore/QPair>
#include <QtCore/QStandardPaths>

// Test locations and short client intervals, but no watchdog reconnection
// in the middle of a case on a loaded machine.
inline void initSyncedClientTests()
{
    QStandardPaths::setTestModeEnabled(true);
    useShortClientIntervals();
    client::watchdogIntervalMs = 10000;
}

// Connects the rig's client and waits until the decision after the first
// state dump has run (and with it the push or adoption).
inline bool connectAndSync(ClientRig &rig, int timeoutMs = 5000)
{
    QSignalSpy done(rig.cl.get(), &client::syncFromAmpDone);
    rig.connectClient();
    return QTest::qWaitFor([&] { return !done.isEmpty(); }, timeoutMs);
}

enum class Received { Keep, Clear };

// Starts the rig's amplifier at 127.0.0.<id>, connects the client and waits
// for the reconciliation. With Received::Clear it then waits until all the
// client sent so far has arrived and forgets it, so a test sees its own frames.
inline bool startSynced(ClientRig &rig, int id, Received received = Received::Keep)
{
    if (!rig.start(id))
        return false;
    if (!connectAndSync(rig)) {
        qWarning("no reconciliation after the first state dump");
        return false;
    }
    if (received == Received::Clear) {
        if (!rig.barrier()) {
            qWarning("the amplifier did not get the marker frame");
            return false;
        }
        rig.amp->clearReceived();
    }
    return true;
}

using SentFrame = QPair<qint32, QByteArray>; ///< code and argument bytes

// Frames the amplifier received, without pings and barrier markers.
inline QList<SentFrame> sentFrames(const SimAmp &amp)
{
    QList<SentFrame> out;
    for (const SimAmp::Received &r : amp.received()) {
        if (r.code != 1 && r.code <= 1000)
            out << SentFrame(r.code, r.args);
    }
    return out;
}

// The frames of sentFrames with the given code.
inline QList<SentFrame> framesWithCode(const SimAmp &amp, qint32 code)
{
    QList<SentFrame> out;
    for (const SentFrame &f : sentFrames(amp)) {
        if (f.first == code)
            out << f;
    }
    return out;
}

template <typename... Args>
SentFrame sent(qint32 code, const Args &...args)
{
    return SentFrame(code, wireArgs(args...));
}

inline SentFrame sent(qint32 code)
{
    return SentFrame(code, QByteArray());
}

// A chunk nobody asked for: the client's next download of a receiver goes
// out on a connection made anew.
inline void sendStrayChunk(SimAmp &amp)
{
    amp.sendFrame(simproto::Msg::FileChunk, wireArgs(QStringLiteral("stray.log"), qint64(4), QByteArray("abcd")));
}

// Makes the client's connection anew as a given-up answer does: the
// amplifier sends a chunk nobody asked for, and the next download of a
// receiver goes out on a new connection. Returns once that download's
// answer has come on it.
// The client's last lines in its operation log, for a failure's message.
inline QString lastStatusLines(client &c, int lines = 12)
{
    const QStringList all = c.getStatusMessages().toList();
    return all.mid(qMax(0, all.size() - lines)).join(QStringLiteral(" | "));
}

inline bool renewConnection(client &c, SimAmp &amp, int timeoutMs = 10000)
{
    const QString path = QStringLiteral("/logs/renewal.log");
    amp.state().files.insert(path, QByteArray(64, 'r'));
    const int before = amp.connectionCount();
    sendStrayChunk(amp);
    if (!QTest::qWaitFor([&] { return c.renewalPending(); }, timeoutMs))
        return false;
    QObject receiver;
    bool answered = false;
    QObject::connect(&c, &client::fileReceived, &receiver, [&] { answered = true; });
    c.downLoadFileFor(&receiver, path);
    if (!QTest::qWaitFor([&] { return answered && !ClientProbe::renewing(c); }, timeoutMs)) {
        qWarning("renewConnection: no answer (renewing %d); the client's last lines: %s", ClientProbe::renewing(c),
                 qPrintable(lastStatusLines(c)));
        return false;
    }
    if (amp.connectionCount() != before + 1) {
        qWarning("renewConnection: %d connections, not one; the client's last lines: %s",
                 amp.connectionCount() - before, qPrintable(lastStatusLines(c)));
        return false;
    }
    return true;
}

// Writes a marker frame by the unchecked path and waits until the amplifier
// has it: everything the client wrote before has then arrived.
inline bool reachedAmp(client &c, SimAmp &amp, int timeoutMs = 5000)
{
    static qint32 marker = 5000;
    const qint32 code = ++marker;
    ClientProbe::writeD0(c, wire::emptyFrame(code));
    return QTest::qWaitFor([&] { return amp.countReceived(code) > 0; }, timeoutMs);
}
