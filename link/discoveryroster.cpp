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
    // Forget what can carry no standing any more, oldest first (a memo
    // still standing holds those behind it back for its few rounds of grace).
    while (!mentions.empty()) {
        const auto &[key, mentionRound] = mentions.front();
        const auto memo = memory.constFind(key);
        if (memo != memory.constEnd() && memo->lastRound == mentionRound && !lapsed(*memo))
            break;
        dropMemo(key, mentionRound);
        mentions.pop_front();
    }
}

quint32 DiscoveryRoster::standingAt(quint32 lastRound, quint32 level) const
{
    const quint32 gone = missed(lastRound);
    if (gone > quint32(kGraceRounds))
        return 0;
    // A quarter off per scan missed, rounded down, so that 1 goes at once.
    for (quint32 i = 0; i < gone && level > 0; ++i)
        level = quint32((quint64(level) * 3) >> 2);
    return level;
}

DiscoveryRoster::Memo DiscoveryRoster::answered(const Memo &memo) const
{
    Memo next = memo;
    if (memo.lastRound == round)
        return next;
    next.lastRound = round;
    if (memo.lastRound + 1 == round) {
        next.streak = memo.streak + 1;
        next.level = memo.level + 1;
    } else {
        // A miss breaks the streak; the standing goes on, less a quarter per
        // scan missed, and this answer adds nothing to it.
        next.streak = 1;
        next.level = qMax<quint32>(standingOf(memo), 1);
    }
    return next;
}

int DiscoveryRoster::streak(const QString &address) const
{
    const auto it = entries.constFind(address);
    if (it != entries.constEnd())
        return missed(it->lastRound) ? 0 : int(it->streak);
    quint32 key = 0;
    if (!ipv4Key(address, &key))
        return 0;
    const auto memo = memory.constFind(key);
    if (memo == memory.constEnd() || missed(memo->lastRound))
        return 0;
    return int(memo->streak);
}

int DiscoveryRoster::standing(const QString &address) const
{
    const auto it = entries.constFind(address);
    if (it != entries.constEnd())
        return int(standingOf(*it));
    quint32 key = 0;
    if (!ipv4Key(address, &key))
        return 0;
    const auto memo = memory.constFind(key);
    return memo == memory.constEnd() ? 0 : int(standingOf(*memo));
}

bool DiscoveryRoster::isSteady(const QString &address) const
{
    const auto it = entries.constFind(address);
    return it != entries.constEnd() && standingOf(*it) >= 2;
}

std::map<DiscoveryRoster::Rank, QString>::const_iterator DiscoveryRoster::weakest() const
{
    auto best = byRank.cbegin();
    if (best == byRank.cend() || std::get<0>(best->first) == round)
        return byRank.cend();
    // Within one round of last answer the map runs weakest first, so the
    // weakest holder is the first of one of the rounds still in grace (older
    // ones have lapsed and come first).
    quint32 bestStanding = standingOf(best->first);
    for (auto it = best; bestStanding > 0;) {
        it = byRank.lower_bound(Rank(std::get<0>(it->first) + 1, 0, 0));
        if (it == byRank.cend() || std::get<0>(it->first) == round)
            break;
        const quint32 s = standingOf(it->first);
        if (s < bestStanding) {
            best = it;
            bestStanding = s;
        }
    }
    return best;
}

DiscoveryRoster::Outcome DiscoveryRoster::hear(const QString &address, QString *pushedOut)
{
    if (pushedOut)
        pushedOut->clear();

    const auto known = entries.find(address);
    if (known != entries.end()) {
        Entry &entry = *known;
        unplace(entry);
        static_cast<Memo &>(entry) = answered(entry);
        entry.seq = ++hearings;
        byRank.emplace(rankOf(entry), known.key());
        return Renewed;
    }

    quint32 key = 0;
    const bool keyed = ipv4Key(address, &key);
    const auto memo = keyed ? memory.constFind(key) : memory.constEnd();
    Memo own;
    own.lastRound = round;
    own.streak = own.level = 1;
    if (memo != memory.constEnd())
        own = answered(*memo);

    if (entries.size() >= cap) {
        // The weakest place, if its holder has not answered this round yet:
        // one that has (a unit answers right after each scan) stays.
        const auto weak = weakest();
        if (weak == byRank.cend() || standingOf(weak->first) >= own.level) {
            remember(address, own);
            return Refused;
        }
        const QString out = weak->second;
        const auto it = entries.find(out);
        const Entry gone = *it;
        unplace(gone);
        entries.erase(it);
        if (!lapsed(gone))
            remember(out, gone);
        if (pushedOut)
            *pushedOut = out;
    }

    if (keyed)
        memory.remove(key); // watched from now on
    Entry entry;
    static_cast<Memo &>(entry) = own;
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

void DiscoveryRoster::remember(const QString &address, const Memo &memo)
{
    quint32 key = 0;
    if (memoryCap == 0 || !ipv4Key(address, &key))
        return;
    const auto it = memory.find(key);
    if (it != memory.end() && it->lastRound == memo.lastRound) {
        *it = memo;
        return; // mentioned for this round already: a repeated sender adds nothing
    }
    memory.insert(key, memo);
    mentions.emplace_back(key, memo.lastRound);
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
