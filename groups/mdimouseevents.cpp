#include "groups/mdimouseevents.h"

#include "groups/desktopgeometry.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLayout>
#include <QtWidgets/QRubberBand>
#include <QtWidgets/QStackedWidget>

#include <algorithm>
#include <limits>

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

// The first of the viewport's children, so the first shown when the desktop
// is shown: it places the new windows while they are still hidden, where a
// move costs nothing. Moving a shown window checks it against every other.
class mdiMouseEvents::ShownFirst : public QWidget
{
public:
    explicit ShownFirst(mdiMouseEvents *area)
        : QWidget(area->viewport())
        , area(area)
    {
        setFixedSize(0, 0);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void showEvent(QShowEvent *) override { area->placeNewWindows(); }

private:
    mdiMouseEvents *area;
};

// Hidden for good: what is made in it is neither shown nor styled until it
// moves into a window.
class mdiMouseEvents::Lot : public QWidget
{
public:
    explicit Lot(mdiMouseEvents *area)
        : QWidget(area)
        , area(area)
    {
        hide();
    }

    mdiMouseEvents *const area;
};

namespace {

// A corner of the parked widgets: the base class's scroll range covers the
// viewport's children, so two pixels reach as far as the parked widgets do.
QWidget *extentMark(QWidget *viewport)
{
    auto *mark = new QWidget(viewport);
    mark->setFocusPolicy(Qt::NoFocus);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark->hide();
    return mark;
}

} // namespace

mdiMouseEvents::mdiMouseEvents(QWidget *parent)
    : QMdiArea(parent)
{
    new ShownFirst(this);
    lot = new Lot(this);
    prepareTimer = new QTimer(this);
    prepareTimer->setObjectName(QStringLiteral("prepareTimer"));
    prepareTimer->setSingleShot(true);
    connect(prepareTimer, &QTimer::timeout, this, &mdiMouseEvents::prepareHidden);
    extentFirst = extentMark(viewport());
    extentLast = extentMark(viewport());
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
        if (event->type() != QEvent::ZOrderChange)
            nextPlacer.reset();
        // A window that moved or went may leave a parked widget in sight.
        if (event->type() != QEvent::Show)
            realizeSoon();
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
    if (event->type() == QEvent::Resize && isVisible())
        realizeUncovered();
    else if (event->type() == QEvent::ChildRemoved) {
        placeGiven();
        realizeSoon();
    }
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
    for (const Place &other : places()) {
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
    // Normally done already by the first child, before the windows showed.
    placeNewWindows();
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

// The base class places each window added while the desktop was hidden when
// it is shown, summing for every candidate place the overlap with every
// placed window: with a thousand tiles that took seconds. The same places
// are found here first, for windows and parked widgets in the order they
// were made; the base class leaves windows that have a place.
void mdiMouseEvents::placeNewWindows()
{
    endForecast(forecastDomain == rect());
    placePending(false);
    realizeUncovered();
}

// The forecast places stand, or are given up: then what has no place of its
// own is placed again.
void mdiMouseEvents::endForecast(bool keep)
{
    if (forecastDomain.isNull())
        return;
    for (Parked &p : parked) {
        if (p.forecast && !keep)
            p.placed = false;
        p.forecast = false;
    }
    placesDue = placesDue || !keep;
    for (QMdiSubWindow *w : subWindowList()) {
        auto *own = qobject_cast<mdiSubWinMouseEvents *>(w);
        if (!own)
            continue;
        if (own->forecast && !keep && own->pos() == own->forecastAt)
            own->setAttribute(Qt::WA_Moved, false);
        own->forecast = false;
    }
    forecastDomain = QRect();
    if (!keep)
        nextPlacer.reset();
}

// On the hidden desktop of a shown main window: its size is the one it will
// be shown at, unless the window changes size meanwhile.
void mdiMouseEvents::prepareHidden()
{
    if (!forecastPlaces(true))
        return;
    constexpr int kSlice = 16; // windows per turn of the event loop
    if (!realizeUncovered(kSlice))
        prepareTimer->start(0);
}

// A store reads the places before the joining may have paused: what waits
// for a place gets the one it will have when the desktop is shown, rather
// than 0,0, where a recall would pile the windows up.
void mdiMouseEvents::placeAheadIfDue()
{
    if (placesDue || !forecastDomain.isNull())
        forecastPlaces(false);
}

// The places the hidden desktop's new windows and parked widgets get when
// it is shown at the size it will be shown at. False when that size is not
// known yet.
bool mdiMouseEvents::forecastPlaces(bool always)
{
    if (isVisible() || !window()->isVisible())
        return false;
    // A page of a stack (a tab) not shown yet has no size of its own: it
    // gets the one the stack gives its shown page, laid out as when shown.
    for (QWidget *w = this; w && !w->isWindow(); w = w->parentWidget()) {
        auto *stack = qobject_cast<QStackedWidget *>(w->parentWidget());
        if (!stack || !stack->currentWidget() || stack->currentWidget() == w)
            continue;
        if (w->geometry() != stack->currentWidget()->geometry()) {
            w->setGeometry(stack->currentWidget()->geometry());
            if (w->layout())
                w->layout()->activate();
        }
        break;
    }
    if (rect().isEmpty())
        return false;
    if (forecastDomain != rect())
        endForecast(false);
    forecastDomain = rect();
    if (always || placesDue)
        placePending(true);
    return true;
}

void mdiMouseEvents::placePending(bool forecast)
{
    struct Pending
    {
        quint64 order;
        QMdiSubWindow *window; ///< or a parked widget's index
        int parkedAt;
    };
    QVector<Pending> pending;
    const QList<QMdiSubWindow *> windows = subWindowList(CreationOrder);
    quint64 order = 0;
    for (QMdiSubWindow *w : windows) {
        auto *own = qobject_cast<mdiSubWinMouseEvents *>(w);
        if (own)
            order = own->order();
        // Anything the base class would treat otherwise is left to it, in
        // order; the parked widgets are placed all the same.
        if (w->isMaximized()) {
            pending.clear();
            break;
        }
        if (w->testAttribute(Qt::WA_Moved) || w->isMinimized())
            continue;
        if (!w->testAttribute(Qt::WA_Resized) || w->layoutDirection() != Qt::LeftToRight) {
            pending.clear();
            break;
        }
        pending.append({order, w, -1});
    }
    for (int i = 0; i < parked.size(); ++i) {
        const Parked &p = parked.at(i);
        if (p.widget && !p.placed)
            pending.append({p.order, nullptr, i});
    }
    if (!pending.isEmpty() && layoutDirection() == Qt::LeftToRight) {
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Pending &a, const Pending &b) { return a.order < b.order; });
        // What waits has no place yet: neither moved nor placed.
        WindowPlacer placer(placedRects(), rect());
        for (const Pending &p : qAsConst(pending)) {
            if (p.window) {
                p.window->move(placer.place(p.window->size()));
                if (p.window->isVisibleTo(this))
                    placer.add(p.window->geometry());
                if (auto *own = qobject_cast<mdiSubWinMouseEvents *>(p.window)) {
                    own->forecast = forecast;
                    own->forecastAt = own->pos();
                }
                continue;
            }
            Parked &e = parked[p.parkedAt];
            e.geometry.moveTopLeft(placer.place(e.geometry.size()));
            e.placed = true;
            e.forecast = forecast;
            placer.add(e.geometry);
        }
        nextPlacer.reset();
        updateExtent();
    }
    placesDue = false;
}

QVector<QRect> mdiMouseEvents::placedRects() const
{
    QVector<QRect> rects;
    const QList<QMdiSubWindow *> windows = subWindowList(CreationOrder);
    rects.reserve(windows.size() + parked.size());
    for (const QMdiSubWindow *w : windows) {
        if (w->testAttribute(Qt::WA_Moved) && w->isVisibleTo(this))
            rects << w->geometry();
    }
    for (const Parked &p : parked) {
        if (p.widget && p.placed)
            rects << p.geometry;
    }
    return rects;
}

QList<QWidget *> mdiMouseEvents::parkedWidgets() const
{
    QList<QWidget *> widgets;
    for (const Parked &p : parked) {
        if (p.widget)
            widgets << p.widget.data();
    }
    return widgets;
}

namespace {

// A window's place in the desktop's creation order: its order(); a window
// of another kind follows the one made before it.
template<typename Add>
void inCreationOrder(const QList<QMdiSubWindow *> &windows, Add add)
{
    quint64 order = 0;
    for (QMdiSubWindow *w : windows) {
        if (auto *own = qobject_cast<mdiSubWinMouseEvents *>(w))
            order = own->order();
        add(order, w);
    }
}

} // namespace

// A parked widget's window is made when it comes into sight, so the base
// class lists it after windows made after the widget: sorted by order().
QList<QMdiSubWindow *> mdiMouseEvents::windowsInOrder() const
{
    QVector<QPair<quint64, QMdiSubWindow *>> windows;
    inCreationOrder(subWindowList(CreationOrder),
                    [&windows](quint64 order, QMdiSubWindow *w) { windows.append({order, w}); });
    std::stable_sort(windows.begin(), windows.end(),
                     [](const QPair<quint64, QMdiSubWindow *> &a, const QPair<quint64, QMdiSubWindow *> &b) {
                         return a.first < b.first;
                     });
    QList<QMdiSubWindow *> sorted;
    sorted.reserve(windows.size());
    for (const auto &w : qAsConst(windows))
        sorted << w.second;
    return sorted;
}

QVector<mdiMouseEvents::Place> mdiMouseEvents::places() const
{
    struct Entry
    {
        quint64 order;
        Place place;
    };
    const QList<QMdiSubWindow *> windows = subWindowList(CreationOrder);
    QVector<Entry> entries;
    entries.reserve(windows.size() + parked.size());
    inCreationOrder(windows, [&entries](quint64 order, QMdiSubWindow *w) {
        entries.append({order, {w->geometry(), w}});
    });
    for (const Parked &p : parked) {
        if (p.widget)
            entries.append({p.order, {p.geometry, nullptr}});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.order < b.order; });
    QVector<Place> sorted;
    sorted.reserve(entries.size());
    for (const Entry &e : qAsConst(entries))
        sorted << e.place;
    return sorted;
}

