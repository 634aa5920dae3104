/*
 * Runs textfit::keepCellsWhole on real, shown tables and reads the header's section sizes back.
 * Column widths are set by hand first, then the function is applied, then cell texts change.
 * Together the two tests fix both sides of the behaviour: a column grows for a text that does not
 * fit and stays grown, while columns that already fit are left at their set width.
 */
#include "link/textfit.h"

#include <QtTest/QtTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

class TestColumnFit : public QObject
{
    Q_OBJECT
private slots:
    void longerTextWidensItsColumn_data();
    void longerTextWidensItsColumn();
    void columnsKeepTheirWidthInANarrowView();
};

void TestColumnFit::longerTextWidensItsColumn_data()
{
    QTest::addColumn<bool>("onHiddenTab");
    QTest::newRow("table shown") << false;
    QTest::newRow("table on a tab shown again") << true;
}

// A cell set after the table was shown widens its column, also when the
// table waited on another tab meanwhile; a shorter text later leaves it so.
void TestColumnFit::longerTextWidensItsColumn()
{
    QFETCH(bool, onHiddenTab);
    QTabWidget tabs;
    tabs.resize(300, 200);
    tabs.addTab(new QLabel(QStringLiteral("first")), QStringLiteral("first"));
    auto *table = new QTableWidget(0, 2);
    tabs.addTab(table, QStringLiteral("table"));
    table->setColumnWidth(0, 60);
    table->setColumnWidth(1, 60);
    // The table still has no rows here, so the call has to act on cells added later, not only on
    // those present.
    textfit::keepCellsWhole(table);
    tabs.setCurrentIndex(1);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    if (onHiddenTab)
        tabs.setCurrentIndex(0);

    const QString wide(40, QLatin1Char('W'));
    for (int row = 0; row < 3; ++row) {
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(QString::number(row)));
        table->setItem(row, 1, new QTableWidgetItem(row == 1 ? wide : QStringLiteral("x")));
    }
    // This is the width of the text alone, without cell margins, so the check below is "at least".
    const int need = table->fontMetrics().horizontalAdvance(wide);
    QVERIFY(need > 60);
    if (onHiddenTab) {
        QCoreApplication::processEvents();
        // While its tab is hidden the table keeps the old width; widening waits until the tab is
        // shown again.
        QCOMPARE(table->horizontalHeader()->sectionSize(1), 60);
        tabs.setCurrentIndex(1);
    }
    QHeaderView *header = table->horizontalHeader();
    QTRY_VERIFY2(header->sectionSize(1) >= need, qPrintable(QString::number(header->sectionSize(1))));
    QCOMPARE(header->sectionSize(0), 60);
    const int widened = header->sectionSize(1);
    table->item(1, 1)->setText(QStringLiteral("x"));
    QCoreApplication::processEvents();
    QCOMPARE(header->sectionSize(1), widened);
}

// Short texts in a view narrower than the columns: every column keeps its
// width, and the table scrolls sideways.
void TestColumnFit::columnsKeepTheirWidthInANarrowView()
{
    QTableWidget table(1, 3);
    for (int c = 0; c < 3; ++c) {
        table.setColumnWidth(c, 135);
        table.setItem(0, c, new QTableWidgetItem(QStringLiteral("x")));
    }
    // Three columns of 135 need 405 pixels, about twice the width of this view.
    table.resize(200, 150);
    textfit::keepCellsWhole(&table);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.item(0, 1)->setText(QStringLiteral("y"));
    QCoreApplication::processEvents();
    // The second pass lets work queued during the first one run before the widths are checked.
    QCoreApplication::processEvents();
    for (int c = 0; c < 3; ++c)
        QCOMPARE(table.horizontalHeader()->sectionSize(c), 135);
    QVERIFY(table.horizontalScrollBar()->maximum() > 0);
}

QTEST_MAIN(TestColumnFit)
#include "tst_columnfit.moc"
