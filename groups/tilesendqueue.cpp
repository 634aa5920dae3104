#include "groups/tilesendqueue.h"

#include "groups/groupchannel.h"
#include "link/client.h"

#include <QtCore/QCoreApplication>

namespace {
QPointer<TileSendQueue> &theQueue()
{
    static QPointer<TileSendQueue> queue;
    return queue;
}
} // namespace

TileSendQueue &TileSendQueue::instance()
{
    // Goes with the application, as the tiles do.
    QPointer<TileSendQueue> &queue = theQueue();
    if (!queue)
        queue = new TileSendQueue(QCoreApplication::instance());
    return *queue;
}

TileSendQueue *TileSendQueue::find()
{
    return theQueue();
}

TileSendQueue::TileSendQueue(QObject *parent)
    : QObject(parent)
{
    clock.start();
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &TileSendQueue::run);
}

TileSendQueue::GroupChange::GroupChange()
{
    ++instance().groupDepth;
}

TileSendQueue::GroupChange::~GroupChange()
{
    TileSendQueue &q = instance();
    if (--q.groupDepth == 0)
        q.sendNow();
}

void TileSendQueue::schedule(groupChannel *tile, Kind kind, int waitMs)
{
    waitMs = qMax(0, waitMs);
    const qint64 t = clock.elapsed();
    Due &d = due[tile];
    if (kind == Gain) {
        if (d.gainNow)
            return; // sent with its latest value when the group change ends
        const bool quiet = d.gainAt < 0 && (d.gainChangedAt < 0 || t - d.gainChangedAt >= waitMs);
        d.gainChangedAt = t;
        if (groupDepth > 0 && quiet) {
            d.gainNow = true;
            now << tile;
            return;
        }
        d.gainAt = t + waitMs;
    } else {
        d.delayAt = t + waitMs;
    }
    // A thousand tiles scheduled in one step arm the timer once.
    if (!timer.isActive() || t + waitMs < armedAt) {
        armedAt = t + waitMs;
        timer.start(waitMs);
    }
}

bool TileSendQueue::isPending(const groupChannel *tile, Kind kind) const
{
    const auto it = due.constFind(tile);
    if (it == due.constEnd())
        return false;
    return kind == Gain ? it->gainAt >= 0 || it->gainNow : it->delayAt >= 0;
}

int TileSendQueue::take(const groupChannel *tile)
{
    const auto it = due.constFind(tile);
    if (it == due.constEnd())
        return 0;
    const int kinds = (it->gainAt >= 0 || it->gainNow ? Gain : 0) | (it->delayAt >= 0 ? Delay : 0);
    due.erase(it);
    return kinds;
}

void TileSendQueue::sendNow()
{
    QVector<QPointer<groupChannel>> gains;
    gains.reserve(now.size());
    for (const QPointer<groupChannel> &tile : qAsConst(now)) {
        // A tile taken meanwhile was sent by its destructor.
        auto it = tile ? due.find(tile) : due.end();
        if (it == due.end() || !it->gainNow)
            continue;
        it->gainNow = false;
        gains << tile;
    }
    now.clear();
    send(gains, {});
}

void TileSendQueue::run()
{
    armedAt = -1;
    const qint64 t = clock.elapsed();
    QVector<QPointer<groupChannel>> gains;
    QVector<QPointer<groupChannel>> delays;
    for (auto it = due.begin(); it != due.end();) {
        auto *tile = const_cast<groupChannel *>(it.key());
        if (it->gainAt >= 0 && it->gainAt <= t) {
            gains << tile;
            it->gainAt = -1;
        }
        if (it->delayAt >= 0 && it->delayAt <= t) {
            delays << tile;
            it->delayAt = -1;
        }
        // Kept while the gain's quiet test still needs its last change.
        const bool idle = it->gainAt < 0 && it->delayAt < 0 && !it->gainNow;
        if (idle && (it->gainChangedAt < 0 || t - it->gainChangedAt >= tile->gainWaitMs))
            it = due.erase(it);
        else
            ++it;
    }
    send(gains, delays);
    arm();
}

void TileSendQueue::send(const QVector<QPointer<groupChannel>> &gains, const QVector<QPointer<groupChannel>> &delays)
{
    if (gains.isEmpty() && delays.isEmpty())
        return;
    {
        // Frames first, every amplifier's in one write; the views follow
        // when the batch ends.
        const client::SendBatch batch;
        for (const QPointer<groupChannel> &tile : gains) {
            if (tile)
                tile->writeGain();
        }
        for (const QPointer<groupChannel> &tile : delays) {
            if (tile)
                tile->sendDelayValue();
        }
    }
    for (const QPointer<groupChannel> &tile : gains) {
        if (tile)
            tile->showSentGain();
    }
}

void TileSendQueue::arm()
{
    qint64 next = -1;
    for (const Due &d : qAsConst(due)) {
        for (qint64 at : {d.gainAt, d.delayAt}) {
            if (at >= 0 && (next < 0 || at < next))
                next = at;
        }
    }
    if (next < 0) {
        timer.stop();
        return;
    }
    if (timer.isActive() && armedAt >= 0 && armedAt <= next)
        return;
    armedAt = next;
    timer.start(int(qMax<qint64>(0, next - clock.elapsed())));
}
