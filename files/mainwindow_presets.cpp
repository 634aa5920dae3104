// MainWindow's preset library: keeping the local library equal to the
// amplifiers' own (version check, delayed directory download, staged
// installation), loading presets and preset chains onto the selected
// channels, the preset option boxes, and the marks of presets an amplifier
// did not take.

#include "app/mainwindow.h"
#include "app/modeprompt.h"
#include "ui_mainwindow.h"

#include "devices/tablecolumns.h"
#include "files/presetlibrary.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/localfile.h"
#include "link/prompt.h"

#include <QtCore/QSignalMapper>
#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QTableWidget>

using namespace channelcolumns;

namespace {

constexpr int kLibraryDownloadFirmware = 133; ///< front firmware 1.33
const QString kPresetExtension = QStringLiteral(".pst");

// Channel keys of the rows whose "preset" cell is selected, in table order.
// Taken before anything changes, since refreshing a row can re-sort the table.
QList<quint32> selectedPresetKeys(const QTableWidget *table, const QString &onlyPreset = QString())
{
    QList<quint32> keys;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *cell = table->item(r, ColPreset);
        if (!cell || !cell->isSelected())
            continue;
        if (!onlyPreset.isNull() && cell->text() != onlyPreset)
            continue;
        keys << cell->data(Qt::UserRole).toUInt();
    }
    return keys;
}

// The file of a library preset named by the selector or by a table cell
// (which holds what an amplifier reported); empty when the name could lead
// out of the library folder.
QString presetFilePath(const QString &dataDir, const QString &presetName)
{
    if (!localfile::isPlainFileName(presetName + kPresetExtension))
        return QString();
    return presetlibrary::libraryFolder(dataDir) + presetName + kPresetExtension;
}

// The source's signal being handled belongs to the library download asked
// for as ticket: another receiver's download (the monitor's log) never
// reaches the staging folder.
bool delivers(const client *source, quint64 ticket)
{
    return source && ticket && source->downloadDelivered() == ticket;
}

} // namespace

// ---- library download ----

void MainWindow::checkClientPresetLibVersion()
{
    checkClientPresetLibVersionOf(qobject_cast<client *>(sender()));
}

void MainWindow::checkClientPresetLibVersionOf(client *candidate)
{
    if (!candidate)
        return;
    const int version = presetlibrary::versionNumber(candidate->getPresetFw());
    if (presetLibraryVersion >= version)
        return;
    if (presetlibrary::versionNumber(candidate->getFrontFw()) < kLibraryDownloadFirmware)
        return;
    if (presetDownloadActive)
        return;
    presetLibrarySource = candidate;
    presetLibraryVersion = version;
    presetLibraryTimer->start();
}

