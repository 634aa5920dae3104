// MainWindow's ways into the project: discovered amplifiers taken over (the
// "move to project" button or a drop on the device table), a device added by
// hand, and an off-line project device matched with a discovered amplifier.

#include "app/mainwindow.h"
#include "app/modeprompt.h"
#include "ui_mainwindow.h"

#include "devices/dndtablewidget.h"
#include "devices/ipaddressinputdialog.h"
#include "link/client.h"
#include "link/discoverydatagram.h"
#include "link/networkmanager.h"
#include "link/prompt.h"

#include <QtWidgets/QListWidgetItem>

namespace {

QString idOf(const QString &address)
{
    return address.split(QLatin1Char('.')).value(3);
}

bool listHolds(const QListWidget *list, const QListWidgetItem *item)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i) == item)
            return true;
    }
    return false;
}

void refuseTakenId(MainWindow *w, const QString &text)
{
    prompt::Request request;
    request.parent = w;
    request.title = QStringLiteral("Varnolith");
    request.icon = QMessageBox::Warning;
    request.text = text;
    request.buttons = QMessageBox::Ok;
    prompt::ask(request);
}

void refuseTakenDiscoveredId(MainWindow *w, const QString &id)
{
    refuseTakenId(w, MainWindow::tr("<p><b>ID %1 (last IP address number) alread taken!</p></b><p>Please change "
                                    "the ID of the conflicting device in the project list: double click on the "
                                    "device and edit IP address</p>")
                         .arg(id));
}

// Takes one discovered entry into the project. The list item is deleted on
// success; on a refusal it stays.
void takeDiscoveredEntry(MainWindow *w, QListWidgetItem *item)
{
    const DiscoveredDevice found = DiscoveredDevice::fromText(item->text());
    if (!found.valid)
        return;
    const QString id = idOf(found.address);
    if (w->deviceIdTaken(id)) {
        refuseTakenDiscoveredId(w, id);
        return;
    }
    client *c = w->addDeviceToProject(found.address, 1, found.model, found.outputMode);
    if (!c) {
        refuseTakenDiscoveredId(w, id);
        return;
    }
    c->setClientDiscovered();
    delete item; // its address stays in use, now as a project address
    w->currentProjectChanged();
}

} // namespace

void MainWindow::on_addDeviceToProjectButton_clicked()
{
    const QList<QListWidgetItem *> selected = ui->connectedUnits->selectedItems();
    for (QListWidgetItem *item : selected) {
        // A refusal box runs the event loop: the unit may have left the list.
        if (listHolds(ui->connectedUnits, item))
            takeDiscoveredEntry(this, item);
    }
    netManager->scanNetwork();
}

void MainWindow::deviceMovedToProject(QString ip)
{
    for (int i = ui->connectedUnits->count() - 1; i >= 0; --i) {
        if (i >= ui->connectedUnits->count())
            continue; // the list shrank under a refusal box
        QListWidgetItem *item = ui->connectedUnits->item(i);
        const DiscoveredDevice entry = DiscoveredDevice::fromText(item->text());
        if (entry.valid && entry.address == ip)
            takeDiscoveredEntry(this, item);
    }
    netManager->scanNetwork();
}

void MainWindow::on_addDevice_clicked()
{
    ipDialog->prepare();
    if (ipDialog->exec() != QDialog::Accepted)
        return;
    const QString address = ipDialog->getAddress();
    client *c = addDeviceToProject(address, 1, ui->comboBoxDeviceList->currentText(),
                                   outputModeFromString(QStringLiteral("single channels")));
    if (!c) {
        refuseTakenDiscoveredId(this, idOf(address));
        return;
    }
    updateDeviceStatus(c);
    currentProjectChanged();
}

void MainWindow::matchFoundDeviceToProjectDevice(QString text, int row)
{
    QTableWidget *table = ui->listDevicesInProject;
    if (row < 0 || row >= table->rowCount() || !table->item(row, 0) || !table->item(row, 2))
        return;

    // The dropped text may come from any program: only a listed discovered
    // unit, with the model it was listed with, can be matched.
    const DiscoveredDevice found = DiscoveredDevice::fromText(text);
    if (!found.valid || !ipAddressInputDialog::isDeviceAddress(found.address))
        return;
    bool listed = false;
    for (int i = 0; i < ui->connectedUnits->count() && !listed; ++i) {
        const DiscoveredDevice entry = DiscoveredDevice::fromText(ui->connectedUnits->item(i)->text());
        listed = entry.valid && entry.address == found.address && entry.model == found.model;
    }
    if (!listed)
        return;

    const QString projectAddress = table->item(row, 2)->text();
    const QString foundId = idOf(found.address);
    const QString projectId = idOf(projectAddress);

    if (found.model != table->item(row, 0)->text()) {
        modeprompt::ask(this, modeIcon, tr("Can not match different device types!\n"));
        return;
    }
    if (deviceIdTaken(foundId) && foundId != projectId) {
        refuseTakenId(this, tr("<p><b>ID %1 (last IP address number) alread taken!</p></b><p>Please change the ID "
                               "of the conflicting device in the project list by double clicking on the device "
                               "and edit IP address, or drop the online device on the project device with the "
                               "matching ID</p>")
                                .arg(foundId));
        return;
    }
    client *c = projectDevices.value(table->item(row, 0)->data(Qt::UserRole).toInt(), nullptr);
    if (!c)
        return;

    if (askBeforeMatch) {
        bool understood = false;
        prompt::Request request =
            modeprompt::request(this, modeIcon,
                                tr("By clicking OK all settings from the project device %1 will be copied to "
                                   "the online device %2\n")
                                    .arg(projectAddress, found.address),
                                QMessageBox::Ok | QMessageBox::Cancel);
        request.checkBoxText = tr("Ok I understand!");
        request.checkBoxChecked = &understood;
        const QMessageBox::StandardButton answer = prompt::ask(request);
        if (understood)
            askBeforeMatch = false;
        if (answer != QMessageBox::Ok)
            return;
        // The box ran the event loop: the device may have left meanwhile.
        if (!projectDevices.values().contains(c))
            return;
    }

    c->setSyncMode(0);
    changeDeviceIpAddress(c, found.address);

    for (int i = ui->connectedUnits->count() - 1; i >= 0; --i) {
        if (DiscoveredDevice::addressOf(ui->connectedUnits->item(i)->text()) == found.address)
            delete ui->connectedUnits->takeItem(i);
    }
}
