// MainWindow's power sequencer: switches the selected amplifiers out of
// standby one after another, a set delay apart, or all at once; OFF puts
// them all into standby. The table's selection is the work list: a row is
// deselected once its amplifier has been handled.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "devices/dndtablewidget.h"
#include "app/modeprompt.h"
#include "devices/tablerows.h"
#include "link/client.h"

#include <QtCore/QTimer>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QProgressDialog>

using namespace tablerows;

namespace {

constexpr int kFirstTickMs = 10;      ///< from ON to the first amplifier
constexpr int kWarnAboveDevices = 4;  ///< switching more at once without delay asks first
constexpr int kDeviceColumns = 9;     ///< cells of a device row

// Switches the amplifier of a row (when on-line) and deselects the row.
void switchRow(MainWindow *w, int row, bool standby)
{
    QTableWidget *table = w->ui->listDevicesInProject;
    const QTableWidgetItem *first = table->item(row, 0);
    if (first) {
        client *c = w->projectDevices.value(first->data(Qt::UserRole).toInt());
        if (c && c->isOnline())
            c->switchStandbyState(standby);
    }
    setRowSelected(table, row, false);
}

} // namespace

void MainWindow::on_powerSequencerOnButton_clicked()
{
    if (showMode
        && modeprompt::ask(this, modeIcon, tr("Are you sure you want to switch ON?"),
                           QMessageBox::Ok | QMessageBox::Cancel)
            != QMessageBox::Ok)
        return;

    QTableWidget *table = ui->listDevicesInProject;
    if (!(ui->powerSequencerTimerSpinBox->value() > 0)) {
        if (table->selectedItems().size() > kWarnAboveDevices * kDeviceColumns
            && modeprompt::ask(this, modeIcon,
                               tr("<p>Are you sure you want to switch on more than 4 devices at the same time?</p>"
                                  "<p>You could possibly blow a circuit breaker!</p>"),
                               QMessageBox::Yes | QMessageBox::No)
                != QMessageBox::Yes)
            return;
        for (int row : selectedRows(table, 0))
            switchRow(this, row, false);
        return;
    }

    QProgressDialog *progress = powerSequencerProgress;
    progress->setLabelText(tr("power sequencer progress"));
    placeProgressWindow(progress);
    progress->setMaximum(table->selectedItems().size() / kDeviceColumns);
    progress->setValue(0);
    progress->show();
    powerSequencerTimer->start(kFirstTickMs);
}

void MainWindow::powerSequencer()
{
    QTableWidget *table = ui->listDevicesInProject;
    const QList<int> rows = selectedRows(table, 0);
    if (!rows.isEmpty()) {
        switchRow(this, rows.first(), false);
        powerSequencerProgress->setValue(powerSequencerProgress->value() + 1);
        powerSequencerProgress->repaint();
    }
    if (rows.size() < 2 || table->selectedItems().size() < kDeviceColumns) {
        powerSequencerProgress->close();
        return;
    }
    powerSequencerTimer->start(int(ui->powerSequencerTimerSpinBox->value() * 1000));
}

void MainWindow::powerSequencerCanceled()
{
    powerSequencerProgress->close();
    if (powerSequencerTimer->isActive())
        powerSequencerTimer->stop();
}

void MainWindow::on_powerSequencerOffButton_clicked()
{
    if (showMode
        && modeprompt::ask(this, modeIcon, tr("Are you sure you want to switch OFF?"),
                           QMessageBox::Ok | QMessageBox::Cancel)
            != QMessageBox::Ok)
        return;
    for (int row : selectedRows(ui->listDevicesInProject, 0))
        switchRow(this, row, true);
}
