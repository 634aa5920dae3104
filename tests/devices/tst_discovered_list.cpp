// The discovered devices list under a flood. Row sizes: every row one line,
// one size for all, measured a row at a time; the list must still scroll
// sideways to its widest entry, as a list that measures every row does, and a
// change must measure only the rows it touches. Paints: paced while rows
// change fast, at once otherwise, and the picture catches up when a flood ends.

#include "devices/dndlistwidget.h"
#include "devices/paintpacer.h"
#include "devices/widestrowdelegate.h"

#include <QtGui/QScreen>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QScrollBar>

#include <functional>
#include <memory>

namespace {

QString entry(int i, int nameLength = 5)
{
    return QStringLiteral("127.1.0.%1,KRV Torvanel 3,%2,0").arg(i).arg(QString(nameLength, QLatin1Char('n')));
}

// Counts the rows the style is asked to measure.
class CountingStyle : public QProxyStyle
{
public:
    CountingStyle()
        : QProxyStyle(QStringLiteral("Fusion"))
    {
    }
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        if (type == CT_ItemViewItem)
            ++measured;
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
    mutable int measured = 0;
};

std::unique_ptr<dndListWidget> makeList()
{
    auto list = std::make_unique<dndListWidget>();
    list->resize(160, 120);
    return list;
}

// Paints of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// What the window shows (its backing store), not a fresh rendering.
QImage shown(QWidget &w)
{
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void settle(QListWidget &list)
{
    // The view lays out at its next pass; asking a row's place lays out now.
    list.visualItemRect(list.item(0));
    QCoreApplication::processEvents();
}

} // namespace

class TestDiscoveredList : public QObject
{
    Q_OBJECT
private slots:
    void scrollsToTheWidestRow_data();
    void scrollsToTheWidestRow();
    void aChangeMeasuresItsRowAlone();
    void aFloodIsPaintedPaced();
};

using Step = std::function<void(QListWidget &)>;
Q_DECLARE_METATYPE(QList<Step>)

void TestDiscoveredList::scrollsToTheWidestRow_data()
{
    QTest::addColumn<QList<Step>>("steps");
    const Step fill = [](QListWidget &l) {
        for (int i = 0; i < 40; ++i)
            l.addItem(entry(i, 5 + i % 7));
    };
    // Anything but the last row widest: a view that sizes all rows by one
    // of them (its last) would scroll too little.
    QTest::newRow("widest in the middle") << QList<Step>{fill, [](QListWidget &l) { l.insertItem(20, entry(99, 60)); },
                                                         [](QListWidget &l) { l.addItem(QStringLiteral("x")); }};
    QTest::newRow("widest leaves") << QList<Step>{fill, [](QListWidget &l) { l.insertItem(3, entry(99, 60)); },
                                                  [](QListWidget &l) { delete l.item(3); }};
    QTest::newRow("a row renewed wider, then narrower")
        << QList<Step>{fill, [](QListWidget &l) { l.item(5)->setText(entry(5, 80)); },
                       [](QListWidget &l) { l.item(5)->setText(entry(5, 1)); }};
    QTest::newRow("flood: oldest out, newest in")
        << QList<Step>{fill, [](QListWidget &l) { l.insertItem(0, entry(98, 50)); },
                       [](QListWidget &l) {
                           for (int i = 0; i < 45; ++i) {
                               delete l.item(0);
                               l.addItem(entry(100 + i, i % 9));
                           }
                       }};
    QTest::newRow("taken out and emptied")
        << QList<Step>{fill, [](QListWidget &l) { delete l.takeItem(7); }, [](QListWidget &l) { l.clear(); },
                       [](QListWidget &l) { l.addItem(entry(1, 30)); }};
    QTest::newRow("a larger font") << QList<Step>{fill, [](QListWidget &l) {
        QFont f = l.font();
        f.setPointSize(f.pointSize() * 2);
        l.setFont(f);
    }};
}

void TestDiscoveredList::scrollsToTheWidestRow()
{
    QFETCH(QList<Step>, steps);
    // The same rows in a list that measures every row, as the view does by itself.
    auto list = makeList();
    auto reference = makeList();
    new WidestRowDelegate(list.get());
    QVERIFY(list->uniformItemSizes());
    list->show();
    reference->show();
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));

    for (int s = 0; s < steps.size(); ++s) {
        steps[s](*list);
        steps[s](*reference);
        if (list->count() == 0)
            continue;
        settle(*list);
        settle(*reference);
        QCOMPARE(list->count(), reference->count());
        QVERIFY(list->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(list->horizontalScrollBar()->maximum(), reference->horizontalScrollBar()->maximum());
        QCOMPARE(list->verticalScrollBar()->maximum(), reference->verticalScrollBar()->maximum());
        for (int row : {0, list->count() / 2, list->count() - 1})
            QCOMPARE(list->visualItemRect(list->item(row)), reference->visualItemRect(reference->item(row)));
    }
}

