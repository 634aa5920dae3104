#pragma once
// The group tree of the Grouping tab: groups, sub-groups and their channels,
// rearranged by drag and drop.
// Placeholder until the channel groups work lands: signals, the show-mode
// selection rule, and adding a group; drops are not handled yet.

#include <QtWidgets/QTreeWidget>

class dndTreeWidgetItem;

class dndQTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit dndQTreeWidget(QWidget *parent = nullptr);

    bool showsMoveMessage() const { return showMoveMessage; }

signals:
    void channelAdded(int, dndTreeWidgetItem *);
    void groupAdded(dndTreeWidgetItem *);
    void channelMoved(dndTreeWidgetItem *);
    void groupMoved(dndTreeWidgetItem *, bool syncToNewParent, bool isRootNode);

public slots:
    void setShowMode(bool on);
    void setShowMoveMessage(bool showMsg);
    void addGroup(QString name);
    void createChildItem(dndTreeWidgetItem *item, QString name, QString data);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool showMoveMessage = true; ///< warn before channel settings are copied from a group
    bool pressed = false;        ///< a later mouse move may start a drag
};
