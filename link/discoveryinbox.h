#pragma once
// Datagrams read from the discovery socket and not handled yet. The socket
// is drained at every pass of the event loop (reading is cheap, handling is
// not), so that its receive buffer has room when the units answer a scan
// even while a flood is being worked off. Replies from steady units (see
// DiscoveryRoster::isSteady) wait in a lane of their own, are handled first
// and are not dropped for the rest; each lane is bounded.

#include "link/discoveryroster.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <deque>

class DiscoveryInbox
{
public:
    static constexpr int kSteadyCap = 2 * DiscoveryRoster::kCapacity;
    static constexpr int kOthersCap = 512;

    struct Item
    {
        QString sender; ///< dotted IPv4
        QByteArray data;
    };
    // False when its lane is full and it is dropped.
    bool add(Item item, bool steady);
    bool take(Item *item);
    bool isEmpty() const { return steady.empty() && others.empty(); }

private:
    std::deque<Item> steady;
    std::deque<Item> others;
};