QList<QRect> mdiMouseEvents::otherPlaces(const QList<QMdiSubWindow *> &leftOut) const
{
    QList<QRect> rects;
    for (const Place &p : places()) {
        if (!p.window || !leftOut.contains(p.window))
            rects << p.rect;
    }
    return rects;
}

QWidget *mdiMouseEvents::parkingLot() const
{
    return lot;
}

void mdiMouseEvents::addWindow(mdiSubWinMouseEvents *window)
{
    // The base class places a window added to the shown desktop, but knows
    // nothing of the parked widgets.
    const bool amongParked = isVisible() && !parked.isEmpty();
    addSubWindow(window, Qt::FramelessWindowHint);
    placesDue = placesDue || !isVisible();
    if (!amongParked)
        return;
    WindowPlacer &places = placer();
    window->move(places.place(window->size()));
    places.add(window->geometry());
}

bool mdiMouseEvents::nextPlaceInView(QSize size)
{
    if (!isVisible())
        return false;
    const QPoint at = placer().place(size);
    return QRect(at, size).intersects(viewport()->rect());
}

// Something moved or went: the places kept for the next windows are stale,
// and on the hidden desktop the forecast too (the base class would place
// the new windows around what is there when it is shown).
void mdiMouseEvents::placeGiven()
{
    nextPlacer.reset();
    if (!isVisible() && !forecastDomain.isNull()) {
        endForecast(false);
        prepareTimer->start(kPrepareDelayMs);
    }
}

