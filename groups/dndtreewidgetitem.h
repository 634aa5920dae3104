#pragma once
// An item of the group tree: a group (user data "GROUP_ITEM") owning its
// controller, or a channel (user data: the channel key) owning its tile.
// Placeholder until the channel groups work lands.

#include <QtWidgets/QTreeWidgetItem>

class groupChannel;
class groupController;

class dndTreeWidgetItem : public QTreeWidgetItem
{
public:
    explicit dndTreeWidgetItem(QTreeWidget *parent);
    explicit dndTreeWidgetItem(QTreeWidgetItem *parent);

    groupController *getGroupController() const { return controller; }
    groupChannel *getChannelController() const { return channel; }

private:
    groupController *controller = nullptr;
    groupChannel *channel = nullptr;
};
