// The project device table and its neighbours without amplifiers: adding and
// removing devices, the status refresh, the discovered list and its menu,
// taking entries into the project, manual adds, off-line matches and the
// address change. Main windows open sockets, so everything runs in the
// private network namespace.

#include "support_devicerig.h"

#include "channel/torvanelchannelstrip.h"
#include "link/channelkey.h"
#include "devices/dndtablewidget.h"
#include "devices/torvanelcontrol.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "support/netns.h"
#include "ui_mainwindow.h"

#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTreeWidget>

using namespace devrig;

namespace {

// Backgrounds expected for state cells: green behind "OK" in the monitor table, red behind the
// cells of an offline device. The firmware columns of the service table use another green, (0,
// 120, 0), so kGood does not fit there.
const QColor kGood(0, 115, 0);
const QColor kBad(115, 0, 0);

// Keeps the order of the menu's actions, so comparing the result with a list also checks how the
// menu is sorted.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *a : menu->actions())
        texts << a->text();
    return texts;
}

// Finds the device by the ID stored under Qt::UserRole in column 0. The item's text will not do:
// it reads "no_name" after an add and "23 no_name" after a status refresh. Returns null when no
// item carries the ID, which removingClearsEveryView relies on.
QTreeWidgetItem *overviewItem(MainWindow &w, int id)
{
    QTreeWidget *tree = w.ui->overviewTreeWidget;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->data(0, Qt::UserRole).toInt() == id)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

QListWidgetItem *listed(MainWindow &w, const QString &address)
{
    for (int i = 0; i < w.ui->connectedUnits->count(); ++i) {
        if (w.ui->connectedUnits->item(i)->text().section(QLatin1Char(','), 0, 0) == address)
            return w.ui->connectedUnits->item(i);
    }
    return nullptr;
}

// The action toggles, so triggering it in a window that is already off-line would bring it back
// on-line; hence the test of the flag first. Tests return on-line by triggering the action once
// more.
void goOffline(MainWindow &w)
{
    if (!w.offlineMode)
        w.offlineAction->trigger();
}

// Opens the device's own window as a double click on its row does.
void doubleClickDevice(MainWindow &w, int id, int column)
{
    QTableWidget *devices = w.ui->listDevicesInProject;
    // The slot is called directly with the cell's item, so the device must have a row: rowOf gives
    // -1 for a missing ID, and item() would then return null.
    w.on_listDevicesInProject_itemDoubleClicked(devices->item(rowOf(devices, id), column));
}

} // namespace

// Tests act on the window through its slots, buttons and signals, then read back its tables, trees
// and maps. Each test that builds a window declares its Prompts before it; locals are destroyed in
// reverse order, so Prompts is still there while the window goes away.
class TestDevicesTable : public DeviceTestCase
{
    Q_OBJECT

private slots:
    void addingBuildsEveryRow();
    void rowsSortNaturally();
    void modelsAndOddAddresses();
    void takenIdIsNeverReplaced();
    void removingClearsEveryView();
    void reportsReachTheirOwnDeviceOnly();
    void modelMismatchMarksTheRow();
    void statusRefreshWritesTheViews();
    void firmwareNeedsAgainstTheAvailableVersions();

    void discoveredEntriesAndAddressesInUse();
    void projectAddressStaysInUse();
    void projectAddressMenu();
    void clickTooltipAndBlinkButton();

    void takingEntriesIntoTheProject();
    void takenIdIsRefusedAndTheEntryStays();
    void dropOnlineTakesTheEntry();
    void manualAdd();

    void offlineMatch();
    void matchRefusals();
    // QtTest pairs this with matchIgnoresForeignDrops by the _data suffix and runs that test once
    // for each row added here, so the two names must change together.
    void matchIgnoresForeignDrops_data();
    void matchIgnoresForeignDrops();

    void addressChangeRekeysEveryView();
    void addressChangeFromThePowerWindow();
};