void MainWindow::managePresetLibraryVersions()
{
    client *source = presetLibrarySource;
    if (!source)
        return;
    if (presetStaging) {
        presetStaging->discard();
        presetStaging->deleteLater();
    }
    presetStaging = new PresetLibraryStaging(dataDir, this);
    PresetLibraryStaging *staging = presetStaging;
    connect(staging, &PresetLibraryStaging::stalled, this, [this, staging] {
        if (presetStaging != staging)
            return;
        // Judged by the client's clock: the time since the download's last
        // progress, or since it was asked while it waits in line.
        const qint64 silence =
            presetLibrarySource ? presetLibrarySource->downloadSilenceMs(presetDownloadTicket) : -1;
        if (silence >= 0 && silence < PresetLibraryStaging::idleTimeoutMs) {
            staging->waitLonger(int(PresetLibraryStaging::idleTimeoutMs - silence));
            return;
        }
        const QString ahead =
            presetLibrarySource ? presetLibrarySource->downloadHeldBackBy(presetDownloadTicket) : QString();
        // What it waited for, or spent its patience behind though the wait
        // ended a moment ago (the request then went out, unanswered yet).
        client::RenewalWait renewal = presetLibrarySource
            ? presetLibrarySource->downloadWaitsForRenewal(presetDownloadTicket)
            : client::RenewalWait::None;
        if (renewal == client::RenewalWait::None && presetLibrarySource)
            renewal = presetLibrarySource->downloadWaitedForRenewal(presetDownloadTicket);
        const QString seconds = QString::number(PresetLibraryStaging::idleTimeoutMs / 1000.0);
        disconnectPresetDownLoad();
        if (!ahead.isEmpty())
            presetLibraryDownloadFailed(tr("it waited for the download of %1 to end; gave up after %2 s").arg(ahead, seconds));
        else if (renewal == client::RenewalWait::Upload)
            presetLibraryDownloadFailed(
                tr("it waited for the connection to be made anew after an upload; gave up after %1 s").arg(seconds));
        else if (renewal == client::RenewalWait::FirmwareUpdate)
            presetLibraryDownloadFailed(
                tr("it waited for the connection to be made anew after a firmware update; gave up after %1 s")
                    .arg(seconds));
        else
            presetLibraryDownloadFailed(tr("the amplifier sent nothing for %1 s").arg(seconds));
    });
    if (!staging->begin()) {
        const QString error = staging->error();
        disconnectPresetDownLoad();
        presetLibraryDownloadFailed(error);
        return;
    }
    presetDownloadActive = true;
    connect(source, &client::fileReceived, this, &MainWindow::processReceivedPresetFile, Qt::UniqueConnection);
    connect(source, &client::directoryDownloadCompleted, this, &MainWindow::presetLibraryDownloadDone,
            Qt::UniqueConnection);
    connect(source, &client::fileDownloadFailed, this, &MainWindow::processFailedPresetFile, Qt::UniqueConnection);
    presetDownloadTicket = source->downLoadFileFor(this, QStringLiteral("/presets/"));
}

void MainWindow::processReceivedPresetFile(QString name, QByteArray data, int size)
{
    if (!presetDownloadActive || !presetStaging || !delivers(presetLibrarySource, presetDownloadTicket))
        return;
    if (size < 0) {
        disconnectPresetDownLoad();
        presetLibraryDownloadFailed(tr("the amplifier reported a failed transfer"));
        return;
    }
    presetStaging->addChunk(name, data, size);
    // A staging that failed takes nothing more: the download ends now, and
    // what is left of its answer is not waited for.
    if (presetStaging->failed()) {
        const QString error = presetStaging->error();
        disconnectPresetDownLoad();
        presetLibraryDownloadFailed(error);
    }
}

void MainWindow::processFailedPresetFile(QString, QString reason)
{
    if (!presetDownloadActive || !delivers(presetLibrarySource, presetDownloadTicket))
        return;
    disconnectPresetDownLoad();
    presetLibraryDownloadFailed(reason);
}

void MainWindow::presetLibraryDownloadDone()
{
    // Another download's end is not this library's completion.
    if (!delivers(presetLibrarySource, presetDownloadTicket))
        return;
    // Taken out first: disconnectPresetDownLoad() discards a staging folder
    // it still finds.
    PresetLibraryStaging *staging = presetStaging;
    presetStaging = nullptr;
    disconnectPresetDownLoad();
    if (!staging)
        return;
    const bool installed = staging->install();
    const QString error = staging->error();
    staging->deleteLater();
    if (!installed) {
        presetLibraryDownloadFailed(error);
        return;
    }

    delete presetFileList;
    presetFileList = new QStringList(presetlibrary::presetList(presetlibrary::libraryFolder(dataDir)));
    ui->presetselectBox->clear();
    ui->presetselectBox->addItems(*presetFileList);
    // The new library's empty preset is the one channels are emptied with.
    localfile::readPresetFile(presetlibrary::libraryFolder(dataDir) + QStringLiteral("EMPTY.epst"), &emptyPreset);
    QTimer::singleShot(10, this, &MainWindow::presetLibraryDownloadDoneMessage);
}