WindowPlacer &mdiMouseEvents::placer()
{
    if (!nextPlacer || placerDomain != rect()) {
        nextPlacer = std::make_unique<WindowPlacer>(placedRects(), rect());
        placerDomain = rect();
    }
    return *nextPlacer;
}

void mdiMouseEvents::park(QWidget *widget, QSize size, std::function<void(mdiSubWinMouseEvents *)> onWindow)
{
    if (!widget)
        return;
    if (widget->parentWidget() != lot)
        widget->setParent(lot);
    Parked p;
    p.widget = widget;
    p.geometry = QRect(QPoint(), size);
    p.order = nextOrder++;
    p.onWindow = std::move(onWindow);
    // On a hidden desktop the place is found when it is shown, as for windows.
    if (isVisible()) {
        WindowPlacer &places = placer();
        p.geometry.moveTopLeft(places.place(size));
        places.add(p.geometry);
        p.placed = true;
    }
    placesDue = placesDue || !p.placed;
    parked.append(std::move(p));
    updateExtent();
    if (isVisible())
        realizeUncovered();
    else
        prepareTimer->start(kPrepareDelayMs);
}

int mdiMouseEvents::parkedIndex(const QWidget *widget) const
{
    for (int i = 0; i < parked.size(); ++i) {
        if (parked.at(i).widget == widget)
            return i;
    }
    return -1;
}

