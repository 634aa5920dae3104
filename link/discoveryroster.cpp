#include "link/discoveryroster.h"

#include <QtCore/QtGlobal>

DiscoveryRoster::DiscoveryRoster(int capacity, int memory)
    : cap(qMax(1, capacity))
    , memoryCap(qMax(0, memory))
{
}

bool DiscoveryRoster::isConfirmed(const QString &address) const
{
    const auto it = entries.constFind(address);
    return it != entries.constEnd() && it->confirmed;
}

DiscoveryRoster::Outcome DiscoveryRoster::hear(const QString &address, qint64 nowMs, qint64 memoryMs,
                                               QString *pushedOut)
{
    if (pushedOut)
        pushedOut->clear();

    const auto known = entries.find(address);
    if (known != entries.end()) {
        if (!known->confirmed) {
            known->confirmed = true;
            unconfirmed.erase(known->unconfirmedAt);
        }
        return Renewed;
    }

    const bool confirmed = heardRecently(address, nowMs, memoryMs);
    if (entries.size() >= cap) {
        if (unconfirmed.empty()) {
            remember(address, nowMs);
            return Refused;
        }
        const QString oldest = unconfirmed.front();
        const qint64 oldestHeard = entries.value(oldest).firstHeardMs;
        remove(oldest);
        remember(oldest, oldestHeard);
        if (pushedOut)
            *pushedOut = oldest;
    }

    recent.remove(address);
    Entry entry;
    entry.confirmed = confirmed;
    entry.firstHeardMs = nowMs;
    if (!confirmed)
        entry.unconfirmedAt = unconfirmed.insert(unconfirmed.end(), address);
    entries.insert(address, entry);
    return Admitted;
}

void DiscoveryRoster::remove(const QString &address)
{
    const auto it = entries.find(address);
    if (it == entries.end())
        return;
    if (!it->confirmed)
        unconfirmed.erase(it->unconfirmedAt);
    entries.erase(it);
}

void DiscoveryRoster::remember(const QString &address, qint64 heardMs)
{
    if (memoryCap == 0)
        return;
    recent.insert(address, heardMs);
    recentOrder.emplace_back(address, heardMs);
    while (int(recentOrder.size()) > memoryCap) {
        const auto &oldest = recentOrder.front();
        // A later mention of the same address stays.
        const auto it = recent.find(oldest.first);
        if (it != recent.end() && it.value() == oldest.second)
            recent.erase(it);
        recentOrder.pop_front();
    }
}

bool DiscoveryRoster::heardRecently(const QString &address, qint64 nowMs, qint64 memoryMs) const
{
    const auto it = recent.constFind(address);
    return it != recent.constEnd() && nowMs - it.value() <= memoryMs;
}
