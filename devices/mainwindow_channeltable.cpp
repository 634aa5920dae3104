// MainWindow's channel table: one row per lead output channel in the
// Channels tab and in the Grouping tab's channel list, the output-role
// labels, the digital input sample rate and the selectors that follow the
// selection.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "channel/torvanelchannelstrip.h"
#include "link/channelkey.h"
#include "devices/dndtablewidget.h"
#include "devices/stripwindows.h"
#include "devices/deviceviews.h"
#include "devices/tablerows.h"
#include "devices/tablewidgetitem.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "link/client.h"
#include "devices/tablecolumns.h"

#include <QtCore/QLocale>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeWidgetItem>


using namespace tablerows;

using namespace channelcolumns;

namespace {

const QString kEmptyPresetName = QStringLiteral("EMPTY");

// A cell of the channel views: natural sort, not editable, the channel key as data.
TableWidgetItem *channelCell(const QString &text, int key)
{
    auto *cell = new TableWidgetItem(text);
    cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
    cell->setData(Qt::UserRole, key);
    return cell;
}

// Bridge masters of the output modes, as 0-based channels.
bool isBridgeMaster(int mode, int channel)
{
    switch (mode) {
    case 4: // "2 way + bridge"
    case 7: // "single channels + bridge"
        return channel == 2;
    case 5: // "bridge + 2 way"
    case 8: // "bridge + single channels"
        return channel == 0;
    case 6: // "bridge + bridge"
        return channel == 0 || channel == 2;
    default:
        return false;
    }
}

void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

} // namespace

void MainWindow::addDeviceChannelsToTable(client *c)
{
    if (!c)
        return;
    const QString idText = c->getIpAdd().split(QLatin1Char('.')).value(3);
    const int deviceId = c->getMatchIndex();
    const int mode = c->getOutputModus();
    const int mask = outputModeChannelMask(mode);
    const int outputs = c->getNumChannelOutputs();

    // Labels of the lead channels; followers append their numbers to the last one.
    QList<int> leads;
    QStringList labels;
    for (int ch = 0; ch < outputs; ++ch) {
        const bool lead = ch < 4 && (mask >> ch) & 1;
        if (lead) {
            QString label = QString::number(ch + 1);
            const int role = c->getOuputModeAtCh(ch);
            if (role == 1 && isBridgeMaster(mode, ch))
                label += QStringLiteral(" bridged ");
            else if (role == 2 || role == 4)
                label += QStringLiteral(" active ");
            leads << ch;
            labels << label;
        } else if (!labels.isEmpty()) {
            labels.last() += QString::number(ch + 1);
        }
    }
    if (leads.isEmpty())
        return;

    QList<QList<QTableWidgetItem *>> tableRows;
    QList<QList<QTableWidgetItem *>> listRows;
    for (int k = 0; k < leads.size(); ++k) {
        const int ch = leads.at(k);
        const int key = channelKeyInt(ch, deviceId);
        const QString &label = labels.at(k);
        const QString deviceName = c->getVarnolithName();
        const QString channelName = c->getChannelName(ch);
        const QString presetName = c->getChannelPresetName(ch);
        QString source;
        if (c->getInputSource(ch) == 0)
            source = tr("analog");
        else if (c->getInputSource(ch) == 1)
            source = tr("digital");

        TableWidgetItem *idCell = channelCell(idText, key);
        idCell->setBackground(c->isOnline() ? good() : bad());
        tableRows << QList<QTableWidgetItem *>{idCell,
                                               channelCell(deviceName, key),
                                               channelCell(label, key),
                                               channelCell(channelName, key),
                                               channelCell(QString(), key),
                                               channelCell(presetName, key),
                                               channelCell(c->getChannelPresetOptionsString(ch).join(QStringLiteral(", ")), key),
                                               channelCell(source, key),
                                               channelCell(tr("no input"), key)};
        listRows << QList<QTableWidgetItem *>{channelCell(idText, key), channelCell(deviceName, key),
                                              channelCell(label, key), channelCell(channelName, key),
                                              channelCell(presetName, key)};

        c->setOutputModeAtChString(ch, label);
    }

    // Sorted by the device ID text; the rows of one device keep channel order.
    tablerows::insertSortedRows(ui->tableWidget, tableRows, ColDeviceId);
    tablerows::insertSortedRows(groupingChannelList, listRows, 0);
}

