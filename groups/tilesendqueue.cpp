/*
 * Keeps the due times of each tile's gain and delay and serves them all from one single-shot
 * timer. schedule() records a time and arms the timer when that is the earliest; run() collects
 * what is due, passes it to send() and lets arm() set the timer for the rest. Times are
 * milliseconds as now() gives them: the frozen group time first, then the test's clock, then the
 * real one.
 */
#include "groups/tilesendqueue.h"

#include "groups/groupchannel.h"
#include "link/client.h"

#include <QtCore/QCoreApplication>

namespace {
QPointer<TileSendQueue> &theQueue()
{
    // The pointer clears itself when the application deletes the queue, so find() then returns
    // null.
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

qint64 TileSendQueue::now() const
{
    if (groupAt >= 0)
        return groupAt;
    return manualNow >= 0 ? manualNow : clock.elapsed();
}

TileSendQueue::GroupChange::GroupChange()
{
    TileSendQueue &q = instance();
    if (q.groupDepth++ == 0)
        q.groupAt = q.now();
}

TileSendQueue::GroupChange::~GroupChange()
{
    TileSendQueue *q = find();
    if (q && --q->groupDepth == 0)
        q->groupAt = -1;
}

void TileSendQueue::schedule(groupChannel *tile, Kind kind, int waitMs)
{
    waitMs = qMax(0, waitMs);
    const qint64 at = now() + waitMs;
    // A new change overwrites the old time but does not move the timer back. With a wait of 100,
    // changes at 0 and 60 let it fire at 100, find nothing due and be armed for 160.
    Due &d = due[tile];
    if (kind == Gain)
        d.gainAt = at;
    else
        d.delayAt = at;
    // A thousand tiles scheduled in one step arm the timer once.
    if (armedAt < 0 || at < armedAt)
        startTimer(at);
}

bool TileSendQueue::isPending(const groupChannel *tile, Kind kind) const
{
    const auto it = due.constFind(tile);
    if (it == due.constEnd())
        return false;
    return (kind == Gain ? it->gainAt : it->delayAt) >= 0;
}

int TileSendQueue::take(const groupChannel *tile)
{
    const auto it = due.constFind(tile);
    if (it == due.constEnd())
        return 0;
    const int kinds = (it->gainAt >= 0 ? Gain : 0) | (it->delayAt >= 0 ? Delay : 0);
    due.erase(it);
    return kinds;
}

void TileSendQueue::run()
{
    // The timer has fired, so the old time must go first: arm() would take it for a timer still
    // running and start none.
    armedAt = -1;
    const qint64 t = now();
    // Sending may destroy other tiles, hence the guarded pointers. Entries are cleared before any
    // tile is called, so that a schedule() or take() from there cannot upset the loop over the
    // hash.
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
        if (it->gainAt < 0 && it->delayAt < 0)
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
            tile->showGain();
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
        armedAt = -1;
        return;
    }
    // A timer set for an earlier moment may stay: its pass comes back here.
    if (armedAt >= 0 && armedAt <= next)
        return;
    startTimer(next);
}

void TileSendQueue::startTimer(qint64 at)
{
    armedAt = at;
    // On the test's clock only advance() sends.
    if (manualNow < 0)
        timer.start(int(qMax<qint64>(0, at - clock.elapsed())));
}

void TileSendQueue::shift(qint64 delta)
{
    for (Due &d : due) {
        for (qint64 *at : {&d.gainAt, &d.delayAt}) {
            if (*at >= 0)
                *at += delta;
        }
    }
    if (armedAt >= 0)
        armedAt += delta;
}

TileSendQueue::ManualClock::ManualClock()
{
    TileSendQueue &q = instance();
    Q_ASSERT(q.manualNow < 0);
    q.timer.stop();
    // Starting at the real time keeps the due times already recorded valid.
    q.manualNow = q.clock.elapsed();
}

TileSendQueue::ManualClock::~ManualClock()
{
    TileSendQueue *q = find();
    if (!q)
        return;
    // A send due at 500, with the test's clock at 400 and the real one at 900, moves to 1000 and
    // still waits 100 ms.
    q->shift(q->clock.elapsed() - q->manualNow);
    q->manualNow = -1;
    // On the test's clock no timer was started for this time, so arm() must not rely on it.
    q->armedAt = -1;
    q->arm();
}

void TileSendQueue::ManualClock::advance(int ms)
{
    TileSendQueue &q = instance();
    q.manualNow += qMax(0, ms);
    q.run();
}
