#pragma once
// Which addresses discovery watches, and how many. Anything on the network
// can answer a scan from ever new addresses, so the roster holds a bounded
// number of them; when it is full, a newcomer takes the place of the oldest
// address heard from only once, and an address heard twice (a unit that
// answers the periodic scan) is never pushed out by newcomers. Addresses
// pushed out or turned away are remembered for a while, so that a real unit
// among a flood is taken as heard twice at its next answer even though it lost
// its place in between. Pure bookkeeping: the caller supplies the time and
// keeps the watchdogs.

#include <QtCore/QHash>
#include <QtCore/QString>

#include <deque>
#include <list>

class DiscoveryRoster
{
public:
    static constexpr int kCapacity = 300;  ///< addresses watched at once
    static constexpr int kMemory = 4096;   ///< addresses remembered after losing or not getting a place

    enum Outcome {
        Renewed,  ///< already watched
        Admitted, ///< newly watched (perhaps in place of *pushedOut)
        Refused,  ///< full of addresses heard twice: not watched
    };

    explicit DiscoveryRoster(int capacity = kCapacity, int memory = kMemory);

    // A datagram from address at nowMs. An address heard within memoryMs
    // before (the watchdog period) counts as heard twice. When a newcomer takes
    // the place of another, *pushedOut names it (else it is cleared).
    Outcome hear(const QString &address, qint64 nowMs, qint64 memoryMs, QString *pushedOut);
    // The address is no longer watched (its watchdog expired, the project took it).
    void remove(const QString &address);

    bool contains(const QString &address) const { return entries.contains(address); }
    bool isConfirmed(const QString &address) const;
    int size() const { return entries.size(); }
    int capacity() const { return cap; }

private:
    struct Entry
    {
        bool confirmed = false;
        qint64 firstHeardMs = 0;
        std::list<QString>::iterator unconfirmedAt; ///< valid while not confirmed
    };

    void remember(const QString &address, qint64 heardMs);
    bool heardRecently(const QString &address, qint64 nowMs, qint64 memoryMs) const;

    int cap;
    int memoryCap;
    QHash<QString, Entry> entries;
    std::list<QString> unconfirmed;              ///< oldest first
    QHash<QString, qint64> recent;               ///< address -> when it was heard
    std::deque<std::pair<QString, qint64>> recentOrder; ///< oldest first, bounds recent
};
