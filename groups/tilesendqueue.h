#pragma once
// The debounced gain and delay sends of the channel tiles. A tile's value
// goes out a fixed time after its last change, so a burst is sent once, with
// its last value: a group fader drag makes one gain command per member tile
// per pause, not one per step. One timer serves every tile, and each pass
// writes every amplifier's frames together and before any view follows them,
// rather than a thousand tile timers firing one after another behind the
// event loop. The members of one group step come due at the same moment
// (see GroupChange), so their frames leave together in one such pass.

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVector>

class groupChannel;

class TileSendQueue : public QObject
{
public:
    enum Kind { Gain = 1, Delay = 2 };

    // While one lives, the clock of the sends stands at the moment the
    // outermost one began: every tile a group change reaches is sent its
    // debounce after the change began, all in one pass, though the change
    // takes some milliseconds to reach a thousand tiles. Nothing is sent
    // before its debounce for it.
    class GroupChange
    {
    public:
        GroupChange();
        ~GroupChange();
        GroupChange(const GroupChange &) = delete;
        GroupChange &operator=(const GroupChange &) = delete;
    };

    static TileSendQueue &instance();
    // The queue when there is one (none before the first change, or once
    // the application is gone).
    static TileSendQueue *find();

    // The tile's value changed: it is sent waitMs from now unless it changes
    // again before.
    void schedule(groupChannel *tile, Kind kind, int waitMs);
    bool isPending(const groupChannel *tile, Kind kind) const;
    // Forgets the tile; returns the kinds it had pending (a Kind mask).
    int take(const groupChannel *tile);

    // For tests: while one lives, the queue's clock stands still and only
    // advance() moves it, sending what has come due; nothing is sent behind
    // the test's back. When it goes, the queue goes on with the real clock,
    // with the time still to wait of every pending send kept.
    class ManualClock
    {
    public:
        ManualClock();
        ~ManualClock();
        ManualClock(const ManualClock &) = delete;
        ManualClock &operator=(const ManualClock &) = delete;
        void advance(int ms);
    };

private:
    explicit TileSendQueue(QObject *parent);
    qint64 now() const;
    void run();
    void arm();
    void startTimer(qint64 at);
    // Moves every pending send by delta ms (a change of clocks).
    void shift(qint64 delta);
    // Writes the gains and delays in one batch, then shows the gains sent.
    static void send(const QVector<QPointer<groupChannel>> &gains, const QVector<QPointer<groupChannel>> &delays);

    struct Due
    {
        qint64 gainAt = -1; ///< ms on the clock, -1 when nothing waits
        qint64 delayAt = -1;
    };
    QHash<const groupChannel *, Due> due;
    QElapsedTimer clock;
    QTimer timer;
    qint64 armedAt = -1;
    qint64 manualNow = -1; ///< the test's clock, -1 while the real one runs
    int groupDepth = 0;
    qint64 groupAt = -1; ///< the clock when the outermost group change began
};
