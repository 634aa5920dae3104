#pragma once
// The group controller desktop and its frameless windows. The operator drags
// a window by its top strip; a dropped window snaps to its neighbours and may
// not stay overlapping another. Windows are selected with a rubber band on
// the empty desktop or by Ctrl-clicks, and a selection moves as one block.
// The bulk actions of the main window work on selectedWindows().

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtGui/QRegion>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>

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

private:
    class ShownFirst;
    void findUncovered();
    // Places the windows added while the desktop was hidden, as the base
    // class would on showing it.
    void placeNewWindows();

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

public:
    static constexpr int kDragStrip = 18; ///< pixels at the top that start a drag

    explicit mdiSubWinMouseEvents(mdiMouseEvents *area);

    bool isSelected() const { return selected; }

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
    QPoint grab;
    QPoint startPos;
    bool selected = false;
    bool dragging = false;
};
