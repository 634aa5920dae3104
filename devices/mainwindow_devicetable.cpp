// MainWindow's project device table: an amplifier enters the project with its
// client and its rows in the device, monitor, overview and service views, and
// leaves it again; the small slots that react to a client's status.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "devices/devicemodel.h"
#include "devices/deviceviews.h"
#include "devices/tablerows.h"
#include "devices/ipaddressinputdialog.h"
#include "devices/tablewidgetitem.h"
#include "devices/torvanelcontrol.h"
#include "devices/treewidgetitem.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/networkmanager.h"

#include <QtCore/QDebug>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTreeWidget>


namespace {

const QColor kBad(115, 0, 0);
const QColor kGood(0, 115, 0);

// A read-only cell carrying the device ID.
TableWidgetItem *deviceCell(const QString &text, int id)
{
    auto *cell = new TableWidgetItem(text);
    cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
    cell->setData(Qt::UserRole, id);
    return cell;
}

// Adds one row of cells (text, background or invalid colour) and sorts the
// table by the given column, ascending.
void appendDeviceRow(QTableWidget *table, int id, const QList<QPair<QString, QColor>> &cells, int sortColumn)
{
    QList<QTableWidgetItem *> items;
    for (const auto &cell : cells) {
        TableWidgetItem *item = deviceCell(cell.first, id);
        if (cell.second.isValid())
            item->setBackground(cell.second);
        items << item;
    }
    tablerows::insertSortedRows(table, {items}, sortColumn);
}

// Removes every row whose first cell carries the device ID.
void removeDeviceRows(MainWindow *w, QTableWidget *table, int id)
{
    TableRowIndex *index = deviceViews(w).index(table);
    index->removeRows(index->deviceCells(id));
}

} // namespace

