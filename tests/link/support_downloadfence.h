#pragma once
// A round trip through a client and its simulated amplifier while downloads
// run in virtual time: once it has passed, everything either side sent
// before it has been read by the other. A connection being made anew is
// waited for first, until the download it was made for has sent its
// request: that takes real time, while the virtual clock stands. So is a
// reading of the state (after a renewal, or a first dump): a report that
// changes nothing is not told during it, and the round trip's report would
// never come.

#include "link/client.h"
#include "link/frame.h"
#include "sim/simamp.h"
#include "tests/link/support_clientprobe.h"

#include <QtNetwork/QTcpSocket>

class DownloadFence
{
public:
    DownloadFence(client &c, SimAmp &amp, qint32 firstMarker) : c(c), amp(amp), marker(firstMarker) {}

    bool settled() const
    {
        return amp.hasClient() && c.isOnline() && ClientProbe::socket(c)->state() == QAbstractSocket::ConnectedState
            && !ClientProbe::renewing(c) && !ClientProbe::rereading(c) && !ClientProbe::syncing(c)
            && (ClientProbe::runningTicket(c) == 0 || ClientProbe::downloadRequested(c));
    }

    // False, with why(), when either side stopped answering.
    bool pass()
    {
        // What arrives during the round trip may start a connection anew:
        // then once more after it.
        for (int round = 0; round < 10; ++round) {
            if (!waitUntil([this] { return settled(); }, 10000)) {
                stopped = QStringLiteral("not settled: amplifier %1 a client, on line %2, socket state %3, "
                                         "renewing %4, reading the state %5, download %6 running, requested %7")
                              .arg(amp.hasClient() ? "with" : "without")
                              .arg(c.isOnline())
                              .arg(ClientProbe::socket(c)->state())
                              .arg(ClientProbe::renewing(c))
                              .arg(ClientProbe::rereading(c) || ClientProbe::syncing(c))
                              .arg(ClientProbe::runningTicket(c))
                              .arg(ClientProbe::downloadRequested(c));
                return false;
            }
            // A connection made anew meanwhile (a download next in line
            // starting as the one before ends) loses what was still on its
            // way over the old one: the round trip is made again.
            const int connections = amp.connectionCount();
            auto madeAnew = [&] { return ClientProbe::renewing(c) || amp.connectionCount() != connections; };
            const qint32 code = ++marker;
            amp.clearReceived();
            ClientProbe::writeD0(c, wire::emptyFrame(code));
            if (!waitUntil([&] { return amp.countReceived(code) > 0 || madeAnew(); }, 10000)) {
                stopped = QStringLiteral("the amplifier did not receive frame %1").arg(code);
                return false;
            }
            bool reported = false;
            const QMetaObject::Connection seen =
                QObject::connect(&c, &client::preAmpInLowNoise, &amp, [&] { reported = true; });
            amp.report(simproto::Msg::PreAmpLowNoise);
            const bool ok = waitUntil([&] { return reported || madeAnew(); }, 10000);
            QObject::disconnect(seen);
            if (!ok) {
                stopped = QStringLiteral("the client did not take the amplifier's report");
                return false;
            }
            if (reported && !madeAnew() && settled())
                return true;
        }
        stopped = QStringLiteral("a connection made anew at every round trip");
        return false;
    }

    // Why the last round trip failed.
    QString why() const { return stopped; }

private:
    client &c;
    SimAmp &amp;
    qint32 marker;
    QString stopped;
};
