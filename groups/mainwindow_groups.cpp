// MainWindow's group-tree handling: groups and their controllers, channels
// joining and leaving groups with their tiles and marks, moves inside the
// tree, and removing channels and groups.

#include "app/mainwindow.h"
#include "app/modeprompt.h"
#include "app/simpletextinput.h"
#include "devices/deviceviews.h"
#include "devices/dndtablewidget.h"
#include "devices/stripwindows.h"
#include "devices/tablecolumns.h"
#include "devices/tablerows.h"
#include "channel/torvanelchannelstrip.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/grouptiles.h"
#include "groups/mdimouseevents.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "link/prompt.h"

#include "ui_mainwindow.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBands = 6;

// The fixed colour of the group made while groupCounter had this value.
QColor groupColour(int counter)
{
    const double k = counter + 16;
    return QColor(int(std::trunc(100 + 65 * std::sin(1.2 * k + 50))),
                  int(std::trunc(100 + 65 * std::sin(1.5 * k + 25))),
                  int(std::trunc(100 + 65 * std::sin(1.75 * k + 75))));
}

groupController *parentController(const QTreeWidgetItem *item)
{
    auto *parent = static_cast<dndTreeWidgetItem *>(item ? item->parent() : nullptr);
    return parent ? parent->getGroupController() : nullptr;
}

void refuseInShowMode(MainWindow *w, const QString &text)
{
    modeprompt::ask(w, w->modeIcon, text);
}

// ---- parent links ----

void linkToParent(groupController *p, groupController *s)
{
    QObject::connect(p, &groupController::muteChanged, s, &groupController::setMute);
    QObject::connect(p, &groupController::gainChanged, s, &groupController::setGain);
    QObject::connect(s, &groupController::gainReachedMax, p, &groupController::setGainStopMax);
    QObject::connect(s, &groupController::gainReachedMin, p, &groupController::setGainStopMin);
    QObject::connect(p, &groupController::eqBandFreq, s, &groupController::setEqBandFreq);
    QObject::connect(p, &groupController::eqBandQ, s, &groupController::setEqBandQ);
    QObject::connect(p, &groupController::eqBandGain, s, &groupController::setEqBandGain);
    QObject::connect(p, &groupController::eqBandType, s, &groupController::setEqBandType);
    QObject::connect(p, &groupController::eqBandMute, s, &groupController::setEqBandMute);
    QObject::connect(p, &groupController::delayValue, s, &groupController::setDelayValue);
    QObject::connect(p, &groupController::delayPowerChange, s, &groupController::setDelayPower);
    QObject::connect(p, &groupController::polarityChanged, s, &groupController::setPolarity);
    QObject::connect(p, &groupController::groupLogoBlinkState, s, &groupController::groupLogoBlinkState);
    QObject::connect(p, &groupController::groupLogoBlinkState, s, &groupController::setLogoBlinkState);
}

// A sub-group already linked to its parent follows it: slaved, with the
// parent's six EQ bands and, when asked to, the parent's other settings.
void followParent(groupController *p, groupController *s, bool syncToParent, bool subGroupControls)
{
    s->setParentGroup(p);
    if (subGroupControls)
        s->setSubGroupControls();
    s->setSlaveControls(syncToParent);
    for (int band = 0; band < kBands; ++band)
        s->syncEqParams(band);
    // The type first: setting it resets frequency, Q and gain.
    for (int band = 0; band < kBands; ++band) {
        s->setEqBandType(band, p->getEqBandType(band));
        s->setEqBandFreq(band, p->getEqBandFreq(band));
        s->setEqBandQ(band, p->getEqBandQ(band));
        s->setEqBandGain(band, p->getEqBandGain(band));
        s->setEqBandMute(band, p->getEqBandMute(band));
    }
    if (syncToParent) {
        s->setAbsGain(p->getGain());
        s->setMute(p->getMute());
        s->setAbsDelayValue(p->getDelayValue());
        s->setDelayPower(p->getDelayPower());
        s->setPolarity(p->getPolarity());
        s->setLogoBlinkState(p->getLogoBlinkState());
    }
}

// ---- group marks in the overview and the Channels table ----

