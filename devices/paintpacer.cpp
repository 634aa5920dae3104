#include "devices/paintpacer.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QEvent>
#include <QtWidgets/QAbstractItemView>

PaintPacer::PaintPacer(QAbstractItemView *view)
    : QObject(view)
    , viewport(view->viewport())
{
    // Long ago: no flood until kFloodChanges changes have come.
    changeTimes.fill(-qint64(kIntervalMs));
    clock.start();
    release.setSingleShot(true);
    connect(&release, &QTimer::timeout, this, &PaintPacer::resume);
    viewport->installEventFilter(this);
    QAbstractItemModel *model = view->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &PaintPacer::changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &PaintPacer::changed);
    connect(model, &QAbstractItemModel::rowsMoved, this, &PaintPacer::changed);
    connect(model, &QAbstractItemModel::dataChanged, this, &PaintPacer::changed);
    connect(model, &QAbstractItemModel::layoutChanged, this, &PaintPacer::changed);
    connect(model, &QAbstractItemModel::modelReset, this, &PaintPacer::changed);
}

bool PaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == viewport)
        sincePaint.start();
    return false;
}

void PaintPacer::changed()
{
    const qint64 now = clock.elapsed();
    const qint64 oldest = changeTimes[nextChange];
    changeTimes[nextChange] = now;
    nextChange = (nextChange + 1) % kFloodChanges;
    const bool flood = now - oldest < kIntervalMs;
    if (!flood || !viewport || release.isActive() || !sincePaint.isValid() || sincePaint.hasExpired(kIntervalMs))
        return;
    viewport->setUpdatesEnabled(false);
    release.start(int(kIntervalMs - sincePaint.elapsed()));
}

void PaintPacer::resume()
{
    // Switched on, the viewport asks for one paint of the whole of it.
    if (viewport)
        viewport->setUpdatesEnabled(true);
}
