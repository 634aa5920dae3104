// MainWindow's device status refresh: every view of one amplifier is
// rewritten from its client (device, channel and monitor tables, grouping
// list, strip titles, group tree, overview rows, service table).

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "channel/eqdisplay.h"
#include "channel/firdisplay.h"
#include "channel/torvanelchannelstrip.h"
#include "link/channelkey.h"
#include "devices/deviceviews.h"
#include "devices/dndtablewidget.h"
#include "devices/stripwindows.h"
#include "devices/tablewidgetitem.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "link/client.h"
#include "service/devicemonitor.h"

#include <QtCore/QLocale>
#include <QtCore/QtMath>
#include <QtWidgets/QTreeWidget>


namespace {

const QColor kGood(0, 115, 0);
const QColor kBad(115, 0, 0);
const QColor kClear(0, 115, 0, 0);
const QColor kOutdated(175, 85, 0);
const QColor kCurrent(0, 120, 0);

// The key a cell carries, stored as int or uint (channel keys may have the top bit set).
quint32 cellKey(const QTableWidgetItem *cell)
{
    return cell ? quint32(cell->data(Qt::UserRole).toLongLong()) : 0u;
}

// First cells of the rows whose key is the device ID itself (device, service tables).
QList<QTableWidgetItem *> deviceRows(MainWindow *w, QTableWidget *table, int id)
{
    return deviceViews(w).index(table)->deviceCells(id);
}

// First cells of the rows whose key carries the device ID (channel keys:
// channel table, grouping list; monitor table).
QList<QTableWidgetItem *> channelRows(MainWindow *w, QTableWidget *table, int id)
{
    return deviceViews(w).index(table)->cells(id);
}

// Writes a cell's text (and background when given), making the cell if
// missing. The row is found through its first cell: the table's sorting
// stays on and may move it when a cell of the sort column changes.
void setCell(QTableWidget *table, AnchoredRow &row, int column, const QString &text, const QColor &background = QColor())
{
    const int r = row.row();
    if (r < 0)
        return;
    QTableWidgetItem *cell = table->item(r, column);
    if (!cell) {
        cell = new TableWidgetItem;
        cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
        cell->setData(Qt::UserRole, row.first()->data(Qt::UserRole));
        cell->setText(text);
        if (background.isValid())
            cell->setBackground(background);
        table->setItem(r, column, cell);
        return;
    }
    cell->setText(text);
    if (background.isValid())
        cell->setBackground(background);
}

// Step 11 of every refresh: a table left unsorted by someone sorts again.
void keepSorted(QTableWidget *table)
{
    if (!table->isSortingEnabled())
        table->setSortingEnabled(true);
}

// Twice the reported mains value, computed wide: a hostile report near the
// int limits shows its true double, never a wrapped number.
QString mainsText(client *c)
{
    return c->isInStandby() ? QStringLiteral("n/a")
                            : QStringLiteral("%1 Volt").arg(2 * qint64(c->getMainsVoltage()));
}

// Version text "<word> <number>" times 100, rounded; 0 without a usable number.
int versionNumber(const QString &number)
{
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !qIsFinite(value) || qAbs(value) > 1e6)
        return 0;
    return qRound(value * 100);
}

int firmwareVersion(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char(' '));
    return fields.size() >= 2 ? versionNumber(fields.at(1)) : 0;
}

QString inputText(client *c, int ch)
{
    QStringList inputs;
    for (int i = 0; i < c->getNumChannelInputs(); ++i) {
        if (c->getActiveInputs(ch, i))
            inputs << QString::number(i + 1);
    }
    return inputs.isEmpty() ? QStringLiteral("no input") : inputs.join(QStringLiteral(" + "));
}

} // namespace

