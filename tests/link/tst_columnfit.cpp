#include "link/textfit.h"

#include <QtTest/QtTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

class TestColumnFit : public QObject
{
    Q_OBJECT
private slots:
    void rowsAddedGetRoom_data();
    void rowsAddedGetRoom();
    void wideColumnTakesTheOthersSpare();
};

void TestColumnFit::rowsAddedGetRoom_data()
{
    QTest::addColumn<bool>("onHiddenTab");
    QTest::newRow("table shown") << false;
    QTest::newRow("table on a tab shown again") << true;
}

// Cells set after the table was fitted widen their column, also when the
// table, shown before at this size, waited on another tab meanwhile.
void TestColumnFit::rowsAddedGetRoom()
{
    QFETCH(bool, onHiddenTab);
    QTabWidget tabs;
    tabs.resize(300, 200);
    tabs.addTab(new QLabel(QStringLiteral("first")), QStringLiteral("first"));
    auto *table = new QTableWidget(0, 2);
    tabs.addTab(table, QStringLiteral("table"));
    textfit::keepColumnsInView(table, 40);
    tabs.setCurrentIndex(1);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    if (onHiddenTab)
        tabs.setCurrentIndex(0);
    const int before = table->horizontalHeader()->sectionSize(1);

    const QString wide(80, QLatin1Char('W'));
    for (int row = 0; row < 3; ++row) {
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(QString::number(row)));
        table->setItem(row, 1, new QTableWidgetItem(row == 1 ? wide : QStringLiteral("x")));
    }
    const int need = table->fontMetrics().horizontalAdvance(wide);
    QVERIFY(need > before);
    if (onHiddenTab) {
        // The fit due comes while the table is hidden.
        auto *due = table->findChild<QTimer *>(QStringLiteral("columnFitTimer"));
        QVERIFY(due);
        QTRY_VERIFY(!due->isActive());
        tabs.setCurrentIndex(1);
    }
    QTRY_VERIFY2(table->horizontalHeader()->sectionSize(1) >= need,
                 qPrintable(QString::number(table->horizontalHeader()->sectionSize(1))));
}

// One column wider than the preferred width, the others narrower: while all
// of them fit, none is cut at the frame, even though all at their preferred
// width would not.
void TestColumnFit::wideColumnTakesTheOthersSpare()
{
    constexpr int preferred = 100;
    QTableWidget table(1, 3);
    table.verticalHeader()->hide();
    table.setFrameShape(QFrame::NoFrame);
    table.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QString wide(30, QLatin1Char('W'));
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("x")));
    table.setItem(0, 1, new QTableWidgetItem(wide));
    table.setItem(0, 2, new QTableWidgetItem(QStringLiteral("x")));
    const int need = table.fontMetrics().horizontalAdvance(wide);
    QVERIFY(need > preferred);
    // Room for the wide column and half the preferred width of the others.
    table.resize(need + preferred, 200);
    textfit::keepColumnsInView(&table, preferred);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTRY_VERIFY2(table.horizontalHeader()->length() <= table.viewport()->width(),
                 qPrintable(QStringLiteral("%1 of %2").arg(table.horizontalHeader()->length())
                                .arg(table.viewport()->width())));
    QVERIFY(table.horizontalHeader()->sectionSize(1) >= need);
}

QTEST_MAIN(TestColumnFit)
#include "tst_columnfit.moc"
