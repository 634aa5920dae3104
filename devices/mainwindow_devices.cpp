// MainWindow's slots for the project devices and channels.
// Placeholders until the project devices work lands, except the discovered
// device list and the project address menu, which the shell needs now.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "devices/ipaddressinputdialog.h"
#include "link/networkmanager.h"

#include <QtWidgets/QListWidgetItem>
#include <QtWidgets/QMenu>

#include <algorithm>

namespace {

// Keeps the list of discovered units in step with the addresses the IP dialog holds as in use, and
// rebuilds the project address menu from the network manager's list. Each list entry is
// comma-separated text whose first field, the address, serves as its key. Adding an entry reserves
// that address and removing it releases it.
QString firstField(const QString &text)
{
    return text.section(QLatin1Char(','), 0, 0);
}

int lastAddressNumber(const QString &address)
{
    return address.section(QLatin1Char('.'), -1).toInt();
}

} // namespace

void MainWindow::addDiscoveredDevice(QString text)
{
    const QString address = firstField(text);
    // A unit already listed only gets new text, so its position and blink state survive a repeated
    // report.
    for (int i = 0; i < ui->connectedUnits->count(); ++i) {
        QListWidgetItem *item = ui->connectedUnits->item(i);
        if (firstField(item->text()) == address) {
            item->setText(text);
            return;
        }
    }
    // An address can be in use without being listed here, for example by a project device; it gets
    // no entry.
    if (ipDialog->getAddressesInUse().contains(address))
        return;
    ipDialog->addAddressInUse(address);
    auto *item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, 0); // not blinking
    ui->connectedUnits->addItem(item);
}

void MainWindow::removeDiscoveredDevice(QString address)
{
    // Off-line, found amplifiers stay listed.
    if (offlineMode)
        return;
    // Runs backwards because taking a row shifts the later ones; takeItem hands over ownership,
    // hence the delete.
    for (int i = ui->connectedUnits->count() - 1; i >= 0; --i) {
        if (firstField(ui->connectedUnits->item(i)->text()) == address)
            delete ui->connectedUnits->takeItem(i);
    }
    ipDialog->removeAddressInUse(address);
}

void MainWindow::editOnlineDeviceList()
{
    projectIpMenu->clear();
    QStringList addresses = netManager->getProjectIpList();
    std::sort(addresses.begin(), addresses.end(), [](const QString &a, const QString &b) {
        return lastAddressNumber(a) < lastAddressNumber(b);
    });
    if (addresses.isEmpty())
        projectIpMenu->addAction(tr("none"));
    for (const QString &address : addresses)
        projectIpMenu->addAction(address);
}

// ---- placeholders: the project devices work fills these in ----

void MainWindow::syncUnitStatus() {}
void MainWindow::unitMatchClientStatusHandler(bool, int) {}
void MainWindow::updateDeviceStatus(client *) {}
void MainWindow::setMonMainsVoltage() {}
void MainWindow::on_connectedUnits_itemClicked(QListWidgetItem *) {}
void MainWindow::initDeviceIpAddressChange(client *) {}
void MainWindow::changeDeviceIpAddress(client *, QString) {}
void MainWindow::on_addDevice_clicked() {}
int MainWindow::torvanelControlClosed(int) { return 0; }
void MainWindow::on_addDeviceToProjectButton_clicked() {}
void MainWindow::deviceMovedToProject(QString) {}
void MainWindow::matchFoundDeviceToProjectDevice(QString, int) {}
// Ignores its arguments and creates no client, so callers get null.
client *MainWindow::addDeviceToProject(QString, int, QString, int) { return nullptr; }
void MainWindow::removeDeviceFromProject(client *) {}
void MainWindow::on_listDevicesInProject_itemDoubleClicked(QTableWidgetItem *) {}
void MainWindow::on_blinkLogoButton_clicked(bool) {}
