#pragma once
// Small helpers shared by the main window's channel and device table slots:
// selector arrow style sheets, status colours and row selection walks.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QColor>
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

inline QString firstWord(const QString &text)
{
    return text.section(QLatin1Char(' '), 0, 0);
}

} // namespace tablerows