void MainWindow::updateDeviceStatus(client *c)
{
    if (!c)
        return;
    const int id = c->getMatchIndex();
    const QString address = c->getIpAdd();
    const QString idText = address.isEmpty() ? QStringLiteral(".0") : address.split(QLatin1Char('.')).value(3);
    const QString name = c->getVarnolithName();
    const bool online = c->isOnline();
    const bool standby = c->isInStandby();
    const QColor lineColour = online ? kGood : kBad;
    const QLocale locale;

    // Each row is found through the index and written through its first
    // cell with the tables' sorting left on: a table moves a row only when
    // a cell of its sort column changes, instead of resorting whole.
    QTableWidget *devices = ui->listDevicesInProject;
    QTableWidget *channels = ui->tableWidget;
    QTableWidget *service = ui->serviceTableWidget;

    // Project device table.
    for (QTableWidgetItem *first : deviceRows(this, devices, id)) {
        AnchoredRow row(devices, first);
        setCell(devices, row, 1, standby ? QStringLiteral("off") : QStringLiteral("on"), standby ? kBad : kGood);
        setCell(devices, row, 2, address);
        setCell(devices, row, 3, online ? QStringLiteral("online") : QStringLiteral("offline"), lineColour);
        setCell(devices, row, 4, name);
        setCell(devices, row, 7, c->getPreAmpInLowNoise() ? QStringLiteral("low noise") : QStringLiteral("high headroom"));
        switch (c->getDeviceStartupMode()) {
        case 0: setCell(devices, row, 8, QStringLiteral("on")); break;
        case 1: setCell(devices, row, 8, QStringLiteral("standby")); break;
        case 2: setCell(devices, row, 8, QStringLiteral("previous")); break;
        default: break;
        }
        setCell(devices, row, 5, outputModeToString(c->getOutputModus()));
        setCell(devices, row, 6, c->getSyncMode() == 1 ? QStringLiteral("device to Varnolith")
                                                       : QStringLiteral("Varnolith to device"));
    }

    // Channel table.
    for (QTableWidgetItem *first : channelRows(this, channels, id)) {
        AnchoredRow row(channels, first);
        const int ch = channelOfKey(cellKey(first));
        const QString inputs = inputText(c, ch);
        setCell(channels, row, 0, idText, lineColour);
        setCell(channels, row, 1, name);
        setCell(channels, row, 3, c->getChannelName(ch));
        setCell(channels, row, 5, c->getChannelPresetName(ch));
        setCell(channels, row, 6, c->getChannelPresetOptionsString(ch).join(QStringLiteral(", ")));
        setCell(channels, row, 8, inputs);
        const int source = c->getInputSource(ch);
        if (source == 0) {
            setCell(channels, row, 7, QStringLiteral("analog"));
        } else if (source == 1) {
            const int input = int(inputs.section(QLatin1Char(' '), 0, 0).toDouble()) - 1;
            const float rate = input >= 0 && input < client::kInputs ? c->getChannelSrcInputSampleRate(input) : 0;
            setCell(channels, row, 7,
                    rate > 0 ? QStringLiteral("digital ") + locale.toString(double(rate), 'f', 1) + QStringLiteral("kHz")
                             : QStringLiteral("digital"));
        }
    }

    // Grouping channel list.
    for (QTableWidgetItem *first : channelRows(this, groupingChannelList, id)) {
        AnchoredRow row(groupingChannelList, first);
        const int ch = channelOfKey(cellKey(first));
        setCell(groupingChannelList, row, 0, idText, lineColour);
        setCell(groupingChannelList, row, 1, name);
        setCell(groupingChannelList, row, 2, c->getOutputModeAtChString(ch));
        setCell(groupingChannelList, row, 3, c->getChannelName(ch));
        setCell(groupingChannelList, row, 4, c->getChannelPresetName(ch));
    }

    // Channel strip titles.
    for (torvanelChannelStrip *strip : stripwindows::openStrips(this)) {
        if (strip->getClient() != c)
            continue;
        const int ch = strip->getChannel();
        strip->setWindowTitle(QStringLiteral("%1 \"%2\" ch%3 \"%4\" preset: %5 %6")
                                  .arg(idText, name, c->getOutputModeAtChString(ch), c->getChannelName(ch),
                                       c->getChannelPresetName(ch),
                                       online ? QStringLiteral("online") : QStringLiteral("offline")));
    }

    // Group tree items, their tiles and their groups' editors.
    QList<dndTreeWidgetItem *> items;
    for (int i = 0; i < groupTree->topLevelItemCount(); ++i)
        findDeviceChannelItems(static_cast<dndTreeWidgetItem *>(groupTree->topLevelItem(i)), id, &items);
    for (dndTreeWidgetItem *item : qAsConst(items)) {
        const quint32 key = quint32(item->data(0, Qt::UserRole).toLongLong());
        const int ch = channelOfKey(key);
        item->setText(0, QStringLiteral("%1 \"%2\" ch%3 \"%4\" preset: %5")
                             .arg(idText, name, c->getOutputModeAtChString(ch), c->getChannelName(ch),
                                  c->getChannelPresetName(ch)));
        if (groupChannel *tile = item->getChannelController()) {
            tile->setChannelName(c->getChannelName(ch));
            tile->updateInputLabel();
            tile->updateTitle();
        }
        if (auto *group = static_cast<dndTreeWidgetItem *>(item->parent())) {
            if (groupController *controller = group->getGroupController())
                controller->chAdded(int(key), c);
        }
    }

    // Monitor device table and window.
    for (QTableWidgetItem *first : channelRows(this, monitorDeviceTable, id)) {
        AnchoredRow row(monitorDeviceTable, first);
        setCell(monitorDeviceTable, row, 0, c->getUnitType());
        setCell(monitorDeviceTable, row, 1, idText, lineColour);
        setCell(monitorDeviceTable, row, 2, name);
        setCell(monitorDeviceTable, row, 4, mainsText(c));
    }
    if (deviceMonitor *monitor = monitorWindows.value(id, nullptr))
        monitor->updateDeviceInfo();

    // Overview: a following channel's row shows its lead channel.
    QTreeWidget *overview = ui->overviewTreeWidget;
    OverviewIndex *overviewIndex = deviceViews(this).overview();
    if (QTreeWidgetItem *device = overviewIndex->device(id)) {
        device->setText(0, QString::number(id) + QLatin1Char(' ') + name);
        device->setBackground(0, lineColour);
        const int mask = outputModeChannelMask(c->getOutputModus());
        bool widthsChanged = false;
        auto setFitted = [&widthsChanged](QTreeWidgetItem *item, int column, const QString &text) {
            if (item->text(column) == text)
                return;
            item->setText(column, text);
            widthsChanged = true;
        };
        int lead = 0;
        for (int row = 0; row < device->childCount(); ++row) {
            if (row < 4 && (mask >> row) & 1)
                lead = row;
            QTreeWidgetItem *item = device->child(row);
            item->setText(1, c->getChannelName(lead));
            item->setText(2, c->getChannelPresetName(lead));
            item->setText(4, (c->getInputSource(lead) == 0 ? QStringLiteral("analog ") : QStringLiteral("digital "))
                                 + inputText(c, lead));
            const bool reversed = c->getPolarityReversedState(lead);
            setFitted(item, 6, reversed ? QStringLiteral("reversed") : QStringLiteral("  normal  "));
            item->setBackground(6, reversed ? kBad : kClear);
            setFitted(item, 7, QStringLiteral("  ") + locale.toString(double(c->getGain(lead)), 'f', 1)
                                   + QStringLiteral(" dB  "));
            const bool muted = c->getMuteState(lead);
            setFitted(item, 8, muted ? QStringLiteral("  muted  ") : QStringLiteral("unmuted"));
            item->setBackground(8, muted ? kBad : kClear);
            item->setText(10, locale.toString(c->getDelayValue(lead) / 96.0, 'f', 2) + QStringLiteral(" ms"));
            if (QWidget *cell = overview->itemWidget(item, 11)) {
                if (auto *eq = cell->findChild<eqDisplay *>()) {
                    // One redraw for the six bands; the last band ends up active
                    // as before.
                    for (int band = 0; band < eqDisplay::kBands; ++band)
                        eq->setBand(band, c->getUserEq(lead, band));
                    eq->updateCurve(eqDisplay::kBands - 1);
                }
            }
            if (QWidget *cell = overview->itemWidget(item, 12)) {
                if (auto *fir = cell->findChild<firDisplay *>())
                    fir->setFirCoeffs(c->getFirCoeffs(lead));
            }
        }
        // The widths follow the texts at the next refresh tick; column 9
        // holds only the lamps, whose width rows coming in change.
        if (widthsChanged)
            overviewIndex->fitLater({6, 7, 8, 9});
        overviewIndex->sortIfNeeded();
    }

    // Service table: firmware texts against the versions available for the model.
    for (QTableWidgetItem *first : deviceRows(this, service, id)) {
        AnchoredRow row(service, first);
        const QString model = c->getUnitType();
        setCell(service, row, 0, model);
        setCell(service, row, 1, QString::number(id), lineColour);
        setCell(service, row, 2, name);
        setCell(service, row, 3, c->getFrontFw());
        setCell(service, row, 4, c->getDspFw());
        setCell(service, row, 5, c->getPresetFw());
        setCell(service, row, 6, c->getMainCntrFw());

        int available[4] = {0, 0, 0, 0};
        QTableWidget *firmware = ui->serviceFirmwareTableWidget;
        for (int f = 0; f < firmware->rowCount(); ++f) {
            auto text = [firmware, f](int column) {
                const QTableWidgetItem *cell = firmware->item(f, column);
                return cell ? cell->text() : QString();
            };
            if (text(0).simplified() != model)
                continue;
            available[0] = versionNumber(text(1));
            available[1] = versionNumber(text(2).section(QLatin1Char(' '), 0, 0));
            available[2] = versionNumber(text(3));
            available[3] = versionNumber(text(4));
            break;
        }
        bool needs[4];
        for (int part = 0; part < 4; ++part) {
            QTableWidgetItem *cell = service->item(row.row(), 3 + part);
            needs[part] = available[part] > firmwareVersion(cell->text());
            cell->setBackground(needs[part] ? kOutdated : kCurrent);
        }
        // A device in a running update reports its old texts until it has
        // restarted: its flags are the update's, or confirmed parts go again.
        if (firmwareUpdatePhase != 0 && firmwareUpdateClients.contains(c))
            continue;
        c->setNeedFrontFwUpdate(needs[0]);
        c->setNeedDspFwUpdate(needs[1]);
        c->setNeedPresetFwUpdate(needs[2]);
        c->setNeedMainContrFwUpdate(needs[3]);
    }

    for (QTableWidget *table : {static_cast<QTableWidget *>(groupingChannelList), channels, devices, monitorDeviceTable, service})
        keepSorted(table);
}

void MainWindow::setMonMainsVoltage()
{
    showMainsVoltage(this, qobject_cast<client *>(sender()));
}

void showMainsVoltage(MainWindow *w, client *c)
{
    if (!c)
        return;
    QTableWidget *table = w->monitorDeviceTable;
    // Runs for every amplifier data report: one cell, no resort of the table.
    for (QTableWidgetItem *first : deviceRows(w, table, c->getMatchIndex())) {
        AnchoredRow row(table, first);
        setCell(table, row, 4, mainsText(c));
    }
    keepSorted(table);
}
