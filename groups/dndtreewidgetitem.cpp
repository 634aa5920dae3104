/*
 * Ties a tree item to its controller or tile through plain pointers, and tells a group from a
 * channel by the user data in column 0. Setting a pointer does not delete the one it replaces.
 */
#include "groups/dndtreewidgetitem.h"

#include "groups/dndqtreewidget.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"

const QString dndTreeWidgetItem::kGroupTag = QStringLiteral("GROUP_ITEM");

dndTreeWidgetItem::dndTreeWidgetItem()
    : QTreeWidgetItem(0)
{
}

dndTreeWidgetItem::dndTreeWidgetItem(QTreeWidget *parent)
    : QTreeWidgetItem(parent, 0)
{
}

dndTreeWidgetItem::dndTreeWidgetItem(QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent, 0)
{
}

dndTreeWidgetItem::~dndTreeWidgetItem()
{
    // The tree keeps plain pointers to the items of a running drag.
    if (auto *tree = dynamic_cast<dndQTreeWidget *>(treeWidget()))
        tree->itemDestroyed(this);
}

void dndTreeWidgetItem::setGroupController(groupController *controller)
{
    groupCtrl = controller;
}

void dndTreeWidgetItem::deleteGroupController()
{
    delete groupCtrl;
    // Cleared so that a second call deletes null, which does nothing.
    groupCtrl = nullptr;
}

void dndTreeWidgetItem::setChannelController(groupChannel *tile)
{
    channelTile = tile;
}

void dndTreeWidgetItem::deleteChannelController()
{
    delete channelTile;
    channelTile = nullptr;
}

bool dndTreeWidgetItem::isGroup(const QTreeWidgetItem *item)
{
    return item && item->data(0, Qt::UserRole).toString() == kGroupTag;
}

int dndTreeWidgetItem::channelKey() const
{
    // Read wide, then narrowed: "4294967295" gives -1, where toInt() would fail and give 0.
    return int(data(0, Qt::UserRole).toLongLong());
}
