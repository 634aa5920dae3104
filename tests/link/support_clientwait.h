#pragma once
// Helpers of the synchronisation, preset, mode and file tests: waiting for
// the reconciliation after a dump and reading the frames an amplifier got.

#include "support_clientrig.h"

#include <QtCore/QPair>

// Connects the rig's client and waits until the decision after the first
// state dump has run (and with it the push or adoption).
inline bool connectAndSync(ClientRig &rig, int timeoutMs = 5000)
{
    QSignalSpy done(rig.cl.get(), &client::syncFromAmpDone);
    rig.connectClient();
    return QTest::qWaitFor([&] { return !done.isEmpty(); }, timeoutMs);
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

template <typename... Args>
SentFrame sent(qint32 code, const Args &...args)
{
    return SentFrame(code, wireArgs(args...));
}

inline SentFrame sent(qint32 code)
{
    return SentFrame(code, QByteArray());
}