bool mdiMouseEvents::isParked(const QWidget *widget)
{
    return widget && dynamic_cast<const Lot *>(widget->parentWidget());
}

QPoint mdiMouseEvents::placeOf(const QWidget *widget)
{
    if (!widget)
        return QPoint();
    if (auto *window = qobject_cast<const QMdiSubWindow *>(widget->parentWidget())) {
        if (auto *area = qobject_cast<mdiMouseEvents *>(window->mdiArea()))
            area->placeAheadIfDue();
        return window->pos();
    }
    if (auto *in = dynamic_cast<const Lot *>(widget->parentWidget())) {
        in->area->placeAheadIfDue();
        const int i = in->area->parkedIndex(widget);
        if (i >= 0)
            return in->area->parked.at(i).geometry.topLeft();
    }
    return QPoint();
}

void mdiMouseEvents::moveTo(QWidget *widget, const QPoint &place)
{
    if (!widget)
        return;
    if (auto *window = qobject_cast<QMdiSubWindow *>(widget->parentWidget())) {
        window->move(place);
        if (auto *area = qobject_cast<mdiMouseEvents *>(window->mdiArea()))
            area->placeGiven();
        return;
    }
    auto *in = dynamic_cast<Lot *>(widget->parentWidget());
    const int i = in ? in->area->parkedIndex(widget) : -1;
    if (i < 0)
        return;
    Parked &e = in->area->parked[i];
    e.geometry.moveTopLeft(place);
    e.placed = true;
    e.forecast = false;
    in->area->placeGiven();
    in->area->updateExtent();
    if (in->area->isVisible())
        in->area->realizeUncovered();
}

bool mdiMouseEvents::unpark(const QWidget *widget)
{
    const int i = parkedIndex(widget);
    if (i < 0)
        return false;
    parked.remove(i);
    placeGiven();
    updateExtent();
    return true;
}

