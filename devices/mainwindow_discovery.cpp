// MainWindow's discovered devices list: entries arrive from discovery and
// leave when their unit goes silent; the project address menu; the blink-logo
// button of the Devices tab.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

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

} // namespace

void MainWindow::addDiscoveredDevice(QString text)
{
    const QString address = DiscoveredDevice::addressOf(text);
    for (int i = ui->connectedUnits->count() - 1; i >= 0; --i) {
        QListWidgetItem *item = ui->connectedUnits->item(i);
        if (DiscoveredDevice::addressOf(item->text()) == address) {
            item->setText(text);
            return;
        }
    }
    // The host, a project device, or a unit already listed.
    if (ipDialog->getAddressesInUse().contains(address))
        return;
    ipDialog->addAddressInUse(address);
    auto *item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, 0); // not blinking
    ui->connectedUnits->addItem(item);
}

void MainWindow::removeDiscoveredDevice(QString ip)
{
    // Off-line, found amplifiers stay listed so they can be matched.
    if (offlineMode)
        return;
    // A project device's address stays in use whatever happens to the listing.
    bool projectAddress = false;
    for (client *c : qAsConst(projectDevices))
        projectAddress = projectAddress || c->getIpAdd() == ip;

    for (int i = ui->connectedUnits->count() - 1; i >= 0; --i) {
        if (DiscoveredDevice::addressOf(ui->connectedUnits->item(i)->text()) != ip)
            continue;
        if (!projectAddress)
            ipDialog->removeAddressInUse(ip);
        delete ui->connectedUnits->takeItem(i);
    }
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
    for (int i = 0; i < ui->connectedUnits->count(); ++i) {
        if (DiscoveredDevice::addressOf(ui->connectedUnits->item(i)->text()) == address)
            return true;
    }
    return false;
}
