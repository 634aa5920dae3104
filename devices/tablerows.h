#pragma once
// Small helpers shared by the main window's channel and device table slots:
// selector arrow style sheets, status colours and row selection walks.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableWidget>

namespace tablerows {

inline const QString kArrowNormal =
    QStringLiteral("QComboBox::down-arrow {image: url(:/images/Arrow-down-navmenu.png);}");
inline const QString kArrowDiffers = QStringLiteral("QComboBox::down-arrow {image: url(:/images/not-equal-to.png);}");

inline QColor good() { return QColor(0, 115, 0); }
inline QColor bad() { return QColor(115, 0, 0); }
inline QColor clear() { return QColor(0, 115, 0, 0); }

// Rows whose cell in column is selected, top to bottom.
inline QList<int> selectedRows(const QTableWidget *table, int column)
{
    QList<int> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *cell = table->item(r, column);
        if (cell && cell->isSelected())
            rows << r;
    }
    return rows;
}

// The Qt::UserRole data of a row's first cell as the unsigned key it holds
// (a device ID, or a channel key whose top bits may be set).
inline quint32 rowKey(const QTableWidget *table, int row)
{
    const QTableWidgetItem *cell = table->item(row, 0);
    return cell ? cell->data(Qt::UserRole).toUInt() : 0u;
}

inline bool rowHasKey(const QTableWidget *table, int row)
{
    const QTableWidgetItem *cell = table->item(row, 0);
    return cell && cell->data(Qt::UserRole).isValid();
}

// The row whose first cell carries key, or -1.
inline int findRow(const QTableWidget *table, quint32 key)
{
    for (int r = 0; r < table->rowCount(); ++r) {
        if (rowHasKey(table, r) && rowKey(table, r) == key)
            return r;
    }
    return -1;
}

inline void setRowSelected(QTableWidget *table, int row, bool selected)
{
    if (row < 0 || row >= table->rowCount() || table->columnCount() == 0)
        return;
    table->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, table->columnCount() - 1), selected);
}

// After a rename through the text dialog's "next": deselects the handled rows
// (found again by key, since the refresh may have re-sorted the table) and
// selects the row after the last of them, wrapping. Returns it, or -1 for an
// empty table.
inline int selectRowAfter(QTableWidget *table, const QList<quint32> &handledKeys)
{
    int last = 0;
    for (quint32 key : handledKeys) {
        const int at = findRow(table, key);
        setRowSelected(table, at, false);
        last = qMax(last, at);
    }
    if (table->rowCount() == 0)
        return -1;
    const int next = (last + 1) % table->rowCount();
    setRowSelected(table, next, true);
    return next;
}

// Adds rows of cells (one list of cells per row, column 0 first) and sorts
// the table by sortColumn, ascending. While the table is sorted so already,
// each row is put straight into its place, which its sorting finds by a
// binary search, instead of sorting the whole table again for every device
// added. The rows given may share their sort text (the channels of one
// device) but no row already in the table does; they keep their given order.
inline void insertSortedRows(QTableWidget *table, const QList<QList<QTableWidgetItem *>> &rows, int sortColumn)
{
    const QHeaderView *header = table->horizontalHeader();
    const bool inPlace = table->isSortingEnabled() && header->sortIndicatorSection() == sortColumn
        && header->sortIndicatorOrder() == Qt::AscendingOrder;
    if (inPlace) {
        // A row lands before those equal to it: the last row goes in first.
        for (int i = rows.size() - 1; i >= 0; --i) {
            const QList<QTableWidgetItem *> &cells = rows.at(i);
            if (sortColumn >= cells.size())
                continue;
            table->insertRow(table->rowCount());
            table->setItem(table->rowCount() - 1, sortColumn, cells.at(sortColumn));
            const int at = table->row(cells.at(sortColumn));
            for (int column = 0; column < cells.size(); ++column) {
                if (column != sortColumn)
                    table->setItem(at, column, cells.at(column));
            }
        }
        return;
    }
    table->setSortingEnabled(false);
    for (const QList<QTableWidgetItem *> &cells : rows) {
        const int row = table->rowCount();
        table->insertRow(row);
        for (int column = 0; column < cells.size(); ++column)
            table->setItem(row, column, cells.at(column));
    }
    table->setSortingEnabled(true);
    table->sortItems(sortColumn, Qt::AscendingOrder);
}

// Holds a sorted table's sorting off while alive and turns it on again (one
// sort) at the end. Inside another hold it does nothing, so a batch of row
// changes costs one sort, not one per row.
class SortingHeld
{
public:
    explicit SortingHeld(QTableWidget *table)
        : table(table->isSortingEnabled() ? table : nullptr)
    {
        if (this->table)
            this->table->setSortingEnabled(false);
    }
    ~SortingHeld()
    {
        if (table)
            table->setSortingEnabled(true);
    }
    SortingHeld(const SortingHeld &) = delete;
    SortingHeld &operator=(const SortingHeld &) = delete;

private:
    QTableWidget *table;
};

inline QString firstWord(const QString &text)
{
    return text.section(QLatin1Char(' '), 0, 0);
}

} // namespace tablerows
