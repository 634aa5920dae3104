// MainWindow's device status refresh: every view of one amplifier is
// rewritten from its client (device, channel and monitor tables, grouping
// list, strip titles, group tree, overview rows, service table).

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "channel/torvanelchannelstrip.h"
#include "link/channelkey.h"
#include "devices/deviceviews.h"
#include "devices/dndtablewidget.h"
#include "devices/stripwindows.h"
#include "devices/tablecolumns.h"
#include "devices/tablewidgetitem.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "link/client.h"
#include "link/firmwareversion.h"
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

// Every refresh ends here: a table left unsorted by someone sorts again.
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

// An available version as hundredths, rounded to the nearest.
int versionNumber(const QString &number)
{
    return firmwareversion::hundredths(number, firmwareversion::kStatusRefresh);
}

// A device's version text as hundredths, rounded to the nearest.
int firmwareVersion(const QString &text)
{
    return firmwareversion::textHundredths(text, firmwareversion::kStatusRefresh);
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

// What every view of one device shows of it.
struct DeviceStatus {
    explicit DeviceStatus(client *c)
        : amp(c),
          id(c->getMatchIndex()),
          address(c->getIpAdd()),
          idText(address.isEmpty() ? QStringLiteral(".0") : address.split(QLatin1Char('.')).value(3)),
          name(c->getVarnolithName()),
          online(c->isOnline()),
          standby(c->isInStandby()),
          lineColour(online ? kGood : kBad)
    {
    }
    client *amp;
    int id;
    QString address;
    QString idText;
    QString name;
    bool online;
    bool standby;
    QColor lineColour;
    QLocale locale;
};

// Each row is found through the index and written through its first cell
// with the tables' sorting left on: a table moves a row only when a cell of
// its sort column changes, instead of resorting whole.

void writeDeviceTable(MainWindow *w, const DeviceStatus &s)
{
    using namespace devicecolumns;
    client *c = s.amp;
    QTableWidget *devices = w->ui->listDevicesInProject;
    for (QTableWidgetItem *first : deviceRows(w, devices, s.id)) {
        AnchoredRow row(devices, first);
        setCell(devices, row, ColPowerState, s.standby ? QStringLiteral("off") : QStringLiteral("on"),
                s.standby ? kBad : kGood);
        setCell(devices, row, ColIpAddress, s.address);
        setCell(devices, row, ColConnection, s.online ? QStringLiteral("online") : QStringLiteral("offline"),
                s.lineColour);
        setCell(devices, row, ColDeviceName, s.name);
        setCell(devices, row, ColPreAmp,
                c->getPreAmpInLowNoise() ? QStringLiteral("low noise") : QStringLiteral("high headroom"));
        switch (c->getDeviceStartupMode()) {
        case 0: setCell(devices, row, ColStartup, QStringLiteral("on")); break;
        case 1: setCell(devices, row, ColStartup, QStringLiteral("standby")); break;
        case 2: setCell(devices, row, ColStartup, QStringLiteral("previous")); break;
        default: break;
        }
        setCell(devices, row, ColOutputMode, MainWindow::outputModeToString(c->getOutputModus()));
        setCell(devices, row, ColSyncMode, c->getSyncMode() == 1 ? QStringLiteral("device to Varnolith")
                                                                 : QStringLiteral("Varnolith to device"));
    }
}

void writeChannelTable(MainWindow *w, const DeviceStatus &s)
{
    using namespace channelcolumns;
    client *c = s.amp;
    QTableWidget *channels = w->ui->tableWidget;
    for (QTableWidgetItem *first : channelRows(w, channels, s.id)) {
        AnchoredRow row(channels, first);
        const int ch = channelOfKey(cellKey(first));
        const QString inputs = inputText(c, ch);
        setCell(channels, row, ColDeviceId, s.idText, s.lineColour);
        setCell(channels, row, ColDeviceName, s.name);
        setCell(channels, row, ColChannelName, c->getChannelName(ch));
        setCell(channels, row, ColPreset, c->getChannelPresetName(ch));
        setCell(channels, row, ColPresetOptions, c->getChannelPresetOptionsString(ch).join(QStringLiteral(", ")));
        setCell(channels, row, ColInputChannel, inputs);
        const int source = c->getInputSource(ch);
        if (source == 0) {
            setCell(channels, row, ColInputSource, QStringLiteral("analog"));
        } else if (source == 1) {
            const int input = int(inputs.section(QLatin1Char(' '), 0, 0).toDouble()) - 1;
            const float rate = input >= 0 && input < client::kInputs ? c->getChannelSrcInputSampleRate(input) : 0;
            setCell(channels, row, ColInputSource,
                    rate > 0 ? QStringLiteral("digital ") + s.locale.toString(double(rate), 'f', 1)
                                   + QStringLiteral("kHz")
                             : QStringLiteral("digital"));
        }
    }
}

void writeGroupingList(MainWindow *w, const DeviceStatus &s)
{
    using namespace groupinglistcolumns;
    client *c = s.amp;
    QTableWidget *list = w->groupingChannelList;
    for (QTableWidgetItem *first : channelRows(w, list, s.id)) {
        AnchoredRow row(list, first);
        const int ch = channelOfKey(cellKey(first));
        setCell(list, row, ListDeviceId, s.idText, s.lineColour);
        setCell(list, row, ListDeviceName, s.name);
        setCell(list, row, ListOutputChannel, c->getOutputModeAtChString(ch));
        setCell(list, row, ListChannelName, c->getChannelName(ch));
        setCell(list, row, ListPreset, c->getChannelPresetName(ch));
    }
}

void writeStripTitles(MainWindow *w, const DeviceStatus &s)
{
    client *c = s.amp;
    for (torvanelChannelStrip *strip : stripwindows::openStrips(w)) {
        if (strip->getClient() != c)
            continue;
        const int ch = strip->getChannel();
        strip->setWindowTitle(QStringLiteral("%1 \"%2\" ch%3 \"%4\" preset: %5 %6")
                                  .arg(s.idText, s.name, c->getOutputModeAtChString(ch), c->getChannelName(ch),
                                       c->getChannelPresetName(ch),
                                       s.online ? QStringLiteral("online") : QStringLiteral("offline")));
    }
}

// Group tree items, their tiles and their groups' editors.
void writeGroupTree(MainWindow *w, const DeviceStatus &s)
{
    client *c = s.amp;
    const QList<dndTreeWidgetItem *> items = w->deviceChannelItems(s.id);
    for (dndTreeWidgetItem *item : qAsConst(items)) {
        const quint32 key = quint32(item->data(0, Qt::UserRole).toLongLong());
        const int ch = channelOfKey(key);
        item->setText(0, QStringLiteral("%1 \"%2\" ch%3 \"%4\" preset: %5")
                             .arg(s.idText, s.name, c->getOutputModeAtChString(ch), c->getChannelName(ch),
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
}

// Monitor device table and the device's monitor window.
void writeMonitor(MainWindow *w, const DeviceStatus &s)
{
    using namespace monitorcolumns;
    client *c = s.amp;
    QTableWidget *monitor = w->monitorDeviceTable;
    for (QTableWidgetItem *first : channelRows(w, monitor, s.id)) {
        AnchoredRow row(monitor, first);
        setCell(monitor, row, MonModel, c->getUnitType());
        setCell(monitor, row, MonDeviceId, s.idText, s.lineColour);
        setCell(monitor, row, MonDeviceName, s.name);
        setCell(monitor, row, MonMains, mainsText(c));
    }
    if (deviceMonitor *window = w->monitorWindows.value(s.id, nullptr))
        window->updateDeviceInfo();
}

// Overview: a following channel's row shows its lead channel.
void writeOverview(MainWindow *w, const DeviceStatus &s)
{
    using namespace overviewcolumns;
    client *c = s.amp;
    OverviewIndex *overviewIndex = deviceViews(w).overview();
    QTreeWidgetItem *device = overviewIndex->device(s.id);
    if (!device)
        return;
    device->setText(OvDevice, QString::number(s.id) + QLatin1Char(' ') + s.name);
    device->setBackground(OvDevice, s.lineColour);
    const int mask = MainWindow::outputModeChannelMask(c->getOutputModus());
    bool widthsChanged = false;
    auto setFitted = [&widthsChanged](QTreeWidgetItem *item, int column, const QString &text) {
        if (item->text(column) == text)
            return;
        item->setText(column, text);
        widthsChanged = true;
    };
    for (int row = 0; row < device->childCount(); ++row) {
        const int lead = MainWindow::leadChannelOf(mask, row);
        QTreeWidgetItem *item = device->child(row);
        item->setText(OvChannelName, c->getChannelName(lead));
        item->setText(OvPreset, c->getChannelPresetName(lead));
        item->setText(OvInput, (c->getInputSource(lead) == 0 ? QStringLiteral("analog ") : QStringLiteral("digital "))
                                   + inputText(c, lead));
        const bool reversed = c->getPolarityReversedState(lead);
        setFitted(item, OvPolarity, reversed ? QStringLiteral("reversed") : QStringLiteral("  normal  "));
        item->setBackground(OvPolarity, reversed ? kBad : kClear);
        setFitted(item, OvGain, QStringLiteral("  ") + s.locale.toString(double(c->getGain(lead)), 'f', 1)
                                    + QStringLiteral(" dB  "));
        const bool muted = c->getMuteState(lead);
        setFitted(item, OvMute, muted ? QStringLiteral("  muted  ") : QStringLiteral("unmuted"));
        item->setBackground(OvMute, muted ? kBad : kClear);
        item->setText(OvDelay, s.locale.toString(c->getDelayValue(lead) / 96.0, 'f', 2) + QStringLiteral(" ms"));
    }
    writeOverviewCurves(c, device);
    // The widths follow the texts at the next refresh tick; the limit column
    // holds only the lamps, whose width rows coming in change.
    if (widthsChanged)
        overviewIndex->fitLater({OvPolarity, OvGain, OvMute, OvLimit});
    overviewIndex->sortIfNeeded();
}

// Service table: firmware texts against the versions available for the model.
void writeServiceTable(MainWindow *w, const DeviceStatus &s)
{
    using namespace servicecolumns;
    client *c = s.amp;
    QTableWidget *service = w->ui->serviceTableWidget;
    for (QTableWidgetItem *first : deviceRows(w, service, s.id)) {
        AnchoredRow row(service, first);
        const QString model = c->getUnitType();
        setCell(service, row, SvcModel, model);
        setCell(service, row, SvcDeviceId, QString::number(s.id), s.lineColour);
        setCell(service, row, SvcDeviceName, s.name);
        setCell(service, row, SvcFrontFw, c->getFrontFw());
        setCell(service, row, SvcDspFw, c->getDspFw());
        setCell(service, row, SvcPresetFw, c->getPresetFw());
        setCell(service, row, SvcMainFw, c->getMainCntrFw());

        int available[kFirmwareParts] = {0, 0, 0, 0};
        QTableWidget *firmware = w->ui->serviceFirmwareTableWidget;
        for (int f = 0; f < firmware->rowCount(); ++f) {
            auto text = [firmware, f](int column) {
                const QTableWidgetItem *cell = firmware->item(f, column);
                return cell ? cell->text() : QString();
            };
            if (text(AvModel).simplified() != model)
                continue;
            available[0] = versionNumber(text(AvFrontFw));
            available[1] = versionNumber(text(AvDspFw).section(QLatin1Char(' '), 0, 0));
            available[2] = versionNumber(text(AvPresetFw));
            available[3] = versionNumber(text(AvMainFw));
            break;
        }
        bool needs[kFirmwareParts];
        for (int part = 0; part < kFirmwareParts; ++part) {
            QTableWidgetItem *cell = service->item(row.row(), SvcFrontFw + part);
            needs[part] = available[part] > firmwareVersion(cell->text());
            cell->setBackground(needs[part] ? kOutdated : kCurrent);
        }
        // A device in a running update reports its old texts until it has
        // restarted: its flags are the update's, or confirmed parts go again.
        if (w->firmwareUpdatePhase != 0 && w->firmwareUpdateClients.contains(c))
            continue;
        c->setNeedFrontFwUpdate(needs[0]);
        c->setNeedDspFwUpdate(needs[1]);
        c->setNeedPresetFwUpdate(needs[2]);
        c->setNeedMainContrFwUpdate(needs[3]);
    }
}

} // namespace

void MainWindow::updateDeviceStatus(client *c)
{
    if (!c)
        return;
    const DeviceStatus status(c);
    writeDeviceTable(this, status);
    writeChannelTable(this, status);
    writeGroupingList(this, status);
    writeStripTitles(this, status);
    writeGroupTree(this, status);
    writeMonitor(this, status);
    writeOverview(this, status);
    writeServiceTable(this, status);

    for (QTableWidget *table : {static_cast<QTableWidget *>(groupingChannelList), ui->tableWidget,
                                static_cast<QTableWidget *>(ui->listDevicesInProject), monitorDeviceTable,
                                ui->serviceTableWidget})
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
        setCell(table, row, monitorcolumns::MonMains, mainsText(c));
    }
    keepSorted(table);
}
