#pragma once
// The group tree of the Grouping tab: groups, sub-groups and their channels.
// It makes items and announces each new one; it moves groups and channels by
// drag and drop inside itself, takes channels dropped from the channel list
// and lets channels be dragged back out. The main window does the structural
// work (controllers, tiles, wiring) in the slots fed by its signals.
//
// Drag and drop speaks the "controllerItem" payload (link/controlleritem.h).
// A dropped payload may come from any program: references in it are only
// followed when they name an item of this tree's own running drag, and a
// channel joins only when the channel filter (set by the main window) accepts
// its key.

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtGui/QBrush>
#include <QtGui/QColor>
#include <QtWidgets/QTreeWidget>

#include <functional>

#include "link/controlleritem.h"
#include "link/theme.h"

class QDrag;
class QMimeData;
class dndTreeWidgetItem;

class dndQTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit dndQTreeWidget(QWidget *parent = nullptr);
    ~dndQTreeWidget() override;

    // Runs a drag in place of QDrag::exec (tests answer drags with it); an
    // empty handler restores the real drag.
    using DragHandler = std::function<Qt::DropAction(dndQTreeWidget *tree, QDrag *drag)>;
    static void setDragHandler(DragHandler handler);

    // Decides whether a channel key may join a group: movedInTree is true
    // when the key belongs to a channel item of this tree's running drag.
    // Without a filter every key with a valid number is taken.
    using ChannelFilter = std::function<bool(int key, bool movedInTree)>;
    void setChannelFilter(ChannelFilter filter) { channelFilter = std::move(filter); }

    bool showsMoveMessage() const { return showMoveMessage; }
    bool isShowMode() const { return showMode; }

    // The payload of the current selection: a single selected group with its
    // sub-tree, otherwise every selected channel as a new member. Fills the
    // dragged items; empty when there is nothing to drag.
    QByteArray writeSelection();
    bool isDropDone() const { return dropDone; }

    // Takes a dropped "controllerItem" payload onto a group item, as a drop
    // there does. False (and nothing changed) when the drop is refused.
    bool dropPayload(const QMimeData *mime, dndTreeWidgetItem *target);

    // Asks whether a group takes over the settings of the named group
    // (Yes or No); true for Yes.
    static bool askSyncFromGroup(QWidget *parent, const QString &groupName);

    // Called by an item as it is destroyed.
    void itemDestroyed(dndTreeWidgetItem *item);

signals:
    void channelAdded(int, dndTreeWidgetItem *);
    void channelRemoved(dndTreeWidgetItem *);
    void channelMoved(dndTreeWidgetItem *);
    void groupAdded(dndTreeWidgetItem *);
    void groupMoved(dndTreeWidgetItem *, bool syncToNewParent, bool isRootNode);

public slots:
    void setShowMode(bool on);
    void setShowMoveMessage(bool showMsg);
    void addGroup(QString name);
    dndTreeWidgetItem *createChildItem(dndTreeWidgetItem *item, QString name, QString data);
    dndTreeWidgetItem *addChild(dndTreeWidgetItem *parent, QString name, QString data);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    // Runs the drag (through the drag handler when one is set).
    virtual Qt::DropAction execDrag(QDrag *drag);

private:
    struct DropState
    {
        QSet<dndTreeWidgetItem *> claimed; ///< dragged items re-created by this drop
        QSet<int> joinedKeys;              ///< channel keys taken as new members
        int created = 0;
    };

    controlleritem::Element writeTreeItem(dndTreeWidgetItem *item);
    void readGroupItem(dndTreeWidgetItem *parent, const controlleritem::Element &e, bool top, DropState &state);
    void readChannelItem(dndTreeWidgetItem *parent, const controlleritem::Element &e, bool isNew,
                         DropState &state);
    void readChildren(dndTreeWidgetItem *parent, const QList<controlleritem::Element> &items, bool top,
                      DropState &state);
    dndTreeWidgetItem *newItem(const QString &name, const QString &data);
    dndTreeWidgetItem *claimDraggedGroup(quint64 ref, DropState &state) const;
    dndTreeWidgetItem *claimDraggedChannel(quint64 ref, int key, DropState &state) const;
    bool isDraggedKey(int key) const;
    QPixmap dragPixmap() const;

    bool dropDone = false;
    bool showMoveMessage = true; ///< warn before channel settings are copied from a group
    bool understood = false;     ///< the warning's "Ok I understand!" box
    bool showMode = false;
    dndTreeWidgetItem *pressedItemParent = nullptr; ///< parent of the item last pressed
    dndTreeWidgetItem *dropTarget = nullptr;        ///< item under the cursor while dragging over
    QList<dndTreeWidgetItem *> dragged;             ///< items of the running drag, in writing order
    QSet<dndTreeWidgetItem *> taken;                ///< dragged items the drop re-created
    QColor textColour = theme::color(theme::kIce);
    QBrush textBrush{textColour};
    ChannelFilter channelFilter;
};
