#pragma once
// The group desktop's tile lot: the widgets that wait without a window
// (parked), where a new window or widget goes, when a parked widget gets its
// window, the hidden tab's forecast of the places and windows showing it
// will give, and the scroll extent over the parked widgets.
//
// A window costs its making, a share of every restack and of every repaint
// of its neighbours. A parked widget has its place and size on the desktop
// like a window, and is stacked as the windows made before it and under
// those made after it. It gets its window when part of it is in view and not
// under the tiles made after it (parked or not, by their places): on the
// shown desktop at once, on the hidden one a few at a time once the joining
// pauses, so that showing the desktop finds the windows made. A tile's
// window that later tiles cover wholly, or that is out of view, goes again
// and its tile waits parked at its place: the windows, and what showing and
// painting the desktop cost, follow what the operator can see, not the
// number of tiles.
//
// QMdiArea behaviours the lot relies on, each checked on a plain QMdiArea by
// the test named (tests/groups/tst_desktoplot.cpp):
// - `WA_Moved` means "has a place": the base class places on showing only
//   the windows without it, and leaves the others where they are.
//   (aWindowMovedKeepsItsPlace)
// - The base class places the new windows in its own show event, after the
//   viewport's children were shown in the order they were made: the
//   viewport's first child is shown before every window, and windows moved
//   then keep their places. (firstChildOfTheViewportIsShownBeforeTheWindows)
// - The scroll range, whenever the base class works it out (a window moved
//   or resized, a child gone), covers every child of the viewport that is
//   not hidden, windows or not: two 1x1 children reach as far as the parked
//   widgets.
//   (scrollRangeCoversTheViewportsChildren)
// - A made-up `ChildRemoved` of a child that is no window, sent to the base
//   class's viewportEvent, works the scroll range out again and changes
//   nothing else. (madeUpChildRemovedOnlyUpdatesTheScrollRange)

#include "groups/desktopgeometry.h"

#include <QtCore/QEvent>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QVector>

#include <functional>
#include <memory>

class QMdiArea;
class QMdiSubWindow;
class QTimer;
class QWidget;
class mdiSubWinMouseEvents;

class DesktopLot : public QObject
{
    Q_OBJECT

public:
    // What the lot needs of its desktop beyond QMdiArea's public calls.
    struct Desktop
    {
        // The hidden viewport is laid out only when shown: the most it can be.
        std::function<QSize()> largestViewport;
        // The parked widgets' extent changed: the scroll range is due.
        std::function<void()> extentChanged;
    };

    DesktopLot(QMdiArea *area, Desktop desktop);

    // Made inside parkingLot(), then handed over with park(); onWindow is
    // called with the window once it has one.
    QWidget *parkingLot() const;
    void park(QWidget *widget, QSize size, std::function<void(mdiSubWinMouseEvents *)> onWindow = {});
    // The window's widget may wait parked while later tiles cover the window
    // wholly; onWindow is called with each window it gets then.
    void letPark(mdiSubWinMouseEvents *window, std::function<void(mdiSubWinMouseEvents *)> onWindow);
    // Forgets a parked widget; false when widget is not parked here.
    bool unpark(const QWidget *widget);
    int parkedCount() const { return parked.size(); }
    QList<QWidget *> parkedWidgets() const;

    // The lot a parked widget waits in; null for any other widget.
    static DesktopLot *holding(const QWidget *widget);
    QPoint placeOf(const QWidget *parkedWidget);
    void moveTo(QWidget *parkedWidget, const QPoint &place);

    // A window of the desktop, placed where the base class would place it
    // with the parked widgets counted as windows.
    void addWindow(mdiSubWinMouseEvents *window);
    // Whether the desktop is shown and the place the next window of the
    // size gets meets the view.
    bool nextPlaceInView(QSize size);
    // The next place in the desktop's creation order, for a new window.
    quint64 takeOrder() { return nextOrder++; }