client *MainWindow::addDeviceToProject(QString ipAdd, int syncAction, QString deviceType, int outputMode)
{
    const QStringList fields = ipAdd.isEmpty() ? QStringList{QStringLiteral("0"), QStringLiteral("0"),
                                                             QStringLiteral("0"), QStringLiteral("0")}
                                               : ipAdd.split(QLatin1Char('.'));
    // An address of fewer than four fields (a damaged file) numbers as 0.
    const int id = fields.value(3).toInt();

    // Two clients under one ID would leave one of them unreachable and
    // unremovable: the callers refuse a taken ID, and so does this.
    if (projectDevices.contains(id)) {
        qWarning("device ID %d is already in the project; %s not added", id, qPrintable(ipAdd));
        return nullptr;
    }
    if (outputMode < 0 || outputMode > 9)
        outputMode = 0;

    appendDeviceRow(ui->listDevicesInProject, id,
                    {{deviceType, QColor()},
                     {QStringLiteral("off"), kBad},
                     {ipAdd, QColor()},
                     {QStringLiteral("offline"), kBad},
                     {QStringLiteral("no_name"), QColor()},
                     {QStringLiteral("single channels"), QColor()},
                     {QStringLiteral("Varnolith to device"), QColor()},
                     {QStringLiteral("high headroom"), QColor()},
                     {QStringLiteral("on"), QColor()}},
                    2);

    const DeviceModel model = DeviceModel::forName(deviceType);
    auto *c = new client(this);
    c->setNumChannelOutputs(model.outputs);
    c->setNumChannelInputs(model.inputs);
    c->setNumSmps(model.smps);
    c->setNumFanControllers(model.fanControllers);
    c->setUnitType(deviceType);
    c->setMatchIndex(id);
    c->setPresetFileList(presetFileList ? *presetFileList : QStringList());
    c->setSyncMode(syncAction);
    c->setOutputModus(outputMode);

    QList<QMetaObject::Connection> relays;
    connect(this, &MainWindow::systemLineState, c, &client::setSystemLineState);
    connect(netManager, &networkManager::hostLineState, c, &client::setHostLineState);
    connect(c, &client::unitMatchStatus, this, &MainWindow::unitMatchClientStatusHandler);
    // Slots that need the reporting client get it from the connection: the
    // client is the sender, the window the context, so either one's end
    // cuts the connection.
    relays << connect(c, &client::onlineStatusChange, this, [this, c] { syncUnitStatusOf(c); });
    relays << connect(c, &client::syncFromAmpDone, this, [this, c] { syncUnitStatusOf(c); });
    relays << connect(c, &client::standbyChanged, this, [this, c] { syncUnitStatusOf(c); });
    relays << connect(c, &client::firmwareVersionsRead, this, [this, c] { syncUnitStatusOf(c); });
    connect(c, &client::ampError, this, &MainWindow::setAmpErrorState);
    connect(c, &client::resetAmpError, this, &MainWindow::resetAmpErrorState);
    connect(this, &MainWindow::optionsStreamFileVersion, c, &client::setOptionsStreamVersion);
    relays << connect(c, &client::presetVersionRead, this, [this, c] { checkClientPresetLibVersionOf(c); });
    relays << connect(c, &client::verifyPreset, this, [this, c](int ch, bool failed) { verifyPresetOf(c, ch, failed); });
    connect(c, &client::saveSettings, this, &MainWindow::currentProjectChanged);
    relays << connect(c, &client::outputModeChanged, this, [this, c] { changeOutputModeOf(c); });
    connect(c, &client::srcSampleRateChanged, this, &MainWindow::channelDigitalInputSampleRateChanged);
    relays << connect(c, &client::syncModeChanged, this, [this, c] { changeSyncModeDirectionOf(c); });

    c->setSystemLineState(offlineMode);
    c->setHostLineState(netManager->isHostLineOnline());
    c->setIpAddress(ipAdd);

    projectDevices.insert(id, c);
    // Every project address stays in use, however the device came in.
    if (!ipAdd.isEmpty())
        ipDialog->addAddressInUse(ipAdd);
    addDeviceChannelsToTable(c);
    ++deviceCount;

    appendDeviceRow(monitorDeviceTable, id,
                    {{deviceType, QColor()},
                     {QString::number(id), kBad},
                     {QStringLiteral("no_name"), QColor()},
                     {QStringLiteral("OK"), kGood},
                     {QStringLiteral("0 Volt"), QColor()}},
                    1);

    auto *deviceItem = new TreeWidgetItem(ui->overviewTreeWidget);
    deviceItem->setText(0, c->getVarnolithName());
    deviceItem->setData(0, Qt::UserRole, id);
    deviceItem->setExpanded(true);

    // The amplifier data of every device arrives each second: delivered with
    // the client named, so that the two slots need not ask sender(), whose
    // walk over the window's connections grows with the project.
    relays << connect(c, &client::ampDataUpdate, c, [this, c] {
        showOverviewTemp(this, c);
        showMainsVoltage(this, c);
    });
    relays << connect(c, &client::muteChanged, this, [this, c](bool on, int ch) { setOverviewMuteOf(c, on, ch); });
    relays << connect(c, &client::gainChanged, this, [this, c](float gain, int ch) { setOverviewGainOf(c, gain, ch); });
    relays << connect(c, &client::polarityChanged, this,
            [this, c](bool reversed, int ch) { setOverviewPolarityReversedOf(c, reversed, ch); });
    relays << connect(c, &client::delayChanged, this,
            [this, c](double delay, int ch) { setOverviewDelayOf(c, delay, ch); });
    relays << connect(c, &client::localMuteChanged, this, [this, c](bool on, int ch) { setOverviewMuteOf(c, on, ch); });
    relays << connect(c, &client::localPolarityChanged, this,
            [this, c](bool reversed, int ch) { setOverviewPolarityReversedOf(c, reversed, ch); });
    relays << connect(c, &client::localGainChanged, this, [this, c](float gain, int ch) { setOverviewGainOf(c, gain, ch); });
    relays << connect(c, &client::localDelayChanged, this,
            [this, c](double delay, int ch) { setOverviewDelayOf(c, delay, ch); });
    relays << connect(c, &client::localUserEqChanged, this, [this, c](int ch, int band) { setOverviewEqOf(c, ch, band); });
    relays << connect(c, &client::localFirFilterChanged, this, [this, c](int ch) { setOverviewFirOf(c, ch); });

    clientRelays.insert(c, relays);

    for (int ch = 0; ch < c->getNumChannelOutputs(); ++ch)
        addDeviceToOverview(ch, deviceItem);
    // Gain, mute and limit (with polarity) are fitted at the next refresh
    // tick, once for all the devices added meanwhile.
    deviceViews(this).overview()->fitLater({7, 8, 9});

    const QString unavailable = QStringLiteral("not available");
    appendDeviceRow(ui->serviceTableWidget, id,
                    {{deviceType, QColor()},
                     {QString::number(id), kBad},
                     {QStringLiteral("no_name"), QColor()},
                     {unavailable, QColor()},
                     {unavailable, QColor()},
                     {unavailable, QColor()},
                     {unavailable, QColor()}},
                    1);

    emit devMovedToProject(ipAdd);
    return c;
}

