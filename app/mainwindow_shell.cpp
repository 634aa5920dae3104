// MainWindow's own actions: tile layouts, setup and show mode, the bulk
// actions on the selected channel tiles, the context menus, the level
// adjuster, closing, the about box, the network menu, rescan and off-line mode.
//
// Every message box goes through prompt::ask (the test seam); the boxes have
// this window as parent, the title "Varnolith" and the current mode's icon.

#include "app/mainwindow.h"
#include "app/modeprompt.h"
#include "devices/deviceviews.h"
#include "devices/tablecolumns.h"
#include "link/channelkey.h"
#include "ui_mainwindow.h"

#include "app/helpbrowser.h"
#include "app/leveladjuster.h"
#include "app/productpage.h"
#include "app/simpletextinput.h"
#include "devices/dndtablewidget.h"
#include "devices/ipaddressinputdialog.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "link/client.h"
#include "link/networkmanager.h"
#include "link/prompt.h"
#include "link/discoverydatagram.h"

#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QMovie>
#include <QtNetwork/QHostAddress>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidgetItem>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <functional>
#include <iterator>

namespace {

const QString kSetupIconPath = QStringLiteral(":/images/gear_small.png");
const QString kShowIconPath = QStringLiteral(":/images/spotlights.png");
const QString kLineOnlinePath = QStringLiteral(":/images/Network_Connected.png");
const QString kLineOfflinePath = QStringLiteral(":/images/Network_Disconnected.png");

constexpr int kScanIndicatorMs = 2000; ///< scan animation after a rescan
constexpr int kMenuOffsetX = 20;       ///< context menus open this far right of the click
constexpr int kGainPopupLift = 21;     ///< extra lift of the gain popup near the bottom edge
constexpr int kDelayPopupLift = 71;    ///< extra lift of the delay popup near the bottom edge

// A context menu opens at the click, moved a little to the right.
QPoint menuPosition(const QAbstractScrollArea *view, const QPoint &pos)
{
    return view->viewport()->mapToGlobal(pos) + QPoint(kMenuOffsetX, 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

namespace {

QMessageBox::StandardButton askBox(MainWindow *w, const QString &text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    return modeprompt::ask(w, w->modeIcon, text, buttons, defaultButton);
}

} // namespace

// ---------------------------------------------------------------------------
// Progress windows follow the main window
// ---------------------------------------------------------------------------

namespace {

void placeProgressWindows(MainWindow *w)
{
    for (QProgressDialog *progress : {w->powerSequencerProgress, w->projectLoadProgress, w->firmwareProgress}) {
        if (progress)
            w->placeProgressWindow(progress);
    }
}

} // namespace

void MainWindow::moveEvent(QMoveEvent *)
{
    placeProgressWindows(this);
}

void MainWindow::resizeEvent(QResizeEvent *)
{
    placeProgressWindows(this);
}

// ---------------------------------------------------------------------------
// Tabs and tile layouts
// ---------------------------------------------------------------------------

void MainWindow::on_tabWidget_tabBarClicked(int index)
{
    enum { Devices, Channels, Overview, Grouping, GroupControllers, Monitoring, Service };
    if (index < Devices || index > Service)
        return;

    const bool showButtons = index == GroupControllers;
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->controlDisplayButtonFrame, ui->uiInputButton, ui->uiOutputButton, ui->uiPolarityButton,
             ui->uiEqButton, ui->uiFirButton, ui->uiDelayButton, ui->uiImpButton, ui->uiTempButton,
             ui->uiInfoButton, ui->displayLabel})
        w->setVisible(showButtons);

    // The overview meters cost a pass over every channel: refresh them only
    // while the operator looks at them. Unique, so repeated clicks never
    // connect twice. The Group Controllers tab leaves them as they are.
    if (index == Overview)
        connect(uiRefreshTimer, &QTimer::timeout, this, &MainWindow::setOverviewSignal, Qt::UniqueConnection);
    else if (index != GroupControllers)
        disconnect(uiRefreshTimer, &QTimer::timeout, this, &MainWindow::setOverviewSignal);
}

namespace {

// The nine view buttons act as one exclusive group with one always checked.
void chooseTileLayout(MainWindow *w, Ui::MainWindow *ui, int index, bool checked)
{
    QPushButton *const buttons[] = {ui->uiInputButton, ui->uiOutputButton, ui->uiPolarityButton,
                                    ui->uiEqButton,    ui->uiFirButton,    ui->uiDelayButton,
                                    ui->uiImpButton,   ui->uiTempButton,   ui->uiInfoButton};
    if (!checked) {
        // The checked button was clicked again: it stays the choice.
        buttons[index]->setChecked(true);
        return;
    }
    w->groupTileLayout = index;
    for (int i = 0; i < int(std::size(buttons)); ++i) {
        if (i != index)
            buttons[i]->setChecked(false);
    }
    emit w->uiSetGrContLayout(index);
}

} // namespace

void MainWindow::on_uiInputButton_clicked(bool checked) { chooseTileLayout(this, ui, 0, checked); }
void MainWindow::on_uiOutputButton_clicked(bool checked) { chooseTileLayout(this, ui, 1, checked); }
void MainWindow::on_uiPolarityButton_clicked(bool checked) { chooseTileLayout(this, ui, 2, checked); }
void MainWindow::on_uiEqButton_clicked(bool checked) { chooseTileLayout(this, ui, 3, checked); }
void MainWindow::on_uiFirButton_clicked(bool checked) { chooseTileLayout(this, ui, 4, checked); }
void MainWindow::on_uiDelayButton_clicked(bool checked) { chooseTileLayout(this, ui, 5, checked); }
void MainWindow::on_uiImpButton_clicked(bool checked) { chooseTileLayout(this, ui, 6, checked); }
void MainWindow::on_uiTempButton_clicked(bool checked) { chooseTileLayout(this, ui, 7, checked); }
void MainWindow::on_uiInfoButton_clicked(bool checked) { chooseTileLayout(this, ui, 8, checked); }

// ---------------------------------------------------------------------------
// Help, setup and show mode
// ---------------------------------------------------------------------------

void MainWindow::showManual()
{
    // Hiding first brings an open help window to the front.
    helpWindow->hide();
    helpWindow->show();
}

void MainWindow::showSetupModeSelectionChange()
{
    auto *action = qobject_cast<QAction *>(sender());
    const QString mode = action ? action->iconText() : QString();

    if (mode == QLatin1String("Setup")) {
        modeIcon.load(kSetupIconPath);
        ui->actionShow->setChecked(false);
        for (QTableWidget *table : {ui->tableWidget, static_cast<QTableWidget *>(groupingChannelList)}) {
            table->setSelectionMode(QAbstractItemView::ExtendedSelection);
            table->setSelectionBehavior(QAbstractItemView::SelectRows);
        }
        showMode = false;
        emit inShowMode(false);
    } else if (mode == QLatin1String("Show")) {
        modeIcon.load(kShowIconPath);
        ui->actionSetup->setChecked(false);
        for (QTableWidget *table : {ui->tableWidget, static_cast<QTableWidget *>(groupingChannelList)}) {
            table->clearSelection();
            table->setSelectionMode(QAbstractItemView::NoSelection);
        }
        showMode = true;
        emit inShowMode(true);
    } else {
        emit inShowMode(showMode);
    }

    // Clicking the current mode's entry unchecks it; it stays the mode.
    if (action)
        action->setChecked(true);
    ui->showModeLabel->setPixmap(modeIcon);
}

// ---------------------------------------------------------------------------
// Bulk actions on the channel tiles selected on the group desktop
// ---------------------------------------------------------------------------

namespace {

// Selected group-controller windows are not tiles and are left alone.
void forEachSelectedTile(Ui::MainWindow *ui, const std::function<void(groupChannel *)> &apply)
{
    const QList<QMdiSubWindow *> selected = ui->groupControlMdiArea->selectedWindows();
    for (QMdiSubWindow *window : selected) {
        if (!window)
            continue;
        if (auto *tile = qobject_cast<groupChannel *>(window->widget()))
            apply(tile);
    }
}

} // namespace

// setGain subtracts its delta: "up" passes a negative one.
void MainWindow::setGainUp()
{
    forEachSelectedTile(ui, [](groupChannel *t) { t->setGain(0, -0.5f); });
}

void MainWindow::setGainDown()
{
    forEachSelectedTile(ui, [](groupChannel *t) { t->setGain(0, 0.5f); });
}

void MainWindow::setPolNorm()
{
    forEachSelectedTile(ui, [](groupChannel *t) { t->setPolarityReversed(false); });
}

void MainWindow::setPolRev()
{
    forEachSelectedTile(ui, [](groupChannel *t) { t->setPolarityReversed(true); });
}

void MainWindow::setDelayUp()
{
    forEachSelectedTile(ui, [](groupChannel *t) { t->adjustDelayExt(true); });
}

void MainWindow::setDelayDown()
{
    forEachSelectedTile(ui, [](groupChannel *t) { t->adjustDelayExt(false); });
}

namespace {

// In show mode muting is a switching action: ask first, Cancel preferred.
void setSelectedMute(MainWindow *w, Ui::MainWindow *ui, bool mute)
{
    if (w->showMode) {
        const QString text = mute ? QObject::tr("Are you sure you want to mute selected channels?")
                                  : QObject::tr("Are you sure you want to unmute selected channels?");
        if (askBox(w, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
            return;
    }
    forEachSelectedTile(ui, [mute](groupChannel *t) { t->setMute(mute); });
}

} // namespace

void MainWindow::setMuteOn()
{
    setSelectedMute(this, ui, true);
}

void MainWindow::setMuteOff()
{
    setSelectedMute(this, ui, false);
}

// ---------------------------------------------------------------------------
// Context menus
// ---------------------------------------------------------------------------

void MainWindow::connectedUnitsCustomMenu(QPoint pos)
{
    // Blinking is offered only off-line, where found amplifiers stay listed.
    QListWidgetItem *item = ui->connectedUnits->itemAt(pos);
    if (!item || !offlineMode)
        return;

    const bool blinking = item->data(Qt::UserRole).toInt() != 0;
    QMenu menu(this);
    menu.setAttribute(Qt::WA_TranslucentBackground);
    QAction *entry = menu.addAction(blinking ? tr("Stop blinking") : tr("Blink logo"));
    const QString text = item->text();
    if (menu.exec(menuPosition(ui->connectedUnits, pos)) != entry)
        return;

    // The list may have changed while the menu was open.
    QListWidgetItem *target = nullptr;
    for (int i = 0; i < ui->connectedUnits->count(); ++i) {
        if (ui->connectedUnits->item(i) == item) {
            target = item;
            break;
        }
    }
    if (!target)
        return;
    const QString address = DiscoveredDevice::addressOf(text);
    netManager->identifyDevice(address, blinking ? 0 : 1);
    target->setData(Qt::UserRole, blinking ? 0 : 1);
}

void MainWindow::deviceListCustomMenu(QPoint pos)
{
    if (!ui->listDevicesInProject->itemAt(pos))
        return;

    // The entries act on the selection, not on the row under the click.
    const bool several = ui->listDevicesInProject->selectionModel()->selectedIndexes().size() > devicecolumns::DeviceColumns;
    const QString suffix = several ? QStringLiteral("s") : QString();
    QMenu menu(this);
    menu.setAttribute(Qt::WA_TranslucentBackground);
    QAction *remove = menu.addAction(tr("Remove Device") + suffix);
    QAction *rename = menu.addAction(tr("Rename Device") + suffix);
    QAction *chosen = menu.exec(menuPosition(ui->listDevicesInProject, pos));
    if (chosen == remove)
        on_removeDevice_clicked();
    else if (chosen == rename)
        on_varnolithNameEditButton_clicked();
}

void MainWindow::overviewTreeCustomMenu(QPoint pos)
{
    if (!ui->overviewTreeWidget->itemAt(pos))
        return;

    QMenu menu(this);
    menu.setAttribute(Qt::WA_TranslucentBackground);
    QAction *expand = menu.addAction(tr("Expand all"));
    QAction *collapse = menu.addAction(tr("Collapse all"));
    QAction *chosen = menu.exec(menuPosition(ui->overviewTreeWidget, pos));
    if (chosen == expand)
        ui->overviewTreeWidget->expandAll();
    else if (chosen == collapse)
        ui->overviewTreeWidget->collapseAll();
}

namespace {

// Writes a renamed group into the overview row of one of its channels and
// into the rows of the channels linked to it by a multi-way output mode.
void setOverviewGroupName(MainWindow *w, int key, int channel, const QString &name)
{
    const int deviceId = deviceIdOfKey(key);
    QTreeWidgetItem *device = deviceViews(w).overview()->device(deviceId);
    if (!device)
        return;

    if (QTreeWidgetItem *row = device->child(channel))
        row->setText(overviewcolumns::OvGroup, name);

    client *c = w->projectDevices.value(deviceId, nullptr);
    if (!c)
        return;
    const int outputs = qMin(c->getNumChannelOutputs(), int(client::kChannels));
    const int leads = MainWindow::outputModeChannelMask(c->getOutputModus());
    for (int i = channel + 1; i < outputs && !(leads & (1 << i)); ++i) {
        if (QTreeWidgetItem *row = device->child(i))
            row->setText(overviewcolumns::OvGroup, name);
    }
}

void setChannelTableGroupName(QTableWidget *table, int key, const QString &name)
{
    // Collect first: a sorted table may move rows when a cell changes.
    QList<int> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *first = table->item(row, 0);
        if (first && first->data(Qt::UserRole).isValid() && first->data(Qt::UserRole).toInt() == key)
            rows << row;
    }
    QList<QTableWidgetItem *> cells;
    for (int row : rows) {
        QTableWidgetItem *cell = table->item(row, channelcolumns::ColGroup);
        if (!cell) {
            cell = new QTableWidgetItem;
            cell->setData(Qt::UserRole, key);
            table->setItem(row, channelcolumns::ColGroup, cell);
        }
        cells << cell;
    }
    for (QTableWidgetItem *cell : cells)
        cell->setText(name);
}

// Renames a group in the tree, its controller, and its own channels' tiles
// and rows; sub-groups keep their names.
void renameGroup(MainWindow *w, Ui::MainWindow *ui, QTreeWidgetItem *item)
{
    simpleTextInput input(w);
    input.setLabelText(QObject::tr("edit group name:"));
    input.setText(item->text(0));
    input.selectAllText();
    if (input.exec() != QDialog::Accepted)
        return;
    const QString name = input.getText();
    if (name.isEmpty())
        return;

    item->setText(0, name);
    if (auto *group = dynamic_cast<dndTreeWidgetItem *>(item)) {
        if (groupController *controller = group->getGroupController())
            controller->setGroupName(name);
    }

    QList<QTreeWidgetItem *> items;
    MainWindow::collectChildItems(item, items);
    for (QTreeWidgetItem *child : qAsConst(items)) {
        if (child->parent() != item || dndTreeWidgetItem::isGroup(child))
            continue;
        const int key = child->data(0, Qt::UserRole).toInt();
        int channel = channelOfKey(key);
        if (auto *channelItem = dynamic_cast<dndTreeWidgetItem *>(child)) {
            if (groupChannel *tile = channelItem->getChannelController()) {
                tile->setGroupName(name);
                channel = tile->getChannel();
            }
        }
        setOverviewGroupName(w, key, channel, name);
        setChannelTableGroupName(ui->tableWidget, key, name);
    }
    w->currentProjectChanged();
}

} // namespace

void MainWindow::groupTreeCustomMenu(QPoint pos)
{
    QTreeWidgetItem *item = groupTree->itemAt(pos);

    QMenu menu(this);
    menu.setAttribute(Qt::WA_TranslucentBackground);
    QAction *addGroup = nullptr;
    QAction *rename = nullptr;
    QAction *removeGroupEntry = nullptr;
    QAction *removeChannels = nullptr;
    if (!item) {
        addGroup = menu.addAction(tr("Add Group"));
    } else if (dndTreeWidgetItem::isGroup(item)) {
        addGroup = menu.addAction(tr("Add Subgroup"));
        rename = menu.addAction(tr("Rename Group"));
        removeGroupEntry = menu.addAction(tr("Remove Group"));
    } else {
        removeChannels = menu.addAction(tr("Remove Channels"));
    }
    QAction *chosen = menu.exec(menuPosition(groupTree, pos));

    // The press that opened the menu never saw its release: end it, so that a
    // later mouse move does not start a drag.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(100, 100), Qt::RightButton, Qt::RightButton,
                        Qt::NoModifier);
    QApplication::sendEvent(groupTree->viewport(), &release);

