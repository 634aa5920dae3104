#pragma once
// Which addresses discovery watches, and how many. Anything on the network
// can answer a scan from ever new addresses, or keep old ones alive, so the
// roster holds a bounded number of them and ranks them by what a real unit
// does and a flood or a keep-alive does not: answering every scan. Each
// address has a streak, the scans (rounds) it answered in a row, and a
// standing, which grows by one with every answer to the scan after one it
// answered and loses a quarter (rounded down) with every scan it misses. A
// miss breaks the streak; the standing lets a unit whose replies are lost
// now and then (a flood overflowing the receive buffer, a restart) keep most
// of what it earned, while a host answering every second or third scan never
// builds any, and one answering n scans of every n + 1 no more than about
// 4(n - 1). An address that has missed more than kGraceRounds scans in a
// row, or whose standing has worn down to nothing, has lapsed (standing 0).
// When the roster is full, a newcomer takes a place only from a holder that
// has not answered the current scan yet, the one of lowest standing (among
// equals the one silent longest), and only when its own standing is higher.
// So floods and keep-alives churn among lapsed places, and a unit answering
// every scan gives way only to an address of higher standing, which takes
// answering more scans than it has, and only in the moment between a scan
// and its answer.
// Addresses that lost or did not get a place are remembered while their
// standing lasts, so that a unit kept out at its first answer comes back
// stronger at its next.
// Pure bookkeeping: the caller reports its scans and keeps the watchdogs.

#include <QtCore/QHash>
#include <QtCore/QString>

#include <deque>
#include <map>
#include <tuple>

class DiscoveryRoster
{
public:
    static constexpr int kCapacity = 300;    ///< addresses watched at once
    static constexpr int kMemory = 65536;    ///< addresses remembered after losing or not getting a place
    static constexpr qint64 kMinRoundMs = 500; ///< scans closer together count as one (half the scan period)
    static constexpr int kGraceRounds = 5;   ///< scans missed in a row that may leave some standing

    enum Outcome {
        Renewed,  ///< already watched
        Admitted, ///< newly watched (perhaps in place of *pushedOut)
        Refused,  ///< no place it may take: not watched (remembered)
    };

    explicit DiscoveryRoster(int capacity = kCapacity, int memory = kMemory, qint64 minRoundMs = kMinRoundMs);

    // The program broadcast a scan at nowMs. One sent within minRoundMs of
    // the scan that began the current round belongs to that round, so that
    // extra scans (a boot announcement, the operator) cannot split a unit's
    // answer from its round and break its streak.
    void scanSent(qint64 nowMs);
    // A scan reply or addendum from address (dotted IPv4). When a newcomer
    // takes the place of another, *pushedOut names it (else it is cleared).
    Outcome hear(const QString &address, QString *pushedOut);
    // The address is no longer watched (its watchdog expired, the project took it).
    void remove(const QString &address);

    bool contains(const QString &address) const { return entries.contains(address); }
    // Scans answered in a row up to now, watched or remembered; 0 after a
    // missed scan or when unknown.
    int streak(const QString &address) const;
    // What a newcomer must exceed to take its place (or, remembered, what it
    // brings to a place); 0 when lapsed or unknown.
    int standing(const QString &address) const;
    // Watched and of standing 2 or more: it has answered scans in a row,
    // which no flood of new addresses does. Looks only at the watched.
    bool isSteady(const QString &address) const;
    int size() const { return entries.size(); }
    int capacity() const { return cap; }
    int remembered() const { return memory.size(); }

private:
    struct Memo
    {
        quint32 lastRound = 0; ///< the round of its last answer
        quint32 streak = 0;    ///< rounds answered in a row up to lastRound
        quint32 level = 0;     ///< standing as of lastRound (at least 1)
    };
    struct Entry : Memo
    {
        quint64 seq = 0; ///< when it was last heard, in hearings
    };
    // Silent for the most rounds first, then lowest standing as of the last
    // answer, then silent longest. Within one round of last answer this is
    // weakest first; across rounds the standing now decides (weakest()).
    using Rank = std::tuple<quint32, quint32, quint64>;

    // Scans missed since the last answer (the current one still counts as pending).
    quint32 missed(quint32 lastRound) const { return lastRound + 1 < round ? round - lastRound - 1 : 0; }
    quint32 standingAt(quint32 lastRound, quint32 level) const;
    quint32 standingOf(const Memo &memo) const { return standingAt(memo.lastRound, memo.level); }
    quint32 standingOf(const Rank &rank) const { return standingAt(std::get<0>(rank), std::get<1>(rank)); }
    bool lapsed(const Memo &memo) const { return standingOf(memo) == 0; }
    // The memo as it stands after an answer in the current round.
    Memo answered(const Memo &memo) const;
    // The holder a newcomer would displace, or end() when every holder has
    // answered this round.
    std::map<Rank, QString>::const_iterator weakest() const;
    static Rank rankOf(const Entry &entry) { return Rank(entry.lastRound, entry.level, entry.seq); }
    void place(const QString &address, const Entry &entry);
    void unplace(const Entry &entry);
    void remember(const QString &address, const Memo &memo);
    void dropMemo(quint32 key, quint32 mentionRound);

    int cap;
    int memoryCap;
    qint64 minRoundMs;
    quint32 round = 0;
    qint64 roundStartMs = 0;
    bool scanned = false;
    quint64 hearings = 0;

    QHash<QString, Entry> entries;
    std::map<Rank, QString> byRank;    ///< watched, weakest first
    QHash<quint32, Memo> memory;       ///< IPv4 -> standing of an address not watched
    std::deque<std::pair<quint32, quint32>> mentions; ///< (IPv4, round) oldest first, bounds memory
};
