#include "groups/dndqtreewidget.h"

#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "link/prompt.h"

#include <QtCore/QDebug>
#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

using controlleritem::Element;
using controlleritem::Kind;

namespace {

dndQTreeWidget::DragHandler &dragHandler()
{
    static dndQTreeWidget::DragHandler handler;
    return handler;
}

quint64 refOf(const void *p)
{
    return quint64(quintptr(p));
}

dndTreeWidgetItem *parentItem(const QTreeWidgetItem *item)
{
    return static_cast<dndTreeWidgetItem *>(item->parent());
}

} // namespace

dndQTreeWidget::dndQTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    qRegisterMetaType<dndTreeWidgetItem *>();
    setColumnCount(1);
    setHeaderLabel(QString());
    setAcceptDrops(true);
}

dndQTreeWidget::~dndQTreeWidget()
{
    // Items report their end to this tree: let them go while it is whole.
    clear();
}

void dndQTreeWidget::setDragHandler(DragHandler handler)
{
    dragHandler() = std::move(handler);
}

bool dndQTreeWidget::askSyncFromGroup(QWidget *parent, const QString &groupName)
{
    prompt::Request r;
    r.parent = parent;
    r.icon = QMessageBox::Information;
    r.title = QStringLiteral("Varnolith");
    r.text = tr("Do you want to sync initial settings from group %1?\n\n").arg(groupName);
    r.buttons = QMessageBox::Yes | QMessageBox::No;
    return prompt::ask(r) == QMessageBox::Yes;
}

void dndQTreeWidget::itemDestroyed(dndTreeWidgetItem *item)
{
    dragged.removeAll(item);
    taken.remove(item);
    if (pressedItemParent == item)
        pressedItemParent = nullptr;
    if (dropTarget == item)
        dropTarget = nullptr;
}

// ---- show mode and the move warning ----

void dndQTreeWidget::setShowMode(bool on)
{
    showMode = on;
    // A selection made before show mode would still start a drag.
    if (on)
        clearSelection();
    setSelectionMode(on ? QAbstractItemView::NoSelection : QAbstractItemView::ExtendedSelection);
}

void dndQTreeWidget::setShowMoveMessage(bool showMsg)
{
    showMoveMessage = showMsg;
    understood = false;
}

// ---- making items ----

dndTreeWidgetItem *dndQTreeWidget::newItem(const QString &name, const QString &data)
{
    auto *item = new dndTreeWidgetItem;
    item->setText(0, name);
    item->setData(0, Qt::UserRole, data);
    item->setForeground(0, textBrush);
    return item;
}

void dndQTreeWidget::addGroup(QString name)
{
    auto *current = static_cast<dndTreeWidgetItem *>(currentItem());
    if (current && current->isSelected() && current->isGroup()) {
        addChild(current, name, dndTreeWidgetItem::kGroupTag);
        return;
    }
    dndTreeWidgetItem *item = newItem(name, dndTreeWidgetItem::kGroupTag);
    addTopLevelItem(item);
    emit groupAdded(item);
}

dndTreeWidgetItem *dndQTreeWidget::createChildItem(dndTreeWidgetItem *item, QString name, QString data)
{
    if (!item) {
        dndTreeWidgetItem *group = newItem(name, dndTreeWidgetItem::kGroupTag);
        addTopLevelItem(group);
        emit groupAdded(group);
        return group;
    }
    return addChild(item, name, data);
}

dndTreeWidgetItem *dndQTreeWidget::addChild(dndTreeWidgetItem *parent, QString name, QString data)
{
    if (!parent)
        return nullptr;
    dndTreeWidgetItem *item = newItem(name, data);
    parent->setExpanded(true);
    parent->addChild(item);
    if (data == dndTreeWidgetItem::kGroupTag)
        emit groupAdded(item);
    else
        emit channelAdded(data.toInt(), item);
    return item;
}

// ---- mouse ----

void dndQTreeWidget::mousePressEvent(QMouseEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->pos());
    if (item && item->parent())
        pressedItemParent = parentItem(item);
    if (!item && currentItem()) {
        setCurrentItem(nullptr);
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void dndQTreeWidget::mouseReleaseEvent(QMouseEvent *)
{
    // The view does not see the release (it would change the selection a
    // drag is about to take); only its press state is ended.
    pressedItemParent = nullptr;
    setState(NoState);
}

void dndQTreeWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::NoButton) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    dropDone = false;
    dragged.clear();
    taken.clear();
    if (showMode)
        return;
    const QByteArray payload = writeSelection();
    if (payload.isEmpty())
        return;
    const bool channelDrag = !dragged.first()->isGroup();

    auto *mime = new QMimeData;
    mime->setData(controlleritem::kMimeType, payload);
    auto *drag = new QDrag(this);
    const QPixmap pixmap = dragPixmap();
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint(pixmap.width(), 0));
    drag->setMimeData(mime);
    execDrag(drag);

    pressedItemParent = nullptr;
    if (dropDone) {
        // Children come after their parents in the list: deleting from the
        // end never frees an item twice. Items the drop did not re-create
        // stay where they are.
        while (!dragged.isEmpty()) {
            dndTreeWidgetItem *item = dragged.takeLast();
            if (!taken.contains(item))
                continue;
            if (channelDrag)
                emit channelMoved(item);
            delete item;
        }
    }
    dragged.clear();
    taken.clear();
}