// From the top down, as the windows are stacked when made in order: a
// parked widget gets its window when part of it is in view and not under
// the windows made after it (a window raised since is left out: it is
// at most one more window made).
bool mdiMouseEvents::realizeUncovered(int most)
{
    // Hidden, only ahead of showing (see prepareHidden).
    const bool hidden = !isVisible();
    if (parked.isEmpty() || (hidden && forecastDomain.isNull()))
        return true;
    struct Item
    {
        quint64 order;
        QRect geometry;
        int parkedAt; ///< -1 for a window
    };
    QVector<Item> items;
    quint64 order = 0;
    for (QMdiSubWindow *w : subWindowList(CreationOrder)) {
        auto *own = qobject_cast<mdiSubWinMouseEvents *>(w);
        order = own ? own->order() : order;
        // Windows not shown yet count too: showing the desktop shows them.
        if (w->isVisibleTo(this))
            items.append({own ? order : std::numeric_limits<quint64>::max(), w->geometry(), -1});
    }
    bool gone = false;
    for (int i = 0; i < parked.size(); ++i) {
        if (!parked.at(i).widget)
            gone = true;
        else if (parked.at(i).placed)
            items.append({parked.at(i).order, parked.at(i).geometry, i});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.order > b.order; });
    // The hidden viewport is laid out only when shown: the most it can be.
    const QRect view = hidden ? QRect(QPoint(), maximumViewportSize()) : viewport()->rect();
    QRegion above;
    QSet<int> shown;
    for (const Item &item : qAsConst(items)) {
        const QRect inView = item.geometry & view;
        if (item.parkedAt < 0) {
            if (!inView.isEmpty())
                above += inView;
        } else if (!inView.isEmpty() && !(QRegion(inView) - above).isEmpty()) {
            shown.insert(item.parkedAt);
            above += inView;
        }
    }
    if (shown.isEmpty() && !gone)
        return true;
    // Lowest order first, each under the windows made after it.
    QVector<Parked> keep;
    QVector<Parked> taken;
    for (int i = 0; i < parked.size(); ++i) {
        if (shown.contains(i) && taken.size() < most)
            taken << std::move(parked[i]);
        else if (parked.at(i).widget)
            keep << std::move(parked[i]);
    }
    const bool all = taken.size() == shown.size();
    parked = std::move(keep);
    for (Parked &e : taken)
        realize(std::move(e));
    updateExtent();
    return all;
}

void mdiMouseEvents::realizeSoon()
{
    if (realizeQueued || parked.isEmpty() || !isVisible())
        return;
    realizeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            realizeQueued = false;
            realizeUncovered();
        },
        Qt::QueuedConnection);
}

// The window goes where the parked widget was, stacked as it would have
// been had it been made with the widget: under the windows made after it.
void mdiMouseEvents::realize(Parked e)
{
    auto *window = new mdiSubWinMouseEvents(this);
    window->createdAs = e.order;
    window->setFixedSize(e.geometry.size());
    addSubWindow(window, Qt::FramelessWindowHint);
    window->move(e.geometry.topLeft());
    window->forecast = e.forecast;
    window->forecastAt = window->pos();
    for (QMdiSubWindow *w : subWindowList(StackingOrder)) {
        auto *own = qobject_cast<mdiSubWinMouseEvents *>(w);
        if (own && own != window && own->order() > e.order) {
            window->stackUnder(own);
            break;
        }
    }
    window->setWidget(e.widget);
    window->show();
    window->ensurePolished();
    if (e.onWindow)
        e.onWindow(window);
}

void mdiMouseEvents::updateExtent()
{
    QRect all;
    for (const Parked &p : qAsConst(parked)) {
        if (p.widget)
            all |= p.geometry;
    }
    if (all.isEmpty()) {
        extentFirst->hide();
        extentLast->hide();
    } else {
        extentFirst->setGeometry(QRect(all.topLeft(), QSize(1, 1)));
        extentLast->setGeometry(QRect(all.bottomRight(), QSize(1, 1)));
        extentFirst->show();
        extentLast->show();
    }
    if (windowsShown)
        updateScrollRange();
}

// The base class works the range out again when a child of the viewport
// goes; a child that is not one of its windows changes nothing else.
void mdiMouseEvents::updateScrollRange()
{
    QChildEvent gone(QEvent::ChildRemoved, extentLast);
    QMdiArea::viewportEvent(&gone);
}

void mdiMouseEvents::scrollContentsBy(int dx, int dy)
{
    // The viewport's children, the windows among them, move with the view.
    QMdiArea::scrollContentsBy(dx, dy);
    const QPoint by(isLeftToRight() ? dx : -dx, dy);
    for (Parked &p : parked)
        p.geometry.translate(by);
    realizeUncovered();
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
    for (int i = 0; i < parked.size();) {
        if (parked.at(i).widget && parked.at(i).placed && overlaps(band, parked.at(i).geometry))
            realize(parked.takeAt(i));
        else
            ++i;
    }
    updateExtent();
    const QList<QMdiSubWindow *> windows = windowsInOrder();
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
    , createdAs(area ? area->nextOrder++ : 0)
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