void MainWindow::presetLibraryDownloadDoneMessage()
{
    // Channels already hold their preset records: a preset new to the
    // library is read when it is chosen again, or when the device is added
    // anew and its values taken over. The texts name those controls.
    modeprompt::ask(this, modeIcon,
                    tr("New preset library downloaded\n\nNew presets may show up as empty; if so\n"
                       "select their channels on the Channels tab and choose\n"
                       "the preset again in the preset selector, or remove the\n"
                       "device (remove device) and add it again from the\n"
                       "discovered devices\n"));
}

void MainWindow::presetLibraryDownloadFailed(const QString &reason)
{
    emit addLog(QStringLiteral("preset library download failed: ") + reason);
    QTimer::singleShot(10, this, [this, reason] {
        modeprompt::ask(this, modeIcon,
                        tr("Preset library download failed: %1\n\nThe installed preset library is kept.\n")
                            .arg(reason));
    });
}

void MainWindow::disconnectPresetDownLoad()
{
    if (presetLibrarySource) {
        disconnect(presetLibrarySource, &client::fileReceived, this, &MainWindow::processReceivedPresetFile);
        disconnect(presetLibrarySource, &client::directoryDownloadCompleted, this,
                   &MainWindow::presetLibraryDownloadDone);
        disconnect(presetLibrarySource, &client::fileDownloadFailed, this, &MainWindow::processFailedPresetFile);
        // Given up here, the rest of its answer is counted off, or it leaves
        // the line; a download that has ended is no longer known.
        presetLibrarySource->dropDownload(presetDownloadTicket);
    }
    presetDownloadTicket = 0;
    presetLibrarySource = nullptr;
    presetDownloadActive = false;
    if (presetStaging) {
        presetStaging->discard();
        presetStaging->deleteLater();
        presetStaging = nullptr;
    }
}

// ---- presets and chains on channels ----

int MainWindow::loadPresetChain(QString presetName)
{
    const QString path = presetFilePath(dataDir, presetName);
    Preset first;
    // A record that cannot be read counts as a file that cannot be opened:
    // a default record must never go out as a preset.
    if (path.isEmpty() || !localfile::readPresetFile(path, &first))
        return -1;
    presetChain[0] = first;
    int count = 1;
    const Preset *last = &presetChain[0];
    while (!last->nextPresetName.isEmpty()) {
        ++count;
        // One past the slots: no output mode leads that many ways.
        if (count > kPresetChainLength)
            break;
        Preset &slot = presetChain[count - 1];
        slot = Preset();
        // A member that cannot be read stays empty and ends the chain.
        if (localfile::isPlainFileName(last->nextPresetName))
            localfile::readPresetFile(presetlibrary::libraryFolder(dataDir) + last->nextPresetName, &slot);
        last = &slot;
    }
    return count;
}

void MainWindow::on_presetselectBox_activated(int)
{
    const QString name = ui->presetselectBox->currentText();
    const int index = ui->presetselectBox->currentIndex();
    const int count = loadPresetChain(name);
    if (count < 1)
        return;
    createPresetOptionBoxes(name);

    QStringList optionTexts;
    for (QComboBox *box : qAsConst(presetOptionBoxes))
        optionTexts << box->currentText();

    // Every selected channel must lead as many ways as the chain has members
    // before any of them changes: half a selection loaded is not what the
    // operator asked for.
    const QList<quint32> keys = selectedPresetKeys(ui->tableWidget);
    bool fits = true;
    for (quint32 key : keys) {
        client *c = projectDevices.value(deviceIdOfKey(key));
        if (c && c->getOuputModeAtCh(channelOfKey(key)) != count)
            fits = false;
    }
    if (!fits) {
        prompt::inform(this, QStringLiteral("Varnolith"),
                       tr("This preset can only be loaded in %1-way output mode!\n\n"
                          "Make sure all selected channels are in the same ouput mode.")
                           .arg(count));
    }
    for (quint32 key : fits ? keys : QList<quint32>()) {
        client *c = projectDevices.value(deviceIdOfKey(key));
        if (!c)
            continue;
        const int ch = channelOfKey(key);
        c->setChannelPresetOptionsString(ch, optionTexts);
        c->setChannelPreset(ch, index, presetChain[0]);
        // Further members are the program presets of the following channels;
        // the amplifier gets nothing for them.
        for (int k = 1; k < count; ++k)
            c->setChannelPreset(ch + k, client::kDeadPreset, presetChain[k]);
        updateDeviceStatus(c);
    }
    on_tableWidget_itemSelectionChanged();
    currentProjectChanged();
}

