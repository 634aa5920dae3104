// MainWindow's discovered devices list: entries arrive from discovery and
// leave when their unit goes silent; the project address menu; the blink-logo
// button of the Devices tab.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "devices/discoveredunits.h"
#include "devices/ipaddressinputdialog.h"
#include "link/client.h"
#include "link/networkmanager.h"
#include "link/discoverydatagram.h"

#include <QtWidgets/QListWidgetItem>
#include <QtWidgets/QMenu>

#include <algorithm>

namespace {

int deviceNumber(const QString &address)
{
    return address.split(QLatin1Char('.')).value(3).toInt();
}

DiscoveredUnits &unitsOf(MainWindow *w)
{
    if (!w->discoveredUnits)
        w->discoveredUnits = new DiscoveredUnits(w->ui->connectedUnits);
    return *w->discoveredUnits;
}

bool isProjectAddress(const MainWindow *w, const QString &ip)
{
    for (client *c : qAsConst(w->projectDevices)) {
        if (c->getIpAdd() == ip)
            return true;
    }
    return false;
}

// Deletes the unit's row; a project device's address stays in use whatever
// happens to the listing.
void dropRow(MainWindow *w, QListWidgetItem *item, const QString &ip)
{
    if (!isProjectAddress(w, ip))
        w->ipDialog->removeAddressInUse(ip);
    delete item;
}

} // namespace

void MainWindow::addDiscoveredDevice(QString text)
{
    DiscoveredUnits &units = unitsOf(this);
    const QString address = DiscoveredDevice::addressOf(text);
    if (QListWidgetItem *item = units.item(address)) {
        item->setText(text);
        units.markHeard(address);
        return;
    }
    // The host, a project device, or a unit already listed.
    if (ipDialog->getAddressesInUse().contains(address))
        return;
    if (units.isFull()) {
        // Off line, the row silent the longest makes room; else the newcomer
        // is left out (on line discovery has made room before it lists one).
        const QString silent = units.oldestSilent();
        if (silent.isEmpty()) {
            units.noteDropped(address);
            return;
        }
        dropRow(this, units.item(silent), silent);
    }
    ipDialog->addAddressInUse(address);
    auto *item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, 0); // not blinking
    ui->connectedUnits->addItem(item);
}

void MainWindow::removeDiscoveredDevice(QString ip)
{
    // Off-line, found amplifiers stay listed so they can be matched.
    if (offlineMode) {
        if (discoveredUnits)
            discoveredUnits->markSilent(ip);
        return;
    }
    if (QListWidgetItem *item = discoveredUnits ? discoveredUnits->item(ip) : nullptr)
        dropRow(this, item, ip);
}

void MainWindow::on_connectedUnits_itemClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    item->setToolTip(offlineMode ? tr("in offline mode devices can be matched with project devices")
                                 : tr("these devices can move to the project space"));
}

void MainWindow::editOnlineDeviceList()
{
    // A recall adds and removes every device one after another: the menu is
    // made once when its build ends.
    if (projectBuild)
        return;
    QStringList addresses = netManager->getProjectIpList();
    projectIpMenu->clear();
    if (addresses.isEmpty()) {
        projectIpMenu->addAction(tr("none"));
        return;
    }
    // Stable: equal device IDs keep the discovery object's order.
    std::stable_sort(addresses.begin(), addresses.end(), [](const QString &a, const QString &b) {
        return deviceNumber(a) < deviceNumber(b);
    });
    for (const QString &address : qAsConst(addresses))
        projectIpMenu->addAction(address);
}

void MainWindow::on_blinkLogoButton_clicked(bool checked)
{
    blinkLogo = checked;
    ui->blinkLogoButton->setText(checked ? tr("stop blinking") : tr("blink logo"));
    on_listDevicesInProject_itemSelectionChanged();
}

bool MainWindow::isListedDiscovered(const QString &address) const
{
    return discoveredUnits && discoveredUnits->item(address);
}
