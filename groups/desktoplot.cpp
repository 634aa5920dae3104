#include "groups/desktoplot.h"

#include "groups/mdimouseevents.h"

#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QStackedWidget>

#include <algorithm>
#include <climits>
#include <limits>

using namespace desktopgeometry;

// The first of the viewport's children, so the first shown when the desktop
// is shown: it places the new windows while they are still hidden, where a
// move costs nothing. Moving a shown window checks it against every other.
class DesktopLot::ShownFirst : public QWidget
{
public:
    ShownFirst(QWidget *viewport, DesktopLot *lot)
        : QWidget(viewport)
        , lot(lot)
    {
        setFixedSize(0, 0);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void showEvent(QShowEvent *) override { lot->placeNewWindows(); }

private:
    DesktopLot *const lot;
};

// Hidden for good: what is made in it is neither shown nor styled until it
// moves into a window.
class DesktopLot::Parking : public QWidget
{
public:
    Parking(QWidget *area, DesktopLot *lot)
        : QWidget(area)
        , lot(lot)
    {
        hide();
        // Never painted. Switched off for good, it is left out when a tab
        // change switches the updates of the whole window off and on; a
        // widget moving into a window takes that window's state.
        setUpdatesEnabled(false);
    }

    DesktopLot *const lot;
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

DesktopLot::DesktopLot(QMdiArea *area, Desktop desktop)
    : QObject(area)
    , area(area)
    , desktop(std::move(desktop))
{
    new ShownFirst(area->viewport(), this);
    lot = new Parking(area, this);
    prepareTimer = new QTimer(this);
    prepareTimer->setObjectName(QStringLiteral("prepareTimer"));
    prepareTimer->setSingleShot(true);
    connect(prepareTimer, &QTimer::timeout, this, &DesktopLot::prepareHidden);
    parkTimer = new QTimer(this);
    parkTimer->setSingleShot(true);
    connect(parkTimer, &QTimer::timeout, this, [this] {
        if (this->area->isVisible())
            settleSoon();
        else if (!prepareTimer->isActive())
            prepareHidden();
    });
    extentFirst = extentMark(area->viewport());
    extentLast = extentMark(area->viewport());
}

QWidget *DesktopLot::parkingLot() const
{
    return lot;
}

DesktopLot *DesktopLot::holding(const QWidget *widget)
{
    auto *in = widget ? dynamic_cast<const Parking *>(widget->parentWidget()) : nullptr;
    return in ? in->lot : nullptr;
}

void DesktopLot::windowChanged(QEvent::Type type)
{
    if (type != QEvent::ZOrderChange)
        nextPlacer.reset();
    // A window that moved or went may leave a parked widget in sight.
    if (type != QEvent::Show)
        settleSoon();
}

void DesktopLot::viewportChanged(QEvent *event)
{
    if (event->type() == QEvent::Resize && area->isVisible()) {
        settle(std::numeric_limits<int>::max(), false);
    } else if (event->type() == QEvent::ChildRemoved
               && static_cast<QChildEvent *>(event)->child() != goingWindow) {
        placeGiven();
        settleSoon();
    }
}

// The base class places each window added while the desktop was hidden when
// it is shown, summing for every candidate place the overlap with every
// placed window: with a thousand tiles that took seconds. The same places
// are found here first, for windows and parked widgets in the order they
// were made; the base class leaves windows that have a place.
void DesktopLot::placeNewWindows()
{
    endForecast(forecastDomain == area->rect());
    placePending(false);
    settle(std::numeric_limits<int>::max(), false);
}

// The forecast places stand, or are given up: then what has no place of its
// own is placed again.
void DesktopLot::endForecast(bool keep)
{
    if (forecastDomain.isNull())
        return;
    for (Parked &p : parked) {
        if (p.forecast && !keep)
            p.placed = false;
        p.forecast = false;
    }
    placesDue = placesDue || !keep;
    for (QMdiSubWindow *w : area->subWindowList()) {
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
void DesktopLot::prepareHidden()
{
    if (!forecastPlaces(true))
        return;
    constexpr int kSlice = 16; // windows per turn of the event loop
    if (!settle(kSlice, true))
        prepareTimer->start(0);
}

// A store reads the places before the joining may have paused: what waits
// for a place gets the one it will have when the desktop is shown, rather
// than 0,0, where a recall would pile the windows up.
void DesktopLot::placeAheadIfDue()
{
    if (placesDue || !forecastDomain.isNull())
        forecastPlaces(false);
}

// The places the hidden desktop's new windows and parked widgets get when
// it is shown at the size it will be shown at. False when that size is not
// known yet.
bool DesktopLot::forecastPlaces(bool always)
{
    if (area->isVisible() || !area->window()->isVisible())
        return false;
    // A page of a stack (a tab) not shown yet has no size of its own: it
    // gets the one the stack gives its shown page, laid out as when shown.
    for (QWidget *w = area; w && !w->isWindow(); w = w->parentWidget()) {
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
    if (area->rect().isEmpty())
        return false;
    if (forecastDomain != area->rect())
        endForecast(false);
    forecastDomain = area->rect();
    if (always || placesDue)
        placePending(true);
    return true;
}

void DesktopLot::placePending(bool forecast)
{
    struct Pending
    {
        quint64 order;
        QMdiSubWindow *window; ///< or a parked widget's index
        int parkedAt;
    };
    QVector<Pending> pending;
    const QList<QMdiSubWindow *> windows = area->subWindowList(QMdiArea::CreationOrder);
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
    if (!pending.isEmpty() && area->layoutDirection() == Qt::LeftToRight) {
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Pending &a, const Pending &b) { return a.order < b.order; });
        // What waits has no place yet: neither moved nor placed.
        WindowPlacer placer(placedRects(), area->rect());
        for (const Pending &p : qAsConst(pending)) {
            if (p.window) {
                p.window->move(placer.place(p.window->size()));
                if (p.window->isVisibleTo(area))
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

QVector<QRect> DesktopLot::placedRects() const
{
    QVector<QRect> rects;
    const QList<QMdiSubWindow *> windows = area->subWindowList(QMdiArea::CreationOrder);
    rects.reserve(windows.size() + parked.size());
    for (const QMdiSubWindow *w : windows) {
        if (w->testAttribute(Qt::WA_Moved) && w->isVisibleTo(area))
            rects << w->geometry();
    }
    for (const Parked &p : parked) {
        if (p.widget && p.placed)
            rects << p.geometry;
    }
    return rects;
}

QList<QWidget *> DesktopLot::parkedWidgets() const
{
    QList<QWidget *> widgets;
    for (const Parked &p : parked) {
        if (p.widget)
            widgets << p.widget.data();
    }
    return widgets;
}

// A parked widget's window is made when it comes into sight, so the base
// class lists it after windows made after the widget: sorted by order().
QList<QMdiSubWindow *> DesktopLot::windowsInOrder() const
{
    QVector<QPair<quint64, QMdiSubWindow *>> windows;
    inCreationOrder(area->subWindowList(QMdiArea::CreationOrder),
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

QVector<DesktopLot::Place> DesktopLot::places() const
{
    struct Entry
    {
        quint64 order;
        Place place;
    };
    const QList<QMdiSubWindow *> windows = area->subWindowList(QMdiArea::CreationOrder);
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

void DesktopLot::addWindow(mdiSubWinMouseEvents *window)
{
    // The base class places a window added to the shown desktop, but knows
    // nothing of the parked widgets.
    const bool amongParked = area->isVisible() && !parked.isEmpty();
    area->addSubWindow(window, Qt::FramelessWindowHint);
    placesDue = placesDue || !area->isVisible();
    if (!amongParked)
        return;
    WindowPlacer &places = placer();
    window->move(places.place(window->size()));
    places.add(window->geometry());
}

bool DesktopLot::nextPlaceInView(QSize size)
{
    if (!area->isVisible())
        return false;
    const QPoint at = placer().place(size);
    return QRect(at, size).intersects(area->viewport()->rect());
}

// On the hidden desktop the base class would place the new windows around
// what is there when it is shown: the forecast is found again.
void DesktopLot::placeGiven()
{
    nextPlacer.reset();
    if (!area->isVisible() && !forecastDomain.isNull()) {
        endForecast(false);
        prepareTimer->start(kPrepareDelayMs);
    }
}

WindowPlacer &DesktopLot::placer()
{
    if (!nextPlacer || placerDomain != area->rect()) {
        nextPlacer = std::make_unique<WindowPlacer>(placedRects(), area->rect());
        placerDomain = area->rect();
    }
    return *nextPlacer;
}

void DesktopLot::park(QWidget *widget, QSize size, std::function<void(mdiSubWinMouseEvents *)> onWindow)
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
    if (area->isVisible()) {
        WindowPlacer &places = placer();
        p.geometry.moveTopLeft(places.place(size));
        places.add(p.geometry);
        p.placed = true;
    }
    placesDue = placesDue || !p.placed;
    parked.append(std::move(p));
    updateExtent();
    if (area->isVisible())
        settle(std::numeric_limits<int>::max(), false);
    else
        prepareTimer->start(kPrepareDelayMs);
}

void DesktopLot::letPark(mdiSubWinMouseEvents *window, std::function<void(mdiSubWinMouseEvents *)> onWindow)
{
    if (!window)
        return;
    window->parkable = true;
    window->onWindow = std::move(onWindow);
    settleSoon();
}

int DesktopLot::parkedIndex(const QWidget *widget) const
{
    for (int i = 0; i < parked.size(); ++i) {
        if (parked.at(i).widget == widget)
            return i;
    }
    return -1;
}

QPoint DesktopLot::placeOf(const QWidget *parkedWidget)
{
    placeAheadIfDue();
    const int i = parkedIndex(parkedWidget);
    return i >= 0 ? parked.at(i).geometry.topLeft() : QPoint();
}

void DesktopLot::moveTo(QWidget *parkedWidget, const QPoint &place)
{
    const int i = parkedIndex(parkedWidget);
    if (i < 0)
        return;
    Parked &e = parked[i];
    e.geometry.moveTopLeft(place);
    e.placed = true;
    e.forecast = false;
    placeGiven();
    updateExtent();
    if (area->isVisible())
        settle(std::numeric_limits<int>::max(), false);
}

bool DesktopLot::unpark(const QWidget *widget)
{
    const int i = parkedIndex(widget);
    if (i < 0)
        return false;
    parked.remove(i);
    placeGiven();
    updateExtent();
    return true;
}

// A parked widget stands where its window would go (see realize): under
// the lowest window made after it, or on top when none was.
QVector<DesktopLot::Item> DesktopLot::sight() const
{
    const QList<QMdiSubWindow *> stacking = area->subWindowList(QMdiArea::StackingOrder); // bottom first
    QVector<QPair<quint64, int>> byOrder; // own windows' order and place in the stack
    for (int i = 0; i < stacking.size(); ++i) {
        if (auto *own = qobject_cast<mdiSubWinMouseEvents *>(stacking.at(i)))
            byOrder.append({own->order(), i});
    }
    std::sort(byOrder.begin(), byOrder.end());
    QVector<int> lowestFrom(byOrder.size() + 1, stacking.size()); // lowest place of those from k on
    for (int k = byOrder.size() - 1; k >= 0; --k)
        lowestFrom[k] = std::min(lowestFrom.at(k + 1), byOrder.at(k).second);

    struct Entry
    {
        qint64 level; ///< twice the place in the stack; a parked widget's one below its window's
        quint64 order;
        Item item;
    };
    QVector<Entry> entries;
    entries.reserve(stacking.size() + parked.size());
    for (int i = 0; i < stacking.size(); ++i) {
        // Windows not shown yet count too: showing the desktop shows them.
        if (stacking.at(i)->isVisibleTo(area))
            entries.append({2 * qint64(i) + 1, 0, {stacking.at(i)->geometry(), -1, stacking.at(i), false}});
    }
    for (int i = 0; i < parked.size(); ++i) {
        const Parked &p = parked.at(i);
        if (!p.widget || !p.placed)
            continue;
        const auto after = std::upper_bound(byOrder.cbegin(), byOrder.cend(), qMakePair(p.order, INT_MAX));
        const int under = lowestFrom.at(int(after - byOrder.cbegin()));
        entries.append({2 * qint64(under), p.order, {p.geometry, i, nullptr, false}});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.level != b.level ? a.level > b.level : a.order > b.order;
    });
    // The hidden viewport is laid out only when shown: the most it can be.
    const QRect view = area->isVisible() ? area->viewport()->rect() : QRect(QPoint(), desktop.largestViewport());
    QRegion above;
    QVector<Item> items;
    items.reserve(entries.size());
    for (Entry &e : entries) {
        const QRect inView = e.item.geometry & view;
        e.item.seen = !inView.isEmpty() && !(QRegion(inView) - above).isEmpty();
        if (e.item.seen)
            above += inView;
        items << e.item;
    }
    return items;
}

// A window the operator works with stays: selected, active, with the focus
// or under the mouse. A window the desktop placed no place for stays too.
bool DesktopLot::mayParkAgain(const QMdiSubWindow *window) const
{
    auto *own = qobject_cast<const mdiSubWinMouseEvents *>(window);
    if (!own || !own->parkable || !own->widget() || own->isSelected() || own->dragging
        || !own->testAttribute(Qt::WA_Moved) || area->activeSubWindow() == own)
        return false;
    const QWidget *focus = QApplication::focusWidget();
    return !focus || !own->isAncestorOf(focus);
}

// A parked widget gets its window when part of it is in view and not under
// the tiles above it; a tile's window wholly under them, or out of view,
// goes while its widget waits parked at the window's place. Seen from the
// hidden desktop, only ahead of showing (see prepareHidden).
bool DesktopLot::settle(int most, bool mayPark)
{
    if (!area->isVisible() && forecastDomain.isNull())
        return true;
    bool anyParkable = false;
    for (const QMdiSubWindow *w : area->subWindowList())
        anyParkable = anyParkable || mayParkAgain(w);
    if (parked.isEmpty() && !anyParkable)
        return true;
    bool gone = false;
    for (const Parked &p : qAsConst(parked))
        gone = gone || !p.widget;
    QSet<int> shown;
    QVector<mdiSubWinMouseEvents *> unseen;
    for (const Item &item : sight()) {
        if (item.parkedAt >= 0 && item.seen)
            shown.insert(item.parkedAt);
        else if (item.window && !item.seen && mayParkAgain(item.window))
            unseen << static_cast<mdiSubWinMouseEvents *>(item.window);
    }
    bool all = true;
    if (!shown.isEmpty() || gone) {
        // Lowest order first, each under the windows made after it.
        QVector<Parked> keep;
        QVector<Parked> taken;
        for (int i = 0; i < parked.size(); ++i) {
            if (shown.contains(i) && taken.size() < most)
                taken << std::move(parked[i]);
            else if (parked.at(i).widget)
                keep << std::move(parked[i]);
        }
        all = taken.size() == shown.size();
        parked = std::move(keep);
        for (Parked &e : taken)
            realize(std::move(e));
    }
    // Only once what covers them has its windows: nothing the operator
    // sees goes for a turn.
    if (!unseen.isEmpty() && all) {
        if (mayPark && mayParkNow()) {
            // A few a turn: each restyles its tile, and nothing waits on them.
            const int count = std::min(std::min(most, kParkSlice), unseen.size());
            for (int i = 0; i < count; ++i)
                parkAgain(unseen.at(i));
            all = count == unseen.size();
        } else if (mayPark || !area->isVisible()) {
            parkTimer->start(kParkRetryMs);
        } else {
            settleSoon();
        }
    }
    updateExtent();
    return all;
}

void DesktopLot::settleSoon()
{
    if (settleQueued || !area->isVisible())
        return;
    settleQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            settleQueued = false;
            if (!settle(std::numeric_limits<int>::max(), true))
                settleSoon();
        },
        Qt::QueuedConnection);
}

// A window goes only from the event loop itself: not while the mouse is held
// (a drag may pass over tiles), a menu is open or a dialog runs its own
// loop, any of which may have the window's events on the stack.
bool DesktopLot::mayParkNow()
{
    return QApplication::mouseButtons() == Qt::NoButton && !QApplication::activePopupWidget()
           && QThread::currentThread()->loopLevel() <= 1;
}

// The widget waits in the lot at the window's place and creation order; the
// window goes at once, so that no pass counts it again. Its place stays
// given: the forecast and the placer's places hold.
void DesktopLot::parkAgain(mdiSubWinMouseEvents *window)
{
    Parked p;
    p.widget = window->widget();
    p.geometry = window->geometry();
    p.order = window->order();
    p.placed = true;
    p.forecast = window->forecast && window->pos() == window->forecastAt;
    p.onWindow = std::move(window->onWindow);
    p.widget->setParent(lot);
    window->setWidget(nullptr);
    goingWindow = window;
    delete window;
    goingWindow = nullptr;
    const auto at = std::lower_bound(parked.begin(), parked.end(), p.order,
                                     [](const Parked &e, quint64 order) { return e.order < order; });
    parked.insert(at, std::move(p));
}

// The window goes where the parked widget was, stacked as it would have
// been had it been made with the widget: under the windows made after it.
void DesktopLot::realize(Parked e)
{
    auto *window = new mdiSubWinMouseEvents(qobject_cast<mdiMouseEvents *>(area));
    window->createdAs = e.order;
    window->setFixedSize(e.geometry.size());
    area->addSubWindow(window, Qt::FramelessWindowHint);
    window->move(e.geometry.topLeft());
    window->forecast = e.forecast;
    window->forecastAt = window->pos();
    for (QMdiSubWindow *w : area->subWindowList(QMdiArea::StackingOrder)) {
        auto *own = qobject_cast<mdiSubWinMouseEvents *>(w);
        if (own && own != window && own->order() > e.order) {
            window->stackUnder(own);
            break;
        }
    }
    window->setWidget(e.widget);
    window->parkable = true;
    window->onWindow = e.onWindow;
    window->show();
    window->ensurePolished();
    if (e.onWindow)
        e.onWindow(window);
}

void DesktopLot::realizeIn(const QRect &band)
{
    for (int i = 0; i < parked.size();) {
        if (parked.at(i).widget && parked.at(i).placed && overlaps(band, parked.at(i).geometry))
            realize(parked.takeAt(i));
        else
            ++i;
    }
    updateExtent();
}

void DesktopLot::updateExtent()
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
    desktop.extentChanged();
}

void DesktopLot::scrolled(const QPoint &by)
{
    for (Parked &p : parked)
        p.geometry.translate(by);
    settle(std::numeric_limits<int>::max(), false);
}
