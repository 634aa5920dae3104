// The tile lot of the group desktop: first the QMdiArea behaviours it relies
// on, each checked on a plain QMdiArea, then the lot's windows on a desktop
// of many tiles.

#include "support_tiles.h"

#include "groups/groupchannel.h"
#include "groups/mdimouseevents.h"

#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabWidget>

namespace {

using tiles::plainWindow;

QPoint scrollRange(QMdiArea *area)
{
    return QPoint(area->horizontalScrollBar()->maximum(), area->verticalScrollBar()->maximum());
}

// Sees whether any window of the area is shown when it is, and moves them.
class FirstChild : public QWidget
{
public:
    FirstChild(QMdiArea *area)
        : QWidget(area->viewport())
        , area(area)
    {
        setFixedSize(0, 0);
    }
    bool sawAWindowShown = false;
    bool shown = false;

protected:
    void showEvent(QShowEvent *) override
    {
        shown = true;
        int i = 0;
        for (QMdiSubWindow *w : area->subWindowList(QMdiArea::CreationOrder)) {
            sawAWindowShown = sawAWindowShown || w->isVisible();
            w->move(300 - 100 * i++, 200);
        }
    }

private:
    QMdiArea *area;
};

// A plain QMdiArea whose viewportEvent a test can call, as the desktop does.
class OpenArea : public QMdiArea
{
public:
    using QMdiArea::viewportEvent;
};

// A widget of the size, parked on the desktop; onWindow counts its windows.
QWidget *parkedWidget(mdiMouseEvents *desktop, QSize size, int *windows = nullptr)
{
    auto *widget = new QWidget(desktop->parkingLot());
    widget->resize(size);
    desktop->park(widget, size, [windows](mdiSubWinMouseEvents *) {
        if (windows)
            ++*windows;
    });
    return widget;
}

// Which of the places, made in this order and stacked so, the operator
// sees some part of in the view.
QList<bool> seenFromTop(const QList<QRect> &places, const QRect &view)
{
    QList<bool> seen;
    QRegion above;
    for (int i = places.size() - 1; i >= 0; --i) {
        const QRect inView = places.at(i) & view;
        const bool shown = !inView.isEmpty() && !(QRegion(inView) - above).isEmpty();
        above += inView;
        seen.prepend(shown);
    }
    return seen;
}

} // namespace

class tst_desktopLot : public QObject
{
    Q_OBJECT

private slots:
    void aWindowMovedKeepsItsPlace();
    void firstChildOfTheViewportIsShownBeforeTheWindows();
    void scrollRangeCoversTheViewportsChildren();
    void madeUpChildRemovedOnlyUpdatesTheScrollRange();

    void pacedDropsOnAHiddenTabMakeWindowsOnlyForWhatIsSeen();
    void aWindowCoveredByLaterOnesWaitsParked();
    void aTileMadeInItsWindowWaitsParkedWhenCovered();
};

// Shown, the base class places the windows without WA_Moved and leaves the
// moved ones; a moved window that loses the attribute is placed again.
void tst_desktopLot::aWindowMovedKeepsItsPlace()
{
    QWidget top;
    auto *area = new QMdiArea(&top);
    area->resize(600, 400);
    QMdiSubWindow *first = plainWindow(area, QSize(100, 72));
    QMdiSubWindow *moved = plainWindow(area, QSize(100, 72));
    QMdiSubWindow *unmoved = plainWindow(area, QSize(100, 72));
    moved->move(300, 100);
    unmoved->move(450, 250);
    QVERIFY(unmoved->testAttribute(Qt::WA_Moved));
    unmoved->setAttribute(Qt::WA_Moved, false);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QCOMPARE(first->pos(), QPoint(0, 0));
    QCOMPARE(moved->pos(), QPoint(300, 100));
    QCOMPARE(unmoved->pos(), QPoint(100, 0));
}

// The viewport's first child is shown before any window; the windows it
// moves then keep those places.
void tst_desktopLot::firstChildOfTheViewportIsShownBeforeTheWindows()
{
    QWidget top;
    auto *area = new QMdiArea(&top);
    area->resize(600, 400);
    auto *first = new FirstChild(area);
    QList<QMdiSubWindow *> windows;
    for (int i = 0; i < 3; ++i)
        windows << plainWindow(area, QSize(94, 72));
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QVERIFY(first->shown);
    QVERIFY(!first->sawAWindowShown);
    for (int i = 0; i < windows.size(); ++i) {
        QVERIFY(windows.at(i)->isVisible());
        QCOMPARE(windows.at(i)->pos(), QPoint(300 - 100 * i, 200));
    }
}

