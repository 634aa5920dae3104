/*
 * Finds the table rows and overview items of a device without walking the widgets at each lookup.
 * Model signals mostly just mark an index stale, and the next lookup rebuilds it from the keys in
 * column 0 under Qt::UserRole. The overview side also remembers renamed items and columns to
 * refit, so that sorting and measuring happen later, once for many changes. DeviceViews makes one
 * row index per table on demand and lets the tick timer drive the column fits.
 */
#include "devices/deviceviews.h"

#include "devices/tablecolumns.h"
#include "link/channelkey.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QTimer>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <functional>

namespace {

// Qt sends an empty role list when any role may have changed, so it counts as a hit.
bool touchesRole(const QVector<int> &roles, int role)
{
    return roles.isEmpty() || roles.contains(role);
}

} // namespace

TableRowIndex::TableRowIndex(QTableWidget *table, QObject *parent)
    : QObject(parent)
    , view(table)
{
    QAbstractItemModel *model = table->model();
    auto invalidate = [this] { stale = true; };
    connect(model, &QAbstractItemModel::rowsInserted, this, invalidate);
    // Rows going leave the index: the rows of many devices removed one
    // device at a time would otherwise cost a walk of the table each.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                // A stale index is rebuilt at the next lookup anyway, so there is nothing to keep
                // exact here.
                if (stale || parent.isValid())
                    return;
                for (int row = first; row <= last; ++row) {
                    // The signal comes before the removal, so the cells and their keys can still
                    // be read.
                    QTableWidgetItem *cell = view->item(row, 0);
                    const QVariant key = cell ? cell->data(Qt::UserRole) : QVariant();
                    if (key.isValid())
                        byDevice.remove(deviceIdOfKey(quint32(key.toLongLong())), cell);
                }
            });
    connect(model, &QAbstractItemModel::columnsInserted, this, invalidate);
    connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, invalidate);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, invalidate);
    // A first cell set, replaced or taken, or a key written.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &, const QVector<int> &roles) {
                if (topLeft.column() == 0 && touchesRole(roles, Qt::UserRole))
                    stale = true;
            });
}

void TableRowIndex::rebuild()
{
    byDevice.clear();
    for (int row = 0; row < view->rowCount(); ++row) {
        QTableWidgetItem *cell = view->item(row, 0);
        if (!cell)
            continue;
        // Going through 64 bits gives a key stored as int -1 or as unsigned 4294967295 the same
        // 32-bit value.
        const QVariant key = cell->data(Qt::UserRole);
        if (key.isValid())
            byDevice.insert(deviceIdOfKey(quint32(key.toLongLong())), cell);
    }
    stale = false;
}

QList<QTableWidgetItem *> TableRowIndex::cells(int deviceId)
{
    if (stale)
        rebuild();
    return byDevice.values(deviceId);
}

QList<QTableWidgetItem *> TableRowIndex::deviceCells(int deviceId)
{
    // The rows found belong to the whole device; those whose stored key differs from deviceId
    // itself are then dropped.
    QList<QTableWidgetItem *> rows = cells(deviceIdOfKey(quint32(deviceId)));
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [deviceId](const QTableWidgetItem *first) {
                                  return first->data(Qt::UserRole).toInt() != deviceId;
                              }),
               rows.end());
    return rows;
}

void TableRowIndex::removeRows(const QList<QTableWidgetItem *> &firstCells)
{
    // Row numbers are collected before anything is removed: for rows 2, 5 and 7 the calls remove
    // 7, then 5, then 2.
    QList<int> rows;
    for (QTableWidgetItem *first : firstCells)
        rows << view->row(first);
    // Last to first, so that the rows still to go keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : qAsConst(rows))
        view->removeRow(row);
}

AnchoredRow::AnchoredRow(QTableWidget *table, QTableWidgetItem *first)
    : table(table)
    , anchor(first)
    , at(table->row(first))
{
}

int AnchoredRow::row()
{
    // The remembered number holds while the anchor still sits there; only after rows moved is the
    // table searched again.
    if (table->item(at, 0) != anchor)
        at = table->row(anchor);
    return at;
}

