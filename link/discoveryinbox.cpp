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
    std::deque<Item> &lane = isSteady ? steady : again ? returning : others;
    const int cap = isSteady ? kSteadyCap : again ? kReturningCap : kOthersCap;
    if (int(lane.size()) >= cap)
        return false;
    lane.push_back(std::move(item));
    return true;
}

bool DiscoveryInbox::take(Item *item)
{
    std::deque<Item> &lane = !steady.empty() ? steady : !returning.empty() ? returning : others;
    if (lane.empty())
        return false;
    *item = std::move(lane.front());
    lane.pop_front();
    return true;
}