// A plain child of the viewport, no window, counts for the scroll range
// when it is worked out (here on a window's move), unless hidden.
void tst_desktopLot::scrollRangeCoversTheViewportsChildren()
{
    QWidget top;
    auto *area = new QMdiArea(&top);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->resize(400, 300);
    QMdiSubWindow *w = plainWindow(area, QSize(94, 72));
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    auto *mark = new QWidget(area->viewport());
    mark->setGeometry(1000, 800, 1, 1);
    mark->show();
    w->move(10, 0);
    QTRY_COMPARE(scrollRange(area), QPoint(1001 - area->viewport()->width(), 801 - area->viewport()->height()));
    mark->hide();
    w->move(0, 0);
    QTRY_COMPARE(scrollRange(area), QPoint(0, 0));
}

// Sent for a child that is no window, the base class works the scroll
// range out again; its windows, their order and the active one stay.
void tst_desktopLot::madeUpChildRemovedOnlyUpdatesTheScrollRange()
{
    QWidget top;
    auto *area = new OpenArea;
    area->setParent(&top);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->resize(400, 300);
    auto *mark = new QWidget(area->viewport());
    mark->setGeometry(10, 10, 1, 1);
    mark->show();
    QMdiSubWindow *a = plainWindow(area, QSize(94, 72));
    QMdiSubWindow *b = plainWindow(area, QSize(94, 72));
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    area->setActiveSubWindow(a);
    const QList<QMdiSubWindow *> stacking = area->subWindowList(QMdiArea::StackingOrder);
    const QList<QMdiSubWindow *> created = area->subWindowList(QMdiArea::CreationOrder);
    QCOMPARE(scrollRange(area), QPoint(0, 0));

    mark->move(1500, 1000);
    QChildEvent madeUp(QEvent::ChildRemoved, mark);
    area->viewportEvent(&madeUp);
    QTRY_COMPARE(scrollRange(area), QPoint(1501 - area->viewport()->width(), 1001 - area->viewport()->height()));
    QCOMPARE(area->subWindowList(QMdiArea::StackingOrder), stacking);
    QCOMPARE(area->subWindowList(QMdiArea::CreationOrder), created);
    QCOMPARE(area->activeSubWindow(), a);
    QCOMPARE(mark->parentWidget(), area->viewport());
    QVERIFY(a->isVisible() && b->isVisible());
}

// Tiles joined on a hidden tab in drops with the event loop running between
// them, as an operator's pace gives the forecast its time: far more than
// fit the view, so that later ones pile over earlier ones. Shown, the
// desktop has windows only for the tiles with some part in sight, and every
// tile has the place a plain QMdiArea gives its window.
void tst_desktopLot::pacedDropsOnAHiddenTabMakeWindowsOnlyForWhatIsSeen()
{
    tiles::HiddenTabs tabs;
    QVERIFY(tabs.exposed());
    mdiMouseEvents *own = tabs.own;
    QMdiArea *plain = tabs.plain;
    auto *preparing = own->findChild<QTimer *>(QStringLiteral("prepareTimer"));
    QVERIFY(preparing);
    QList<QWidget *> widgets;
    QList<QMdiSubWindow *> theirs;
    for (int drop = 0; drop < 5; ++drop) {
        for (int i = 0; i < 60; ++i) {
            const QSize size(94 + 47 * (i % 3), 72 + 20 * (drop % 2));
            widgets << parkedWidget(own, size);
            theirs << plainWindow(plain, size);
        }
        QTRY_VERIFY(!preparing->isActive() && own->subWindowList().size() > 0);
    }
    QVERIFY(!own->isVisible());

    tabs.showDesktops();
    QVERIFY(own->isVisible());
    QCOMPARE(own->viewport()->size(), plain->viewport()->size());
    QList<QRect> places;
    for (int i = 0; i < widgets.size(); ++i) {
        QCOMPARE(mdiMouseEvents::placeOf(widgets.at(i)), theirs.at(i)->pos());
        places << theirs.at(i)->geometry();
    }
    const QList<bool> seen = seenFromTop(places, own->viewport()->rect());
    const int seenCount = int(seen.count(true));
    QVERIFY2(seenCount > 10 && seenCount < 100, qPrintable(QString::number(seenCount)));
    for (int i = 0; i < widgets.size(); ++i)
        QVERIFY2(mdiMouseEvents::isParked(widgets.at(i)) != seen.at(i), qPrintable(QString::number(i)));
    QCOMPARE(own->subWindowList().size(), seenCount);
    QCOMPARE(own->parkedCount(), widgets.size() - seenCount);
    // Stacked in the order the tiles were made.
    QList<QWidget *> stacked;
    for (QMdiSubWindow *w : own->subWindowList(QMdiArea::StackingOrder))
        stacked << w->widget();
    QList<QWidget *> seenInOrder;
    for (int i = 0; i < widgets.size(); ++i) {
        if (seen.at(i))
            seenInOrder << widgets.at(i);
    }
    QCOMPARE(stacked, seenInOrder);
}