void MainWindow::removeDeviceFromProject(client *c)
{
    // Only a device of the project, and only once: the count and the views
    // would otherwise lose another device's share.
    if (!c || projectDevices.value(c->getMatchIndex(), nullptr) != c)
        return;
    const int id = c->getMatchIndex();
    const QString address = c->getIpAdd();

    removeDeviceRows(this, ui->listDevicesInProject, id);

    // A unit still listed as discovered keeps its address in use.
    if (!isListedDiscovered(address))
        ipDialog->removeAddressInUse(address);

    // Made as the window's own children: no walk over every widget.
    const QList<torvanelControl *> windows = findChildren<torvanelControl *>(QString(), Qt::FindDirectChildrenOnly);
    for (torvanelControl *window : windows) {
        if (window->getDevice() == c)
            delete window;
    }
    hideMonitorMdiWindow(id);
    removeDeviceRows(this, monitorDeviceTable, id);
    clearAmpError(c);

    // Every item of the ID: an index lookup per item, so a duplicate (only a
    // test can make one) goes too.
    while (QTreeWidgetItem *item = deviceViews(this).overview()->device(id))
        delete item;
    removeDeviceRows(this, ui->serviceTableWidget, id);

    if (presetLibrarySource == c)
        disconnectPresetDownLoad();
    projectDevices.remove(id);

    // Its reports no longer reach the window (the client goes later).
    for (const QMetaObject::Connection &relay : clientRelays.take(c))
        disconnect(relay);

    // An amplifier asked to blink would blink on with nobody left to stop it.
    if (blinkingDeviceKeys.contains(id)) {
        c->setLogoBlinking(false);
        blinkingDeviceKeys.removeAll(id);
    }

    c->deleteLater();
    emit devRemovedFromProject(address);
    --deviceCount;
}

void MainWindow::unitMatchClientStatusHandler(bool match, int id)
{
    if (match)
        return;
    QTableWidget *table = ui->listDevicesInProject;
    for (int row = table->rowCount() - 1; row >= 0; --row) {
        QTableWidgetItem *cell = table->item(row, 0);
        if (!cell || cell->data(Qt::UserRole).toInt() != id)
            continue;
        cell->setForeground(QBrush(QColor(255, 0, 0)));
        cell->setToolTip(tr("The actual device does not match the selected client device type!\n"
                            "Remove the unit from the project and re-add the correct device type"));
    }
}

void MainWindow::syncUnitStatus()
{
    syncUnitStatusOf(qobject_cast<client *>(sender()));
}

void MainWindow::syncUnitStatusOf(client *c)
{
    // Only a device of the project: a client being added reports its first
    // off-line state before it has its address, and would blank its row.
    if (c && projectDevices.value(c->getMatchIndex(), nullptr) == c)
        updateDeviceStatus(c);
}

int MainWindow::torvanelControlClosed(int result)
{
    if (auto *window = qobject_cast<torvanelControl *>(sender()))
        window->deleteLater();
    return result;
}

bool MainWindow::deviceIdTaken(QString id)
{
    const QStringList addresses = netManager->getProjectIpList();
    for (const QString &address : addresses) {
        const QStringList fields = address.split(QLatin1Char('.'));
        if (fields.size() >= 4 && fields.at(3) == id)
            return true;
    }
    // The map is the final word: an ID there is taken whatever the list says.
    bool isNumber = false;
    const int number = id.toInt(&isNumber);
    return isNumber && projectDevices.contains(number);
}
