#pragma once
// An item of the group tree: a group (user data "GROUP_ITEM") holding its
// group controller, or a channel (user data: the channel key) holding its
// channel tile. The item does not delete them when it goes: only the two
// delete operations do, so the tree can hand a controller or a tile over to
// the item that replaces this one after a move.

#include <QtCore/QMetaType>
#include <QtWidgets/QTreeWidgetItem>

class groupChannel;
class groupController;

class dndTreeWidgetItem : public QTreeWidgetItem
{
public:
    static const QString kGroupTag; ///< "GROUP_ITEM"

    dndTreeWidgetItem();
    explicit dndTreeWidgetItem(QTreeWidget *parent);
    explicit dndTreeWidgetItem(QTreeWidgetItem *parent);
    ~dndTreeWidgetItem() override;

    void setGroupController(groupController *controller);
    groupController *getGroupController() const { return groupCtrl; }
    void deleteGroupController();

    void setChannelController(groupChannel *tile);
    groupChannel *getChannelController() const { return channelTile; }
    void deleteChannelController();

    // Exactly the user data text "GROUP_ITEM", letter case included.
    static bool isGroup(const QTreeWidgetItem *item);
    bool isGroup() const { return isGroup(this); }
    // A channel item's key (the user data as an int).
    int channelKey() const;

private:
    groupController *groupCtrl = nullptr;
    groupChannel *channelTile = nullptr;
};

Q_DECLARE_METATYPE(dndTreeWidgetItem *)