OverviewIndex::OverviewIndex(QTreeWidget *tree, QObject *parent)
    : QObject(parent)
    , tree(tree)
{
    QAbstractItemModel *model = tree->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent) {
        fitLater(fitOnRowChanges);
        if (!parent.isValid()) {
            stale = true;
            // A new top-level row may stand anywhere, so the next sort runs in full.
            ordered = false;
        }
    });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &parent) {
        fitLater(fitOnRowChanges);
        if (parent.isValid())
            return;
        stale = true;
        // Removing keeps the order of the others; an unchecked rename does not.
        if (!renamed.isEmpty())
            ordered = false;
        // The set holds bare item pointers, and one of them may belong to a row now going.
        renamed.clear();
    });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        stale = true;
        ordered = false;
        renamed.clear();
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles) {
                if (topLeft.parent().isValid() || topLeft.column() != 0)
                    return;
                if (touchesRole(roles, Qt::UserRole))
                    stale = true;
                if (touchesRole(roles, Qt::DisplayRole)) {
                    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                        // Only remembered here; sortIfNeeded() compares each with its neighbours
                        // later.
                        if (QTreeWidgetItem *item = this->tree->topLevelItem(row))
                            renamed.insert(item);
                    }
                }
            });
}

void OverviewIndex::rebuild()
{
    byDevice.clear();
    // The first item of an ID wins, as a walk from the top would find it.
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        byDevice.insert(item->data(0, Qt::UserRole).toInt(), item);
    }
    stale = false;
}

QTreeWidgetItem *OverviewIndex::device(int deviceId)
{
    if (stale)
        rebuild();
    return byDevice.value(deviceId, nullptr);
}

// Equal neighbours count as in order, and an item no longer at top level asks for no sort. With A,
// B, C, renaming B to D puts C below a greater item, so the result is false.
bool OverviewIndex::inOrder(QTreeWidgetItem *item) const
{
    const int at = tree->indexOfTopLevelItem(item);
    if (at < 0)
        return true;
    const QTreeWidgetItem *before = at > 0 ? tree->topLevelItem(at - 1) : nullptr;
    const QTreeWidgetItem *after = tree->topLevelItem(at + 1);
    return !(before && *item < *before) && !(after && *after < *item);
}

void OverviewIndex::sortIfNeeded()
{
    // While held, the renamed set and the ordered flag stay as they are for a later call.
    if (sortHeld > 0)
        return;
    bool needed = !ordered;
    // In a list that was sorted before, a wrong neighbouring pair must include a renamed item, so
    // checking those is enough.
    for (auto it = renamed.cbegin(); !needed && it != renamed.cend(); ++it)
        needed = !inOrder(*it);
    if (needed)
        tree->sortItems(0, Qt::AscendingOrder);
    ordered = true;
    renamed.clear();
}

void OverviewIndex::fitNow()
{
    // A fit measures every row: while the overview is hidden the asks are
    // kept for the first tick after it shows, instead of costing a pass
    // over a large project each tick while amplifiers are added or pushed.
    if (unfitted.isEmpty() || !tree->isVisible())
        return;
    const QSet<int> columns = unfitted;
    // Emptied before the resizing, so that a request arriving meanwhile waits for the next tick
    // instead of being lost.
    unfitted.clear();
    for (int column : columns)
        tree->resizeColumnToContents(column);
}

DeviceViews::DeviceViews(QObject *parent, QTimer *tick, QTreeWidget *overviewTree)
    : QObject(parent)
    , overviewIndex(new OverviewIndex(overviewTree, this))
{
    if (tick)
        connect(tick, &QTimer::timeout, overviewIndex, &OverviewIndex::fitNow);
}

TableRowIndex *DeviceViews::index(QTableWidget *table)
{
    // A reference into the map: a table seen first gets a null entry, which the new index then
    // fills.
    TableRowIndex *&index = tables[table];
    if (!index)
        index = new TableRowIndex(table, this);
    return index;
}