void MainWindow::removeDeviceChannels(client *c)
{
    if (!c)
        return;
    const int deviceId = c->getMatchIndex();

    ui->groupControlMdiArea->undoSelection();

    // The strips may be here because of a signal of this very client (an
    // output mode taken over from the amplifier): release them later, and
    // cut them off now so nothing reaches them meanwhile.
    for (torvanelChannelStrip *strip : stripwindows::openStrips(this)) {
        if (strip->getClient() == c)
            stripwindows::release(strip);
    }

    for (QTableWidget *table : {ui->tableWidget, static_cast<QTableWidget *>(groupingChannelList)}) {
        TableRowIndex *index = deviceViews(this).index(table);
        index->removeRows(index->cells(deviceId));
    }

    const QList<dndTreeWidgetItem *> items = deviceChannelItems(deviceId);
    for (dndTreeWidgetItem *item : items) {
        const int key = item->data(0, Qt::UserRole).toInt();
        if (groupChannel *tile = item->getChannelController()) {
            for (QWidget *w = tile->parentWidget(); w; w = w->parentWidget()) {
                if (auto *sub = qobject_cast<QMdiSubWindow *>(w)) {
                    sub->hide();
                    sub->deleteLater();
                    break;
                }
            }
            tile->deleteLater();
        }
        // Every member was announced to its group's editor, tile or not; a
        // row left there would point at a client about to be released.
        if (auto *parent = static_cast<dndTreeWidgetItem *>(item->parent())) {
            if (groupController *controller = parent->getGroupController())
                controller->chRemoved(key);
        }
    }
    // Children first, so that deleting a parent never frees an item still listed.
    for (int i = items.size() - 1; i >= 0; --i)
        delete items.at(i);

    if (QTreeWidgetItem *device = deviceViews(this).overview()->device(deviceId)) {
        for (int ch = 0; ch < device->childCount(); ++ch) {
            device->child(ch)->setText(3, QString());
            device->child(ch)->setBackground(3, clear());
            c->channelRemovedFromGroup(ch);
        }
    }
}

void MainWindow::channelDigitalInputSampleRateChanged(client *c, int channel)
{
    if (!c || projectDevices.value(c->getMatchIndex()) != c)
        return;
    // The input number comes from the amplifier: only inputs it has count.
    if (channel < 0 || channel >= c->getNumChannelInputs())
        return;
    QTableWidget *table = ui->tableWidget;
    // One cell per row, found through the index: the table stays sorted.
    for (QTableWidgetItem *first : deviceViews(this).index(table)->cells(c->getMatchIndex())) {
        const quint32 key = first->data(Qt::UserRole).toUInt();
        const int ch = channelOfKey(key);
        if (c->getInputSource(ch) != 1 || !c->getActiveInputs(ch, channel))
            continue;
        QTableWidgetItem *cell = table->item(table->row(first), ColInputSource);
        if (!cell)
            continue;
        const float rate = c->getChannelSrcInputSampleRate(channel);
        if (rate > 0)
            cell->setText(tr("digital ") + QLocale().toString(double(rate), 'f', 1) + QStringLiteral("kHz"));
        else
            cell->setText(tr("digital"));
    }
}

void MainWindow::onChannelTableItemDoubleClicked(QTableWidgetItem *item)
{
    if (!item)
        return;
    const quint32 key = item->data(Qt::UserRole).toUInt();
    client *c = projectDevices.value(deviceIdOfKey(key));
    if (!c)
        return;
    openChannelStrip(c, channelOfKey(key));
}