    // A window's or a parked widget's place (window null for a parked one).
    struct Place
    {
        QRect rect;
        QMdiSubWindow *window;
    };
    // Where the windows and the parked widgets are, in creation order.
    QVector<Place> places() const;
    // The windows in the desktop's creation order: by order(), also for a
    // window made late for a parked widget.
    QList<QMdiSubWindow *> windowsInOrder() const;

    // What the desktop hands on. A window of it moved, changed size,
    // showed, went or was restacked:
    void windowChanged(QEvent::Type type);
    // The viewport's event, after the base class had it:
    void viewportChanged(QEvent *event);
    // A store reads the places: what waits for one gets it now.
    void placeAheadIfDue();
    // The desktop is being shown: the new windows and widgets get places.
    void placeNewWindows();
    // The view scrolled by.
    void scrolled(const QPoint &by);
    // The parked widgets the band meets get windows, to be selected.
    void realizeIn(const QRect &band);
    // Something moved or went: the places kept for the next windows are
    // stale, and so is the hidden desktop's forecast.
    void placeGiven();

private:
    class ShownFirst;
    class Parking;
    struct Parked
    {
        QPointer<QWidget> widget;
        QRect geometry; ///< viewport coordinates, as a window's
        quint64 order = 0;
        bool placed = false;   ///< has a place: of its own, or given by the desktop
        bool forecast = false; ///< given on the hidden desktop, found again if its size changed
        std::function<void(mdiSubWinMouseEvents *)> onWindow;
    };
    // The same for the hidden desktop at its present size: a forecast, kept
    // when it is shown at that size with nothing moved or gone meanwhile.
    void placePending(bool forecast);
    void endForecast(bool keep);
    void prepareHidden();
    bool forecastPlaces(bool always);
    // The windows with a place and the placed parked widgets.
    QVector<QRect> placedRects() const;
    int parkedIndex(const QWidget *widget) const;
    // Windows for the parked widgets the operator would see, and, where
    // mayPark, the windows of tiles the operator cannot see parked again.
    // At most `most` of each (and kParkSlice parked); false when more are due.
    bool settle(int most, bool mayPark);
    // Every window shown or to be shown and every placed parked widget, from
    // the top of the stack down, and whether some part of it is in sight.
    struct Item
    {
        QRect geometry;
        int parkedAt;          ///< -1 for a window
        QMdiSubWindow *window; ///< null for a parked widget
        bool seen;
    };
    QVector<Item> sight() const;
    bool mayParkAgain(const QMdiSubWindow *window) const;
    static bool mayParkNow();
    // The same pass on the next turn of the event loop (after windows moved
    // or went), where a window may go.
    void settleSoon();
    void realize(Parked parkedWidget);
    void parkAgain(mdiSubWinMouseEvents *window);
    // The scroll range reaches the parked widgets as it reaches windows.
    void updateExtent();

    // The places so far, kept from one new window or widget to the next;
    // made again after anything else moved, changed size or went.
    desktopgeometry::WindowPlacer &placer();

    static constexpr int kPrepareDelayMs = 100; ///< after the last widget parked on the hidden desktop
    static constexpr int kParkRetryMs = 250;    ///< while windows may not go (see mayParkNow)
    static constexpr int kParkSlice = 32;       ///< windows that go in one turn of the event loop

    QMdiArea *const area;
    const Desktop desktop;
    std::unique_ptr<desktopgeometry::WindowPlacer> nextPlacer;
    QRect placerDomain;
    Parking *lot = nullptr;
    QWidget *extentFirst = nullptr; ///< 1x1 children of the viewport at the parked widgets' corners
    QWidget *extentLast = nullptr;
    QVector<Parked> parked; ///< in creation order
    quint64 nextOrder = 0;
    bool settleQueued = false;
    const QObject *goingWindow = nullptr; ///< a window parked again, on its way out
    QTimer *prepareTimer = nullptr;
    QTimer *parkTimer = nullptr;
    QRect forecastDomain; ///< the size the forecast places were found for
    bool placesDue = false; ///< a window or parked widget added to the hidden desktop waits for its place
};