void TestDiscoveredList::aChangeMeasuresItsRowAlone()
{
    CountingStyle style;
    auto list = makeList();
    list->setStyle(&style);
    new WidestRowDelegate(list.get());
    list->show();
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    for (int i = 0; i < 300; ++i)
        list->addItem(entry(i));
    settle(*list);
    QVERIFY(style.measured >= 300);

    // A unit goes, a newcomer comes, a listed one is renewed: three rows.
    style.measured = 0;
    delete list->item(0);
    list->addItem(entry(300));
    list->item(150)->setText(entry(150, 9));
    settle(*list);
    QVERIFY2(style.measured <= 3, qPrintable(QString::number(style.measured)));
    QCOMPARE(list->count(), 300);
}

void TestDiscoveredList::aFloodIsPaintedPaced()
{
    auto list = makeList();
    for (int i = 0; i < 300; ++i)
        list->addItem(entry(i));
    // Sixteen changes fall within the interval even where a pass of the
    // flood below takes a sanitizer build's or a loaded machine's time.
    constexpr int kIntervalMs = 2000;
    auto *pacer = new PaintPacer(list.get(), kIntervalMs);
    PaintCounter counter(list->viewport());
    list->show();
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    QTRY_VERIFY(counter.paints > 0);

    // One change is no flood: painted as ever.
    const int before = counter.paints;
    delete list->item(0);
    QVERIFY(!pacer->isHolding());
    QTRY_VERIFY(counter.paints > before);

    // The oldest row out, a new one in, a pass each: until the flood is told,
    // a paint a pass; then about one an interval (two when the paint that
    // ends a hold lays the rows out and asks for one more), not one a pass.
    const int floodBefore = counter.paints;
    QElapsedTimer clock;
    clock.start();
    constexpr int kPasses = 300;
    for (int i = 0; i < kPasses; ++i) {
        delete list->item(0);
        list->addItem(entry(300 + i, i % 11));
        QCoreApplication::processEvents();
    }
    const int paints = counter.paints - floodBefore;
    const int allowed = PaintPacer::kFloodChanges / 2 + 2 * int(clock.elapsed() / kIntervalMs + 1);
    QVERIFY2(paints <= allowed, qPrintable(QStringLiteral("%1 paints, %2 allowed").arg(paints).arg(allowed)));

    // The flood over, the window shows the rows as they are.
    QTRY_VERIFY(!pacer->isHolding());
    QVERIFY(list->viewport()->updatesEnabled());
    QTRY_COMPARE(shown(*list), list->grab().toImage().convertToFormat(QImage::Format_RGB32));
    QCOMPARE(list->item(list->count() - 1)->text(), entry(300 + kPasses - 1, (kPasses - 1) % 11));
}

QTEST_MAIN(TestDiscoveredList)
#include "tst_discovered_list.moc"