void markChannel(MainWindow *w, int key, const QString &name, const QColor &background)
{
    const int deviceId = deviceIdOfKey(quint32(key));
    const int channel = channelOfKey(quint32(key));
    client *c = w->projectDevices.value(deviceId, nullptr);
    // Through the views' indexes: a mark costs per channel, not per row of
    // the project, so a drop of many rows stays cheap.
    if (QTreeWidgetItem *device = deviceViews(w).overview()->device(deviceId)) {
        const int outputs = c ? qMin(c->getNumChannelOutputs(), device->childCount()) : channel + 1;
        const int leads = c ? MainWindow::outputModeChannelMask(c->getOutputModus()) : 0;
        for (int ch = channel; ch < outputs && ch < device->childCount(); ++ch) {
            if (ch > channel && (leads & (1 << ch)))
                break;
            device->child(ch)->setText(overviewcolumns::OvGroup, name);
            device->child(ch)->setBackground(overviewcolumns::OvGroup, background);
        }
    }

    // The row is written with the table's sorting left as it is: only a
    // change in the sort column moves it, and the anchor follows.
    QTableWidget *table = w->ui->tableWidget;
    for (QTableWidgetItem *first : deviceViews(w).index(table)->cells(deviceId)) {
        if (first->data(Qt::UserRole).toUInt() != quint32(key))
            continue;
        AnchoredRow row(table, first);
        const int r = row.row();
        if (r < 0)
            continue;
        QTableWidgetItem *cell = table->item(r, channelcolumns::ColGroup);
        if (!cell) {
            cell = new QTableWidgetItem;
            cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
            cell->setData(Qt::UserRole, key);
            cell->setText(name);
            cell->setBackground(background);
            table->setItem(r, channelcolumns::ColGroup, cell);
            continue;
        }
        cell->setText(name);
        cell->setBackground(background);
    }
}

// Where a channel's row goes back into the list: before the first row of
// its amplifier with a channel not lower, after the last lower one, or at
// the end.
int listRowFor(const QTableWidget *list, int key)
{
    const int deviceId = deviceIdOfKey(quint32(key));
    const int channel = channelOfKey(quint32(key));
    int afterLast = -1;
    for (int row = 0; row < list->rowCount(); ++row) {
        if (!tablerows::rowHasKey(list, row))
            continue;
        const quint32 rowKey = tablerows::rowKey(list, row);
        if (deviceIdOfKey(rowKey) != deviceId)
            continue;
        if (channelOfKey(rowKey) >= channel)
            return row;
        afterLast = row + 1;
    }
    return afterLast >= 0 ? afterLast : list->rowCount();
}

void insertListRow(QTableWidget *list, int row, client *c, int key)
{
    const int channel = channelOfKey(quint32(key));
    const QString texts[] = {c->getIpAdd().split(QLatin1Char('.')).value(3), c->getVarnolithName(),
                             c->getOutputModeAtChString(channel), c->getChannelName(channel),
                             c->getChannelPresetName(channel)};
    list->insertRow(row);
    for (int col = 0; col < 5; ++col) {
        auto *cell = new QTableWidgetItem(texts[col]);
        cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
        cell->setData(Qt::UserRole, key);
        if (col == 0)
            cell->setBackground(c->isOnline() ? tablerows::good() : tablerows::bad());
        list->setItem(row, col, cell);
    }
}

bool groupHoldsKey(const QTreeWidgetItem *group, int key, const QTreeWidgetItem *except)
{
    for (int i = 0; group && i < group->childCount(); ++i) {
        const auto *child = static_cast<const dndTreeWidgetItem *>(group->child(i));
        if (child != except && !child->isGroup() && child->channelKey() == key)
            return true;
    }
    return false;
}

} // namespace

// ---- tree functions ----

void MainWindow::collectChildItems(QTreeWidgetItem *item, QList<QTreeWidgetItem *> &items)
{
    if (!item)
        return;
    items.append(item);
    for (int i = 0; i < item->childCount(); ++i)
        collectChildItems(item->child(i), items);
}

// Every device's status report asks for its items: a walk of the whole
// tree per report grew with devices times items.
QList<dndTreeWidgetItem *> MainWindow::deviceChannelItems(int deviceId)
{
    if (!channelItemsIndexed) {
        channelItemsByDevice.clear();
        QList<QTreeWidgetItem *> all;
        for (int i = 0; i < groupTree->topLevelItemCount(); ++i)
            collectChildItems(groupTree->topLevelItem(i), all);
        for (QTreeWidgetItem *item : qAsConst(all)) {
            auto *own = static_cast<dndTreeWidgetItem *>(item);
            if (!own->isGroup())
                channelItemsByDevice[deviceIdOfKey(quint32(own->channelKey()))] << own;
        }
        channelItemsIndexed = true;
    }
    return channelItemsByDevice.value(deviceId);
}