    if (!chosen)
        return;
    if (chosen == addGroup) {
        on_addGroup_clicked();
    } else if (chosen == rename) {
        // The tree may have changed while the menu was open.
        QList<QTreeWidgetItem *> all;
        for (int i = 0; i < groupTree->topLevelItemCount(); ++i)
            collectChildItems(groupTree->topLevelItem(i), all);
        if (all.contains(item))
            renameGroup(this, ui, item);
    } else if (chosen == removeGroupEntry) {
        removeGroup();
    } else if (chosen == removeChannels) {
        on_removeCh_clicked();
    }
}

void MainWindow::groupControllerCustomMenu(QPoint pos)
{
    if (ui->groupControlMdiArea->selectedWindows().isEmpty())
        return;

    QMenu menu(this);
    QMenu *muteMenu = menu.addMenu(tr("set mute"));
    QAction *muteOn = muteMenu->addAction(QIcon(QStringLiteral(":/images/sound-off.png")), tr("on"));
    QAction *muteOff = muteMenu->addAction(QIcon(QStringLiteral(":/images/sound.png")), tr("off"));
    QAction *gain = menu.addAction(tr("adjust gain"));
    QMenu *polarityMenu = menu.addMenu(tr("set polarity"));
    QAction *polNormal = polarityMenu->addAction(tr("normal"));
    QAction *polReversed = polarityMenu->addAction(tr("reversed"));
    QAction *delay = menu.addAction(tr("adjust delay"));

    QAction *chosen = menu.exec(menuPosition(ui->groupControlMdiArea, pos));
    if (!chosen)
        return;
    if (chosen == muteOn)
        setMuteOn();
    else if (chosen == muteOff)
        setMuteOff();
    else if (chosen == gain)
        adjustGain();
    else if (chosen == polNormal)
        setPolNorm();
    else if (chosen == polReversed)
        setPolRev();
    else if (chosen == delay)
        adjustDelay();
}

// ---------------------------------------------------------------------------
// Level adjuster popups
// ---------------------------------------------------------------------------

namespace {

void runLevelAdjuster(MainWindow *w, const QString &what, int liftNearBottom, void (MainWindow::*up)(),
                      void (MainWindow::*down)())
{
    const QPoint cursor = QCursor::pos();
    QPointer<levelAdjuster> popup = new levelAdjuster(w, what);
    QObject::connect(popup.data(), &levelAdjuster::levelUp, w, up);
    QObject::connect(popup.data(), &levelAdjuster::levelDown, w, down);

    // Near the window's bottom or right edge the popup opens above or left
    // of the cursor, so that it stays over the window.
    const QRect frame = w->geometry();
    const int width = popup->width();
    const int height = popup->height();
    int x = cursor.x();
    int y = cursor.y();
    if (frame.bottom() - cursor.y() <= height - 1)
        y = cursor.y() - (height - 1) - liftNearBottom;
    if (frame.right() - cursor.x() <= width - 1)
        x = cursor.x() - width;
    popup->move(x, y);

    // Every click steps the selected tiles at once; the popup stays open.
    popup->exec();
    delete popup.data();
}

} // namespace

void MainWindow::adjustGain()
{
    runLevelAdjuster(this, QStringLiteral("gain"), kGainPopupLift, &MainWindow::setGainUp, &MainWindow::setGainDown);
}

void MainWindow::adjustDelay()
{
    runLevelAdjuster(this, QStringLiteral("delay"), kDelayPopupLift, &MainWindow::setDelayUp,
                     &MainWindow::setDelayDown);
}

// ---------------------------------------------------------------------------
// Control key, closing, about box
// ---------------------------------------------------------------------------

bool MainWindow::eventFilter(QObject *obj, QEvent *event)
{
    // The group desktop toggles windows in and out of its selection while
    // Control is held, wherever the focus is.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Control) {
            ui->groupControlMdiArea->setCtrlKeyDown(event->type() == QEvent::KeyPress);
            return true;
        }
    }
    return QMainWindow::eventFilter(obj, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Only a completed save or an explicit No may end the program with a
    // changed project; anything else (Cancel, a cancelled or failed save)
    // keeps it running. A project still being built is completed first, so
    // that the question is about all of it.
    if (!finishProjectBuild()) {
        event->ignore();
        return;
    }
    switch (maybeSaveProject(true)) {
    case 0:
        break;
    case 1:
    case 3:
        event->accept();
        return;
    default:
        event->ignore();
        return;
    }

    if (askBox(this, tr("Are you sure you want to leave?"), QMessageBox::Yes | QMessageBox::No) == QMessageBox::No)
        event->ignore();
    else
        event->accept();
}

