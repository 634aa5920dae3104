#pragma once
// The group controller desktop and its frameless windows. The operator drags
// a window by its top strip; a dropped window snaps to its neighbours and may
// not stay overlapping another. Windows are selected with a rubber band on
// the empty desktop or by Ctrl-clicks, and a selection moves as one block.
// The bulk actions of the main window work on selectedWindows(). Widgets the
// operator cannot see (out of view, or under tiles made after them) wait
// parked, without a window, until they come into sight: the desktop's lot
// (DesktopLot) keeps them, and places new windows and widgets.

#include "groups/desktoplot.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtGui/QRegion>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>

#include <functional>

class QRubberBand;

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

    // Widgets the operator cannot see wait parked, without a window, until
    // they come into sight (see DesktopLot). Made inside parkingLot(), then
    // handed over with park(); onWindow is called with the window once it
    // has one.
    QWidget *parkingLot() const;
    void park(QWidget *widget, QSize size, std::function<void(mdiSubWinMouseEvents *)> onWindow = {});
    // Whether the desktop is shown and the place the next window of the size
    // gets meets the view.
    bool nextPlaceInView(QSize size);
    int parkedCount() const;
    QList<QWidget *> parkedWidgets() const;
    // The window's widget may wait parked while later tiles cover the window
    // wholly; onWindow is called with each window it gets then.
    void letPark(mdiSubWinMouseEvents *window, std::function<void(mdiSubWinMouseEvents *)> onWindow);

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
    void findUncovered();
    // The places of the windows and parked widgets but the windows left out.
    QList<QRect> otherPlaces(const QList<QMdiSubWindow *> &leftOut) const;
    // The base class works the range out again when a child of the viewport
    // goes; a child that is not one of its windows changes nothing else.
    void updateScrollRange();

    DesktopLot *lot = nullptr;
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
    friend class DesktopLot; // gives a parked widget's window its order and forecast place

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
    // The lot may park the widget again while the window is wholly covered;
    // onWindow is called with each window the widget gets later.
    bool parkable = false;
    std::function<void(mdiSubWinMouseEvents *)> onWindow;
    QPoint grab;
    QPoint startPos;
    bool selected = false;
    bool dragging = false;
};