void MainWindow::verifyPreset(int ch, bool failed)
{
    verifyPresetOf(qobject_cast<client *>(sender()), ch, failed);
}

void MainWindow::verifyPresetOf(client *c, int ch, bool failed)
{
    if (!c)
        return;
    QTableWidget *table = ui->tableWidget;
    for (int r = 0; r < table->rowCount(); ++r) {
        QTableWidgetItem *cell = table->item(r, ColPreset);
        if (!cell)
            continue;
        const quint32 key = cell->data(Qt::UserRole).toUInt();
        if (deviceIdOfKey(key) != c->getMatchIndex() || channelOfKey(key) != ch)
            continue;
        cell->setToolTip(failed ? tr("failed to load preset") : QString());
        cell->setForeground(failed ? QColor(255, 0, 0) : QColor(170, 217, 223));
    }
    projectLoadProgressKickTimer(3000);
}

// ---- preset options ----

void MainWindow::createPresetOptionBoxes(QString presetName)
{
    for (QComboBox *box : qAsConst(presetOptionBoxes)) {
        // The box may be the one whose signal is being handled: it goes later.
        ui->gridLayout_4->removeWidget(box);
        box->hide();
        box->deleteLater();
    }
    presetOptionBoxes.clear();

    const QString path = presetFilePath(dataDir, presetName);
    Preset preset;
    if (path.isEmpty() || !localfile::readPresetFile(path, &preset))
        return;
    for (int i = 0; i < preset.options.size(); ++i) {
        auto *box = new QComboBox;
        box->setFocusPolicy(Qt::NoFocus);
        box->setMaximumSize(140, 23);
        for (const PresetOptionChoice &choice : qAsConst(preset.options.at(i).choices))
            box->addItem(choice.name);
        presetOptionBoxes << box;
        ui->gridLayout_4->addWidget(box, 4 + i, 2);
        connect(box, SIGNAL(activated(int)), presetOptionMapper, SLOT(map()), Qt::UniqueConnection);
        presetOptionMapper->setMapping(box, i);
        box->setCurrentIndex(0);
    }
}

void MainWindow::setPresetOption(int option)
{
    if (option < 0 || option >= presetOptionBoxes.size())
        return;
    const QComboBox *box = presetOptionBoxes.at(option);
    const QString choiceText = box->currentText();
    const int choice = box->currentIndex();
    QTableWidget *table = ui->tableWidget;
    table->setSortingEnabled(false);

    const QString preset = ui->presetselectBox->currentText();
    for (quint32 key : selectedPresetKeys(table, preset)) {
        client *c = projectDevices.value(deviceIdOfKey(key));
        if (!c)
            continue;
        const int ch = channelOfKey(key);
        QStringList texts = c->getChannelPresetOptionsString(ch);
        if (texts.size() > option)
            texts[option] = choiceText;
        else
            texts << choiceText;
        for (int r = 0; r < table->rowCount(); ++r) {
            QTableWidgetItem *cell = table->item(r, ColPreset);
            QTableWidgetItem *options = table->item(r, ColPresetOptions);
            if (cell && options && cell->data(Qt::UserRole).toUInt() == key)
                options->setText(texts.join(QStringLiteral(", ")));
        }
        c->setChannelPresetOptionsString(ch, texts);
        c->setChannelPresetOption(ch, option, choice);
    }
    on_tableWidget_itemSelectionChanged();
    currentProjectChanged();
    table->setSortingEnabled(true);
}