void MainWindow::aboutVarnolith()
{
    const QUrl site = productPage::url();
    const QString address = site.toString().toHtmlEscaped();
    const QString text =
        QStringLiteral("<center><h2>Varnolith remote network control software</h2></center>"
                       "<p><center>Version %1 - %2</center></p><center>Preset library %3</center><p>")
            .arg(QStringLiteral("1.72"), QStringLiteral(__DATE__ " " __TIME__),
                 QString::number(presetLibraryVersion / 100.0, 'g', -1))
        + QStringLiteral("<center><a href=\"%1\" style=\"color: rgb(245,153,1)\">%1</a></center><p>").arg(address);

    prompt::Request request;
    request.parent = this;
    request.title = tr("About Varnolith");
    request.iconPixmap = QPixmap(QStringLiteral(":/images/dorvik-logo-white-trans-small.png"));
    request.text = text;
    request.buttons = QMessageBox::Ok;
    prompt::ask(request);
}

// ---------------------------------------------------------------------------
// Network menu, rescan and off-line mode
// ---------------------------------------------------------------------------

void MainWindow::netWorkScanProgress(bool on)
{
    if (on) {
        scanMovie->start();
    } else {
        scanMovie->jumpToFrame(0);
        scanMovie->stop();
    }
    ui->netScanLogoLabel->repaint();
}

