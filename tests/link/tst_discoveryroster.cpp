// The bounded roster of watched discovery addresses: who gets a place when it
// is full, and who keeps one, against hosts that flood it with new addresses
// or keep old ones alive, on simulated time.
#include "link/discoveryroster.h"

#include <QtTest/QtTest>

#include <algorithm>
#include <vector>

namespace {

QString addr(int i)
{
    return QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
}

const QString kUnit = QStringLiteral("192.168.1.23");

} // namespace

class TestDiscoveryRoster : public QObject
{
    Q_OBJECT
private slots:
    void fullRosterGivesTheWeakestPlaceToALongerStreak();
    void streakCountsRoundsAnsweredInARow_data();
    void streakCountsRoundsAnsweredInARow();
    void unitMissingScansUnderAFloodKeepsItsPlace_data();
    void unitMissingScansUnderAFloodKeepsItsPlace();
    void memoryKeepsAUnitThroughAFloodUntilItsNextAnswer();
    void removedAddressLeavesNoTrace();
    void unitAnsweringEveryScanWinsAndKeepsAPlace_data();
    void unitAnsweringEveryScanWinsAndKeepsAPlace();
};

void TestDiscoveryRoster::fullRosterGivesTheWeakestPlaceToALongerStreak()
{
    DiscoveryRoster roster(3, 16);
    QString out;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(roster.hear(addr(i), &out), DiscoveryRoster::Admitted);
    QVERIFY(out.isEmpty());
    // As many scans in a row as every place: no place for it.
    QCOMPARE(roster.hear(addr(3), &out), DiscoveryRoster::Refused);
    QVERIFY(out.isEmpty());

    roster.scanSent(1000);
    QCOMPARE(roster.hear(addr(0), &out), DiscoveryRoster::Renewed);
    QCOMPARE(roster.streak(addr(0)), 2);
    // Remembered, it answers a second scan: it takes the place of the lowest
    // streak not heard this round, among equals the one silent longest.
    QCOMPARE(roster.hear(addr(3), &out), DiscoveryRoster::Admitted);
    QCOMPARE(out, addr(1));
    QCOMPARE(roster.streak(addr(3)), 2);
    QCOMPARE(roster.hear(addr(4), &out), DiscoveryRoster::Refused);

    // addr(2) answered neither this scan nor the one before: it has lapsed
    // and gives way to anyone.
    roster.scanSent(2000);
    roster.hear(addr(0), &out);
    roster.hear(addr(3), &out);
    QCOMPARE(roster.streak(addr(2)), 0);
    QCOMPARE(roster.hear(addr(5), &out), DiscoveryRoster::Admitted);
    QCOMPARE(out, addr(2));
    // A holder that has answered this round keeps its place, even against a
    // longer streak; before its next answer it gives way.
    QCOMPARE(roster.hear(addr(4), &out), DiscoveryRoster::Refused);
    QCOMPARE(roster.streak(addr(4)), 2);
    roster.scanSent(3000);
    QCOMPARE(roster.hear(addr(4), &out), DiscoveryRoster::Admitted);
    QCOMPARE(out, addr(5));
    QVERIFY(roster.contains(addr(0)) && roster.contains(addr(3)) && roster.contains(addr(4)));
    QCOMPARE(roster.size(), 3);
}

