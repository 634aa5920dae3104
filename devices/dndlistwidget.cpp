/*
 * Turns the selected entries of a list into a drag. The first move with a button held gathers the
 * texts of the selected items, packs them into a byte payload, paints them into a pixmap and runs
 * the drag. Presses on an item go to the base class, which makes the selection that the move then
 * reads.
 */
#include "devices/dndlistwidget.h"
#include "link/theme.h"

#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QTextOption>

dndListWidget::dndListWidget(QWidget *parent)
    : QListWidget(parent)
{
}

dndListWidget::~dndListWidget() = default;

QByteArray dndListWidget::deviceItemPayload(const QStringList &entries)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The table's readDeviceItems reads a qint32 before the strings, so the count must keep this
    // type; no entries give four zero bytes.
    out << qint32(entries.size());
    for (const QString &entry : entries)
        out << entry;
    return payload;
}

QPixmap dndListWidget::deviceDragImage(const QStringList &entries) const
{
    const QFontMetrics metrics(font());
    int width = 0;
    QString label;
    for (const QString &entry : entries) {
        label += entry + QLatin1Char('\n');
        const int advance = metrics.horizontalAdvance(entry);
        // The width ends as the widest entry plus 5: an entry of 100 pixels sets 105, another of
        // 100 changes nothing, one of 101 sets 106.
        if (advance + 4 >= width)
            width = advance + 5;
    }
    const int height = entries.size() * metrics.height();
    QPixmap image(qMax(width, 1), qMax(height, 1));
    QPainter p(&image);
    p.setPen(theme::color(theme::kIce));
    // A new pixmap's content is undefined; in this mode the half-transparent fill replaces it
    // instead of blending with it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(image.rect(), QBrush(QColor(48, 140, 198, 180)));
    p.drawText(QRectF(10, 0, width, height), label, QTextOption());
    return image;
}

void dndListWidget::mousePressEvent(QMouseEvent *event)
{
    // A press on the empty part of the list only clears the current item.
    if (!indexAt(event->pos()).isValid() && currentItem()) {
        setCurrentItem(nullptr);
        return;
    }
    QListWidget::mousePressEvent(event);
}

void dndListWidget::mouseMoveEvent(QMouseEvent *)
{
    // Moves arrive only with a button held: the first one starts the drag,
    // and there is no rubber-band selection.
    if (!dragEnabled())
        return;
    const QList<QListWidgetItem *> selected = selectedItems();
    if (selected.isEmpty())
        return;

    QStringList entries;
    for (const QListWidgetItem *item : selected)
        entries << item->text();

    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("deviceItem"), deviceItemPayload(entries));
    dragImage = std::make_unique<QPixmap>(deviceDragImage(entries));

    auto *drag = new QDrag(this);
    drag->setObjectName(QStringLiteral("deviceItem"));
    drag->setPixmap(*dragImage);
    drag->setHotSpot(QPoint(dragImage->width(), 0));
    drag->setMimeData(mime);
    // Returns only when the drag has ended. The result is not used, so the entries stay in the
    // list whatever the target did.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

void dndListWidget::dragEnterEvent(QDragEnterEvent *event)
{
    event->accept();
}

void dndListWidget::dragMoveEvent(QDragMoveEvent *event)
{
    event->accept();
}
