// The version check: each device's four firmware texts against the versions
// the installed packs offer for its model, as need flags and cell colours.

#include "support_firmwarerig.h"

using namespace fwrig;

namespace {

// Runs the main window's firmware check on a hand-built table and reads the result back twice: as
// the four flags of the client and as the backgrounds of its version cells. addProbe registers a
// client and its service row, setAvailable adds the offer, and only then
// checkDeviceFirmwareVersions() is called. The device id ties row and client together, as the key
// in projectDevices and as Qt::UserRole data of the cells. Front, DSP, preset library and main
// controller keep this order in the test data, in needs() and in cells 3 to 6.
const QColor kNeedsUpdate(175, 85, 0);
const QColor kUpToDate(0, 120, 0);
const QString kModel = QStringLiteral("KRV Torvanel 3");

// A service row for a device that is in the project but talks to nobody.
client *addProbe(MainWindow &w, int id, const QString &model, const QStringList &versions)
{
    auto *c = new client(&w);
    w.projectDevices.insert(id, c);
    QTableWidget *service = w.ui->serviceTableWidget;
    // With sorting on, a QTableWidget may move the row as soon as a cell in the sort column is
    // set, and later setItem calls would then land in another device's row.
    service->setSortingEnabled(false);
    const int row = service->rowCount();
    service->insertRow(row);
    const QStringList texts = QStringList{model, QString::number(id), QStringLiteral("probe")} + versions;
    for (int col = 0; col < 7; ++col) {
        auto *cell = new QTableWidgetItem(texts.value(col));
        cell->setData(Qt::UserRole, id);
        service->setItem(row, col, cell);
    }
    return c;
}

// Finds a row by the id in its first cell, not by the order of insertion; -1 means that no row has
// it. Rows need a cell in column 0, which addProbe supplies.
int serviceRow(const QTableWidget *table, int id)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->data(Qt::UserRole).toInt() == id)
            return row;
    }
    return -1;
}

// Fewer than five texts leave the last cells of the row without an item, which is how one data row
// offers no main controller version.
void setAvailable(MainWindow &w, const QStringList &texts)
{
    QTableWidget *table = w.ui->serviceFirmwareTableWidget;
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    for (int col = 0; col < texts.size(); ++col)
        table->setItem(row, col, new QTableWidgetItem(texts.at(col)));
}

QList<bool> needs(client *c)
{
    return {c->needsFrontFwUpdate(), c->needsDspFwUpdate(), c->needsPresetFwUpdate(), c->needsMainContrFwUpdate()};
}

} // namespace

class TestFirmwareVersions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }
    void flagsAndColours_data();
    void flagsAndColours();
    void modelWithoutRowAfterOneWithRow();
};