Qt::DropAction dndQTreeWidget::execDrag(QDrag *drag)
{
    if (dragHandler()) {
        const Qt::DropAction action = dragHandler()(this, drag);
        drag->deleteLater();
        return action;
    }
    return drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

QPixmap dndQTreeWidget::dragPixmap() const
{
    const QFontMetrics metrics(font());
    int width = 0;
    QString text;
    for (const dndTreeWidgetItem *item : dragged) {
        text += item->text(0) + QLatin1Char('\n');
        width = qMax(width, metrics.horizontalAdvance(item->text(0)) + 5);
    }
    const int height = metrics.height() * dragged.size();
    QPixmap pixmap(qMax(width, 1), qMax(height, 1));
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(pixmap.rect(), QColor(48, 140, 198, 180));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(textColour);
    p.drawText(QRect(0, 0, width, height), Qt::AlignLeft | Qt::AlignTop, text);
    return pixmap;
}

// ---- writing a drag ----

Element dndQTreeWidget::writeTreeItem(dndTreeWidgetItem *item)
{
    dragged << item;
    if (!item->isGroup()) {
        return Element::channel(item->text(0), item->channelKey(), refOf(item->getChannelController()));
    }
    Element group = Element::group(item->text(0), item->parent() == nullptr, refOf(item));
    for (int i = 0; i < item->childCount(); ++i)
        group.children << writeTreeItem(static_cast<dndTreeWidgetItem *>(item->child(i)));
    return group;
}

QByteArray dndQTreeWidget::writeSelection()
{
    dragged.clear();
    const QList<QTreeWidgetItem *> selected = selectedItems();
    QList<Element> items;
    if (selected.size() == 1 && dndTreeWidgetItem::isGroup(selected.first())) {
        items << writeTreeItem(static_cast<dndTreeWidgetItem *>(selected.first()));
    } else {
        for (QTreeWidgetItem *it : selected) {
            auto *item = static_cast<dndTreeWidgetItem *>(it);
            if (item->isGroup())
                continue;
            dragged << item;
            items << Element::newChannel(item->text(0), item->channelKey());
        }
    }
    if (items.isEmpty())
        return QByteArray();
    return controlleritem::write(items);
}

// ---- dragging over the tree ----

void dndQTreeWidget::dragEnterEvent(QDragEnterEvent *event)
{
    clearSelection();
    if (showMode) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void dndQTreeWidget::dragMoveEvent(QDragMoveEvent *event)
{
    dropTarget = static_cast<dndTreeWidgetItem *>(itemAt(event->pos()));
    clearSelection();
    if (showMode || !dropTarget || dragged.contains(dropTarget) || !dropTarget->isGroup()) {
        dropDone = false;
        event->ignore();
        return;
    }
    dropTarget->setSelected(true);
    event->acceptProposedAction();
}

void dndQTreeWidget::dragLeaveEvent(QDragLeaveEvent *event)
{
    clearSelection();
    event->ignore();
}

void dndQTreeWidget::dropEvent(QDropEvent *event)
{
    if (!dropTarget)
        return;
    if (dropPayload(event->mimeData(), dropTarget))
        event->acceptProposedAction();
    else
        event->ignore();
}

// ---- taking a drop ----

bool dndQTreeWidget::dropPayload(const QMimeData *mime, dndTreeWidgetItem *target)
{
    if (!target)
        return false;
    auto refuse = [target] {
        target->setSelected(false);
        return false;
    };
    if (showMode || !target->isGroup() || dragged.contains(target) || target == pressedItemParent || !mime
        || !mime->hasFormat(controlleritem::kMimeType))
        return refuse();

    const controlleritem::Document doc = controlleritem::read(mime->data(controlleritem::kMimeType));
    if (doc.status != controlleritem::Status::Ok) {
        qWarning() << "group tree: dropped controllerItem data refused, status" << int(doc.status);
        return refuse();
    }

    // Channels that join take the group's settings: warn once per drop,
    // before anything changes, so that Cancel leaves everything as it was.
    if (showMoveMessage && controlleritem::contains(doc.items, Kind::NewChannel)) {
        prompt::Request r;
        r.parent = this;
        r.icon = QMessageBox::Information;
        r.title = QStringLiteral("Varnolith");
        r.text = tr("Channel settings (mute, gain, delay, EQ, etc) \n\nare going to be copied from the group "
                    "settings!\n\n");
        r.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        r.defaultButton = QMessageBox::Cancel;
        r.checkBoxText = tr("Ok I understand!");
        r.checkBoxChecked = &understood;
        const QMessageBox::StandardButton answer = prompt::ask(r);
        showMoveMessage = !understood;
        if (answer == QMessageBox::Cancel)
            return refuse();
    }

    DropState state;
    readChildren(target, doc.items, true, state);
    target->setSelected(false);
    if (state.created == 0)
        return false; // nothing of it was ours to take: the source keeps its items
    taken = state.claimed;
    dropDone = true;
    return true;
}

void dndQTreeWidget::readChildren(dndTreeWidgetItem *parent, const QList<Element> &items, bool top,
                                  DropState &state)
{
    for (const Element &e : items) {
        switch (e.kind) {
        case Kind::Group:
            readGroupItem(parent, e, top, state);
            break;
        case Kind::Channel:
            readChannelItem(parent, e, false, state);
            break;
        case Kind::NewChannel:
            readChannelItem(parent, e, true, state);
            break;
        }
    }
}

dndTreeWidgetItem *dndQTreeWidget::claimDraggedGroup(quint64 ref, DropState &state) const
{
    for (dndTreeWidgetItem *item : dragged) {
        if (item->isGroup() && refOf(item) == ref && !state.claimed.contains(item)) {
            state.claimed.insert(item);
            return item;
        }
    }
    return nullptr;
}

dndTreeWidgetItem *dndQTreeWidget::claimDraggedChannel(quint64 ref, int key, DropState &state) const
{
    for (dndTreeWidgetItem *item : dragged) {
        if (item->isGroup() || state.claimed.contains(item) || item->channelKey() != key)
            continue;
        // A channel without a tile is written with the reference 0.
        if (refOf(item->getChannelController()) == ref) {
            state.claimed.insert(item);
            return item;
        }
    }
    return nullptr;
}

bool dndQTreeWidget::isDraggedKey(int key) const
{
    for (const dndTreeWidgetItem *item : dragged) {
        if (!item->isGroup() && item->channelKey() == key)
            return true;
    }
    return false;
}

void dndQTreeWidget::readGroupItem(dndTreeWidgetItem *parent, const Element &e, bool top, DropState &state)
{
    // Only a group of this tree's own drag can move; anything else would be
    // a group without a controller.
    dndTreeWidgetItem *source = claimDraggedGroup(e.ref, state);
    if (!source) {
        qWarning() << "group tree: dropped group" << e.name << "is not part of this drag; skipped";
        return;
    }
    groupController *controller = source->getGroupController();
    dndTreeWidgetItem *item = newItem(source->text(0), dndTreeWidgetItem::kGroupTag);
    item->setGroupController(controller);
    source->setGroupController(nullptr); // one item holds a controller at a time
    parent->setExpanded(true);
    parent->addChild(item);
    ++state.created;

    if (top) {
        const bool syncToNewParent = askSyncFromGroup(this, parent->text(0));

        dndTreeWidgetItem *oldParent = parentItem(source);
        if (oldParent && controller) {
            // Hand the group's limit reports back to the old chain while
            // still connected to it; the new parent gets them once linked.
            controller->releaseHeldGainStops();
            if (groupController *oldController = oldParent->getGroupController()) {
                disconnect(oldController, nullptr, controller, nullptr);
                disconnect(controller, nullptr, oldController, nullptr);
            }
        }
        emit groupMoved(item, syncToNewParent, oldParent == nullptr);
    }
    readChildren(item, e.children, false, state);
}

void dndQTreeWidget::readChannelItem(dndTreeWidgetItem *parent, const Element &e, bool isNew, DropState &state)
{
    if (!e.hasKey)
        return;
    if (isNew) {
        const bool moved = isDraggedKey(e.key);
        if (state.joinedKeys.contains(e.key) || (channelFilter && !channelFilter(e.key, moved))) {
            qWarning() << "group tree: dropped channel key" << e.key << "refused";
            return;
        }
        state.joinedKeys.insert(e.key);
        for (dndTreeWidgetItem *item : qAsConst(dragged)) {
            if (!item->isGroup() && item->channelKey() == e.key)
                state.claimed.insert(item);
        }
        ++state.created;
        createChildItem(parent, e.name, QString::number(e.key));
        return;
    }
    dndTreeWidgetItem *source = claimDraggedChannel(e.ref, e.key, state);
    if (!source) {
        qWarning() << "group tree: dropped channel key" << e.key << "is not part of this drag; skipped";
        return;
    }
    dndTreeWidgetItem *item = newItem(source->text(0), source->data(0, Qt::UserRole).toString());
    item->setChannelController(source->getChannelController());
    source->setChannelController(nullptr);
    parent->setExpanded(true);
    parent->addChild(item);
    ++state.created;
}
