#include "groups/mdimouseevents.h"

#include "groups/desktopgeometry.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QRubberBand>

using namespace desktopgeometry;

namespace {

QList<QRect> geometries(const QList<QMdiSubWindow *> &windows)
{
    QList<QRect> rects;
    for (const QMdiSubWindow *w : windows)
        rects << w->geometry();
    return rects;
}

void moveAll(const QList<QMdiSubWindow *> &windows, const QPoint &by)
{
    for (QMdiSubWindow *w : windows)
        w->move(w->pos() + by);
}

} // namespace

// ---------------------------------------------------------------------------
// The desktop
// ---------------------------------------------------------------------------

mdiMouseEvents::mdiMouseEvents(QWidget *parent)
    : QMdiArea(parent)
{
    DesktopLot::Desktop desktop;
    desktop.largestViewport = [this] { return maximumViewportSize(); };
    desktop.extentChanged = [this] {
        if (windowsShown)
            updateScrollRange();
    };
    lot = new DesktopLot(this, std::move(desktop));
    // On the viewport, so that the band and the windows share coordinates.
    rubberBand = new QRubberBand(QRubberBand::Rectangle, viewport());
    rubberBand->hide();
    // Every new window asks the style for the title-bar icons of the system
    // menu it makes, and the style decodes them from image files each time.
    // The windows are frameless and drop that menu; icons given here are
    // decoded once for all of them.
    const QString icon = QStringLiteral("url(:/images/play.png)");
    setStyleSheet(QStringLiteral("QMdiSubWindow { titlebar-menu-icon: %1; titlebar-normal-icon: %1; "
                                 "titlebar-minimize-icon: %1; titlebar-maximize-icon: %1; "
                                 "titlebar-close-icon: %1; }")
                      .arg(icon));
}

QList<QMdiSubWindow *> mdiMouseEvents::selectedWindows() const
{
    QList<QMdiSubWindow *> windows;
    for (const QPointer<QMdiSubWindow> &w : selection) {
        if (w)
            windows << w.data();
    }
    return windows;
}

QRegion mdiMouseEvents::uncoveredRegion(const QMdiSubWindow *window)
{
    if (uncoveredStale)
        findUncovered();
    return uncovered.value(window).translated(-window->pos());
}

// From the top of the stack down: each window keeps what the windows above
// it leave free.
void mdiMouseEvents::findUncovered()
{
    uncovered.clear();
    uncoveredStale = false;
    if (!isVisible())
        return;
    const QRect view = viewport()->rect();
    QRegion above;
    const QObjectList stack = viewport()->children(); // bottom first
    for (int i = stack.size() - 1; i >= 0; --i) {
        auto *w = qobject_cast<QMdiSubWindow *>(stack.at(i));
        if (!w || !w->isVisible())
            continue;
        const QRect g = w->geometry();
        const QRect shown = g & view;
        if (!shown.isEmpty())
            uncovered.insert(w, QRegion(shown) - above);
        above += g;
    }
}

bool mdiMouseEvents::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
        uncoveredStale = true;
        if (lot)
            lot->windowChanged(event->type());
        break;
    default:
        break;
    }
    // The base class works out the scroll range over all windows for each
    // window's move and resize. Showing the desktop shows every window, each
    // with its first move and resize, and then places the new ones: the
    // range is worked out once when that is done.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !windowsShown
        && qobject_cast<QMdiSubWindow *>(watched))
        return false;
    return QMdiArea::eventFilter(watched, event);
}

bool mdiMouseEvents::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        uncoveredStale = true;
        break;
    default:
        break;
    }
    const bool handled = QMdiArea::viewportEvent(event);
    // The lot's own children of the viewport come before the lot is ours.
    if (lot)
        lot->viewportChanged(event);
    return handled;
}

void mdiMouseEvents::undoSelection()
{
    for (QMdiSubWindow *w : selectedWindows()) {
        if (auto *own = qobject_cast<mdiSubWinMouseEvents *>(w))
            own->setSelected(false);
    }
    selection.clear();
}

// Every window of the desktop, the selected ones among them, and every
// parked widget, against each selected window but itself: two selected
// windows that overlap each other send the selection back too.
void mdiMouseEvents::moveInterSectingWindows()
{
    const QList<QMdiSubWindow *> selected = selectedWindows();
    for (const DesktopLot::Place &other : lot->places()) {
        for (QMdiSubWindow *s : selected) {
            if (s == other.window || !overlaps(s->geometry(), other.rect))
                continue;
            for (QMdiSubWindow *back : selected) {
                if (auto *own = qobject_cast<mdiSubWinMouseEvents *>(back))
                    own->moveToStartPos();
            }
            return;
        }
    }
}

