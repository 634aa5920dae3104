// MainWindow's channel inputs and names: the input source and input channel
// selectors and the channel name dialog of the Channels tab, acting on the
// selected rows through each channel's client.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/inputtextdialog.h"
#include "link/channelkey.h"
#include "app/modeprompt.h"
#include "devices/tablerows.h"
#include "link/client.h"
#include "devices/tablecolumns.h"

using namespace tablerows;

using namespace channelcolumns;

namespace {

struct ChannelRow
{
    client *device;
    int channel;  ///< output channel from 0
    quint32 key;  ///< the row's channel key
};

// The selected rows of the channel table (by their cell in column), top to
// bottom, with their clients; rows of devices not in the project are passed
// over. Collected before anything changes: a refresh re-sorts the table.
QList<ChannelRow> selectedChannels(MainWindow *w, int column)
{
    QList<ChannelRow> rows;
    QTableWidget *table = w->ui->tableWidget;
    for (int row : selectedRows(table, column)) {
        const quint32 key = table->item(row, column)->data(Qt::UserRole).toUInt();
        if (client *c = w->projectDevices.value(deviceIdOfKey(key)))
            rows.append({c, channelOfKey(key), key});
    }
    return rows;
}

QString channelNameOfRow(const QTableWidget *table, int row)
{
    const QTableWidgetItem *cell = table->item(row, ColChannelName);
    return cell ? cell->text() : QString();
}

} // namespace

void MainWindow::on_sourceSelectBox_activated(QString arg1)
{
    const int source = firstWord(arg1) == QLatin1String("digital") ? 1 : 0;
    for (const ChannelRow &row : selectedChannels(this, ColInputSource)) {
        row.device->setInputSource(row.channel, source);
        updateDeviceStatus(row.device);
    }
    on_tableWidget_itemSelectionChanged();
    currentProjectChanged();
}

void MainWindow::on_inputSelectBox_activated(int index)
{
    const QList<ChannelRow> rows = selectedChannels(this, ColInputChannel);

    // One channel count for all, so that the entry means the same inputs.
    int n = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const int count = rows.at(i).device->getNumChannelOutputs();
        if (i > 0 && count != n) {
            prompt::inform(this, QStringLiteral("Varnolith"), tr("Amplifier channels must be of the same type!"));
            return;
        }
        n = count;
    }

    // The entries: input j, and after every even j the pair j - 1 + j; then "no input".
    QList<QList<int>> entries;
    for (int j = 1; j <= n; ++j) {
        entries.append({j - 1});
        if (j % 2 == 0)
            entries.append({j - 2, j - 1});
    }
    const QList<int> chosen = index >= 0 && index < entries.size() ? entries.at(index) : QList<int>();

    for (const ChannelRow &row : rows) {
        for (int input = 0; input < n; ++input) {
            if (chosen.isEmpty() || input != chosen.first())
                row.device->setActiveInputs(row.channel, input, false);
        }
        for (int input : chosen)
            row.device->setActiveInputs(row.channel, input, true);
        updateDeviceStatus(row.device);
    }
    on_tableWidget_itemSelectionChanged();
    currentProjectChanged();
}

void MainWindow::on_channelNameEditButton_clicked()
{
    if (showMode) {
        modeprompt::ask(this, modeIcon, tr("Cannot change channel name in showmode"));
        return;
    }
    QTableWidget *table = ui->tableWidget;
    const QList<QTableWidgetItem *> selected = table->selectedItems();
    if (selected.isEmpty()) {
        prompt::inform(this, QStringLiteral("Varnolith"), tr("no channels selected"));
        return;
    }

    InputTextDialog dialog(this);
    dialog.setModal(true);
    dialog.setLabelText(tr("edit channel name:"));
    dialog.setText(channelNameOfRow(table, selected.first()->row()));
    connect(&dialog, &InputTextDialog::nextPressed, this, &MainWindow::handleNextItemChName);
    dialog.selectAllText();
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QString name = dialog.getText();
    if (name.isEmpty()) {
        prompt::inform(this, QStringLiteral("Varnolith"), tr("name cannot be empty"));
        return;
    }
    for (const ChannelRow &row : selectedChannels(this, ColChannelName)) {
        row.device->setChannelName(row.channel, name);
        updateDeviceStatus(row.device);
    }
    currentProjectChanged();
}

void MainWindow::handleNextItemChName(QString name)
{
    if (name.isEmpty()) {
        prompt::inform(this, QStringLiteral("Varnolith"), tr("Name cannot be empty"));
        return;
    }
    QTableWidget *table = ui->tableWidget;
    const QList<ChannelRow> rows = selectedChannels(this, ColChannelName);
    for (const ChannelRow &row : rows) {
        row.device->setChannelName(row.channel, name);
        updateDeviceStatus(row.device);
    }
    QList<quint32> keys;
    for (const ChannelRow &row : rows)
        keys << row.key;
    const int next = selectRowAfter(table, keys);
    if (next >= 0) {
        if (auto *dialog = qobject_cast<InputTextDialog *>(sender())) {
            dialog->setText(channelNameOfRow(table, next));
            dialog->selectAllText();
        }
    }
    currentProjectChanged();
}
