// The discovered devices list's row sizes: every row one line, one size for
// all, measured a row at a time. The list must still scroll sideways to its
// widest entry, as a list that measures every row does, and a change must
// measure only the rows it touches.

#include "devices/dndlistwidget.h"
#include "devices/widestrowdelegate.h"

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

QTEST_MAIN(TestDiscoveredList)
#include "tst_discovered_list.moc"