void mdiMouseEvents::setCtrlKeyDown(bool down)
{
    ctrlKeyDown = down;
}

bool mdiMouseEvents::getCtrlKeyDown()
{
    return ctrlKeyDown;
}

void mdiMouseEvents::subWindowManualSelected(QMdiSubWindow *sw, bool add)
{
    if (add)
        selection << QPointer<QMdiSubWindow>(sw);
    else
        selection.removeAll(QPointer<QMdiSubWindow>(sw));
}

void mdiMouseEvents::moveWindows(int dx, int dy)
{
    auto *dragged = qobject_cast<QMdiSubWindow *>(sender());
    if (!dragged)
        return;
    const QPoint by(dx, dy);
    const QList<QMdiSubWindow *> selected = selectedWindows();

    if (selected.count(dragged) == 1) {
        moveAll(selected, by);
        const QPoint offset = snapSelection(geometries(selected), otherPlaces(selected));
        if (!offset.isNull())
            moveAll(selected, -offset);
        return;
    }

    dragged->move(dragged->pos() + by);
    dragged->move(dragged->pos() - snapWindow(dragged->geometry(), otherPlaces({dragged})));
}

void mdiMouseEvents::showEvent(QShowEvent *event)
{
    // Normally done already by the lot's first child, before the windows showed.
    lot->placeNewWindows();
    uncoveredStale = true;
    QMdiArea::showEvent(event);
    windowsShown = true;
    updateScrollRange();
}

void mdiMouseEvents::hideEvent(QHideEvent *event)
{
    windowsShown = false;
    QMdiArea::hideEvent(event);
}

QList<QRect> mdiMouseEvents::otherPlaces(const QList<QMdiSubWindow *> &leftOut) const
{
    QList<QRect> rects;
    for (const DesktopLot::Place &p : lot->places()) {
        if (!p.window || !leftOut.contains(p.window))
            rects << p.rect;
    }
    return rects;
}

void mdiMouseEvents::updateScrollRange()
{
    QChildEvent gone(QEvent::ChildRemoved, rubberBand);
    QMdiArea::viewportEvent(&gone);
}

QWidget *mdiMouseEvents::parkingLot() const
{
    return lot->parkingLot();
}

void mdiMouseEvents::park(QWidget *widget, QSize size, std::function<void(mdiSubWinMouseEvents *)> onWindow)
{
    lot->park(widget, size, std::move(onWindow));
}

bool mdiMouseEvents::nextPlaceInView(QSize size)
{
    return lot->nextPlaceInView(size);
}

int mdiMouseEvents::parkedCount() const
{
    return lot->parkedCount();
}

QList<QWidget *> mdiMouseEvents::parkedWidgets() const
{
    return lot->parkedWidgets();
}

void mdiMouseEvents::letPark(mdiSubWinMouseEvents *window, std::function<void(mdiSubWinMouseEvents *)> onWindow)
{
    lot->letPark(window, std::move(onWindow));
}

void mdiMouseEvents::addWindow(mdiSubWinMouseEvents *window)
{
    lot->addWindow(window);
}

bool mdiMouseEvents::unpark(const QWidget *widget)
{
    return lot->unpark(widget);
}

bool mdiMouseEvents::isParked(const QWidget *widget)
{
    return DesktopLot::holding(widget) != nullptr;
}

QPoint mdiMouseEvents::placeOf(const QWidget *widget)
{
    if (!widget)
        return QPoint();
    if (auto *window = qobject_cast<const QMdiSubWindow *>(widget->parentWidget())) {
        if (auto *area = qobject_cast<mdiMouseEvents *>(window->mdiArea()))
            area->lot->placeAheadIfDue();
        return window->pos();
    }
    if (DesktopLot *in = DesktopLot::holding(widget))
        return in->placeOf(widget);
    return QPoint();
}

void mdiMouseEvents::moveTo(QWidget *widget, const QPoint &place)
{
    if (!widget)
        return;
    if (auto *window = qobject_cast<QMdiSubWindow *>(widget->parentWidget())) {
        window->move(place);
        if (auto *area = qobject_cast<mdiMouseEvents *>(window->mdiArea()))
            area->lot->placeGiven();
        return;
    }
    if (DesktopLot *in = DesktopLot::holding(widget))
        in->moveTo(widget, place);
}

void mdiMouseEvents::scrollContentsBy(int dx, int dy)
{
    // The viewport's children, the windows among them, move with the view.
    QMdiArea::scrollContentsBy(dx, dy);
    lot->scrolled(QPoint(isLeftToRight() ? dx : -dx, dy));
}

