#include "link/discoveryroster.h"

#include <QtCore/QtGlobal>
#include <QtNetwork/QHostAddress>

namespace {

// The memory keys addresses by their IPv4 value: four bytes, not a string.
bool ipv4Key(const QString &address, quint32 *key)
{
    bool ok = false;
    *key = QHostAddress(address).toIPv4Address(&ok);
    return ok;
}

} // namespace

DiscoveryRoster::DiscoveryRoster(int capacity, int memory, qint64 minRoundMs)
    : cap(qMax(1, capacity))
    , memoryCap(qMax(0, memory))
    , minRoundMs(qMax<qint64>(0, minRoundMs))
{
}

void DiscoveryRoster::scanSent(qint64 nowMs)
{
    if (scanned && nowMs - roundStartMs < minRoundMs)
        return;
    scanned = true;
    roundStartMs = nowMs;
    ++round;
    // A memo older than the previous round can carry no streak any more.
    while (!mentions.empty() && lapsed(mentions.front().second)) {
        dropMemo(mentions.front().first, mentions.front().second);
        mentions.pop_front();
    }
}

quint32 DiscoveryRoster::nextStreak(quint32 lastRound, quint32 streak) const
{
    if (lastRound == round)
        return streak;
    return lastRound + 1 == round ? streak + 1 : 1;
}

int DiscoveryRoster::streak(const QString &address) const
{
    const auto it = entries.constFind(address);
    if (it != entries.constEnd())
        return lapsed(it->lastRound) ? 0 : int(it->streak);
    quint32 key = 0;
    if (!ipv4Key(address, &key))
        return 0;
    const auto memo = memory.constFind(key);
    if (memo == memory.constEnd() || lapsed(memo->lastRound))
        return 0;
    return int(memo->streak);
}

DiscoveryRoster::Outcome DiscoveryRoster::hear(const QString &address, QString *pushedOut)
{
    if (pushedOut)
        pushedOut->clear();

    const auto known = entries.find(address);
    if (known != entries.end()) {
        Entry &entry = *known;
        unplace(entry);
        entry.streak = nextStreak(entry.lastRound, entry.streak);
        entry.lastRound = round;
        entry.seq = ++hearings;
        byRank.emplace(rankOf(entry), known.key());
        return Renewed;
    }

    quint32 key = 0;
    const bool keyed = ipv4Key(address, &key);
    const auto memo = keyed ? memory.constFind(key) : memory.constEnd();
    const quint32 own = memo == memory.constEnd() ? 1 : nextStreak(memo->lastRound, memo->streak);

    if (entries.size() >= cap) {
        // The weakest place, if its holder has not answered this round yet:
        // one that has (a unit answers right after each scan) stays.
        const auto weakest = byRank.cbegin();
        const auto it = entries.find(weakest->second);
        const quint32 outStreak = lapsed(it->lastRound) ? 0 : it->streak;
        if (it->lastRound == round || outStreak >= own) {
            remember(address, round, own);
            return Refused;
        }
        const QString out = it.key();
        const Entry gone = *it;
        unplace(gone);
        entries.erase(it);
        if (outStreak > 0)
            remember(out, gone.lastRound, gone.streak);
        if (pushedOut)
            *pushedOut = out;
    }

    if (keyed)
        memory.remove(key); // watched from now on
    Entry entry;
    entry.lastRound = round;
    entry.streak = own;
    entry.seq = ++hearings;
    place(address, entry);
    return Admitted;
}

void DiscoveryRoster::remove(const QString &address)
{
    const auto it = entries.find(address);
    if (it == entries.end())
        return;
    unplace(*it);
    entries.erase(it);
}

void DiscoveryRoster::place(const QString &address, const Entry &entry)
{
    entries.insert(address, entry);
    byRank.emplace(rankOf(entry), address);
}

void DiscoveryRoster::unplace(const Entry &entry)
{
    byRank.erase(rankOf(entry));
}

void DiscoveryRoster::remember(const QString &address, quint32 lastRound, quint32 streak)
{
    quint32 key = 0;
    if (memoryCap == 0 || !ipv4Key(address, &key))
        return;
    const auto it = memory.find(key);
    if (it != memory.end() && it->lastRound == lastRound) {
        it->streak = streak;
        return; // mentioned for this round already: a repeated sender adds nothing
    }
    memory.insert(key, Memo{lastRound, streak});
    mentions.emplace_back(key, lastRound);
    while (int(mentions.size()) > memoryCap) {
        dropMemo(mentions.front().first, mentions.front().second);
        mentions.pop_front();
    }
}

void DiscoveryRoster::dropMemo(quint32 key, quint32 mentionRound)
{
    // A later mention of the same address keeps its memo.
    const auto it = memory.find(key);
    if (it != memory.end() && it->lastRound == mentionRound)
        memory.erase(it);
}