namespace {

QTreeWidgetItem *treeItemAt(QTreeWidget *tree, const QModelIndex &index)
{
    if (!index.isValid())
        return tree->invisibleRootItem();
    QTreeWidgetItem *parent = treeItemAt(tree, index.parent());
    return parent ? parent->child(index.row()) : nullptr;
}

} // namespace

void MainWindow::forgetChannelItems(const QModelIndex &parent, int first, int last)
{
    if (!channelItemsIndexed)
        return;
    QTreeWidgetItem *holder = treeItemAt(groupTree, parent);
    if (!holder || first < 0 || last >= holder->childCount()) {
        channelItemsIndexed = false;
        return;
    }
    QList<QTreeWidgetItem *> gone;
    for (int row = first; row <= last; ++row)
        collectChildItems(holder->child(row), gone);
    // The first item may be inside its destructor, a plain QTreeWidgetItem
    // by now: it is read as one and matched by address only.
    for (const QTreeWidgetItem *item : qAsConst(gone)) {
        if (dndTreeWidgetItem::isGroup(item))
            continue;
        const int key = int(item->data(0, Qt::UserRole).toLongLong());
        auto it = channelItemsByDevice.find(deviceIdOfKey(quint32(key)));
        if (it == channelItemsByDevice.end())
            continue;
        it->erase(std::remove_if(it->begin(), it->end(),
                                 [item](const dndTreeWidgetItem *own) {
                                     return static_cast<const QTreeWidgetItem *>(own) == item;
                                 }),
                  it->end());
        if (it->isEmpty())
            channelItemsByDevice.erase(it);
    }
}

bool MainWindow::acceptsGroupChannel(int key, bool movedInTree)
{
    // Dropped data names the channel: only a lead channel of a project
    // amplifier that is free, or already a member moving inside the tree.
    client *c = projectDevices.value(deviceIdOfKey(quint32(key)), nullptr);
    const int channel = channelOfKey(quint32(key));
    if (!c || channel >= c->getNumChannelOutputs() || channel >= client::kChannels)
        return false;
    if (!(outputModeChannelMask(c->getOutputModus()) & (1 << channel)))
        return false;
    return movedInTree || tablerows::findRow(groupingChannelList, quint32(key)) >= 0;
}

// ---- groups ----

void MainWindow::groupAdded(dndTreeWidgetItem *item)
{
    if (!item)
        return;
    mdiSubWinMouseEvents *window = grouptiles::addEmptyWindow(ui->groupControlMdiArea, groupController::tileSize());
    auto *controller = new groupController(window, item->text(0), eqClipboard);
    connect(this, &MainWindow::inShowMode, controller, &groupController::setShowMode);
    connect(controller, &groupController::saveSettings, this, &MainWindow::currentProjectChanged);
    controller->setShowMode(showMode);

    const QColor colour = groupColour(groupCounter);
    controller->setBorderColor(colour.red(), colour.green(), colour.blue());

    grouptiles::showWidgetIn(window, controller);
    connect(window, &mdiSubWinMouseEvents::selectionChange, controller, &groupController::setSelectionState);
    connect(controller, &groupController::heightChanged, window, &mdiSubWinMouseEvents::changeHeight);

    item->setGroupController(controller);

    if (groupController *parent = parentController(item)) {
        // Linked before the question: whatever the parent does while the
        // operator is asked reaches the new group already.
        linkToParent(parent, controller);
        const QPointer<groupController> guardParent(parent);
        const QPointer<groupController> guardGroup(controller);
        // While a project loads the stored values stand: no question, no sync.
        const bool sync = !projectLoading && dndQTreeWidget::askSyncFromGroup(this, parent->getGroupName());
        if (guardParent && guardGroup)
            followParent(parent, controller, sync, true);
    }

    currentProjectChanged();
    ++groupCounter;
}