void MainWindow::showNetworkScanLabel()
{
    ui->scanStartLabel->setText(QStringLiteral("<p align='center'>scanning.."));
    netWorkScanProgress(true);
    QTimer::singleShot(kScanIndicatorMs, this, &MainWindow::hideNetworkScanLabel);
}

void MainWindow::hideNetworkScanLabel()
{
    netWorkScanProgress(false);
    ui->scanStartLabel->clear();
}

void MainWindow::scanClientsInNetwork()
{
    // Every project amplifier that dropped its connection tries again now.
    const QStringList addresses = ipDialog->getAddressesInUse();
    for (const QString &address : addresses) {
        bool ok = false;
        const int id = address.section(QLatin1Char('.'), 3, 3).toInt(&ok);
        if (!ok)
            continue;
        if (client *c = projectDevices.value(id, nullptr))
            c->checkConnection();
    }
}

void MainWindow::addHostIpAdd(QString address)
{
    QAction *entry = nicMenu->addAction(address);
    entry->setCheckable(true);
    connect(entry, &QAction::triggered, this, &MainWindow::networkAdapterSelectionChange);

    // The first address after a start without network replaces the
    // 127.0.0.1 placeholder and becomes the discovery address.
    const QString localHost = QHostAddress(QHostAddress::LocalHost).toString();
    const QList<QAction *> entries = nicMenu->actions();
    for (QAction *a : entries) {
        if (a->text() != localHost)
            continue;
        nicMenu->removeAction(a);
        a->deleteLater();
        const QList<QAction *> remaining = nicMenu->actions();
        if (!remaining.isEmpty()) {
            remaining.first()->setChecked(true);
            netManager->setHostIp(remaining.first()->text());
        }
    }
}

