// The live value plot on its own: unit and label, the fixed range and
// autoscaling, pausing, and that an hour of samples keeps only what the
// five-minute window shows.

#include "support_monitorrig.h"

#include <QtTest/QtTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

using monrig::graphOf;
using monrig::plotOf;

namespace {

// A clock the test moves; restores the real one when it goes.
struct FakeClock
{
    explicit FakeClock(qint64 startMs)
        : ms(startMs)
    {
        plotter::clock = [this] { return ms; };
    }
    ~FakeClock() { plotter::clock = nullptr; }
    qint64 ms;
};

constexpr qint64 kStart = 1700000000000; // a whole second

} // namespace

class TestPlotter : public QObject
{
    Q_OBJECT

private slots:
    void unitNamesLabelAndSuffix();
    void fixedRangeAndAutoscale();
    void pausedDropsSamples();
    void anHourKeepsOnlyTheWindow();
};

void TestPlotter::unitNamesLabelAndSuffix()
{
    plotter p;
    FakeClock clock(kStart);
    p.plot(3);
    p.setVarType(QStringLiteral("Ohm"));
    QCOMPARE(plotOf(&p)->yAxis->label(), QStringLiteral("Ohm"));
    auto *spin = p.findChild<QSpinBox *>(QStringLiteral("yAxisSpinBox"));
    QCOMPARE(spin->text(), QStringLiteral("20 Ohm"));
    QCOMPARE(graphOf(&p)->data()->size(), 0); // a new quantity starts empty
}

void TestPlotter::fixedRangeAndAutoscale()
{
    plotter p;
    FakeClock clock(kStart);
    auto *autoscale = p.findChild<QPushButton *>(QStringLiteral("autoscale"));
    auto *spin = p.findChild<QSpinBox *>(QStringLiteral("yAxisSpinBox"));
    QCOMPARE(autoscale->text(), QStringLiteral("autoscale off"));

    p.plot(100);
    clock.ms += 1000;
    p.plot(140);
    QCOMPARE(plotOf(&p)->yAxis->range(), QCPRange(100, 140));

    autoscale->click();
    QCOMPARE(autoscale->text(), QStringLiteral("autoscale on"));
    QCOMPARE(plotOf(&p)->yAxis->range(), QCPRange(0, 20));
    spin->setValue(50);
    clock.ms += 1000;
    p.plot(300);
    QCOMPARE(plotOf(&p)->yAxis->range(), QCPRange(0, 50));

    autoscale->click();
    QCOMPARE(autoscale->text(), QStringLiteral("autoscale off"));
    QCOMPARE(plotOf(&p)->yAxis->range(), QCPRange(100, 300));
}

void TestPlotter::pausedDropsSamples()
{
    plotter p;
    FakeClock clock(kStart);
    auto *pause = p.findChild<QPushButton *>(QStringLiteral("playPauseButton"));
    p.plot(1);
    pause->click();
    clock.ms += 60000;
    p.plot(2);
    QCOMPARE(graphOf(&p)->data()->size(), 1);

    pause->click();
    clock.ms += 60000;
    p.plot(3);
    QCOMPARE(graphOf(&p)->data()->size(), 2);
    const double now = double(clock.ms / 1000);
    QCOMPARE(plotOf(&p)->xAxis->range(), QCPRange(now - plotter::kWindowSeconds, now));
}

void TestPlotter::anHourKeepsOnlyTheWindow()
{
    plotter p;
    FakeClock clock(kStart + 250);
    // A spike at the start, then an hour of samples every 500 ms.
    p.plot(1000);
    for (int i = 0; i < 2 * 3600; ++i) {
        clock.ms += 500;
        p.plot(float(10 + i % 7));
    }
    QCPGraph *graph = graphOf(&p);
    // 301 whole seconds of the window, two samples each at most.
    QVERIFY2(graph->data()->size() <= 2 * (plotter::kWindowSeconds + 1),
             qPrintable(QString::number(graph->data()->size())));
    QVERIFY(graph->data()->size() >= 2 * plotter::kWindowSeconds);
    const double now = double(clock.ms / 1000);
    QCOMPARE(graph->data()->constBegin()->key, now - plotter::kWindowSeconds);
    QCOMPARE((graph->data()->constEnd() - 1)->key, now);
    // The spike left with its minute: autoscale sees only the window.
    QCOMPARE(plotOf(&p)->yAxis->range(), QCPRange(10, 16));
}

QTEST_MAIN(TestPlotter)
#include "tst_plotter.moc"