void MainWindow::on_addGroup_clicked()
{
    if (showMode) {
        refuseInShowMode(this, tr("Cannot add group in showmode"));
        return;
    }
    simpleTextInput input(this);
    input.setLabelText(tr("enter group name:"));
    if (input.exec() != QDialog::Accepted || input.getText().isEmpty())
        return;
    groupTree->addGroup(input.getText());
    currentProjectChanged();
}

void MainWindow::groupItemMovedInTree(dndTreeWidgetItem *item, bool syncToNewParent, bool isRootNode)
{
    groupController *controller = item ? item->getGroupController() : nullptr;
    if (!controller)
        return;
    if (groupController *parent = parentController(item)) {
        linkToParent(parent, controller);
        // The tree took the group's limit reports from its old parent chain:
        // the new chain gets those held now, before taking over the parent's
        // settings, whose own limit reports reach it through the link. Held
        // stops announced after the takeover would count its reports twice.
        controller->announceHeldGainStops();
        followParent(parent, controller, syncToNewParent, isRootNode);
    }
    currentProjectChanged();
}

void MainWindow::removeGroup()
{
    if (showMode) {
        refuseInShowMode(this, tr("Cannot remove group in showmode"));
        return;
    }
    dndTreeWidgetItem *group = nullptr;
    for (QTreeWidgetItem *item : groupTree->selectedItems()) {
        if (dndTreeWidgetItem::isGroup(item)) {
            group = static_cast<dndTreeWidgetItem *>(item);
            break;
        }
    }
    if (!group)
        return;
    prompt::Request r = modeprompt::request(this, modeIcon,
                                            tr("Are you sure you want to remove group \"%1\" ?").arg(group->text(0)),
                                            QMessageBox::Ok | QMessageBox::Cancel);
    if (group->childCount() > 0)
        r.informativeText = tr("All subgroups and channels will be removed");
    if (prompt::ask(r) == QMessageBox::Cancel)
        return;
    removeTreeItem(group);
    delete group;
    currentProjectChanged();
}

void MainWindow::removeTreeItem(dndTreeWidgetItem *item)
{
    if (!item)
        return;
    // Every channel below goes back into the list: sorted once at the end.
    tablerows::SortingHeld held(groupingChannelList);
    ui->groupControlMdiArea->undoSelection();
    if (item->isGroup()) {
        if (groupController *controller = item->getGroupController()) {
            grouptiles::releaseDesktopWindows(ui->groupControlMdiArea, controller);
            item->deleteGroupController();
        }
        --groupCounter;
    } else {
        const int key = item->channelKey();
        if (groupChannel *tile = item->getChannelController()) {
            grouptiles::releaseDesktopWindows(ui->groupControlMdiArea, tile);
            if (groupController *group = parentController(item))
                group->chRemoved(key);
            item->deleteChannelController();
        }
        channelRemovedFromGroup(key, item->text(0));
    }
    for (int i = 0; i < item->childCount(); ++i)
        removeTreeItem(static_cast<dndTreeWidgetItem *>(item->child(i)));
}

void MainWindow::releaseGroupTree()
{
    if (!groupTree)
        return;
    QList<QTreeWidgetItem *> items;
    for (int i = 0; i < groupTree->topLevelItemCount(); ++i)
        collectChildItems(groupTree->topLevelItem(i), items);
    // Members before their groups, so that each limit report finds its group.
    for (int i = items.size() - 1; i >= 0; --i) {
        auto *item = static_cast<dndTreeWidgetItem *>(items.at(i));
        item->deleteChannelController();
        item->deleteGroupController();
    }
}

// ---- channels ----

grouptiles::Joined MainWindow::joinTileToGroup(groupController *g, client *c, int key, const QString &groupName,
                                               dndTreeWidgetItem *item)
{
    grouptiles::TileHost host;
    host.desktop = ui->groupControlMdiArea;
    host.tick = uiRefreshTimer;
    host.layout = groupTileLayout;
    host.showMode = showMode;
    host.syncToGroup = syncChannelToGroup;
    host.loadingProject = projectLoading;
    const grouptiles::Joined joined = grouptiles::joinGroup(host, g, c, key, groupName, item);
    connect(this, &MainWindow::inShowMode, joined.tile, &groupChannel::setShowMode);
    connect(this, &MainWindow::uiSetGrContLayout, joined.tile, &groupChannel::changeUiLayout);
    return joined;
}

