#pragma once
// Datagrams read from the discovery socket and not handled yet. The socket
// is drained at every pass of the event loop (reading is cheap, handling is
// not), so that its receive buffer has room when the units answer a scan
// even while a flood is being worked off. Replies from steady units (see
// DiscoveryRoster::isSteady) wait in a lane of their own and are handled
// first; then those of senders also read in the round of the scan before
// (a unit answering scans in a row that has no standing yet, which a flood
// of new addresses never is, even when the flood is read faster than it is
// handled); then the rest. Each lane is bounded, and so are the senders
// recorded per round.

#include "link/discoveryroster.h"

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <deque>

class DiscoveryInbox
{
public:
    static constexpr int kSteadyCap = 2 * DiscoveryRoster::kCapacity;
    static constexpr int kReturningCap = 2 * DiscoveryRoster::kCapacity;
    static constexpr int kOthersCap = 512;
    static constexpr int kSendersPerRound = 65536;

    struct Item
    {
        QString sender; ///< dotted IPv4
        QByteArray data;
    };
    // A scan went out: senders read from now on count for the next round.
    void scanSent();
    // Files a datagram from sender (ipv4: its value); false when its lane is
    // full and it is dropped.
    bool add(Item item, quint32 ipv4, bool steady);
    bool take(Item *item);
    bool isEmpty() const;

private:
    enum Lane { Steady, Returning, Others, Lanes }; ///< in the order they are handled
    static constexpr int kCaps[Lanes] = {kSteadyCap, kReturningCap, kOthersCap};

    std::deque<Item> lanes[Lanes];
    QSet<quint32> readThisRound;
    QSet<quint32> readLastRound;
};
