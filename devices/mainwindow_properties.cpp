// MainWindow's device property selectors on the Devices tab: output mode,
// sync mode, pre-amp and power-up mode of the selected amplifiers, the
// selection handler that makes them follow the device table, and logo
// blinking of the selected amplifiers.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "devices/devicemodel.h"
#include "devices/dndtablewidget.h"
#include "devices/deviceviews.h"
#include "devices/tablerows.h"
#include "link/client.h"
#include "app/modeprompt.h"
#include "devices/tablecolumns.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>

#include <functional>

using namespace tablerows;

using namespace devicecolumns;

namespace {

const QString kSelectDevices = QStringLiteral("select devices");
const QString kMixedModels = QStringLiteral("cannot change different device types!");
constexpr int kOutputModeBoxWidth = 243;

// The output-mode selector's entries for a model, in the selector's order.
QStringList modesOfModel(const QString &model)
{
    QList<int> order;
    if (model == QLatin1String("KRV Torvanel 3"))
        order = {0, 3, 7, 1, 2, 4, 5, 6, 8, 9};
    else if (model == QLatin1String("KRV Torvanel 10"))
        order = {0, 3, 1, 2, 9};
    const QStringList names = outputmodes::names();
    QStringList modes;
    for (int mode : order)
        modes << names.at(mode);
    return modes;
}

QString syncModeText(int mode)
{
    return mode == 1 ? QStringLiteral("device to Varnolith") : QStringLiteral("Varnolith to device");
}

using DeviceCell = QPair<client *, QTableWidgetItem *>;

// The cells of a column in the selected rows, top to bottom, with their
// clients; rows without a client are passed over.
QList<DeviceCell> selectedDeviceCells(MainWindow *w, int column)
{
    QList<DeviceCell> cells;
    QTableWidget *table = w->ui->listDevicesInProject;
    for (int row : selectedRows(table, column)) {
        QTableWidgetItem *cell = table->item(row, column);
        if (client *c = w->projectDevices.value(cell->data(Qt::UserRole).toInt()))
            cells.append({c, cell});
    }
    return cells;
}

// In show mode: the refusal, and true.
bool refuseInShowMode(MainWindow *w, const QString &text)
{
    if (!w->showMode)
        return false;
    modeprompt::ask(w, w->modeIcon, text);
    return true;
}

// Gives every selected amplifier the new value (apply returns the cell's new
// text, a null text leaving it) and writes the cell. Collected first:
// switching sorting on again after each write may move rows.
void applyDeviceProperty(MainWindow *w, int column, const std::function<QString(client *)> &apply)
{
    QTableWidget *table = w->ui->listDevicesInProject;
    for (const DeviceCell &entry : selectedDeviceCells(w, column)) {
        const QString text = apply(entry.first);
        table->setSortingEnabled(false);
        if (!text.isNull())
            entry.second->setText(text);
        table->setSortingEnabled(true);
    }
}

} // namespace

void MainWindow::setUpOutputModeBox()
{
    ui->devPropOuputSelectBox->addItem(kSelectDevices);
    // 140 cuts four mode names and the mixed-models text at 9 pt: the box is
    // as wide as kMixedModels needs (215 px of text, 28 of frame and arrow);
    // the longest mode names alone would need 168.
    ui->devPropOuputSelectBox->setMinimumWidth(kOutputModeBoxWidth);
    ui->devPropOuputSelectBox->setMaximumWidth(kOutputModeBoxWidth);
}

void MainWindow::on_listDevicesInProject_itemSelectionChanged()
{
    QTableWidget *table = ui->listDevicesInProject;
    QComboBox *modeBox = ui->devPropOuputSelectBox;
    QComboBox *const selectors[] = {modeBox, ui->editSyncModeComboBox, ui->preAmpComboBox,
                                    ui->startupModeComboBox};

    // Selectors back to their empty state, marks back to normal.
    modeBox->clear();
    modeBox->addItem(kSelectDevices);
    for (QComboBox *box : selectors)
        box->setStyleSheet(kArrowNormal);

    // Amplifiers that left the selection stop blinking.
    for (int r = 0; r < table->rowCount(); ++r) {
        QTableWidgetItem *first = table->item(r, ColModel);
        if (!first)
            continue;
        const int id = first->data(Qt::UserRole).toInt();
        if (blinkingDeviceKeys.contains(id) && !first->isSelected()) {
            if (client *c = projectDevices.value(id))
                c->setLogoBlinking(false);
            blinkingDeviceKeys.removeAll(id);
        }
    }

    // Power sequencer buttons.
    const int selectedCells = table->selectedItems().size();
    if (selectedCells > 0) {
        ui->powerSequencerOffButton->setEnabled(true);
        ui->powerSequencerOffButton->setCheckable(false);
        ui->powerSequencerOnButton->setCheckable(false);
        ui->powerSequencerOnButton->setEnabled(true);
    } else {
        ui->powerSequencerOffButton->setEnabled(false);
        ui->powerSequencerOffButton->setCheckable(true);
        ui->powerSequencerOffButton->setChecked(true);
        ui->powerSequencerOnButton->setCheckable(true);
        ui->powerSequencerOnButton->setChecked(true);
        ui->powerSequencerOnButton->setEnabled(false);
    }

    // No whole row selected: the selectors stay empty.
    if (selectedCells < DeviceColumns)
        return;

    // Reference: the first selected row.
    const QList<DeviceCell> rows = selectedDeviceCells(this, ColOutputMode);
    if (rows.isEmpty())
        return;
    const int referenceRow = rows.first().second->row();
    const QString referenceModel = rows.first().first->getUnitType();
    QStringList referenceTexts;
    for (int column = ColOutputMode; column <= ColStartup; ++column) {
        const QTableWidgetItem *cell = table->item(referenceRow, column);
        if (!cell)
            return;
        referenceTexts << cell->text();
    }

    // The output modes the reference model offers.
    const QStringList modes = modesOfModel(referenceModel);
    if (!modes.isEmpty()) {
        modeBox->clear();
        modeBox->addItems(modes);
    }

    // Each selected device: a mixed model empties the mode box, a differing
    // value marks its selector, and the logo blinks while blinking is asked for.
    for (const auto &entry : rows) {
        client *c = entry.first;
        const int row = entry.second->row();
        if (c->getUnitType() != referenceModel) {
            modeBox->clear();
            modeBox->addItem(kMixedModels);
        }
        for (int column = ColOutputMode; column <= ColStartup; ++column) {
            const QTableWidgetItem *cell = table->item(row, column);
            if (cell && cell->text() != referenceTexts.at(column - ColOutputMode))
                selectors[column - ColOutputMode]->setStyleSheet(kArrowDiffers);
        }
        const int id = c->getMatchIndex();
        if (blinkLogo && !blinkingDeviceKeys.contains(id)) {
            c->setLogoBlinking(true);
            blinkingDeviceKeys.append(id);
        } else if (!blinkLogo && blinkingDeviceKeys.contains(id)) {
            c->setLogoBlinking(false);
            blinkingDeviceKeys.removeAll(id);
        }
    }

    // Current items; the first item when the text is none of them.
    for (int i = 0; i < 4; ++i) {
        QComboBox *box = selectors[i];
        if (i == 0 && box->currentText() == kMixedModels)
            continue;
        box->setCurrentIndex(qMax(0, box->findText(referenceTexts.at(i))));
    }
}