void MainWindow::channelMovedToGroup(int key, dndTreeWidgetItem *newChild)
{
    client *c = projectDevices.value(deviceIdOfKey(quint32(key)), nullptr);
    groupController *group = parentController(newChild);
    if (!c || !group)
        return;
    const int ch = channelOfKey(quint32(key));
    const QString groupName = newChild->parent()->text(0);

    joinTileToGroup(group, c, key, groupName, newChild);

    const int row = tablerows::findRow(groupingChannelList, quint32(key));
    if (row >= 0) {
        for (torvanelChannelStrip *strip : stripwindows::openStrips(this)) {
            if (strip->getClient() == c && strip->getChannel() == ch)
                stripwindows::release(strip);
        }
        groupingChannelList->removeRow(row);
    }

    markChannel(this, key, groupName,
                QColor(group->getBorderRed(), group->getBorderGreen(), group->getBorderBlue(), 255));
    currentProjectChanged();
}

void MainWindow::channelRemovedFromGroup(int key, QString)
{
    client *c = projectDevices.value(deviceIdOfKey(quint32(key)), nullptr);
    if (!c)
        return;
    const int ch = channelOfKey(quint32(key));
    c->channelRemovedFromGroup(ch);

    QTableWidget *list = groupingChannelList;
    {
        // The row goes in where its amplifier's rows are, then the list sorts
        // once (once per removal of a whole group, which holds it too).
        tablerows::SortingHeld held(list);
        // A channel has one row: never a second one.
        if (tablerows::findRow(list, quint32(key)) < 0)
            insertListRow(list, listRowFor(list, key), c, key);
    }
    markChannel(this, key, QString(), QColor(Qt::transparent));
    currentProjectChanged();
}

void MainWindow::channelMovedToList(int key, QString)
{
    const QList<dndTreeWidgetItem *> items = deviceChannelItems(deviceIdOfKey(quint32(key)));
    for (dndTreeWidgetItem *item : qAsConst(items)) {
        if (item->channelKey() != key)
            continue;
        removeTreeItem(item);
        delete item;
    }
}

void MainWindow::channelItemMovedInTree(dndTreeWidgetItem *item)
{
    ui->groupControlMdiArea->undoSelection();
    if (!item || item->isGroup())
        return;
    groupChannel *tile = item->getChannelController();
    if (!tile)
        return;
    grouptiles::releaseDesktopWindows(ui->groupControlMdiArea, tile);
    // Dropped back into its own group, the channel is still a member there.
    const int key = item->channelKey();
    if (groupController *group = parentController(item)) {
        if (!groupHoldsKey(item->parent(), key, item))
            group->chRemoved(key);
    }
    item->deleteChannelController();
}

void MainWindow::on_syncToGroupCheckBox_clicked(bool checked)
{
    syncChannelToGroup = checked;
}

void MainWindow::on_moveCh_clicked()
{
    if (showMode) {
        refuseInShowMode(this, tr("Cannot move channel in showmode"));
        return;
    }
    auto *group = static_cast<dndTreeWidgetItem *>(groupTree->currentItem());
    if (!dndTreeWidgetItem::isGroup(group))
        return;
    // Labels and keys first: each joining channel takes its row out.
    QList<QPair<QString, int>> channels;
    for (int row : groupingChannelList->dragRows()) {
        if (tablerows::rowHasKey(groupingChannelList, row))
            channels << qMakePair(groupingChannelList->channelLabel(row),
                                  int(tablerows::rowKey(groupingChannelList, row)));
    }
    for (const auto &channel : qAsConst(channels))
        groupTree->createChildItem(group, channel.first, QString::number(channel.second));
}

void MainWindow::on_removeCh_clicked()
{
    if (showMode) {
        refuseInShowMode(this, tr("Cannot remove channels in showmode"));
        return;
    }
    bool asked = false;
    for (QTreeWidgetItem *selected : groupTree->selectedItems()) {
        auto *item = static_cast<dndTreeWidgetItem *>(selected);
        if (item->isGroup())
            continue;
        if (!asked) {
            if (modeprompt::ask(this, modeIcon, tr("Are you sure you want to remove selected channels?"),
                                QMessageBox::Ok | QMessageBox::Cancel)
                == QMessageBox::Cancel)
                return;
            asked = true;
            currentProjectChanged();
        }
        removeTreeItem(item);
        delete item;
    }
}