// On the shown desktop a tile's window wholly covered by a later tile goes
// (the tile waits parked at its place) and comes back, under the later
// tile, when uncovered. A selected window stays.
void tst_desktopLot::aWindowCoveredByLaterOnesWaitsParked()
{
    mdiMouseEvents desktop;
    desktop.resize(900, 700);
    desktop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop));
    int smallWindows = 0;
    QWidget *small = parkedWidget(&desktop, QSize(94, 72), &smallWindows);
    QWidget *kept = parkedWidget(&desktop, QSize(94, 72));
    QVERIFY(!mdiMouseEvents::isParked(small) && !mdiMouseEvents::isParked(kept));
    QCOMPARE(smallWindows, 1);
    const QPoint smallAt = mdiMouseEvents::placeOf(small);
    auto *keptWindow = qobject_cast<mdiSubWinMouseEvents *>(kept->parentWidget());
    keptWindow->setSelected(true);
    desktop.subWindowManualSelected(keptWindow, true);

    QWidget *big = parkedWidget(&desktop, QSize(300, 300));
    mdiMouseEvents::moveTo(big, QPoint(0, 0));
    QTRY_VERIFY(mdiMouseEvents::isParked(small));
    QCOMPARE(mdiMouseEvents::placeOf(small), smallAt);
    QVERIFY(small->parentWidget() != nullptr);
    QVERIFY(!small->updatesEnabled());
    QVERIFY(!mdiMouseEvents::isParked(big));
    QVERIFY(!mdiMouseEvents::isParked(kept));
    QCOMPARE(desktop.selectedWindows(), QList<QMdiSubWindow *> {keptWindow});
    QCOMPARE(desktop.subWindowList().size(), 2);

    mdiMouseEvents::moveTo(big, QPoint(400, 300));
    QTRY_VERIFY(!mdiMouseEvents::isParked(small));
    QCOMPARE(smallWindows, 2);
    QCOMPARE(mdiMouseEvents::placeOf(small), smallAt);
    QVERIFY(small->isVisible());
    QVERIFY(small->updatesEnabled());
    const QList<QMdiSubWindow *> stacking = desktop.subWindowList(QMdiArea::StackingOrder);
    QCOMPARE(stacking.size(), 3);
    QCOMPARE(stacking.last()->widget(), big);
}

// A tile made straight into its window on the shown desktop waits parked
// too once covered; its next window is wired to it as the first was.
void tst_desktopLot::aTileMadeInItsWindowWaitsParkedWhenCovered()
{
    auto c = tiles::offlineClient(3, 0); // outlives the tiles
    mdiMouseEvents desktop;
    desktop.resize(900, 700);
    desktop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop));
    const grouptiles::TileSpot spot = grouptiles::tileSpot(&desktop, groupChannel::tileSize(c.get(), 0));
    QVERIFY(spot.window);
    auto *tile = new groupChannel(c.get(), 0, spot.parent);
    tile->setBorderColor(200, 100, 50);
    grouptiles::placeTile(&desktop, spot, tile);
    const QPoint at = mdiMouseEvents::placeOf(tile);

    QWidget *cover = parkedWidget(&desktop, QSize(800, 600));
    mdiMouseEvents::moveTo(cover, QPoint(0, 0));
    QTRY_VERIFY(mdiMouseEvents::isParked(tile));
    QCOMPARE(mdiMouseEvents::placeOf(tile), at);

    mdiMouseEvents::moveTo(cover, QPoint(850, 650));
    QTRY_VERIFY(!mdiMouseEvents::isParked(tile));
    auto *window = qobject_cast<mdiSubWinMouseEvents *>(tile->parentWidget());
    QVERIFY(window);
    QCOMPARE(window->pos(), at);
    QVERIFY(tile->isVisible());
    // Selecting the new window marks the tile.
    const QString unselected = tile->styleSheet();
    window->setSelected(true);
    QVERIFY(tile->styleSheet() != unselected);
}

QTEST_MAIN(tst_desktopLot)
#include "tst_desktoplot.moc"
