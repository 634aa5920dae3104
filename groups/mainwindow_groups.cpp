// MainWindow's slots for the channel groups.
// Placeholders until the channel groups work lands.

#include "app/mainwindow.h"
#include "link/channelkey.h"

#include "groups/dndtreewidgetitem.h"

#include <QtWidgets/QTreeWidgetItem>

void MainWindow::collectChildItems(QTreeWidgetItem *item, QList<QTreeWidgetItem *> &items)
{
    if (!item)
        return;
    items.append(item);
    for (int i = 0; i < item->childCount(); ++i)
        collectChildItems(item->child(i), items);
}

void MainWindow::findDeviceChannelItems(dndTreeWidgetItem *item, int deviceKey, QList<dndTreeWidgetItem *> *list)
{
    if (!item || !list)
        return;
    const QVariant data = item->data(0, Qt::UserRole);
    if (data.toString() != QLatin1String("GROUP_ITEM") && deviceIdOfKey(data.toUInt()) == deviceKey)
        list->append(item);
    for (int i = 0; i < item->childCount(); ++i)
        findDeviceChannelItems(static_cast<dndTreeWidgetItem *>(item->child(i)), deviceKey, list);
}

// ---- placeholders: the channel groups work fills these in ----

void MainWindow::groupAdded(dndTreeWidgetItem *) {}
void MainWindow::channelItemMovedInTree(dndTreeWidgetItem *) {}
void MainWindow::groupItemMovedInTree(dndTreeWidgetItem *, bool, bool) {}
void MainWindow::on_addGroup_clicked() {}
void MainWindow::channelMovedToGroup(int, dndTreeWidgetItem *) {}
void MainWindow::channelMovedToList(int, QString) {}
void MainWindow::channelRemovedFromGroup(int, QString) {}
void MainWindow::on_syncToGroupCheckBox_clicked(bool checked) { syncChannelToGroup = checked; }
void MainWindow::removeGroup() {}
void MainWindow::on_removeCh_clicked() {}
void MainWindow::on_moveCh_clicked() {}
