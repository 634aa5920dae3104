#pragma once
// An amplifier that answers a download in one-byte chunks as fast as its
// connection takes them: the simulated amplifier with its answer held, a
// chunk sent whenever what it has written and the system has not taken
// falls below a small backlog. Ping replies and reports queue behind the
// flood, as on a real amplifier. Lives in its amplifier's thread; the tests
// run it in a thread of its own, the benchmark in a process of its own.

#include "sim/simamp.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

#include <atomic>

class OneByteFlood : public QObject
{
public:
    // Written but not yet taken by the system: enough to keep the
    // connection busy, little enough that replies are not held for long.
    static constexpr qint64 kBacklogBytes = 64 * 1024;

    // floodMs < 0: the whole answer in one-byte chunks; otherwise the
    // amplifier stops once the flood has run that long, its answer cut.
    explicit OneByteFlood(SimAmp &amp, qint64 floodMs = -1)
        : amp(amp)
        , floodMs(floodMs)
    {
        amp.setSteppedDownloads(true);
        amp.setDownloadChunkSize(1);
        // The answer is held once the request's handler has returned.
        connect(&amp, &SimAmp::fileAnswered, this, [this] {
            if (!floodClock.isValid())
                floodClock.start();
            begun = true;
            QTimer::singleShot(0, this, &OneByteFlood::topUp);
        });
    }

    bool flooding() const { return begun.load() && !floodOver.load(); } ///< from any thread

private:
    QTcpSocket *connection() const
    {
        for (QTcpSocket *s : amp.findChildren<QTcpSocket *>()) {
            if (s->state() == QAbstractSocket::ConnectedState)
                return s;
        }
        return nullptr;
    }

    void topUp()
    {
        QTcpSocket *s = connection();
        if (!s)
            return;
        connect(s, &QTcpSocket::bytesWritten, this, &OneByteFlood::topUp, Qt::UniqueConnection);
        if (floodMs >= 0 && floodClock.isValid() && floodClock.elapsed() >= floodMs) {
            floodOver = true;
            amp.dropHeldDownloads();
        }
        while (s->bytesToWrite() < kBacklogBytes && amp.heldDownloads() > 0)
            amp.stepDownloads();
        if (amp.heldDownloads() == 0)
            floodOver = true;
    }

    SimAmp &amp;
    const qint64 floodMs;
    QElapsedTimer floodClock;
    std::atomic<bool> begun {false};
    std::atomic<bool> floodOver {false};
};
