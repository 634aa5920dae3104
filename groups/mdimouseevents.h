#pragma once
// The group controller desktop and its frameless windows. The operator drags
// a window by its top strip; a dropped window snaps to its neighbours and may
// not stay overlapping another. Windows are selected with a rubber band on
// the empty desktop or by Ctrl-clicks, and a selection moves as one block.
// The bulk actions of the main window work on selectedWindows(). Widgets the
// operator cannot see (out of view, or under windows made after them) may
// wait parked, without a window, until they come into sight.

#include "groups/desktopgeometry.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtGui/QRegion>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>

#include <functional>
#include <limits>
#include <memory>

class QRubberBand;
class QTimer;

class mdiSubWinMouseEvents;

class mdiMouseEvents : public QMdiArea
{
    Q_OBJECT
    friend class mdiSubWinMouseEvents; // connects its drags to moveWindows

public:
    explicit mdiMouseEvents(QWidget *parent = nullptr);

    // The selection in the order it was made; windows deleted meanwhile are
    // left out.
    QList<QMdiSubWindow *> selectedWindows() const;

    // The part of the window the operator can see, in the window's own
    // coordinates: inside the viewport and not under a window stacked above
    // it. Empty for a hidden window. Worked out again only after windows
    // moved, changed size, stacking or visibility.
    QRegion uncoveredRegion(const QMdiSubWindow *window);

    // A window of the desktop, placed where the base class would place it
    // with the parked widgets counted as windows.
    void addWindow(mdiSubWinMouseEvents *window);

    // Widgets the operator cannot see wait without a window: a window costs
    // its making, a share of every restack and of every repaint of its
    // neighbours. A parked widget has its place and size on the desktop like
    // a window, and is stacked as the windows made before it and under those
    // made after it. It gets its window when part of it is in view and not
    // under a window made after it: on the shown desktop at once, on the
    // hidden one a few at a time once the joining pauses, so that showing
    // the desktop finds the windows made. Made inside
    // parkingLot(), then handed over with park(); onWindow is called with the
    // window once it has one.
    QWidget *parkingLot() const;
    void park(QWidget *widget, QSize size, std::function<void(mdiSubWinMouseEvents *)> onWindow = {});
    // Whether the desktop is shown and the place the next window of the size
    // gets meets the view.
    bool nextPlaceInView(QSize size);
    int parkedCount() const { return parked.size(); }
    QList<QWidget *> parkedWidgets() const;

    // Where a desktop widget is, in its window or parked; (0, 0) for neither.
    // On the hidden desktop of a shown window, where it will be when shown.
    static QPoint placeOf(const QWidget *widget);
    static void moveTo(QWidget *widget, const QPoint &place);
    static bool isParked(const QWidget *widget);
    // Forgets a parked widget; false when widget is not parked here.
    bool unpark(const QWidget *widget);

public slots:
    void undoSelection();
    void moveInterSectingWindows();
    void setCtrlKeyDown(bool down);
    bool getCtrlKeyDown();
    void subWindowManualSelected(QMdiSubWindow *sw, bool add);

private slots:
    void moveWindows(int dx, int dy);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class ShownFirst;
    class Lot;
    struct Parked
    {
        QPointer<QWidget> widget;
        QRect geometry; ///< viewport coordinates, as a window's
        quint64 order = 0;
        bool placed = false;   ///< has a place: of its own, or given by the desktop
        bool forecast = false; ///< given on the hidden desktop, found again if its size changed
        std::function<void(mdiSubWinMouseEvents *)> onWindow;
    };
    void findUncovered();
    // Places the windows added while the desktop was hidden, as the base
    // class would on showing it.
    void placeNewWindows();
    // The same for the hidden desktop at its present size: a forecast, kept
    // when it is shown at that size with nothing moved or gone meanwhile.
    void placePending(bool forecast);
    void endForecast(bool keep);
    void prepareHidden();
    bool forecastPlaces(bool always);
    void placeAheadIfDue();
    // The windows with a place and the placed parked widgets.
    QVector<QRect> placedRects() const;
    // A window's or a parked widget's place (window null for a parked one).
    struct Place
    {
        QRect rect;
        QMdiSubWindow *window;
    };
    // The windows in the desktop's creation order: by order(), also for a
    // window made late for a parked widget.
    QList<QMdiSubWindow *> windowsInOrder() const;
    // Where the windows and the parked widgets are, in creation order.
    QVector<Place> places() const;
    // The same without the windows left out.
    QList<QRect> otherPlaces(const QList<QMdiSubWindow *> &leftOut) const;
    int parkedIndex(const QWidget *widget) const;
    // Windows for the parked widgets the operator would see, now or on the
    // next turn of the event loop (after windows moved or went).
    // At most `most` windows; false when more are due.
    bool realizeUncovered(int most = std::numeric_limits<int>::max());
    void realizeSoon();
    void realize(Parked parkedWidget);
    // The scroll range reaches the parked widgets as it reaches windows.
    void updateExtent();
    void updateScrollRange();

    // The places so far, kept from one new window or widget to the next;
    // made again after anything else moved, changed size or went.
    desktopgeometry::WindowPlacer &placer();
    void placeGiven();
    static constexpr int kPrepareDelayMs = 100; ///< after the last widget parked on the hidden desktop
    std::unique_ptr<desktopgeometry::WindowPlacer> nextPlacer;
    QRect placerDomain;

    Lot *lot = nullptr;
    QWidget *extentFirst = nullptr; ///< 1x1 children of the viewport at the parked widgets' corners
    QWidget *extentLast = nullptr;
    QVector<Parked> parked; ///< in creation order
    quint64 nextOrder = 0;
    bool realizeQueued = false;
    QTimer *prepareTimer = nullptr;
    QRect forecastDomain; ///< the size the forecast places were found for
    bool placesDue = false; ///< a window or parked widget added to the hidden desktop waits for its place

    QRubberBand *rubberBand = nullptr;
    QPoint bandOrigin;
    bool ctrlKeyDown = false;
    QList<QPointer<QMdiSubWindow>> selection;
    QHash<const QMdiSubWindow *, QRegion> uncovered; ///< viewport coordinates
    bool uncoveredStale = true;
    bool windowsShown = false; ///< the desktop's showing is done: windows' moves update the scroll range
};

class mdiSubWinMouseEvents : public QMdiSubWindow
{
    Q_OBJECT
    friend class mdiMouseEvents; // gives a parked widget's window its order

public:
    static constexpr int kDragStrip = 18; ///< pixels at the top that start a drag

    explicit mdiSubWinMouseEvents(mdiMouseEvents *area);

    bool isSelected() const { return selected; }
    // The window's place in the desktop's creation order, counting parked widgets.
    quint64 order() const { return createdAs; }

signals:
    void newWinPos(int dx, int dy);
    void windowReleasesMouse();
    void selectionChange(bool selected);

public slots:
    void changeHeight(int newHeight);
    void setStartPosition();
    void moveToStartPos();
    void setSelected(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void endDrag();

    mdiMouseEvents *desktop;
    quint64 createdAs = 0;
    bool forecast = false; ///< placed by the hidden desktop's forecast, at forecastAt
    QPoint forecastAt;
    QPoint grab;
    QPoint startPos;
    bool selected = false;
    bool dragging = false;
};
