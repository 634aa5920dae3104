#include "link/discoveryinbox.h"

#include <utility>

void DiscoveryInbox::scanSent()
{
    readLastRound = std::move(readThisRound);
    readThisRound.clear();
}

bool DiscoveryInbox::add(Item item, quint32 ipv4, bool isSteady)
{
    // Recorded whether or not it finds room: a unit whose first reply is
    // dropped with the flood goes ahead of it with the next.
    const bool again = readLastRound.contains(ipv4);
    if (readThisRound.size() < kSendersPerRound)
        readThisRound.insert(ipv4);
    const Lane lane = isSteady ? Steady : again ? Returning : Others;
    if (int(lanes[lane].size()) >= kCaps[lane])
        return false;
    lanes[lane].push_back(std::move(item));
    return true;
}

bool DiscoveryInbox::take(Item *item)
{
    for (std::deque<Item> &lane : lanes) {
        if (!lane.empty()) {
            *item = std::move(lane.front());
            lane.pop_front();
            return true;
        }
    }
    return false;
}

bool DiscoveryInbox::isEmpty() const
{
    for (const std::deque<Item> &lane : lanes) {
        if (!lane.empty())
            return false;
    }
    return true;
}
