#pragma once
// Where one amplifier's rows stand in the main window's tables and overview,
// found without walking the views, and the whole-view work (overview order,
// column widths) done once per refresh tick and only when something changed.
// A project can hold 254 amplifiers: the work of one amplifier's report must
// not grow with the project.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>

class QAbstractItemModel;
class client;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// The first cells of a table's rows by device ID (the low 28 bits of the key
// a cell carries: a device ID or a channel key). Kept from the model's own
// signals: rebuilt with one walk after rows came or a first cell or its key
// changed; rows that go take their first cells out of it; sorting and
// rewritten texts leave it valid.
class TableRowIndex : public QObject
{
public:
    TableRowIndex(QTableWidget *table, QObject *parent);

    // First cells of the device's rows (any key with its ID bits), in no
    // particular order.
    QList<QTableWidgetItem *> cells(int deviceId);
    // Of those, the rows keyed by the device ID itself (device, service tables).
    QList<QTableWidgetItem *> deviceCells(int deviceId);
    // Removes the rows of these first cells.
    void removeRows(const QList<QTableWidgetItem *> &firstCells);
    QTableWidget *table() const { return view; }

private:
    void rebuild();

    QTableWidget *view;
    QMultiHash<int, QTableWidgetItem *> byDevice;
    bool stale = true;
};

// A row of a table addressed through its first cell, so that writes stay on
// the row while the table's own sorting moves it.
class AnchoredRow
{
public:
    AnchoredRow(QTableWidget *table, QTableWidgetItem *first);
    int row();
    QTableWidgetItem *first() const { return anchor; }

private:
    QTableWidget *table;
    QTableWidgetItem *anchor;
    int at;
};

// The overview's device items by device ID, and the overview's order and
// column widths kept up lazily.
class OverviewIndex : public QObject
{
public:
    OverviewIndex(QTreeWidget *tree, QObject *parent);

    QTreeWidgetItem *device(int deviceId);

    // Sorts the device items by column 0 unless they are known to be in
    // order already (a stable sort of sorted items changes nothing), or
    // while the sort is held.
    void sortIfNeeded();
    // While a build adds hundreds of devices one by one, one sort at its end
    // instead of one per device.
    void holdSort() { ++sortHeld; }
    void releaseSort()
    {
        if (sortHeld > 0 && --sortHeld == 0)
            sortIfNeeded();
    }
    // Fits the columns to their contents at the next refresh tick at which
    // the overview is shown.
    void fitLater(const QList<int> &columns)
    {
        for (int column : columns)
            unfitted.insert(column);
    }
    // Columns fitted again whenever rows come or go.
    void setFitOnRowChanges(const QList<int> &columns) { fitOnRowChanges = columns; }
    // Does the fits asked for since the last tick.
    void fitNow();

private:
    void rebuild();
    bool inOrder(QTreeWidgetItem *item) const;

    QTreeWidget *tree;
    QHash<int, QTreeWidgetItem *> byDevice;
    bool stale = true;
    bool ordered = false;                 ///< known to be sorted by column 0
    int sortHeld = 0;
    QSet<QTreeWidgetItem *> renamed;      ///< device items whose sort text changed since
    QSet<int> unfitted;
    QList<int> fitOnRowChanges;
};

// The overview sorted once when the holder goes.
class OverviewSortHeld
{
public:
    explicit OverviewSortHeld(OverviewIndex *index)
        : index(index)
    {
        index->holdSort();
    }
    ~OverviewSortHeld() { index->releaseSort(); }
    OverviewSortHeld(const OverviewSortHeld &) = delete;
    OverviewSortHeld &operator=(const OverviewSortHeld &) = delete;

private:
    OverviewIndex *index;
};

// The indexes of one main window, made on first use.
class DeviceViews : public QObject
{
public:
    DeviceViews(QObject *parent, QTimer *tick, QTreeWidget *overviewTree);

    TableRowIndex *index(QTableWidget *table);
    OverviewIndex *overview() const { return overviewIndex; }

private:
    OverviewIndex *overviewIndex;
    QHash<QTableWidget *, TableRowIndex *> tables;
};