void TestDevicesTable::addingBuildsEveryRow()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    // A spy counts from its construction on, and the signal comes out during the add, so it has to
    // exist before the call.
    QSignalSpy moved(w.get(), &MainWindow::devMovedToProject);
    client *c = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 10"), 1);
    QVERIFY(c);
    QCOMPARE(c->getMatchIndex(), 23);
    QCOMPARE(w->projectDevices.value(23), c);
    QCOMPARE(w->deviceCount, 1);
    QCOMPARE(c->getSyncMode(), 1);
    QCOMPARE(c->getOutputModus(), 1);
    QCOMPARE(c->getUnitType(), QStringLiteral("KRV Torvanel 10"));
    QCOMPARE(c->getNumChannelOutputs(), 4);
    QCOMPARE(c->getNumChannelInputs(), 4);
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.23"));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.first().at(0).toString(), QStringLiteral("192.168.1.23"));

    QTableWidget *devices = w->ui->listDevicesInProject;
    QCOMPARE(devices->rowCount(), 1);
    QCOMPARE(rowTexts(devices, 0),
             (QStringList{"KRV Torvanel 10", "off", "192.168.1.23", "offline", "no_name", "single channels",
                          "Varnolith to device", "high headroom", "on"}));
    QCOMPARE(background(devices, 0, 1), kBad);
    QCOMPARE(background(devices, 0, 3), kBad);
    // Rows move when the table sorts, so a row number does not identify a device. The ID in each
    // of the nine cells does, whichever column is clicked or read.
    for (int col = 0; col < 9; ++col) {
        QCOMPARE(devices->item(0, col)->data(Qt::UserRole).toInt(), 23);
        QVERIFY(!(devices->item(0, col)->flags() & Qt::ItemIsEditable));
    }

    QCOMPARE(w->monitorDeviceTable->rowCount(), 1);
    QCOMPARE(rowTexts(w->monitorDeviceTable, 0),
             (QStringList{"KRV Torvanel 10", "23", "no_name", "OK", "0 Volt"}));
    // The two cells are coloured separately: the ID cell is red for the offline device while the
    // status cell beside it is green and reads "OK".
    QCOMPARE(background(w->monitorDeviceTable, 0, 1), kBad);
    QCOMPARE(background(w->monitorDeviceTable, 0, 3), kGood);

    QTableWidget *service = w->ui->serviceTableWidget;
    // These are the texts before the test calls for a status refresh. After updateDeviceStatus the
    // first version column reads "v 0.0" instead, as firmwareNeedsAgainstTheAvailableVersions
    // shows.
    QCOMPARE(rowTexts(service, 0), (QStringList{"KRV Torvanel 10", "23", "no_name", "not available",
                                                "not available", "not available", "not available"}));
    QCOMPARE(background(service, 0, 1), kBad);

    QTreeWidgetItem *item = overviewItem(*w, 23);
    QVERIFY(item);
    QCOMPARE(item->text(0), QStringLiteral("no_name"));
    QVERIFY(item->isExpanded());
    // One child for each output channel: four for this model, eight for the Velmora and none for
    // an unknown model in modelsAndOddAddresses.
    QCOMPARE(item->childCount(), 4);

    // The address now counts as a project address.
    QVERIFY(w->deviceIdTaken(QStringLiteral("23")));
    // 123 ends in 23 and 2 is the start of 23, so a comparison of text ends or parts would wrongly
    // call one of them taken. The ID has to match as a whole.
    QVERIFY(!w->deviceIdTaken(QStringLiteral("123")));
    QVERIFY(!w->deviceIdTaken(QStringLiteral("2")));
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesTable::rowsSortNaturally()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    QVERIFY(w->addDeviceToProject(QStringLiteral("10.0.0.10"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    QVERIFY(w->addDeviceToProject(QStringLiteral("10.0.0.9"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    QCOMPARE(w->ui->listDevicesInProject->item(0, 2)->text(), QStringLiteral("10.0.0.9"));
    QCOMPARE(w->monitorDeviceTable->item(0, 1)->text(), QStringLiteral("9"));
    QCOMPARE(w->ui->serviceTableWidget->item(0, 1)->text(), QStringLiteral("9"));
    // Both devices are refreshed before the tree's order is checked. A newly added item reads just
    // "no_name", and the refresh puts the ID in front, which gives the two items different texts.
    w->updateDeviceStatus(w->projectDevices.value(9));
    w->updateDeviceStatus(w->projectDevices.value(10));
    QCOMPARE(w->ui->overviewTreeWidget->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 9);
}

void TestDevicesTable::modelsAndOddAddresses()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    // The model name decides the channel count, and the second argument arrives as the sync mode:
    // 0 here, 1 in most other adds.
    client *velmora = w->addDeviceToProject(QStringLiteral("10.0.0.5"), 0, QStringLiteral("KRV Velmora"), 0);
    QVERIFY(velmora);
    QCOMPARE(velmora->getNumChannelOutputs(), 8);
    QCOMPARE(overviewItem(*w, 5)->childCount(), 8);
    QCOMPARE(velmora->getSyncMode(), 0);

    client *odd = w->addDeviceToProject(QStringLiteral("10.0.0.6"), 1, QStringLiteral("KRV Torvanel 30"), 0);
    // A model name that is not known still makes a device, but with no channels: its overview item
    // has no children and the channel table gets no row, which rowOf reports as -1.
    QVERIFY(odd);
    QCOMPARE(odd->getNumChannelOutputs(), 0);
    QCOMPARE(overviewItem(*w, 6)->childCount(), 0);
    QCOMPARE(rowOf(w->ui->tableWidget, 6), -1);

    // An empty address numbers as 0; a mode out of range is 0.
    client *empty = w->addDeviceToProject(QString(), 1, QStringLiteral("KRV Torvanel 3"), 42);
    QVERIFY(empty);
    QCOMPARE(empty->getMatchIndex(), 0);
    QCOMPARE(empty->getOutputModus(), 0);
    // The unknown model and the empty address are kept like the ordinary one, under the keys 6, 0
    // and 5.
    QCOMPARE(w->projectDevices.size(), 3);
}

// Both addresses end in 23, so they compete for one key although their networks differ. The second
// add returns null and must leave the map, the tables and the count as they were.
void TestDevicesTable::takenIdIsNeverReplaced()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *first = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    // Made after the first add, so the count of 0 below speaks of the refused add alone.
    QSignalSpy moved(w.get(), &MainWindow::devMovedToProject);
    QVERIFY(!w->addDeviceToProject(QStringLiteral("10.0.0.23"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    QCOMPARE(w->projectDevices.value(23), first);
    QCOMPARE(w->ui->listDevicesInProject->rowCount(), 1);
    QCOMPARE(w->monitorDeviceTable->rowCount(), 1);
    QCOMPARE(w->deviceCount, 1);
    QCOMPARE(moved.count(), 0);
}

void TestDevicesTable::removingClearsEveryView()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *a = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    client *b = w->addDeviceToProject(QStringLiteral("192.168.1.24"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    // Entered by hand, so that there is certainly an address for the removal to take out;
    // otherwise the check further down could pass without proving anything.
    w->ipDialog->addAddressInUse(QStringLiteral("192.168.1.23"));
    // Two different columns are used, since a double click on either has to open the device's
    // window.
    doubleClickDevice(*w, 23, 4);
    doubleClickDevice(*w, 24, 0);
    const QList<torvanelControl *> windows = w->findChildren<torvanelControl *>();
    QCOMPARE(windows.size(), 2);
    // Which window comes first in findChildren is not taken for granted; each is told apart by its
    // device. A QPointer turns null when its object is deleted, so the checks after the removal
    // can ask about a window without touching freed memory.
    QPointer<torvanelControl> windowA = windows.at(0)->getDevice() == a ? windows.at(0) : windows.at(1);
    QPointer<torvanelControl> windowB = windows.at(0)->getDevice() == b ? windows.at(0) : windows.at(1);
    QCOMPARE(windowA->windowTitle(), QStringLiteral("KRV Torvanel 3 \"no_name\""));
    QCOMPARE(windowA->findChild<QLabel *>(QStringLiteral("ipAddLabel"))->text(),
             QStringLiteral("IP address: 192.168.1.23"));
    QVERIFY(!(windowA->windowFlags() & Qt::WindowMaximizeButtonHint));
    w->blinkingDeviceKeys << 23;

    QSignalSpy removed(w.get(), &MainWindow::devRemovedFromProject);
    QPointer<client> gone(a);
    w->removeDeviceFromProject(a);
    // The power window is gone as soon as the call returns, with no wait for the event loop. The
    // client itself is released later, as the QTRY_VERIFY on it shows.
    QVERIFY(windowA.isNull());
    QVERIFY(!windowB.isNull());
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(0).toString(), QStringLiteral("192.168.1.23"));
    QCOMPARE(w->deviceCount, 1);
    QVERIFY(!w->projectDevices.contains(23));
    QVERIFY(!w->blinkingDeviceKeys.contains(23));
    QVERIFY(!w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.23")));
    QVERIFY(!w->deviceIdTaken(QStringLiteral("23")));
    // The cast gives the list's elements one common type. listDevicesInProject is of a class
    // derived from QTableWidget, and a braced list of different pointer types cannot be deduced.
    for (QTableWidget *table : {static_cast<QTableWidget *>(w->ui->listDevicesInProject), w->monitorDeviceTable,
                                w->ui->serviceTableWidget})
        QCOMPARE(rowOf(table, 23), -1);
    QVERIFY(!overviewItem(*w, 23));
    QVERIFY(overviewItem(*w, 24));
    // A second removal of the same client changes nothing.
    w->removeDeviceFromProject(a);
    // The second removal may still use the pointer because nothing has run the event loop since
    // the first, so the deferred deletion is pending. Moving the call below the QTRY_VERIFY would
    // pass a dangling pointer.
    QCOMPARE(w->deviceCount, 1);
    QCOMPARE(removed.count(), 1);
    QTRY_VERIFY(gone.isNull()); // released later

    // Closing a power window deletes it later.
    windowB->done(0);
    // QTRY_VERIFY keeps processing events while it waits, and a deferred deletion needs that to
    // take place. A plain QVERIFY would look too early.
    QTRY_VERIFY(windowB.isNull());
}

// Each client's reports land on its own rows; once removed, a client that
// is still on its way out reaches nothing, not even a new device under its ID.
void TestDevicesTable::reportsReachTheirOwnDeviceOnly()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *a = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    client *b = w->addDeviceToProject(QStringLiteral("192.168.1.24"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QVERIFY(a && b);
    // Column 7 pads its text with blanks, as in "  -3.5 dB  ", so it is trimmed before it is
    // compared.
    auto gainOf = [&](int id, int ch) { return overviewItem(*w, id)->child(ch)->text(7).trimmed(); };
    // Looks for the cell in column 5 by its key, which joins channel and device ID, because the
    // rows of several devices share this table. The return type is spelled out since the lambda
    // returns both a pointer and nullptr, from which no single type can be deduced.
    auto presetCell = [&](int id, int ch) -> QTableWidgetItem * {
        QTableWidget *table = w->ui->tableWidget;
        for (int r = 0; r < table->rowCount(); ++r) {
            QTableWidgetItem *cell = table->item(r, 5);
            if (cell && cell->data(Qt::UserRole).toInt() == channelKeyInt(ch, id))
                return cell;
        }
        return nullptr;
    };
    const QString untouched = gainOf(24, 1);
    // The client's signal is emitted directly in place of a report from an amplifier. Channel 1
    // exists on both devices, so a slot that looked at the channel alone would change the row of
    // 24 as well.
    emit a->gainChanged(-5.0f, 1);
    QCOMPARE(gainOf(23, 1), QStringLiteral("-5.0 dB"));
    QCOMPARE(gainOf(24, 1), untouched);
    // With true as its second argument the signal marks channel 0 as failed. This time the report
    // comes from b, so the check runs in the other direction: the cell of 23 must keep an empty
    // tooltip.
    emit b->verifyPreset(0, true);
    QVERIFY(presetCell(24, 0));
    QCOMPARE(presetCell(24, 0)->toolTip(), QStringLiteral("failed to load preset"));
    QVERIFY(presetCell(23, 0));
    QCOMPARE(presetCell(23, 0)->toolTip(), QString());

    // a goes (deleted later); a new device takes its ID at once.
    QPointer<client> gone(a);
    w->removeDeviceFromProject(a);
    client *again = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    // Checks that the old client is still alive next to its successor. The signals emitted from it
    // below need a live object, so nothing between the removal and those lines may run the event
    // loop.
    QVERIFY(again && gone);
    // Read after the new device's rows exist, so it is their starting text and not something left
    // by the old client, whose last report was -5.0 dB.
    const QString fresh = gainOf(23, 1);
    emit a->gainChanged(-9.0f, 1);
    emit a->verifyPreset(0, true);
    emit a->onlineStatusChange(true);
    QCOMPARE(gainOf(23, 1), fresh);
    QCOMPARE(presetCell(23, 0)->toolTip(), QString());
    // The counter-check: the same kind of report from the new client does reach the row, so the
    // silence before was not caused by a row that takes no reports at all.
    emit again->gainChanged(-3.0f, 1);
    QCOMPARE(gainOf(23, 1), QStringLiteral("-3.0 dB"));
    QTRY_VERIFY(gone.isNull());
}

void TestDevicesTable::modelMismatchMarksTheRow()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *a = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QVERIFY(w->addDeviceToProject(QStringLiteral("192.168.1.24"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    // The report is sent by one client and carries its ID. It must colour the model cell of row 23
    // and leave the row of 24 without a tooltip.
    emit a->unitMatchStatus(false, 23);
    QTableWidget *devices = w->ui->listDevicesInProject;
    QTableWidgetItem *marked = devices->item(rowOf(devices, 23), 0);
    QCOMPARE(marked->foreground().color(), QColor(255, 0, 0));
    QVERIFY(marked->toolTip().startsWith(QStringLiteral("The actual device does not match")));
    QVERIFY(devices->item(rowOf(devices, 24), 0)->toolTip().isEmpty());
    // A later report of a match does not take the mark away: the model cell stays red.
    emit a->unitMatchStatus(true, 23);
    QCOMPARE(marked->foreground().color(), QColor(255, 0, 0));
}

void TestDevicesTable::statusRefreshWritesTheViews()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    // Mode 9 appears as "4 way" in the device table after the refresh, and in that mode the four
    // overview rows repeat the first channel.
    client *c = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 9);
    // The values differ from what a new row shows, so a refresh that wrote nothing would be
    // noticed: startup mode 2 reads "previous" instead of "on", and the preamp reads "low noise"
    // instead of "high headroom".
    c->setDeviceStartupMode(2);
    c->setPreAmpInLowNoise(true);
    c->setChannelName(0, QStringLiteral("Kick"));
    c->syncGainValue(0, -3.5f);
    // 96 comes out as "1.00 ms" in column 10 of the overview.
    c->syncDelayValue(0, 96);
    c->syncMuteState(0, false);
    c->syncPolarityReversedState(0, true);
    // Input indexes count from 0 while the views count from 1: indexes 1 and 2 are shown as "2 +
    // 3".
    c->setActiveInputs(0, 1, true);
    c->setActiveInputs(0, 2, true);
    // The strip has to be open before the refresh, because its title is one of the things checked
    // afterwards.
    w->openChannelStrip(c, 0);
    w->updateDeviceStatus(c);

    QTableWidget *devices = w->ui->listDevicesInProject;
    QCOMPARE(rowTexts(devices, 0),
             (QStringList{"KRV Torvanel 3", "off", "192.168.1.23", "offline", "no_name", "4 way",
                          "device to Varnolith", "low noise", "previous"}));
    QCOMPARE(background(devices, 0, 1), kBad);
    QCOMPARE(w->monitorDeviceTable->item(0, 4)->text(), QStringLiteral("n/a"));

    // "4 way": the rows of channels 2 to 4 show channel 1.
    QTreeWidgetItem *device = overviewItem(*w, 23);
    QCOMPARE(device->text(0), QStringLiteral("23 no_name"));
    QCOMPARE(device->background(0).color(), kBad);
    for (int row = 0; row < 4; ++row) {
        QTreeWidgetItem *ch = device->child(row);
        QCOMPARE(ch->text(1), QStringLiteral("Kick"));
        QCOMPARE(ch->text(4), QStringLiteral("analog 2 + 3"));
        QCOMPARE(ch->text(6), QStringLiteral("reversed"));
        QCOMPARE(ch->text(7), QStringLiteral("  -3.5 dB  "));
        QCOMPARE(ch->text(8), QStringLiteral("unmuted"));
        QCOMPARE(ch->text(10), QStringLiteral("1.00 ms"));
    }
    const int chRow = rowOf(w->ui->tableWidget, 23);
    QVERIFY(chRow >= 0);
    // The channel table splits what the overview joins: "analog" stands in column 7 and "2 + 3" in
    // column 8, where the tree has "analog 2 + 3" in one cell.
    QCOMPARE(w->ui->tableWidget->item(chRow, 8)->text(), QStringLiteral("2 + 3"));
    QCOMPARE(w->ui->tableWidget->item(chRow, 7)->text(), QStringLiteral("analog"));

    const QList<torvanelChannelStrip *> strips = w->findChildren<torvanelChannelStrip *>();
    QCOMPARE(strips.size(), 1);
    // The channel part in the middle of the title is left open; the ID, the name and the trailing
    // state are what this test holds fixed.
    QVERIFY(strips.first()->windowTitle().startsWith(QStringLiteral("23 \"no_name\" ch")));
    QVERIFY(strips.first()->windowTitle().endsWith(QStringLiteral(" offline")));
}

// Compares the device's versions with a row of available ones for its model. No amplifier has
// reported, so the device counts as 0.0 throughout, and any higher available number means an
// update is needed.
void TestDevicesTable::firmwareNeedsAgainstTheAvailableVersions()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *c = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QTableWidget *service = w->ui->serviceTableWidget;
    w->updateDeviceStatus(c);
    // No row for the model: nothing to update.
    QCOMPARE(service->item(0, 3)->text(), QStringLiteral("v 0.0"));
    for (int col = 3; col <= 6; ++col)
        QCOMPARE(background(service, 0, col), QColor(0, 120, 0));
    QVERIFY(!c->needsFrontFwUpdate());

    QTableWidget *available = w->ui->serviceFirmwareTableWidget;
    available->setRowCount(1);
    // The first field is the model, with stray blanks that must not prevent the match. The other
    // four belong to service columns 3 to 6: "0.0" and "0" equal the device's 0.0 and stay green,
    // while "0.01 build" and "1.26" are higher and turn orange. The word after 0.01 does not
    // disturb the comparison.
    const QStringList texts{" KRV  Torvanel 3 ", "0.0", "0.01 build", "0", "1.26"};
    for (int col = 0; col < texts.size(); ++col)
        available->setItem(0, col, new QTableWidgetItem(texts.at(col)));
    w->updateDeviceStatus(c);
    QCOMPARE(background(service, 0, 3), QColor(0, 120, 0));
    QCOMPARE(background(service, 0, 4), QColor(175, 85, 0));
    QCOMPARE(background(service, 0, 5), QColor(0, 120, 0));
    QCOMPARE(background(service, 0, 6), QColor(175, 85, 0));
    // The flags on the client must agree with the colours; the refresh sets both from one
    // comparison of versions.
    QVERIFY(!c->needsFrontFwUpdate());
    QVERIFY(c->needsDspFwUpdate());
    QVERIFY(!c->needsPresetFwUpdate());
    QVERIFY(c->needsMainContrFwUpdate());
}

void TestDevicesTable::discoveredEntriesAndAddressesInUse()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    QListWidget *list = w->ui->connectedUnits;
    // Asked from the dialog and not written as a constant, since the host's address depends on
    // where the test runs.
    const QString host = w->ipDialog->getHostAddress();

    w->addDiscoveredDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,x,0"));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("192.168.1.23,KRV Torvanel 3,x,0"));
    QCOMPARE(list->item(0)->data(Qt::UserRole).toInt(), 0);
    QVERIFY(w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.23")));

    // A value set by hand, to see whether the second report for the same address rewrites the text
    // of the existing item. A replaced item would be back at 0, the value a new entry starts with.
    list->item(0)->setData(Qt::UserRole, 1);
    w->addDiscoveredDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,renamed,1"));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("192.168.1.23,KRV Torvanel 3,renamed,1"));
    QCOMPARE(list->item(0)->data(Qt::UserRole).toInt(), 1);
    // The addresses in use are kept in a list, which could hold one twice, so contains() would not
    // notice a repeated entry.
    QCOMPARE(w->ipDialog->getAddressesInUse().count(QStringLiteral("192.168.1.23")), 1);

    // The host and project devices are never listed.
    w->addDiscoveredDevice(host + QStringLiteral(",KRV Torvanel 3,x,0"));
    QVERIFY(w->addDeviceToProject(QStringLiteral("192.168.1.40"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    w->addDiscoveredDevice(QStringLiteral("192.168.1.40,KRV Torvanel 3,x,0"));
    QCOMPARE(list->count(), 1);

    // Off-line the entries stay; on-line a silent unit leaves.
    goOffline(*w);
    // The same call is made in both modes: off-line it must leave the entry and its address alone,
    // and on-line, further down, it takes out both.
    w->removeDiscoveredDevice(QStringLiteral("192.168.1.23"));
    QCOMPARE(list->count(), 1);
    QVERIFY(w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.23")));
    w->offlineAction->trigger();
    QVERIFY(!w->offlineMode);
    w->removeDiscoveredDevice(QStringLiteral("10.9.9.9")); // no such item: nothing changes
    QCOMPARE(list->count(), 1);
    w->removeDiscoveredDevice(QStringLiteral("192.168.1.23"));
    QCOMPARE(list->count(), 0);
    QVERIFY(!w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.23")));
    QCOMPARE(prompts.requests.size(), 0);
}

void TestDevicesTable::projectAddressStaysInUse()
{
    // A unit listed while it is also a project device (found off-line, or
    // added by hand) leaves the list on-line; its address stays in use.
    Prompts prompts;
    WindowPtr w = makeWindow();
    w->addDiscoveredDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,x,0"));
    goOffline(*w);
    QVERIFY(w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    w->offlineAction->trigger(); // on-line: the project's addresses leave the list
    QCOMPARE(w->ui->connectedUnits->count(), 0);
    QVERIFY(w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.23")));

    // So the address dialog still refuses that ID.
    AddressEntry entry({QStringLiteral("10.0.0.23")});
    w->on_addDevice_clicked();
    QCOMPARE(prompts.texts(), QStringList{"Address in use, please select another!"});
    QCOMPARE(w->projectDevices.size(), 1);
}

void TestDevicesTable::projectAddressMenu()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    // With no project device the menu is not empty but holds the single entry "none", which
    // disappears once there are addresses.
    QCOMPARE(menuTexts(w->projectIpMenu), QStringList{"none"});
    for (const char *a : {"192.168.1.100", "10.0.0.20", "192.168.1.3"})
        QVERIFY(w->addDeviceToProject(QString::fromLatin1(a), 1, QStringLiteral("KRV Torvanel 3"), 0));
    QCOMPARE(menuTexts(w->projectIpMenu), (QStringList{"192.168.1.3", "10.0.0.20", "192.168.1.100"}));
    w->removeDeviceFromProject(w->projectDevices.value(20));
    QCOMPARE(menuTexts(w->projectIpMenu), (QStringList{"192.168.1.3", "192.168.1.100"}));
}

void TestDevicesTable::clickTooltipAndBlinkButton()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    w->addDiscoveredDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,x,0"));
    QListWidgetItem *item = w->ui->connectedUnits->item(0);
    QVERIFY(item->toolTip().isEmpty());
    goOffline(*w);
    // The tooltip is empty until the entry is clicked, and each click writes the text for the mode
    // at that moment. The same item is therefore clicked once off-line and once on-line.
    w->on_connectedUnits_itemClicked(item);
    QCOMPARE(item->toolTip(), QStringLiteral("in offline mode devices can be matched with project devices"));
    w->offlineAction->trigger();
    w->on_connectedUnits_itemClicked(item);
    QCOMPARE(item->toolTip(), QStringLiteral("these devices can move to the project space"));

    QPushButton *blink = w->ui->blinkLogoButton;
    // A click has to switch the flag and the button's label together, and a second click has to
    // undo both.
    blink->click();
    QVERIFY(w->blinkLogo);
    QCOMPARE(blink->text(), QStringLiteral("stop blinking"));
    blink->click();
    QVERIFY(!w->blinkLogo);
    QCOMPARE(blink->text(), QStringLiteral("blink logo"));
}

void TestDevicesTable::takingEntriesIntoTheProject()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    // The fields are address, model, name and output mode. The four entries cover a valid mode 2,
    // a valid mode 0, a missing mode field and the mode 12, which is out of range.
    for (const char *text : {"192.168.1.23,KRV Torvanel 3,x,2", "192.168.1.24,KRV Torvanel 10,y,0",
                             "192.168.1.25,KRV Torvanel 3,z", "192.168.1.26,KRV Torvanel 3,z,12"})
        w->addDiscoveredDevice(QString::fromLatin1(text));
    w->ui->connectedUnits->selectAll();
    // Kept from before the click, so that the comparison below proves the asterisk was not already
    // in the title.
    const QString title = w->windowTitle();
    w->ui->addDeviceToProjectButton->click();

    QCOMPARE(w->projectDevices.size(), 3);
    QCOMPARE(w->projectDevices.value(23)->getOutputModus(), 2);
    QCOMPARE(w->projectDevices.value(24)->getOutputModus(), 0);
    QCOMPARE(w->projectDevices.value(24)->getUnitType(), QStringLiteral("KRV Torvanel 10"));
    // A mode outside 0 to 9 in the reply is 0.
    QCOMPARE(w->projectDevices.value(26)->getOutputModus(), 0);
    for (int id : {23, 24, 26})
        QCOMPARE(w->projectDevices.value(id)->getSyncMode(), 1);
    // The three-field entry stays, without a message.
    QCOMPARE(w->ui->connectedUnits->count(), 1);
    QVERIFY(listed(*w, QStringLiteral("192.168.1.25")));
    QCOMPARE(prompts.requests.size(), 0);
    QVERIFY(w->windowTitle().endsWith(QLatin1Char('*')));
    QVERIFY(title != w->windowTitle());
    // The addresses stay in use as project addresses.
    for (const char *a : {"192.168.1.23", "192.168.1.24", "192.168.1.26"})
        QVERIFY(w->ipDialog->getAddressesInUse().contains(QString::fromLatin1(a)));
}

// Both entries are selected, and the ID of the first belongs to a device in another network. Its
// refusal must not stop the second from being taken, and must neither touch the project's own 23
// nor remove the refused entry.
void TestDevicesTable::takenIdIsRefusedAndTheEntryStays()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    QVERIFY(w->addDeviceToProject(QStringLiteral("10.0.0.23"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    w->addDiscoveredDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,x,0"));
    w->addDiscoveredDevice(QStringLiteral("192.168.1.24,KRV Torvanel 3,x,0"));
    w->ui->connectedUnits->selectAll();
    w->on_addDeviceToProjectButton_clicked();

    QCOMPARE(prompts.requests.size(), 1);
    const prompt::Request refusal = prompts.requests.first();
    // The whole message is compared, markup included, so rewording it in the window needs the same
    // edit here. matchRefusals checks the beginning of a similar message.
    QCOMPARE(refusal.text, QStringLiteral("<p><b>ID 23 (last IP address number) alread taken!</p></b><p>Please "
                                          "change the ID of the conflicting device in the project list: double "
                                          "click on the device and edit IP address</p>"));
    QCOMPARE(refusal.title, QStringLiteral("Varnolith"));
    QCOMPARE(refusal.icon, QMessageBox::Warning);
    QCOMPARE(refusal.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(listed(*w, QStringLiteral("192.168.1.23")));
    QVERIFY(!listed(*w, QStringLiteral("192.168.1.24")));
    QVERIFY(w->projectDevices.contains(24));
    QCOMPARE(w->projectDevices.value(23)->getIpAdd(), QStringLiteral("10.0.0.23"));
}

void TestDevicesTable::dropOnlineTakesTheEntry()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    w->addDiscoveredDevice(QStringLiteral("192.168.1.30,KRV Torvanel 10,x,1"));
    // Emitting the table's signal stands in for a drop with the mouse. It carries just the
    // address, so the model and the mode 1 have to come from the matching list entry.
    emit w->ui->listDevicesInProject->deviceToTable(QStringLiteral("192.168.1.30"));
    QVERIFY(w->projectDevices.contains(30));
    QCOMPARE(w->projectDevices.value(30)->getOutputModus(), 1);
    QCOMPARE(w->ui->connectedUnits->count(), 0);
    // An address no entry has does nothing.
    emit w->ui->listDevicesInProject->deviceToTable(QStringLiteral("192.168.1.31"));
    QCOMPARE(w->projectDevices.size(), 1);
}

void TestDevicesTable::manualAdd()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    const QString host = w->ipDialog->getHostAddress();
    w->addDiscoveredDevice(QStringLiteral("10.1.1.23,KRV Torvanel 3,x,0"));
    // A manual add has no discovered entry to read the model from, so it comes from this box; the
    // output mode is then 0.
    w->ui->comboBoxDeviceList->setCurrentText(QStringLiteral("KRV Torvanel 10"));
    {
        // The host's address and a listed unit's ID are refused, the third is taken.
        AddressEntry entry({host, QStringLiteral("192.168.1.23"), QStringLiteral("192.168.1.40")});
        w->on_addDevice_clicked();
    }
    QCOMPARE(prompts.texts(), (QStringList{"Address in use by host, please select another!",
                                           "Address in use, please select another!"}));
    client *c = w->projectDevices.value(40);
    QVERIFY(c);
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.40"));
    QCOMPARE(c->getUnitType(), QStringLiteral("KRV Torvanel 10"));
    QCOMPARE(c->getOutputModus(), 0);
    QCOMPARE(c->getSyncMode(), 1);
    QCOMPARE(w->ui->listDevicesInProject->item(0, 6)->text(), QStringLiteral("device to Varnolith"));
    QVERIFY(w->windowTitle().endsWith(QLatin1Char('*')));

    // Cancelled: nothing is added.
    {
        // With no address to enter, the dialog ends as cancelled.
        AddressEntry entry({});
        w->on_addDevice_clicked();
    }
    QCOMPARE(w->projectDevices.size(), 1);
}

// Matching moves the found unit's address to an existing project device. The client object stays
// the same and is stored under a new key, here from 5 to 23.
void TestDevicesTable::offlineMatch()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    w->addDiscoveredDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,amp,0"));
    goOffline(*w);
    client *c = w->addDeviceToProject(QStringLiteral("192.168.1.5"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QTableWidget *devices = w->ui->listDevicesInProject;

    // Cancelled with the box ticked: nothing now, no question next time.
    prompts.tick = true;
    prompts.answers << QMessageBox::Cancel;
    w->matchFoundDeviceToProjectDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,amp,0"), rowOf(devices, 5));
    QCOMPARE(prompts.requests.size(), 1);
    const prompt::Request question = prompts.requests.first();
    QCOMPARE(question.text, QStringLiteral("By clicking OK all settings from the project device 192.168.1.5 will "
                                           "be copied to the online device 192.168.1.23\n"));
    QCOMPARE(question.checkBoxText, QStringLiteral("Ok I understand!"));
    QCOMPARE(question.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // The tick is stored even though the match was cancelled, while the device is still found
    // under its old ID 5.
    QVERIFY(!w->askBeforeMatch);
    QVERIFY(w->projectDevices.value(5) == c);

    w->matchFoundDeviceToProjectDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,amp,0"), rowOf(devices, 5));
    // Still one request in total, so the second call asked nothing. It also did not repeat the
    // earlier Cancel: the match went through.
    QCOMPARE(prompts.requests.size(), 1);
    QCOMPARE(w->projectDevices.value(23), c);
    QVERIFY(!w->projectDevices.contains(5));
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.23"));
    QCOMPARE(c->getMatchIndex(), 23);
    // It was added with 1; the match turns it to 0, in line with the question's text that the
    // project's settings go to the online device.
    QCOMPARE(c->getSyncMode(), 0);
    QCOMPARE(devices->item(0, 2)->text(), QStringLiteral("192.168.1.23"));
    QCOMPARE(w->ui->connectedUnits->count(), 0);
    QVERIFY(w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.23")));
    // The old address is free again after the match, so the number 5 can be given to another
    // device.
    QVERIFY(!w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.5")));
}

void TestDevicesTable::matchRefusals()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    w->addDiscoveredDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,amp,0"));
    w->addDiscoveredDevice(QStringLiteral("192.168.1.7,KRV Torvanel 3,amp,0"));
    goOffline(*w);
    QVERIFY(w->addDeviceToProject(QStringLiteral("192.168.1.5"), 1, QStringLiteral("KRV Torvanel 10"), 0));
    QVERIFY(w->addDeviceToProject(QStringLiteral("10.0.0.23"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    QVERIFY(w->addDeviceToProject(QStringLiteral("10.0.0.6"), 1, QStringLiteral("KRV Torvanel 3"), 0));
    QTableWidget *devices = w->ui->listDevicesInProject;

    // Row 5 has the wrong model, and ID 23 is taken by another project device as well. Just the
    // message about the types appears, so the type is checked before the ID.
    w->matchFoundDeviceToProjectDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,amp,0"), rowOf(devices, 5));
    QCOMPARE(prompts.texts(), QStringList{"Can not match different device types!\n"});
    QCOMPARE(prompts.requests.last().title, QStringLiteral("Varnolith"));

    // Requests pile up in the list, so it is emptied to let the next count stand for one step.
    prompts.requests.clear();
    // Here the model fits, but ID 23 belongs to another row than the one dropped on, so the match
    // would leave two devices with one key.
    w->matchFoundDeviceToProjectDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,amp,0"), rowOf(devices, 6));
    QCOMPARE(prompts.requests.size(), 1);
    QVERIFY(prompts.texts().first().startsWith(QStringLiteral("<p><b>ID 23 (last IP address number) alread taken!")));
    QVERIFY(prompts.texts().first().contains(QStringLiteral("drop the online device on the project device with the matching ID")));
    QCOMPARE(prompts.requests.first().icon, QMessageBox::Warning);
    QVERIFY(w->projectDevices.contains(6));

    // The row with the same ID may take its own amplifier.
    prompts.requests.clear();
    w->matchFoundDeviceToProjectDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,amp,0"), rowOf(devices, 23));
    QCOMPARE(prompts.requests.size(), 1); // the copy question
    QCOMPARE(w->projectDevices.value(23)->getIpAdd(), QStringLiteral("192.168.1.23"));
    QCOMPARE(w->projectDevices.value(23)->getSyncMode(), 0);
    QVERIFY(w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.23")));
}

void TestDevicesTable::matchIgnoresForeignDrops_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");
    // The first five rows aim at row 0, which holds a valid device, so the text alone is the
    // reason to ignore them. The last two have a valid text and a row that does not exist.
    QTest::newRow("not listed") << "192.168.1.99,KRV Torvanel 3,amp,0" << 0;
    QTest::newRow("listed with another model") << "192.168.1.23,KRV Torvanel 10,amp,0" << 0;
    QTest::newRow("no address") << "hello,KRV Torvanel 3,amp,0" << 0;
    QTest::newRow("no model") << "192.168.1.23" << 0;
    QTest::newRow("address with junk") << "192.168.1.23x,KRV Torvanel 3,amp,0" << 0;
    QTest::newRow("row below the table") << "192.168.1.23,KRV Torvanel 3,amp,0" << 7;
    QTest::newRow("negative row") << "192.168.1.23,KRV Torvanel 3,amp,0" << -1;
}

void TestDevicesTable::matchIgnoresForeignDrops()
{
    QFETCH(QString, text);
    QFETCH(int, row);
    Prompts prompts;
    WindowPtr w = makeWindow();
    w->addDiscoveredDevice(QStringLiteral("192.168.1.23,KRV Torvanel 3,amp,0"));
    goOffline(*w);
    client *c = w->addDeviceToProject(QStringLiteral("192.168.1.5"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    w->matchFoundDeviceToProjectDevice(text, row);
    // Such drops are ignored without a message. That includes the text with another model, which
    // differs from its list entry; a listed unit dropped on a device of another type does get a
    // message, as in matchRefusals.
    QCOMPARE(prompts.requests.size(), 0);
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.5"));
    QCOMPARE(w->projectDevices.value(5), c);
}

void TestDevicesTable::addressChangeRekeysEveryView()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *c = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Velmora"), 0);
    client *other = w->addDeviceToProject(QStringLiteral("192.168.1.24"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    w->ipDialog->addAddressInUse(QStringLiteral("192.168.1.23"));
    // Set by hand like the address above, to give the change some state to carry over from 23 to
    // 40.
    w->blinkingDeviceKeys << 23;
    doubleClickDevice(*w, 23, 0);
    doubleClickDevice(*w, 24, 0);

    // A group holding channels 2 and 9 of the device, and one of the other.
    auto *group = new dndTreeWidgetItem(w->groupTree);
    // A group carries a string where channel items carry a number, so the code that changes the
    // keys meets both kinds in one tree. The items belong to their parents and need no delete
    // here.
    group->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
    auto *ch2 = new dndTreeWidgetItem(group);
    ch2->setData(0, Qt::UserRole, channelKeyInt(2, 23));
    auto *ch9 = new dndTreeWidgetItem(group);
    // Channel 9 lies above the channels 0 to 3 that the channel table shows for this device. It
    // tests that the channel part of the key is kept in full: with two bits kept, 9 would come
    // back as 1.
    ch9->setData(0, Qt::UserRole, channelKeyInt(9, 23));
    auto *foreign = new dndTreeWidgetItem(group);
    // The same channel number as ch2 but on device 24, so a change that went by the channel
    // instead of the ID would show up here.
    foreign->setData(0, Qt::UserRole, channelKeyInt(2, 24));

    QSignalSpy removed(w.get(), &MainWindow::devRemovedFromProject);
    QSignalSpy moved(w.get(), &MainWindow::devMovedToProject);
    QSignalSpy changed(w.get(), &MainWindow::ipAddChanged);
    // Marks the project as saved first, so that the asterisk checked below comes from the address
    // change and not from the adds.
    w->currentProjectSaved();
    w->changeDeviceIpAddress(c, QStringLiteral("192.168.1.40"));

    QCOMPARE(w->projectDevices.value(40), c);
    QCOMPARE(w->projectDevices.value(24), other);
    QVERIFY(!w->projectDevices.contains(23));
    QCOMPARE(c->getMatchIndex(), 40);
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.40"));
    // The change is announced as the old address leaving and the new one arriving, plus one
    // ipAddChanged. Whoever follows the first two signals needs no special case for it.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(0).toString(), QStringLiteral("192.168.1.23"));
    QCOMPARE(moved.last().at(0).toString(), QStringLiteral("192.168.1.40"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(w->windowTitle().endsWith(QLatin1Char('*')));
    QVERIFY(!w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.23")));
    QVERIFY(w->ipDialog->getAddressesInUse().contains(QStringLiteral("192.168.1.40")));
    // Compares the whole list, so 40 must have replaced 23 and not been added beside it.
    QCOMPARE(w->blinkingDeviceKeys, QList<int>{40});
    QVERIFY(w->deviceIdTaken(QStringLiteral("40")));
    QVERIFY(!w->deviceIdTaken(QStringLiteral("23")));

    // No cell, item or key of ID 23 is left; channel bits are kept.
    const QList<QTableWidget *> tables{w->ui->listDevicesInProject, w->ui->tableWidget, w->monitorDeviceTable,
                                       w->ui->serviceTableWidget, w->groupingChannelList};
    for (QTableWidget *table : tables) {
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int col = 0; col < table->columnCount(); ++col) {
                const QTableWidgetItem *cell = table->item(r, col);
                // Cells without a stored key are passed over. Converting through a 64-bit number
                // to quint32 gives back the same 32 bits even if the key was stored as a negative
                // int.
                if (cell && cell->data(Qt::UserRole).isValid())
                    QVERIFY(deviceIdOfKey(quint32(cell->data(Qt::UserRole).toLongLong())) != 23);
            }
        }
        // The loop above would also pass if the rows had simply disappeared, so each table must
        // have a row for 40 as well.
        QVERIFY(rowOf(table, 40) >= 0);
    }
    QCOMPARE(w->ui->listDevicesInProject->item(rowOf(w->ui->listDevicesInProject, 40), 2)->text(),
             QStringLiteral("192.168.1.40"));
    // A set, because the order of the rows does not matter here. It shows that the four channels
    // kept their own numbers when the ID in their keys changed.
    QSet<int> channels;
    for (int r = 0; r < w->ui->tableWidget->rowCount(); ++r) {
        const quint32 key = quint32(w->ui->tableWidget->item(r, 0)->data(Qt::UserRole).toLongLong());
        if (deviceIdOfKey(key) == 40)
            channels << channelOfKey(key);
    }
    QCOMPARE(channels, (QSet<int>{0, 1, 2, 3}));
    QVERIFY(overviewItem(*w, 40));
    QVERIFY(!overviewItem(*w, 23));
    QCOMPARE(ch2->data(0, Qt::UserRole).toInt(), channelKeyInt(2, 40));
    QCOMPARE(ch9->data(0, Qt::UserRole).toInt(), channelKeyInt(9, 40));
    QCOMPARE(foreign->data(0, Qt::UserRole).toInt(), channelKeyInt(2, 24));

    // Only this device's power windows show the new address.
    for (torvanelControl *window : w->findChildren<torvanelControl *>()) {
        const QString label = window->findChild<QLabel *>(QStringLiteral("ipAddLabel"))->text();
        QCOMPARE(label, window->getDevice() == c ? QStringLiteral("IP address: 192.168.1.40")
                                                 : QStringLiteral("IP address: 192.168.1.24"));
    }

    // Another device's ID is never taken over.
    w->changeDeviceIpAddress(c, QStringLiteral("192.168.1.24"));
    // 24 belongs to the other device, so the call changes nothing and c stays at the address it
    // got before.
    QCOMPARE(w->projectDevices.value(24), other);
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.40"));
}

void TestDevicesTable::addressChangeFromThePowerWindow()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *c = w->addDeviceToProject(QStringLiteral("192.168.1.23"), 1, QStringLiteral("KRV Torvanel 3"), 0);
    w->on_listDevicesInProject_itemDoubleClicked(w->ui->listDevicesInProject->item(0, 0));
    torvanelControl *window = w->findChild<torvanelControl *>();
    QVERIFY(window);

    // Show mode refuses.
    w->showMode = true;
    window->findChild<QPushButton *>(QStringLiteral("ipEditButton"))->click();
    QCOMPARE(prompts.texts(), QStringList{"Cannot change ip address in showmode"});
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.23"));
    w->showMode = false;

    // Off-line: no question, straight to the dialog; a cancel changes nothing.
    prompts.requests.clear();
    {
        AddressEntry entry({});
        window->findChild<QPushButton *>(QStringLiteral("ipEditButton"))->click();
        // Shows that the entry was at work while the button was handled. Without this check, a
        // button that opened no dialog would also leave the address unchanged and pass.
        QVERIFY(entry.polls > 0);
    }
    QCOMPARE(prompts.requests.size(), 0);
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.23"));
    {
        AddressEntry entry({QStringLiteral("192.168.1.41")});
        window->findChild<QPushButton *>(QStringLiteral("ipEditButton"))->click();
    }
    // The change made through the window must reach the client, the map's key and the label of the
    // window that is still open.
    QCOMPARE(c->getIpAdd(), QStringLiteral("192.168.1.41"));
    QCOMPARE(w->projectDevices.value(41), c);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("ipAddLabel"))->text(), QStringLiteral("IP address: 192.168.1.41"));
}

// Supplies main() with the application object that widgets need, then runs the private slots as
// tests. The .moc include below is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_MAIN(TestDevicesTable)
#include "tst_devices_table.moc"