void MainWindow::on_tableWidget_itemSelectionChanged()
{
    QTableWidget *table = ui->tableWidget;

    // Marks of differing selections back to normal.
    ui->presetselectBox->setProperty("isEqual", true);
    repolish(ui->presetselectBox);
    for (QComboBox *box : presetOptionBoxes)
        box->setStyleSheet(kArrowNormal);
    ui->inputSelectBox->setStyleSheet(kArrowNormal);
    ui->sourceSelectBox->setStyleSheet(kArrowNormal);

    // No whole row selected: the selectors keep their entries.
    const QList<QTableWidgetItem *> selected = table->selectedItems();
    if (selected.size() < ChannelColumns)
        return;

    // Reference row: the first selected one with a preset, else the first selected.
    int reference = -1;
    int firstSelected = -1;
    for (int r = 0; r < table->rowCount() && reference < 0; ++r) {
        QTableWidgetItem *preset = table->item(r, ColPreset);
        if (!preset || !preset->isSelected())
            continue;
        if (firstSelected < 0)
            firstSelected = r;
        if (preset->text() != kEmptyPresetName)
            reference = r;
    }
    if (reference < 0)
        reference = firstSelected;
    if (reference < 0) {
        const QList<int> rows = selectedRows(table, ColDeviceId);
        if (rows.isEmpty())
            return;
        reference = rows.first();
    }

    // The reference row's device.
    client *c = projectDevices.value(deviceIdOfKey(rowKey(table, reference)));
    if (!c)
        return;
    auto cellText = [table](int row, int column) {
        const QTableWidgetItem *cell = table->item(row, column);
        return cell ? cell->text() : QString();
    };

    // Input entries of the reference device.
    QComboBox *inputs = ui->inputSelectBox;
    inputs->clear();
    const int n = c->getNumChannelOutputs();
    for (int i = 1; i <= n; ++i) {
        inputs->addItem(QString::number(i));
        if (i % 2 == 0)
            inputs->addItem(QStringLiteral("%1 + %2").arg(i - 1).arg(i));
    }
    inputs->addItem(tr("no input"));
    inputs->setCurrentIndex(inputs->findText(cellText(reference, ColInputChannel)));

    // A source cell showing a sample rate still selects "digital".
    QComboBox *sources = ui->sourceSelectBox;
    sources->setCurrentIndex(sources->findText(firstWord(cellText(reference, ColInputSource))));

    // Selected rows that differ from the reference mark their selector.
    for (QTableWidgetItem *cell : selected) {
        if (cell->column() == ColInputSource && firstWord(cell->text()) != sources->currentText())
            sources->setStyleSheet(kArrowDiffers);
        else if (cell->column() == ColInputChannel && cell->text() != inputs->currentText())
            inputs->setStyleSheet(kArrowDiffers);
    }

    // Without a preset the preset selectors stay as they are.
    const QString presetName = cellText(reference, ColPreset);
    if (presetName == kEmptyPresetName)
        return;

    // The reference preset and its options.
    const int presetIndex = ui->presetselectBox->findText(presetName);
    if (presetIndex >= 0)
        ui->presetselectBox->setCurrentIndex(presetIndex);
    createPresetOptionBoxes(presetName);
    const QStringList options = cellText(reference, ColPresetOptions).split(QStringLiteral(", "));
    for (QComboBox *box : presetOptionBoxes) {
        for (const QString &option : options) {
            const int index = box->findText(option);
            if (index >= 0)
                box->setCurrentIndex(index);
        }
    }

    // Preset or options differing from the reference are marked, in the order the table reports the cells; a differing preset ends it.
    for (QTableWidgetItem *cell : selected) {
        if (cell->column() == ColPreset) {
            if (cell->text() != ui->presetselectBox->currentText()) {
                ui->presetselectBox->setProperty("isEqual", false);
                repolish(ui->presetselectBox);
                break;
            }
        } else if (cell->column() == ColPresetOptions) {
            const QStringList parts = cell->text().split(QStringLiteral(", "));
            for (int i = 0; i < presetOptionBoxes.size() && i < parts.size(); ++i) {
                if (presetOptionBoxes.at(i)->currentText() != parts.at(i))
                    presetOptionBoxes.at(i)->setStyleSheet(kArrowDiffers);
            }
        }
    }
}
