/*
 * Makes the items of the group tree and announces them. The user data in column 0 marks an item as
 * a group or holds its channel key, and it is written before the signal goes out, so that slots
 * can read it.
 */
#include "groups/dndqtreewidget.h"

#include "groups/dndtreewidgetitem.h"

dndQTreeWidget::dndQTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderLabel(QString());
    setAcceptDrops(true);
}

void dndQTreeWidget::setShowMode(bool on)
{
    setSelectionMode(on ? QAbstractItemView::NoSelection : QAbstractItemView::ExtendedSelection);
}

void dndQTreeWidget::setShowMoveMessage(bool showMsg)
{
    showMoveMessage = showMsg;
}

void dndQTreeWidget::addGroup(QString name)
{
    QTreeWidgetItem *current = currentItem();
    // An item can stay current after it is deselected; then, or when it is a channel, the new
    // group goes to the top level.
    const bool underGroup = current && current->isSelected()
                            && current->data(0, Qt::UserRole).toString() == QLatin1String("GROUP_ITEM");
    auto *item = underGroup ? new dndTreeWidgetItem(current) : new dndTreeWidgetItem(this);
    item->setText(0, name);
    item->setData(0, Qt::UserRole, QStringLiteral("GROUP_ITEM"));
    emit groupAdded(item);
}

void dndQTreeWidget::createChildItem(dndTreeWidgetItem *item, QString name, QString data)
{
    // Every top-level item is a group.
    const bool group = !item || data == QLatin1String("GROUP_ITEM");
    auto *child = item ? new dndTreeWidgetItem(item) : new dndTreeWidgetItem(this);
    child->setText(0, name);
    // With a null item, data "5" is dropped and the item becomes a group.
    child->setData(0, Qt::UserRole, group ? QStringLiteral("GROUP_ITEM") : data);
    if (group)
        emit groupAdded(child);
    else
        emit channelAdded(data.toInt(), child);
}

void dndQTreeWidget::mouseReleaseEvent(QMouseEvent *)
{
    pressed = false;
}
