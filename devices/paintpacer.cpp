/*
 * Watches the viewport for paints and the model for changes, and lets a change switch the
 * viewport's updates off until a single-shot timer switches them on again. The event filter times
 * the last paint, and a ring of change times tells a flood.
 */
#include "devices/paintpacer.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QEvent>
#include <QtWidgets/QAbstractItemView>

PaintPacer::PaintPacer(QAbstractItemView *view, int intervalMs)
    : QObject(view)
    , viewport(view->viewport())
    , intervalMs(intervalMs)
{
    // Long ago: no flood until kFloodChanges changes have come.
    changeTimes.fill(-qint64(intervalMs));
    clock.start();
    release.setSingleShot(true);
    connect(&release, &QTimer::timeout, this, &PaintPacer::resume);
    viewport->installEventFilter(this);
    // Read once: the view needs its model before this, and a model set later is not followed.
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
    // The slot about to be overwritten holds the change kFloodChanges back: changes 5 ms apart put
    // it 80 ms ago, a flood at 100 ms.
    const qint64 oldest = changeTimes[nextChange];
    changeTimes[nextChange] = now;
    nextChange = (nextChange + 1) % kFloodChanges;
    const bool flood = now - oldest < intervalMs;
    if (!flood || !viewport || release.isActive() || !sincePaint.isValid() || sincePaint.hasExpired(intervalMs))
        return;
    viewport->setUpdatesEnabled(false);
    // With a 100 ms interval, a paint 30 ms ago leaves a hold of 70 ms.
    release.start(int(intervalMs - sincePaint.elapsed()));
}

void PaintPacer::resume()
{
    // Switched on, the viewport asks for one paint of the whole of it.
    if (viewport)
        viewport->setUpdatesEnabled(true);
}
