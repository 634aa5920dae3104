/*
 * Answers size requests with the greatest width and greatest height among the list's rows. Model
 * signals only queue rows in unmeasured; the next sizeHint() measures them, since only then is a
 * style option at hand. Each measured row has one entry in sizes, widths and heights alike, so the
 * three must change together.
 */
#include "devices/widestrowdelegate.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QEvent>
#include <QtWidgets/QListWidget>

WidestRowDelegate::WidestRowDelegate(QListWidget *list)
    : QStyledItemDelegate(list)
    , list(list)
{
    QAbstractItemModel *model = list->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &WidestRowDelegate::rowsInserted);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &WidestRowDelegate::rowsAboutToBeRemoved);
    connect(model, &QAbstractItemModel::dataChanged, this, &WidestRowDelegate::dataChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &WidestRowDelegate::modelReset);
    // Queues the rows already in the list; an empty list gives the range 0 to -1 and the loop does
    // not run.
    rowsInserted(QModelIndex(), 0, list->count() - 1);
    list->installEventFilter(this);
    list->setItemDelegate(this);
    list->setUniformItemSizes(true);
}

bool WidestRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // The base filters its editors' events; the list's only go by here.
    if (watched != list)
        return QStyledItemDelegate::eventFilter(watched, event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measureAgain();
    // False lets the list handle the event itself as well.
    return false;
}

void WidestRowDelegate::measureAgain()
{
    // Rows still waiting are in unmeasured already, so adding the measured ones covers the whole
    // list.
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        unmeasured.insert(it.key());
    forgetSizes();
}

void WidestRowDelegate::forgetSizes()
{
    sizes.clear();
    widths.clear();
    heights.clear();
}

QSize WidestRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    measure(option);
    if (widths.empty())
        return QStyledItemDelegate::sizeHint(option, index);
    // The last element of a multiset is its greatest. Rows of 80x20 and 120x18 give 120x20, which
    // may be no single row's size.
    return QSize(*widths.rbegin(), *heights.rbegin());
}

void WidestRowDelegate::measure(const QStyleOptionViewItem &option) const
{
    for (QListWidgetItem *item : qAsConst(unmeasured)) {
        const int row = list->row(item);
        if (row < 0)
            continue;
        const QSize size = QStyledItemDelegate::sizeHint(option, list->model()->index(row, 0));
        sizes.insert(item, size);
        widths.insert(size.width());
        heights.insert(size.height());
    }
    unmeasured.clear();
}

void WidestRowDelegate::rowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    for (int row = first; row <= last; ++row) {
        if (QListWidgetItem *item = list->item(row))
            unmeasured.insert(item);
    }
}

// Runs before the removal, while list->item() still finds the items; later their pointers would
// stay behind as keys.
void WidestRowDelegate::rowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    for (int row = first; row <= last; ++row)
        forget(list->item(row));
}

void WidestRowDelegate::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (topLeft.parent().isValid())
        return;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        QListWidgetItem *item = list->item(row);
        // The old size must go before the row is queued, or measure() would add a second width and
        // height and the old ones would never leave the multisets.
        forget(item);
        if (item)
            unmeasured.insert(item);
    }
}

void WidestRowDelegate::modelReset()
{
    // The rows that were measured are gone. A list widget is reset when it is
    // cleared, also as it goes: then it is not asked for rows.
    forgetSizes();
    unmeasured.clear();
    const auto *model = qobject_cast<const QAbstractItemModel *>(sender());
    if (model && model->rowCount() > 0)
        rowsInserted(QModelIndex(), 0, model->rowCount() - 1);
}

void WidestRowDelegate::forget(QListWidgetItem *item)
{
    if (!item)
        return;
    unmeasured.remove(item);
    const auto it = sizes.find(item);
    if (it == sizes.end())
        return;
    // Erasing by iterator removes one entry only; erasing by value would also drop the widths of
    // other rows that are equally wide.
    widths.erase(widths.find(it->width()));
    heights.erase(heights.find(it->height()));
    sizes.erase(it);
}