void TestDiscoveryRoster::streakCountsRoundsAnsweredInARow_data()
{
    // h: the address answers; s: a scan a second later; q: a scan 100 ms later.
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("keptOut");
    QTest::addColumn<int>("streak");
    QTest::addColumn<int>("standing");

    const QString eight = QStringLiteral("h") + QStringLiteral("sh").repeated(7);
    for (const bool keptOut : {false, true}) {
        const char *where = keptOut ? "remembered" : "watched";
        QTest::addRow("%s: once", where) << "h" << keptOut << 1 << 1;
        QTest::addRow("%s: twice in one round", where) << "hh" << keptOut << 1 << 1;
        QTest::addRow("%s: three scans", where) << "hshsh" << keptOut << 3 << 3;
        QTest::addRow("%s: previous scan answered", where) << "hshs" << keptOut << 2 << 2;
        QTest::addRow("%s: quick scan joins the round", where) << "hshqh" << keptOut << 2 << 2;
        // A miss breaks the streak; the standing loses a quarter per scan missed.
        QTest::addRow("%s: a scan missed", where) << "hshssh" << keptOut << 1 << 1;
        QTest::addRow("%s: a scan missed, the next one pending", where) << "hshss" << keptOut << 0 << 1;
        QTest::addRow("%s: eight, a scan missed", where) << eight + "ss" << keptOut << 0 << 6;
        QTest::addRow("%s: eight, a scan missed, answers again", where) << eight + "sshsh" << keptOut << 2 << 7;
        QTest::addRow("%s: eight, then four of every five", where)
            << eight + QStringLiteral("sshshshsh").repeated(3) << keptOut << 4 << 9;
        QTest::addRow("%s: eight, three missed", where) << eight + "ssss" << keptOut << 0 << 3;
        QTest::addRow("%s: sixteen, past the grace", where)
            << QStringLiteral("h") + QStringLiteral("sh").repeated(15) + QStringLiteral("s").repeated(2 + DiscoveryRoster::kGraceRounds)
            << keptOut << 0 << 0;
        // Answering every second or third scan, or two of three, builds nothing.
        QTest::addRow("%s: every second scan", where) << QStringLiteral("hss").repeated(8) << keptOut << 0 << 0;
        QTest::addRow("%s: every third scan", where) << QStringLiteral("hsss").repeated(8) << keptOut << 0 << 0;
        QTest::addRow("%s: two of every three", where) << QStringLiteral("hshss").repeated(8) << keptOut << 0 << 1;
    }
}

void TestDiscoveryRoster::streakCountsRoundsAnsweredInARow()
{
    QFETCH(QString, events);
    QFETCH(bool, keptOut);
    QFETCH(int, streak);
    QFETCH(int, standing);

    // Kept out: the one place goes to a unit that answers every scan from
    // before, so the address's streak lives in the memory.
    DiscoveryRoster roster(keptOut ? 1 : 8, 16);
    QString out;
    const QString address = addr(7);
    if (keptOut)
        roster.hear(kUnit, &out);
    qint64 now = 0;
    for (const QChar e : events) {
        if (e == QLatin1Char('h')) {
            roster.hear(address, &out);
            continue;
        }
        now += e == QLatin1Char('s') ? 1000 : 100;
        roster.scanSent(now);
        if (keptOut)
            roster.hear(kUnit, &out);
    }
    QCOMPARE(roster.contains(address), !keptOut);
    QCOMPARE(roster.streak(address), streak);
    QCOMPARE(roster.standing(address), standing);
    QCOMPARE(roster.isSteady(address), !keptOut && standing >= 2);
}

void TestDiscoveryRoster::unitMissingScansUnderAFloodKeepsItsPlace_data()
{
    // A unit watched from the start answers every scan a millisecond after
    // it, except the missed ones (replies lost from a full receive buffer);
    // from 10 s on, new addresses flood in: evenly paced, or a burst right
    // before each scan and one right after it (before the unit's answer).
    QTest::addColumn<int>("perSecond");
    QTest::addColumn<int>("burst");
    QTest::addColumn<QList<int>>("missed"); // scans (seconds) the unit misses
    QTest::addColumn<bool>("kept");

    QTest::newRow("300 a second, one missed now and then") << 300 << 0 << QList<int>{13, 17, 21, 25} << true;
    QTest::newRow("5000 a second, two in a row missed") << 5000 << 0 << QList<int>{20, 21} << true;
    QTest::newRow("bursts of 2000, one in three missed") << 0 << 2000 << QList<int>{12, 15, 18, 21, 24, 27} << true;
    QTest::newRow("bursts of 2000, one missed twice close by") << 0 << 2000 << QList<int>{20, 22} << true;
    QTest::newRow("bursts of 2000, four in a row missed") << 0 << 2000 << QList<int>{20, 21, 22, 23} << true;
    // Gone for good: it gives way to the flood once past its grace.
    QList<int> gone;
    for (int s = 20; s < 30; ++s)
        gone << s;
    QTest::newRow("bursts of 2000, switched off") << 0 << 2000 << gone << false;
}

