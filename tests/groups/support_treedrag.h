#pragma once
// Drives the group tree's drag and drop headless: a press on an item, a
// mouse move that starts the tree's drag, and a drag handler that carries
// the drag to a target item with synthetic enter, move and drop events (or
// to another widget, such as the channel list).

#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"

#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QMouseEvent>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <functional>

namespace treedrag {

inline QPoint centreOf(QTreeWidget *tree, QTreeWidgetItem *item)
{
    tree->scrollToItem(item);
    return tree->visualItemRect(item).center();
}

// Enter, move and drop of mime at pos on a widget's drop surface; the drop's
// action, or IgnoreAction when it was refused on the way.
inline Qt::DropAction dropAt(QWidget *surface, const QPoint &pos, const QMimeData *mime)
{
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &enter);
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDragMoveEvent move(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    if (!move.isAccepted())
        return Qt::IgnoreAction;
    QDropEvent drop(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// While alive, every drag the tree starts is handed to `land`, which gets
// the payload and returns the drop's action.
class Handler
{
public:
    explicit Handler(std::function<Qt::DropAction(const QMimeData *)> land)
    {
        dndQTreeWidget::setDragHandler([this, land](dndQTreeWidget *, QDrag *drag) {
            ++drags;
            payload = drag->mimeData()->data(QStringLiteral("controllerItem"));
            return land(drag->mimeData());
        });
    }
    ~Handler() { dndQTreeWidget::setDragHandler(nullptr); }

    int drags = 0;
    QByteArray payload;
};

// Drops every drag onto the target item of the same tree.
inline std::function<Qt::DropAction(const QMimeData *)> onto(QTreeWidget *tree, QTreeWidgetItem *target)
{
    return [tree, target](const QMimeData *mime) { return dropAt(tree->viewport(), centreOf(tree, target), mime); };
}

inline void press(QTreeWidget *tree, QTreeWidgetItem *item)
{
    QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(tree, item));
}

// A held-button move over the item: the tree starts its drag at once.
inline void moveWithButton(QTreeWidget *tree, QTreeWidgetItem *item)
{
    const QPoint pos = centreOf(tree, item) + QPoint(3, 0);
    QMouseEvent move(QEvent::MouseMove, pos, tree->viewport()->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
}

inline void select(QTreeWidget *tree, const QList<QTreeWidgetItem *> &items)
{
    tree->clearSelection();
    for (QTreeWidgetItem *item : items)
        item->setSelected(true);
}

// Presses the first item, selects all of them and drags.
inline void drag(QTreeWidget *tree, const QList<QTreeWidgetItem *> &items)
{
    press(tree, items.first());
    select(tree, items);
    moveWithButton(tree, items.first());
}

} // namespace treedrag
