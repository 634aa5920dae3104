#pragma once
// Paints of a view whose rows may change hundreds of times a second (anyone
// on the network can make the discovered list do that). While its rows
// change fast (kFloodChanges changes within kIntervalMs), a change within
// kIntervalMs of a paint holds the view's paints until the interval is over,
// so a flood is painted about every kIntervalMs, not at every change. Rows
// that change at a human pace are painted at once as ever. The rows, the
// selection and everything else follow every change; only the picture waits
// (and a grab of a held view shows no rows). A held view is switched off by
// itself, so a tab page that switches its widgets back on leaves it to this.

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <array>

class QAbstractItemView;
class QWidget;

class PaintPacer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 100;
    static constexpr int kFloodChanges = 16;

    // Paces the view's paints from now on; a child of the view. A test on a
    // slow build may take longer than kIntervalMs for kFloodChanges changes:
    // it gives a longer interval.
    explicit PaintPacer(QAbstractItemView *view, int intervalMs = kIntervalMs);

    bool isHolding() const { return release.isActive(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changed();
    void resume();

    // The view's viewport; a view that goes deletes it before its model,
    // whose last signals come here after.
    QPointer<QWidget> viewport;
    int intervalMs;
    QElapsedTimer clock;
    std::array<qint64, kFloodChanges> changeTimes; ///< ms on clock, a ring
    int nextChange = 0;
    QElapsedTimer sincePaint;
    QTimer release;
};
