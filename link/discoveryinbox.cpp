#include "link/discoveryinbox.h"

#include <utility>

bool DiscoveryInbox::add(Item item, bool isSteady)
{
    std::deque<Item> &lane = isSteady ? steady : others;
    if (int(lane.size()) >= (isSteady ? kSteadyCap : kOthersCap))
        return false;
    lane.push_back(std::move(item));
    return true;
}

bool DiscoveryInbox::take(Item *item)
{
    std::deque<Item> &lane = steady.empty() ? others : steady;
    if (lane.empty())
        return false;
    *item = std::move(lane.front());
    lane.pop_front();
    return true;
}
