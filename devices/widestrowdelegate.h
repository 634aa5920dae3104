#pragma once
// Row sizes of a list whose rows are one line each. The view takes one size
// for every row (uniform item sizes) and asks it once a layout; this answers
// with the widest row's, so the list still scrolls sideways to its longest
// entry. Each row is measured once, when it arrives or changes, so a change
// costs the same with 3 rows as with 300; without this the view measured
// (shaped the text of) every row after every change.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QStyledItemDelegate>

#include <set>

class QListWidget;
class QListWidgetItem;
class QModelIndex;

class WidestRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Becomes the list's delegate, a child of the list, and switches its
    // uniform item sizes on.
    explicit WidestRowDelegate(QListWidget *list);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // A new font or style measures every row again.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void rowsInserted(const QModelIndex &parent, int first, int last);
    void rowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void modelReset();

private:
    void forget(QListWidgetItem *item);
    void measureAgain();
    void forgetSizes();
    void measure(const QStyleOptionViewItem &option) const;

    QListWidget *list;
    // Measured rows and their sizes; the widest and tallest of them.
    mutable QHash<QListWidgetItem *, QSize> sizes;
    mutable std::multiset<int> widths;
    mutable std::multiset<int> heights;
    mutable QSet<QListWidgetItem *> unmeasured;
};
