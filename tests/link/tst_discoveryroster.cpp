// The bounded roster of watched discovery addresses: who gets a place when it
// is full, and who keeps one.
#include "link/discoveryroster.h"

#include <QtTest/QtTest>

namespace {

constexpr qint64 kMemoryMs = 60000;

QString addr(int i)
{
    return QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
}

} // namespace

class TestDiscoveryRoster : public QObject
{
    Q_OBJECT
private slots:
    void admitsUntilFullThenReplacesTheOldestHeardOnce();
    void addressesHeardTwiceKeepTheirPlace();
    void pushedOutUnitCountsAsHeardAtItsNextAnswer();
    void memoryEndsWithTheWatchdogPeriod();
    void removedAddressLeavesNoTrace();
    void floodKeepsEveryBound();
};

void TestDiscoveryRoster::admitsUntilFullThenReplacesTheOldestHeardOnce()
{
    DiscoveryRoster roster(3, 16);
    QString out;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(roster.hear(addr(i), i, kMemoryMs, &out), DiscoveryRoster::Admitted);
    QVERIFY(out.isEmpty());
    QCOMPARE(roster.hear(addr(0), 5, kMemoryMs, &out), DiscoveryRoster::Renewed); // 0 heard twice now

    QCOMPARE(roster.hear(addr(3), 6, kMemoryMs, &out), DiscoveryRoster::Admitted);
    QCOMPARE(out, addr(1));
    QCOMPARE(roster.hear(addr(4), 7, kMemoryMs, &out), DiscoveryRoster::Admitted);
    QCOMPARE(out, addr(2));
    QCOMPARE(roster.size(), 3);
    QVERIFY(roster.contains(addr(0)) && roster.contains(addr(3)) && roster.contains(addr(4)));
}

void TestDiscoveryRoster::addressesHeardTwiceKeepTheirPlace()
{
    DiscoveryRoster roster(2, 16);
    QString out;
    for (int i = 0; i < 2; ++i) {
        roster.hear(addr(i), 0, kMemoryMs, &out);
        roster.hear(addr(i), 1, kMemoryMs, &out);
    }
    for (int i = 2; i < 50; ++i) {
        QCOMPARE(roster.hear(addr(i), 2, kMemoryMs, &out), DiscoveryRoster::Refused);
        QVERIFY(out.isEmpty());
    }
    QVERIFY(roster.isConfirmed(addr(0)) && roster.isConfirmed(addr(1)));

    // A place freed (silence, or the project took it) goes to the next one.
    roster.remove(addr(1));
    QCOMPARE(roster.hear(addr(99), 3, kMemoryMs, &out), DiscoveryRoster::Admitted);
}

void TestDiscoveryRoster::pushedOutUnitCountsAsHeardAtItsNextAnswer()
{
    // A unit answering once a second among newcomers arriving faster than the
    // roster holds them: pushed out after its first answer, it is taken as
    // heard twice at its second and stays from then on.
    DiscoveryRoster roster(4, 64);
    QString out;
    const QString unit = QStringLiteral("192.168.1.23");
    QCOMPARE(roster.hear(unit, 0, kMemoryMs, &out), DiscoveryRoster::Admitted);
    int next = 0;
    for (; next < 10; ++next)
        roster.hear(addr(next), 10 + next, kMemoryMs, &out);
    QVERIFY(!roster.contains(unit));

    QCOMPARE(roster.hear(unit, 1000, kMemoryMs, &out), DiscoveryRoster::Admitted);
    QVERIFY(roster.isConfirmed(unit));
    for (; next < 1000; ++next)
        roster.hear(addr(next), 1000 + next, kMemoryMs, &out);
    QVERIFY(roster.contains(unit));
}

void TestDiscoveryRoster::memoryEndsWithTheWatchdogPeriod()
{
    DiscoveryRoster roster(1, 16);
    QString out;
    roster.hear(addr(1), 0, kMemoryMs, &out);
    roster.hear(addr(2), 1, kMemoryMs, &out); // pushes 1 out
    QCOMPARE(out, addr(1));
    // Longer ago than the period: heard once again, nothing more.
    QCOMPARE(roster.hear(addr(1), 1 + kMemoryMs + 1, kMemoryMs, &out), DiscoveryRoster::Admitted);
    QVERIFY(!roster.isConfirmed(addr(1)));
}

void TestDiscoveryRoster::removedAddressLeavesNoTrace()
{
    DiscoveryRoster roster(2, 16);
    QString out;
    roster.hear(addr(1), 0, kMemoryMs, &out);
    roster.remove(addr(1));
    roster.remove(addr(1));
    roster.remove(addr(7)); // never there
    QCOMPARE(roster.size(), 0);
    QCOMPARE(roster.hear(addr(1), 1, kMemoryMs, &out), DiscoveryRoster::Admitted);
    QVERIFY(!roster.isConfirmed(addr(1)));
}

void TestDiscoveryRoster::floodKeepsEveryBound()
{
    // 100,000 addresses, each heard once, a few of them twice: the size stays
    // at the capacity and what was confirmed stays watched.
    DiscoveryRoster roster(DiscoveryRoster::kCapacity, DiscoveryRoster::kMemory);
    QString out;
    QStringList units;
    for (int i = 0; i < 20; ++i) {
        units << QStringLiteral("192.168.1.%1").arg(i + 1);
        roster.hear(units.last(), 0, kMemoryMs, &out);
        roster.hear(units.last(), 0, kMemoryMs, &out);
    }
    for (int i = 0; i < 100000; ++i) {
        roster.hear(addr(i), i / 100, kMemoryMs, &out);
        QVERIFY(roster.size() <= DiscoveryRoster::kCapacity);
        QVERIFY(!units.contains(out));
    }
    QCOMPARE(roster.size(), DiscoveryRoster::kCapacity);
    for (const QString &unit : qAsConst(units))
        QVERIFY(roster.isConfirmed(unit));
}

QTEST_GUILESS_MAIN(TestDiscoveryRoster)
#include "tst_discoveryroster.moc"