void TestDiscoveryRoster::unitMissingScansUnderAFloodKeepsItsPlace()
{
    QFETCH(int, perSecond);
    QFETCH(int, burst);
    QFETCH(QList<int>, missed);
    QFETCH(bool, kept);

    constexpr qint64 kFloodFromMs = 10000;
    constexpr qint64 kEndMs = 30000;
    DiscoveryRoster roster;
    QString out;
    int flooded = 0;
    qint64 now = 0;
    qint64 pushedOutAt = -1;
    auto flood = [&](int count) {
        for (int i = 0; i < count; ++i) {
            roster.hear(addr(flooded++), &out);
            if (out == kUnit)
                pushedOutAt = now;
        }
    };
    for (; now < kEndMs; ++now) {
        const bool flooding = now >= kFloodFromMs;
        if (flooding && now % 1000 == 999)
            flood(burst);
        if (now % 1000 == 0)
            roster.scanSent(now);
        if (flooding && now % 1000 == 0)
            flood(burst);
        if (flooding)
            flood(int((now + 1) * perSecond / 1000 - now * perSecond / 1000));
        if (now % 1000 == 1 && !missed.contains(int(now / 1000)) && pushedOutAt < 0)
            QCOMPARE(roster.hear(kUnit, &out), now == 1 ? DiscoveryRoster::Admitted : DiscoveryRoster::Renewed);
        if (now == kFloodFromMs + 1000)
            QCOMPARE(roster.size(), roster.capacity()); // the flood does fill every place
    }
    QVERIFY2((pushedOutAt < 0) == kept, qPrintable(QStringLiteral("pushed out at %1 ms").arg(pushedOutAt)));
    QCOMPARE(roster.contains(kUnit), kept);
    if (!kept) // one scan past its grace
        QCOMPARE(pushedOutAt / 1000, missed.first() + DiscoveryRoster::kGraceRounds + 1);
    QVERIFY(roster.remembered() <= DiscoveryRoster::kMemory);
}

void TestDiscoveryRoster::memoryKeepsAUnitThroughAFloodUntilItsNextAnswer()
{
    // Every place taken this round: the unit is turned away at its first
    // answer. Five thousand new addresses, and one address a hundred thousand
    // times, before its next answer a second later, which must still find
    // its first.
    DiscoveryRoster roster;
    QString out;
    roster.scanSent(0);
    int next = 0;
    for (; next < DiscoveryRoster::kCapacity; ++next)
        roster.hear(addr(next), &out);
    QCOMPARE(roster.hear(kUnit, &out), DiscoveryRoster::Refused);
    for (const int end = next + 5000; next < end; ++next)
        QCOMPARE(roster.hear(addr(next), &out), DiscoveryRoster::Refused);
    for (int i = 0; i < 100000; ++i)
        roster.hear(addr(next), &out);
    QVERIFY(roster.remembered() <= DiscoveryRoster::kMemory);

    roster.scanSent(1000);
    QCOMPARE(roster.hear(kUnit, &out), DiscoveryRoster::Admitted);
    QVERIFY(!out.isEmpty());
    QCOMPARE(roster.streak(kUnit), 2);

    // More new addresses in one round than it may hold: the count holds.
    for (const int end = next + DiscoveryRoster::kMemory + 1000; next < end; ++next)
        roster.hear(addr(next), &out);
    QCOMPARE(roster.remembered(), DiscoveryRoster::kMemory);
    // What can carry no streak any more is forgotten.
    roster.scanSent(2000);
    roster.scanSent(3000);
    QCOMPARE(roster.remembered(), 0);
}

void TestDiscoveryRoster::removedAddressLeavesNoTrace()
{
    DiscoveryRoster roster(2, 16);
    QString out;
    roster.hear(addr(1), &out);
    roster.scanSent(1000);
    roster.hear(addr(1), &out);
    roster.remove(addr(1));
    roster.remove(addr(1));
    roster.remove(addr(7)); // never there
    QCOMPARE(roster.size(), 0);
    QCOMPARE(roster.streak(addr(1)), 0);
    QCOMPARE(roster.hear(addr(1), &out), DiscoveryRoster::Admitted);
    QCOMPARE(roster.streak(addr(1)), 1);
}

