#pragma once
// The debounced gain and delay sends of the channel tiles. A tile's value
// goes out a fixed time after its last change, so a burst is sent once, with
// its last value. One timer serves every tile, and each pass writes every
// amplifier's frames together and before any view follows them, rather than
// a thousand tile timers firing one after another behind the event loop.
//
// A group's gain change reaches its tiles inside a GroupChange: a tile whose
// gain has been quiet for its debounce is sent at once when the outermost
// change ends, all such tiles in one batch, so a group step reaches every
// member amplifier without waiting for the event loop. A tile changed again
// within its debounce waits for the burst to end as before: a fader drag
// sends a member its first step at once and its last one after the pause.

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
    // again (or at once, see GroupChange).
    void schedule(groupChannel *tile, Kind kind, int waitMs);
    bool isPending(const groupChannel *tile, Kind kind) const;
    // Forgets the tile; returns the kinds it had pending (a Kind mask).
    int take(const groupChannel *tile);

private:
    explicit TileSendQueue(QObject *parent);
    void run();
    void arm();
    void sendNow();
    // Writes the gains and delays in one batch, then shows the gains sent.
    static void send(const QVector<QPointer<groupChannel>> &gains, const QVector<QPointer<groupChannel>> &delays);

    struct Due
    {
        qint64 gainAt = -1; ///< ms on the clock, -1 when nothing waits
        qint64 delayAt = -1;
        qint64 gainChangedAt = -1; ///< last gain change, for the quiet test
        bool gainNow = false;      ///< sent when the group change ends
    };
    QHash<const groupChannel *, Due> due;
    QVector<QPointer<groupChannel>> now; ///< tiles to send when the group change ends
    int groupDepth = 0;
    QElapsedTimer clock;
    QTimer timer;
    qint64 armedAt = -1;
};