void mdiMouseEvents::mousePressEvent(QMouseEvent *event)
{
    // A right press keeps the selection for the context menu.
    if (event->button() == Qt::RightButton)
        return;
    bandOrigin = event->pos();
    rubberBand->setGeometry(QRect(bandOrigin, QSize()));
    rubberBand->show();
    undoSelection();
}

void mdiMouseEvents::mouseMoveEvent(QMouseEvent *event)
{
    if (!rubberBand->isHidden())
        rubberBand->setGeometry(bandRect(bandOrigin, event->pos()));
}

void mdiMouseEvents::mouseReleaseEvent(QMouseEvent *)
{
    if (rubberBand->isHidden())
        return;
    // A band drawn past the viewport's edge reaches parked widgets too.
    const QRect band = rubberBand->geometry();
    lot->realizeIn(band);
    const QList<QMdiSubWindow *> windows = lot->windowsInOrder();
    for (int i : bandHits(band, geometries(windows))) {
        QMdiSubWindow *w = windows.at(i);
        selection << QPointer<QMdiSubWindow>(w);
        if (auto *own = qobject_cast<mdiSubWinMouseEvents *>(w)) {
            own->setStartPosition();
            own->setSelected(true);
        }
    }
    rubberBand->hide();
}

// ---------------------------------------------------------------------------
// A window of the desktop
// ---------------------------------------------------------------------------

// Made inside the desktop from the start: a widget set into a window of
// another top-level would walk the main window's whole focus chain, which
// grows with every tile.
mdiSubWinMouseEvents::mdiSubWinMouseEvents(mdiMouseEvents *area)
    : QMdiSubWindow(area ? area->viewport() : nullptr)
    , desktop(area)
    , createdAs(area ? area->lot->takeOrder() : 0)
{
    // A frameless window has no title bar to open its system menu from; the
    // menu's actions would only add a close shortcut per window.
    setSystemMenu(nullptr);
}

// QMdiSubWindow activates itself whenever it or its widget is shown, and
// each activation deactivates and restacks every other window of the
// desktop: a desktop of a thousand tiles shown at once did that a thousand
// times. The windows are frameless, never maximised and never resized by
// the mouse, so activation and the base's show handling show nothing.
bool mdiSubWinMouseEvents::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::Show)
        return QWidget::eventFilter(watched, event);
    return QMdiSubWindow::eventFilter(watched, event);
}

void mdiSubWinMouseEvents::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
}

void mdiSubWinMouseEvents::changeHeight(int newHeight)
{
    setFixedHeight(newHeight);
}

void mdiSubWinMouseEvents::setStartPosition()
{
    startPos = pos();
}

void mdiSubWinMouseEvents::moveToStartPos()
{
    move(startPos);
}

void mdiSubWinMouseEvents::setSelected(bool on)
{
    selected = on;
    emit selectionChange(on);
}

void mdiSubWinMouseEvents::mousePressEvent(QMouseEvent *event)
{
    if (desktop && desktop->getCtrlKeyDown()) {
        setStartPosition();
        setSelected(!selected);
        desktop->subWindowManualSelected(this, selected);
    }
    // Only the top strip drags; lower presses belong to the window's controls.
    if (!desktop || event->button() == Qt::RightButton || event->pos().y() >= kDragStrip)
        return;
    grab = event->pos();
    if (!selected)
        setStartPosition();
    connect(this, &mdiSubWinMouseEvents::windowReleasesMouse, desktop, &mdiMouseEvents::moveInterSectingWindows,
            Qt::UniqueConnection);
    connect(this, &mdiSubWinMouseEvents::newWinPos, desktop, &mdiMouseEvents::moveWindows, Qt::UniqueConnection);
    dragging = true;
}

void mdiSubWinMouseEvents::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        emit newWinPos(event->pos().x() - grab.x(), event->pos().y() - grab.y());
}

void mdiSubWinMouseEvents::mouseReleaseEvent(QMouseEvent *)
{
    if (!dragging)
        return;
    if (selected) {
        emit windowReleasesMouse();
    } else if (desktop) {
        for (const QRect &other : desktop->otherPlaces({this})) {
            if (overlaps(geometry(), other)) {
                moveToStartPos();
                break;
            }
        }
    }
    endDrag();
}

void mdiSubWinMouseEvents::endDrag()
{
    dragging = false;
    if (!desktop)
        return;
    disconnect(this, &mdiSubWinMouseEvents::windowReleasesMouse, desktop, &mdiMouseEvents::moveInterSectingWindows);
    disconnect(this, &mdiSubWinMouseEvents::newWinPos, desktop, &mdiMouseEvents::moveWindows);
}
