// MainWindow's address change of a project device: the device moves to the
// ID of its new address in every view, map and group item, and its client
// connects there. Nothing is sent to the amplifier. Also the power and
// address window that a double click on a device row opens.

#include "app/mainwindow.h"
#include "app/modeprompt.h"
#include "ui_mainwindow.h"

#include "channel/torvanelchannelstrip.h"
#include "link/channelkey.h"
#include "devices/dndtablewidget.h"
#include "devices/ipaddressinputdialog.h"
#include "devices/stripwindows.h"
#include "devices/torvanelcontrol.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "link/client.h"
#include "link/networkmanager.h"
#include "link/prompt.h"

#include <QtWidgets/QListWidget>
#include <QtWidgets/QTreeWidget>

namespace {

// Every cell whose key's low 28 bits are oldId gets newId there, its
// channel bits kept. Device IDs are channel keys of channel 0.
void rekeyCells(QTableWidget *table, int oldId, int newId)
{
    // A changed cell of the sort column may move its row: keep rows still.
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            QTableWidgetItem *cell = table->item(row, column);
            if (!cell || !cell->data(Qt::UserRole).isValid())
                continue;
            const quint32 key = quint32(cell->data(Qt::UserRole).toLongLong());
            if (deviceIdOfKey(key) == oldId)
                cell->setData(Qt::UserRole, int(rekeyChannelKey(key, newId)));
        }
    }
    table->setSortingEnabled(sorting);
}

} // namespace

void MainWindow::initDeviceIpAddressChange(client *c)
{
    if (!c || !projectDevices.values().contains(c))
        return;

    prompt::Request request = modeprompt::request(this, modeIcon, QString());
    if (showMode) {
        request.text = tr("Cannot change ip address in showmode");
        request.buttons = QMessageBox::Ok;
        prompt::ask(request);
        return;
    }
    if (c->isOnline()) {
        request.text = tr("Are you sure you want to change IP address?");
        request.informativeText = tr("This unit is currently online");
        request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        if (prompt::ask(request) != QMessageBox::Ok)
            return;
    }

    ipDialog->prepare();
    if (ipDialog->exec() != QDialog::Accepted)
        return;
    // The dialog ran the event loop: the device may have left the project.
    if (!projectDevices.values().contains(c))
        return;
    const QString address = ipDialog->getAddress();
    if (address != c->getIpAdd())
        changeDeviceIpAddress(c, address);
}

void MainWindow::changeDeviceIpAddress(client *c, QString address)
{
    if (!c)
        return;
    const int oldId = c->getMatchIndex();
    const int newId = address.split(QLatin1Char('.')).value(3).toInt();
    const QString oldAddress = c->getIpAdd();

    // The map holds one client per ID: another device's ID is never taken over.
    if (newId != oldId && projectDevices.contains(newId)) {
        qWarning("device ID %d is already in the project; %s keeps its address", newId, qPrintable(oldAddress));
        return;
    }

    // Device-ID cells: their keys have no channel bits, so re-keying keeps them plain IDs.
    rekeyCells(ui->listDevicesInProject, oldId, newId);
    rekeyCells(ui->tableWidget, oldId, newId);
    for (int i = 0; i < ui->overviewTreeWidget->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ui->overviewTreeWidget->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() == oldId)
            item->setData(0, Qt::UserRole, newId);
    }
    rekeyCells(groupingChannelList, oldId, newId);

    const QList<dndTreeWidgetItem *> items = deviceChannelItems(oldId);
    for (dndTreeWidgetItem *item : qAsConst(items)) {
        const int key = int(rekeyChannelKey(quint32(item->data(0, Qt::UserRole).toLongLong()), newId));
        item->setData(0, Qt::UserRole, key);
        if (groupChannel *tile = item->getChannelController()) {
            tile->setMatchIndex(key);
            if (auto *group = static_cast<dndTreeWidgetItem *>(item->parent())) {
                if (groupController *controller = group->getGroupController())
                    controller->chMatchIndexChanged(newId, oldId);
            }
        }
    }

    rekeyCells(monitorDeviceTable, oldId, newId);
    rekeyCells(ui->serviceTableWidget, oldId, newId);

    for (torvanelControl *window : findChildren<torvanelControl *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (window->getDevice() == c)
            window->setIpAddress(address);
    }
    for (torvanelChannelStrip *strip : stripwindows::openStrips(this)) {
        if (strip->getClient() == c)
            strip->ipAddChanged(address);
    }
    emit ipAddChanged(address);

    emit devRemovedFromProject(oldAddress);
    projectDevices.remove(oldId);
    // The old address is released unless it is the new one or a listed unit's.
    if (oldAddress != address && !isListedDiscovered(oldAddress))
        ipDialog->removeAddressInUse(oldAddress);
    ipDialog->addAddressInUse(address);
    hideMonitorMdiWindow(oldId);

    projectDevices.insert(newId, c);
    // A blinking amplifier must still be found under its new ID to be stopped.
    for (int &key : blinkingDeviceKeys) {
        if (key == oldId)
            key = newId;
    }
    c->setMatchIndex(newId);
    c->setIpAddress(address);
    emit devMovedToProject(address);
    netManager->scanNetwork();
    currentProjectChanged();
    updateDeviceStatus(c);
}

void MainWindow::on_listDevicesInProject_itemDoubleClicked(QTableWidgetItem *item)
{
    if (!item)
        return;
    client *c = projectDevices.value(item->data(Qt::UserRole).toInt(), nullptr);
    if (!c)
        return;

    auto *window = new torvanelControl(c, this);
    window->setWindowFlags(window->windowFlags() & ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
    window->setWindowTitle(c->getUnitType() + QStringLiteral(" \"") + c->getVarnolithName() + QStringLiteral("\""));
    connect(c, &client::standbyChanged, window, &torvanelControl::setPowerButton);
    connect(window, &torvanelControl::ipAddButtonPressed, this, &MainWindow::initDeviceIpAddressChange);
    connect(window, &QDialog::finished, this, &MainWindow::torvanelControlClosed);
    window->setIpAddress(c->getIpAdd());
    window->show();
}
