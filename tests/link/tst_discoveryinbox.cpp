// The order datagrams read from the discovery socket are handled in: steady
// units first, then senders read in the round before too, then the rest,
// each lane bounded.

#include "link/discoveryinbox.h"

#include <QtTest/QtTest>

class TestDiscoveryInbox : public QObject
{
    Q_OBJECT
private slots:
    void handlingOrder_data();
    void handlingOrder();
};

void TestDiscoveryInbox::handlingOrder_data()
{
    // A script of steps: "S" a scan sent, "+x" a datagram from x, "*x" one
    // from x as a steady unit, "F" the others' lane filled with new senders.
    // Expected: the named senders in the order they are taken (the fill's
    // left out); a "-" after a step's sender marks it dropped.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("taken");

    QTest::newRow("read in the round before: ahead of new senders") << "+a +b S +n +a" << "a a b n";
    QTest::newRow("steady ahead of all") << "+a S +n +a *s" << "s a a n";
    QTest::newRow("two scans apart: with the rest") << "+a S S +n +a" << "a n a";
    QTest::newRow("dropped with the flood, ahead of it the round after") << "F +u- S F +u" << "u";
    QTest::newRow("a new sender in a full lane is dropped") << "F +n-" << "";
}

void TestDiscoveryInbox::handlingOrder()
{
    QFETCH(QString, script);
    QFETCH(QString, taken);

    DiscoveryInbox inbox;
    quint32 fill = 0x0a000000;
    auto named = [](QChar c) { return 0x7f000100u + c.unicode(); };
    // All is taken at the end, as by a window that fell behind: the lanes
    // decide the order.
    for (const QString &step : script.split(QLatin1Char(' '))) {
        if (step == QLatin1String("S")) {
            inbox.scanSent();
        } else if (step == QLatin1String("F")) {
            for (int i = 0; i < DiscoveryInbox::kOthersCap; ++i)
                inbox.add({QStringLiteral("f"), "x"}, fill++, false);
        } else {
            const QString sender = step.mid(1, 1);
            const bool kept = inbox.add({sender, "x"}, named(step.at(1)), step.startsWith(QLatin1Char('*')));
            QCOMPARE(kept, !step.endsWith(QLatin1Char('-')));
        }
    }
    QStringList order;
    DiscoveryInbox::Item item;
    while (inbox.take(&item)) {
        if (item.sender != QLatin1String("f"))
            order << item.sender;
    }
    QCOMPARE(order.join(QLatin1Char(' ')), taken);
}

QTEST_GUILESS_MAIN(TestDiscoveryInbox)
#include "tst_discoveryinbox.moc"