void TestFirmwareVersions::flagsAndColours_data()
{
    QTest::addColumn<QStringList>("device");    // front, DSP, preset library, main controller
    QTest::addColumn<QStringList>("available"); // model, front, DSP, presets, main (empty: no row)
    QTest::addColumn<QList<bool>>("expected");

    const QStringList current{"v 1.40", "v 1.40", "v 1.40", "v 1.40"};
    QTest::newRow("front 1.33 against 1.33") << QStringList{"v 1.33", "v 1.40", "v 1.40", "v 1.40"}
                                             << QStringList{kModel, "1.33", "1.40", "1.40", "1.40"}
                                             << QList<bool>{false, false, false, false};
    QTest::newRow("front 1.33 against 1.40") << QStringList{"v 1.33", "v 1.40", "v 1.40", "v 1.40"}
                                             << QStringList{kModel, "1.40", "1.40", "1.40", "1.40"}
                                             << QList<bool>{true, false, false, false};
    QTest::newRow("newer device clears") << QStringList{"v 2.00", "v 2.00", "v 2.00", "v 2.00"}
                                         << QStringList{kModel, "1.40", "1.40", "1.40", "1.40"}
                                         << QList<bool>{false, false, false, false};
    // A reported 0.0 is compared like other numbers: below 1.40 and 1.10, but equal to the offered
    // 0. The main controller has no offer cell and stays clear.
    QTest::newRow("not reported yet") << QStringList{"v 0.0", "v 0.0", "v 0.0", "v 0.0"}
                                      << QStringList{kModel, "1.40", "0", "1.10"}
                                      << QList<bool>{true, false, true, false};
    // The DSP cell offers two words; 1.20 meets the first, so the larger 1.21 raises no flag.
    QTest::newRow("first DSP word counts") << QStringList{"v 1.40", "v 1.20", "v 1.40", "v 1.40"}
                                           << QStringList{kModel, "1.40", "1.20 1.21", "1.40", "1.40"}
                                           << QList<bool>{false, false, false, false};
    QTest::newRow("older DSP") << QStringList{"v 1.40", "v 1.19", "v 1.40", "v 1.40"}
                               << QStringList{kModel, "1.40", "1.20 1.21", "1.40", "1.40"}
                               << QList<bool>{false, true, false, false};
    // Without the blank the text does not read as 1.40: it ranks below even 0.10, so the flag is
    // set.
    QTest::newRow("no blank after v") << QStringList{"v1.40", "v 1.40", "v 1.40", "v 1.40"}
                                      << QStringList{kModel, "0.10", "1.40", "1.40", "1.40"}
                                      << QList<bool>{true, false, false, false};
    // 1.29 has no exact binary form, so equality holds only when both sides are rounded to the
    // same precision.
    QTest::newRow("1.29 on both sides") << QStringList{"v 1.29", "v 1.29", "v 1.29", "v 1.29"}
                                        << QStringList{kModel, "1.29", "1.29", "1.29", "1.29"}
                                        << QList<bool>{false, false, false, false};
    // Outer blanks and the doubled inner one do not stop the match; 1.50 and 1.41 then beat 1.40
    // in the first and last part.
    QTest::newRow("model with blanks around") << current
                                              << QStringList{"  KRV  Torvanel 3 ", "1.50", "1.40", "1.40", "1.41"}
                                              << QList<bool>{true, false, false, true};
    QTest::newRow("model in other case") << current << QStringList{"krv torvanel 3", "1.50", "1.50", "1.50", "1.50"}
                                         << QList<bool>{false, false, false, false};
    QTest::newRow("no available row") << current << QStringList() << QList<bool>{false, false, false, false};
    // nan, inf and 1e30 raise no flag as offers, while an empty device text ranks below 0.5.
    QTest::newRow("words that are no numbers")
        << QStringList{"v x", "v 1.40", "", "v 1.40 beta"} << QStringList{kModel, "nan", "inf", "0.5", "1e30"}
        << QList<bool>{false, false, true, false};
}

void TestFirmwareVersions::flagsAndColours()
{
    QFETCH(QStringList, device);
    QFETCH(QStringList, available);
    QFETCH(QList<bool>, expected);

    WindowPtr w = makeWindow();
    client *c = addProbe(*w, 77, kModel, device);
    // Flags set before are cleared when the check finds nothing newer.
    c->setNeedFrontFwUpdate(true);
    c->setNeedDspFwUpdate(true);
    c->setNeedPresetFwUpdate(true);
    c->setNeedMainContrFwUpdate(true);
    if (!available.isEmpty())
        setAvailable(*w, available);
    w->checkDeviceFirmwareVersions();

    QCOMPARE(needs(c), expected);
    QTableWidget *service = w->ui->serviceTableWidget;
    // Row 0 is the only service row, and part 2, for instance, is cell 5. A part without an offer
    // gets the up-to-date colour as well.
    for (int part = 0; part < 4; ++part)
        QCOMPARE(service->item(0, 3 + part)->background().color(), expected.at(part) ? kNeedsUpdate : kUpToDate);
}

// One pass over several rows must not carry the offer found for one model into the next row: with
// 1.40 left over, the second device at 1.00 would be flagged too.
void TestFirmwareVersions::modelWithoutRowAfterOneWithRow()
{
    WindowPtr w = makeWindow();
    const QStringList old{"v 1.00", "v 1.00", "v 1.00", "v 1.00"};
    client *first = addProbe(*w, 21, kModel, old);
    client *second = addProbe(*w, 22, QStringLiteral("KRV Torvanel 10"), old);
    // A row whose device left the project is passed over.
    addProbe(*w, 23, kModel, old);
    w->projectDevices.remove(23);
    setAvailable(*w, {kModel, "1.40", "1.40", "1.40", "1.40"});
    w->checkDeviceFirmwareVersions();

    QCOMPARE(needs(first), (QList<bool>{true, true, true, true}));
    QCOMPARE(needs(second), (QList<bool>{false, false, false, false}));
    QTableWidget *service = w->ui->serviceTableWidget;
    QCOMPARE(service->item(serviceRow(service, 22), 3)->background().color(), kUpToDate);
    // No brush at all shows that the check left this cell untouched, whereas a device without an
    // offer is painted up to date.
    QCOMPARE(service->item(serviceRow(service, 23), 3)->background().style(), Qt::NoBrush);
}

QTEST_MAIN(TestFirmwareVersions)
#include "tst_firmware_versions.moc"
