/*
 * Serves as both ends of drag and drop for a table. Going out, a move over a cell turns the
 * selected rows into labels, and these into a document payload and a drag image. Coming in, the
 * enter and move handlers decide by the line state where a drop may land, and the drop handler
 * picks a reader by the data's format. The readers write no cells: they emit signals and leave the
 * work to whoever is connected. A flag set while an own drag runs keeps it from landing here.
 */
#include "devices/dndtablewidget.h"
#include "link/controlleritem.h"
#include "link/discoverydatagram.h"
#include "link/theme.h"

#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QTextOption>

#include <algorithm>

namespace {

// dndListWidget writes this format name as a literal of its own; the two must stay equal, or its
// drops are ignored here.
const QString kDeviceItem = QStringLiteral("deviceItem");

} // namespace

dndTableWidget::dndTableWidget(QWidget *parent)
    : QTableWidget(parent)
{
    // The form and the main window switch these on where needed.
    setDragEnabled(false);
    setAcceptDrops(false);
}

dndTableWidget::~dndTableWidget() = default;

void dndTableWidget::setSystemLineState(bool state)
{
    // True means off line: drops then need a row under them.
    systemOffline = state;
}

QString dndTableWidget::channelLabel(int row) const
{
    auto cell = [this, row](int column) {
        const QTableWidgetItem *it = item(row, column);
        return it ? it->text() : QString();
    };
    // Cells 7, Hall, 2, Left and 5 give: 7 "Hall" ch2 "Left" preset: 5. A missing cell counts as
    // empty text.
    return cell(0) + QStringLiteral(" ") + QStringLiteral("\"") + cell(1) + QStringLiteral("\" ") + QStringLiteral("ch")
        + cell(2) + QStringLiteral(" ") + QStringLiteral("\"") + cell(3) + QStringLiteral("\" ")
        + QStringLiteral("preset: ") + cell(4);
}

QList<int> dndTableWidget::dragRows() const
{
    // Whole division: ten selected cells make two rows, four make none and so no drag. The scan
    // then takes rows from the top that have at least one selected cell, until it has that many.
    const int count = selectedItems().size() / kChannelListColumns;
    QList<int> rows;
    for (int r = 0; r < rowCount() && rows.size() < count; ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            const QTableWidgetItem *it = item(r, c);
            if (it && it->isSelected()) {
                rows << r;
                break;
            }
        }
    }
    return rows;
}

QByteArray dndTableWidget::channelDragPayload(const QList<int> &rows) const
{
    QList<controlleritem::Element> channels;
    for (int row : rows) {
        // The first cell carries the channel's key; without that cell the key is 0.
        const QTableWidgetItem *first = item(row, 0);
        channels << controlleritem::Element::newChannel(channelLabel(row),
                                                        first ? first->data(Qt::UserRole).toInt() : 0);
    }
    return controlleritem::write(channels);
}

QPixmap dndTableWidget::channelDragImage(const QStringList &labels) const
{
    const QFontMetrics metrics(font());
    int width = 0;
    QString text;
    for (const QString &label : labels) {
        text += label + QLatin1Char('\n');
        const int advance = metrics.horizontalAdvance(label);
        // A label of 100 pixels sets the width to 125; one of 110 after it leaves 125, one of 121
        // sets 146.
        if (advance + 4 >= width)
            width = advance + 25;
    }
    const int height = metrics.height() * labels.size();
    QPixmap image(qMax(width, 1), qMax(height, 1));
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(image.rect(), QColor(48, 140, 198, 180));
    p.setPen(theme::color(theme::kIce));
    p.drawText(QRectF(0, 0, width, height), text, QTextOption());
    return image;
}

void dndTableWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!indexAt(event->pos()).isValid() || !dragEnabled()) {
        QTableWidget::mouseMoveEvent(event);
        return;
    }
    const QList<int> rows = dragRows();
    if (rows.isEmpty())
        return;

    QStringList labels;
    for (int row : rows)
        labels << channelLabel(row);

    auto *mime = new QMimeData;
    mime->setData(controlleritem::kMimeType, channelDragPayload(rows));

    // Kept until the next drag replaces it.
    dragImage = std::make_unique<QPixmap>(channelDragImage(labels));

    auto *drag = new QDrag(this);
    drag->setPixmap(*dragImage);
    drag->setMimeData(mime);
    drag->setHotSpot(QPoint(dragImage->width(), 0));
    // The drag runs its own event loop inside exec, and this table's enter events arrive there;
    // the flag must be set before and cleared after, or dragEnterEvent could not tell an own drag.
    ownDrag = true;
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    ownDrag = false;
}

void dndTableWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (ownDrag) {
        event->ignore();
        return;
    }
    // Off line a drop is meant for one row, so the empty area is refused; on line the whole table
    // takes it.
    if (systemOffline && !indexAt(event->pos()).isValid()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void dndTableWidget::dragMoveEvent(QDragMoveEvent *event)
{
    if (!systemOffline) {
        event->acceptProposedAction();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The selection follows the pointer to show which row the drop would go to.
    selectRow(index.row());
}

void dndTableWidget::dropEvent(QDropEvent *event)
{
    if (!acceptDrops())
        return;
    const QMimeData *mime = event->mimeData();
    if (mime->hasFormat(controlleritem::kMimeType)) {
        if (!readControllerItems(mime->data(controlleritem::kMimeType)))
            return;
        event->acceptProposedAction();
    } else if (mime->hasFormat(kDeviceItem)) {
        readDeviceItems(mime->data(kDeviceItem), event->pos());
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

bool dndTableWidget::readControllerItems(const QByteArray &payload)
{
    // Channels of the tree's top level only; a group is skipped with its
    // content. A broken document still yields the channels before the break;
    // a length prefix that does not fit the bytes takes nothing.
    const controlleritem::Document doc = controlleritem::read(payload);
    if (doc.status == controlleritem::Status::NotOurs || doc.status == controlleritem::Status::BadLength)
        return false;
    for (const controlleritem::Element &e : doc.items) {
        if (e.kind != controlleritem::Kind::Group)
            emit channelToTable(e.key, e.name); // 0 when matchIndex is no number: no channel has it
    }
    return true;
}

void dndTableWidget::readDeviceItems(const QByteArray &payload, const QPoint &pos)
{
    // The row is looked up once, so all entries of one drop go to the same row.
    const QModelIndex index = indexAt(pos);
    QDataStream in(payload);
    // Stays 0 if the payload is too short for a count, and a negative count also gives no round. A
    // count of 1000 followed by two strings yields two entries: the third read fails and ends the
    // loop before anything is emitted.
    qint32 count = 0;
    in >> count;
    // The count comes from another program's drag: trust only the entries there.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString entry;
        in >> entry;
        if (in.status() != QDataStream::Ok)
            break;
        // A match needs the full entry text and the row; on line, or with no row under the drop,
        // just the address goes out.
        if (systemOffline && index.isValid()) {
            selectRow(index.row());
            emit deviceMatchAttempt(entry, index.row());
        } else {
            emit deviceToTable(DiscoveredDevice::addressOf(entry));
        }
    }
}
