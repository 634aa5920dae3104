/*
 * Compares rows with naturalLess() on the sort column, falling back to column 0 without one.
 */
#include "devices/treewidgetitem.h"

#include "devices/tablewidgetitem.h"

#include <QtWidgets/QTreeWidget>

bool TreeWidgetItem::operator<(const QTreeWidgetItem &other) const
{
    const QTreeWidget *tree = treeWidget();
    const int column = tree ? qMax(0, tree->sortColumn()) : 0;
    return naturalLess(text(column), other.text(column));
}