void MainWindow::on_devPropOuputSelectBox_activated(QString arg1)
{
    if (arg1 == kMixedModels || arg1 == kSelectDevices)
        return;
    if (refuseInShowMode(this, tr("Cannot change output mode in showmode")))
        return;

    if (modeprompt::ask(this, modeIcon, tr("Are you sure you want to change output mode?"),
                        QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;

    const int mode = outputModeFromString(arg1);
    // Collected first: rebuilding rows and refreshing re-sorts the table.
    QList<client *> clients;
    for (const auto &entry : selectedDeviceCells(this, ColOutputMode))
        clients << entry.first;

    for (client *c : clients) {
        if (c->getOutputModus() == mode)
            continue;
        removeDeviceChannels(c);
        c->setOutputModus(mode);
        addDeviceChannelsToTable(c);
        for (int ch = 0; ch < c->getNumChannelOutputs(); ++ch) {
            c->setChannelPreset(ch, -1, emptyPreset);
            c->setChannelPresetOptionsString(ch, QStringList());
        }
        c->setForceSync();
        c->syncRemoteToClient();
        updateDeviceStatus(c);
    }
    ui->devPropOuputSelectBox->setStyleSheet(kArrowNormal);
}

void MainWindow::on_editSyncModeComboBox_activated(int index)
{
    if (refuseInShowMode(this, tr("Cannot change sync mode in showmode")))
        return;
    applyDeviceProperty(this, ColSyncMode, [index](client *c) {
        c->setSyncMode(index);
        return syncModeText(index);
    });
    ui->editSyncModeComboBox->setStyleSheet(kArrowNormal);
}

void MainWindow::on_preAmpComboBox_activated(int index)
{
    if (refuseInShowMode(this, tr("Cannot change pre-amp mode in showmode")))
        return;
    applyDeviceProperty(this, ColPreAmp, [index](client *c) {
        c->setPreAmpInLowNoise(index != 0);
        return index == 1 ? QStringLiteral("low noise") : QStringLiteral("high headroom");
    });
    ui->preAmpComboBox->setStyleSheet(kArrowNormal);
}

void MainWindow::on_startupModeComboBox_activated(int index)
{
    if (refuseInShowMode(this, tr("Cannot change startup mode in showmode")))
        return;
    applyDeviceProperty(this, ColStartup, [index](client *c) {
        c->setDeviceStartupMode(index);
        switch (c->getDeviceStartupMode()) {
        case 0:
            return QStringLiteral("on");
        case 1:
            return QStringLiteral("standby");
        case 2:
            return QStringLiteral("previous");
        default:
            return QString(); // leaves the text
        }
    });
    ui->startupModeComboBox->setStyleSheet(kArrowNormal);
}

void MainWindow::changeOutputMode()
{
    changeOutputModeOf(qobject_cast<client *>(sender()));
}

void MainWindow::changeOutputModeOf(client *c)
{
    if (!c || projectDevices.value(c->getMatchIndex()) != c)
        return;
    removeDeviceChannels(c);
    addDeviceChannelsToTable(c);
}

void MainWindow::changeSyncModeDirection()
{
    changeSyncModeDirectionOf(qobject_cast<client *>(sender()));
}

void MainWindow::changeSyncModeDirectionOf(client *c)
{
    if (!c || projectDevices.value(c->getMatchIndex()) != c)
        return;
    // The device's rows through the index, written with the sorting left on:
    // the table moves a row only if its sort column is this one.
    QTableWidget *table = ui->listDevicesInProject;
    for (QTableWidgetItem *first : deviceViews(this).index(table)->deviceCells(c->getMatchIndex())) {
        if (QTableWidgetItem *cell = table->item(table->row(first), ColSyncMode))
            cell->setText(syncModeText(c->getSyncMode()));
    }
    if (!table->isSortingEnabled())
        table->setSortingEnabled(true);
}