void TestDiscoveryRoster::unitAnsweringEveryScanWinsAndKeepsAPlace_data()
{
    // A host holding the places with many addresses: each answers two scans
    // in a row in the first three seconds, then once a period (spread evenly);
    // or a flood of ever new addresses, each heard once.
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("newPerSecond");
    QTest::addColumn<bool>("burst"); // the second's new addresses right after its scan

    QTest::newRow("400 kept alive every 20 s") << 400 << 20000 << 0 << false;
    QTest::newRow("6000 kept alive every 20 s, 300 a second") << 6000 << 20000 << 0 << false;
    QTest::newRow("400 every 1.333 s, 300 a second") << 400 << 1333 << 0 << false;
    QTest::newRow("600 answering every second scan") << 600 << 2000 << 0 << false;
    QTest::newRow("900 answering every third scan") << 900 << 3000 << 0 << false;
    QTest::newRow("450 answering two of every three scans") << 450 << 1500 << 0 << false;
    QTest::newRow("5000 new addresses a second") << 0 << 0 << 5000 << false;
    QTest::newRow("5000 new addresses right after each scan") << 0 << 0 << 5000 << true;
}

void TestDiscoveryRoster::unitAnsweringEveryScanWinsAndKeepsAPlace()
{
    QFETCH(int, addresses);
    QFETCH(int, periodMs);
    QFETCH(int, newPerSecond);
    QFETCH(bool, burst);

    constexpr qint64 kEndMs = 140000;
    constexpr qint64 kUnitFromMs = 10000;
    constexpr qint64 kStartupMs = 4000;

    // (time, address) of the host's datagrams.
    std::vector<std::pair<qint64, int>> host;
    for (int i = 0; i < addresses; ++i) {
        const qint64 first = i * (kStartupMs / 2) / addresses;
        host.emplace_back(first, i);
        host.emplace_back(first + 1000, i); // the next scan's round: two in a row
        for (qint64 t = kStartupMs + qint64(i) * periodMs / addresses; t < kEndMs; t += periodMs)
            host.emplace_back(t, i);
    }
    std::sort(host.begin(), host.end());

    DiscoveryRoster roster;
    QString out;
    auto next = host.cbegin();
    int flooded = 0;
    qint64 firstAnswer = -1;
    qint64 admitted = -1;
    for (qint64 now = 0; now < kEndMs; ++now) {
        if (now % 1000 == 0)
            roster.scanSent(now);
        // The host's datagrams of this millisecond come first.
        for (; next != host.cend() && next->first == now; ++next) {
            roster.hear(addr(next->second), &out);
            QVERIFY2(out != kUnit, qPrintable(QStringLiteral("pushed out at %1 ms").arg(now)));
        }
        const qint64 due = burst ? (now / 1000 + 1) * newPerSecond : now * newPerSecond / 1000;
        for (; flooded < due; ++flooded) {
            roster.hear(addr(flooded), &out);
            QVERIFY2(out != kUnit, qPrintable(QStringLiteral("pushed out at %1 ms").arg(now)));
        }
        if (now == kUnitFromMs)
            QCOMPARE(roster.size(), roster.capacity()); // the host does hold every place
        // The unit answers each scan a millisecond after it.
        if (now >= kUnitFromMs && now % 1000 == 1) {
            if (firstAnswer < 0)
                firstAnswer = now;
            const DiscoveryRoster::Outcome outcome = roster.hear(kUnit, &out);
            if (admitted < 0 && outcome == DiscoveryRoster::Admitted)
                admitted = now;
            else if (admitted >= 0)
                QVERIFY2(outcome == DiscoveryRoster::Renewed,
                         qPrintable(QStringLiteral("lost its place by %1 ms").arg(now)));
        }
        QVERIFY(roster.size() <= roster.capacity());
    }
    QVERIFY(admitted >= 0);
    QVERIFY2(admitted - firstAnswer <= 5000,
             qPrintable(QStringLiteral("watched %1 ms after its first answer").arg(admitted - firstAnswer)));
    QVERIFY(roster.contains(kUnit));
    QVERIFY(roster.remembered() <= DiscoveryRoster::kMemory);
}

QTEST_GUILESS_MAIN(TestDiscoveryRoster)
#include "tst_discoveryroster.moc"