void MainWindow::networkAdapterSelectionChange()
{
    auto *chosen = qobject_cast<QAction *>(sender());
    if (!chosen)
        return;
    const QList<QAction *> entries = nicMenu->actions();
    for (QAction *a : entries)
        a->setChecked(false);
    chosen->setChecked(true);

    if (netManager->getHostIpList().size() >= 2) {
        netManager->setHostIp(chosen->text());
        netManager->scanNetwork();
    }
}

void MainWindow::setHostLineState(bool online)
{
    const QPixmap icon(online ? QStringLiteral(":/images/network-connection-online-gr.png")
                              : QStringLiteral(":/images/network-offline-icon-gr.png"));
    ui->hostLineStatusLabel->setPixmap(icon);
    if (nicMenu)
        nicMenu->setIcon(QIcon(icon));
}

void MainWindow::offlineStartupModeChanged(bool on)
{
    QSettings().setValue(QStringLiteral("offlineStartMode"), on);
    if (!on)
        return;
    prompt::Request request;
    request.parent = this;
    request.iconPixmap = QPixmap(showMode ? kShowIconPath : kSetupIconPath);
    request.text = tr("Varnolith now starts in offline mode");
    request.buttons = QMessageBox::Ok;
    prompt::ask(request);
}

void MainWindow::switchOfflineMode()
{
    const QString text = offlineAction->text();
    const QList<QAbstractItemView *> deviceViews{ui->connectedUnits, ui->listDevicesInProject};

    if (text == QLatin1String("Go offline")) {
        // During a show the amplifiers stay connected.
        if (showMode) {
            askBox(this, tr("Cannot go offline in showmode"), QMessageBox::Ok);
            return;
        }
        lineStateIcon.load(kLineOfflinePath);
        offlineAction->setIcon(QIcon(lineStateIcon));
        offlineAction->setText(tr("Go online"));
        offlineMode = true;
        for (QAbstractItemView *view : deviceViews) {
            view->setSelectionMode(QAbstractItemView::SingleSelection);
            view->clearSelection();
        }
        ui->addDeviceToProjectButton->setEnabled(false);
        ui->addDeviceToProjectButton->setCheckable(true);
        ui->addDeviceToProjectButton->setChecked(true);
    } else if (text == QLatin1String("Go online")) {
        lineStateIcon.load(kLineOnlinePath);
        offlineAction->setIcon(QIcon(lineStateIcon));
        offlineAction->setText(tr("Go offline"));
        offlineMode = false;
        for (QAbstractItemView *view : deviceViews) {
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            view->clearSelection();
        }
        ui->addDeviceToProjectButton->setEnabled(true);
        ui->addDeviceToProjectButton->setCheckable(false);
        ui->addDeviceToProjectButton->setChecked(false);
        // Project amplifiers leave the discovered list now that it is on-line.
        QStringList projectAddresses;
        for (int row = 0; row < ui->listDevicesInProject->rowCount(); ++row) {
            if (QTableWidgetItem *cell = ui->listDevicesInProject->item(row, devicecolumns::ColIpAddress))
                projectAddresses << cell->text();
        }
        for (const QString &address : qAsConst(projectAddresses))
            removeDiscoveredDevice(address);
    }

    emit systemLineState(offlineMode);
    ui->offlineLabel->setPixmap(lineStateIcon);
}
