// MainWindow's renaming and removing of the amplifiers selected in the
// project device table.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/inputtextdialog.h"
#include "devices/dndtablewidget.h"
#include "app/modeprompt.h"
#include "devices/tablerows.h"
#include "link/client.h"
#include "link/networkmanager.h"
#include "devices/tablecolumns.h"

#include <algorithm>

using namespace tablerows;

using namespace devicecolumns;

namespace {

// The clients of the rows whose cell in column is selected, top to bottom.
// Collected before anything changes: a refresh re-sorts the table.
QList<client *> selectedDevices(MainWindow *w, int column)
{
    QList<client *> clients;
    QTableWidget *table = w->ui->listDevicesInProject;
    for (int row : selectedRows(table, column)) {
        // The cell's user data holds the device ID that keys projectDevices. An ID without a
        // client yields null, so that row is passed over and the list can be shorter than the
        // selection.
        if (client *c = w->projectDevices.value(table->item(row, column)->data(Qt::UserRole).toInt()))
            clients << c;
    }
    return clients;
}

// A row without a name cell reads as an empty name, so callers need no null check of their own.
QString deviceNameOfRow(const QTableWidget *table, int row)
{
    const QTableWidgetItem *cell = table->item(row, ColDeviceName);
    return cell ? cell->text() : QString();
}

} // namespace

void MainWindow::on_varnolithNameEditButton_clicked()
{
    QTableWidget *table = ui->listDevicesInProject;
    if (table->selectedItems().isEmpty()) {
        prompt::inform(this, QStringLiteral("Varnolith"), tr("no devices selected"));
        return;
    }
    const QList<int> rows = selectedRows(table, ColDeviceName);

    InputTextDialog dialog(this);
    dialog.setModal(true);
    dialog.setLabelText(tr("edit device Varnolith name:"));
    // The first selected row only supplies the suggested text; the name entered goes to every
    // selected device.
    dialog.setText(rows.isEmpty() ? QString() : deviceNameOfRow(table, rows.first()));
    dialog.selectAllText();
    // The slot runs while exec() below is still waiting, so one dialog can name several devices in
    // turn. Cancelling afterwards keeps the names already given this way.
    connect(&dialog, &InputTextDialog::nextPressed, this, &MainWindow::handleNextItemDevName);
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QString name = dialog.getText();
    if (name.isEmpty()) {
        prompt::inform(this, QStringLiteral("Varnolith"), tr("Name cannot be empty"));
        return;
    }
    // The selection is read again here instead of reusing rows: the next button may have moved it
    // while the dialog was open, and refreshes may have reordered the table.
    for (client *c : selectedDevices(this, ColDeviceName)) {
        c->setVarnolithName(name);
        updateDeviceStatus(c);
    }
    currentProjectChanged();
}

void MainWindow::handleNextItemDevName(QString name)
{
    if (name.isEmpty()) {
        prompt::inform(this, QStringLiteral("Varnolith"), tr("Name cannot be empty"));
        return;
    }
    QTableWidget *table = ui->listDevicesInProject;
    const QList<client *> clients = selectedDevices(this, ColDeviceName);
    for (client *c : clients) {
        c->setVarnolithName(name);
        updateDeviceStatus(c);
    }
    // The devices are remembered by ID, not by row number, because updateDeviceStatus rewrites the
    // name cells and a table sorted by name moves their rows.
    QList<quint32> ids;
    for (client *c : clients)
        ids << quint32(c->getMatchIndex());
    // A negative result means there is no row to go on to, and the dialog then keeps its text.
    const int next = selectRowAfter(table, ids);
    if (next >= 0) {
        // sender() is the dialog only when its signal started this slot; after a direct call the
        // cast gives null and only the renaming takes effect.
        if (auto *dialog = qobject_cast<InputTextDialog *>(sender())) {
            dialog->setText(deviceNameOfRow(table, next));
            dialog->selectAllText();
        }
    }
    currentProjectChanged();
}

void MainWindow::on_removeDevice_clicked()
{
    if (showMode) {
        modeprompt::ask(this, modeIcon, tr("Cannot remove devices in showmode"));
        return;
    }
    QTableWidget *table = ui->listDevicesInProject;
    const int selectedCells = table->selectedItems().size();
    if (selectedCells == 0)
        return;
    // The count is of cells, not devices: with 9 cells to a row, one whole row gives 9 and the
    // singular question, two give 18 and the plural.
    const QString question = selectedCells < 10 ? tr("Are you sure you want to remove selected device?")
                                                 : tr("Are you sure you want to remove all selected devices?");
    if (modeprompt::ask(this, modeIcon, question, QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;

    // Last row first; collected before the rows start to disappear.
    QList<client *> clients = selectedDevices(this, ColModel);
    std::reverse(clients.begin(), clients.end());
    // After the reversal the first entry is the lowest row: of rows 2, 5 and 7, only 7 is removed
    // in single selection mode.
    if (table->selectionMode() == QAbstractItemView::SingleSelection && clients.size() > 1)
        clients = clients.mid(0, 1);
    for (client *c : clients) {
        removeDeviceChannels(c);
        removeDeviceFromProject(c);
        // Closed now, not when the client goes: the amplifier may be moved
        // into the project again before that.
        c->closeConnection();
    }
    // One scan and one change notice cover the whole batch, after the last device has gone.
    netManager->scanNetwork();
    currentProjectChanged();
}
