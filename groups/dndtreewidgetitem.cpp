#include "groups/dndtreewidgetitem.h"

dndTreeWidgetItem::dndTreeWidgetItem(QTreeWidget *parent)
    : QTreeWidgetItem(parent)
{
}

dndTreeWidgetItem::dndTreeWidgetItem(QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent)
{
}
