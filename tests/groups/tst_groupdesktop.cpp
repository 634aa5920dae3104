// The group controller desktop: snapping, overlaps and rubber-band hits as
// arithmetic on rectangles, then dragging, rubber-band and Ctrl selection
// with synthetic mouse events.

#include "support_tiles.h"

#include "groups/desktopgeometry.h"
#include "groups/groupchannel.h"
#include "groups/mdimouseevents.h"

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QTabWidget>

#include <algorithm>
#include <random>

using namespace desktopgeometry;

namespace {

void mouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, target->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Drags a window by its top strip so that it moves by `by` (before snapping).
void drag(QWidget *window, QPoint by, QPoint grab = QPoint(10, 5))
{
    mouse(window, QEvent::MouseButtonPress, grab);
    mouse(window, QEvent::MouseMove, grab + by);
    mouse(window, QEvent::MouseButtonRelease, grab + by);
}

void rubberBand(mdiMouseEvents &desktop, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
{
    mouse(desktop.viewport(), QEvent::MouseButtonPress, from, button);
    mouse(desktop.viewport(), QEvent::MouseMove, to, button);
    mouse(desktop.viewport(), QEvent::MouseButtonRelease, to, button);
}

QWidget *block(QSize size)
{
    auto *w = new QWidget;
    w->setFixedSize(size);
    return w;
}

// The base class's placement, summing every candidate's whole overlap: the
// reference for the desktop's own placer.
QPoint placedByWholeSums(const QSize &size, const QVector<QRect> &placed, const QRect &domain)
{
    QVector<int> xs {domain.left(), domain.right() - size.width() + 1};
    QVector<int> ys {domain.top()};
    if (domain.bottom() - size.height() + 1 >= 0)
        ys << domain.bottom() - size.height() + 1;
    for (const QRect &r : placed) {
        xs << r.right() + 1;
        ys << r.bottom() + 1;
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    auto covered = [&](const QRect &candidate) {
        qint64 sum = 0;
        for (const QRect &r : placed) {
            const QRect common = candidate.intersected(r);
            sum += qint64(common.width()) * common.height();
        }
        return sum;
    };
    bool found = false;
    qint64 best = 0;
    QPoint at;
    for (int y : ys) {
        for (int x : xs) {
            const QRect candidate(QPoint(x, y), size);
            if (domain.contains(candidate) && (!found || covered(candidate) < best)) {
                found = true;
                best = covered(candidate);
                at = candidate.topLeft();
            }
        }
    }
    if (found)
        return at;
    qint64 most = -1;
    for (int y : ys) {
        for (int x : xs) {
            const QRect candidate(QPoint(x, y), size);
            const QRect inside = candidate.intersected(domain);
            const qint64 area = qint64(inside.width()) * inside.height();
            if (area > most || (area == most && covered(candidate) < best)) {
                most = area;
                best = covered(candidate);
                at = candidate.topLeft();
            }
        }
    }
    return at;
}

// A window of the size on our desktop and its twin on a plain QMdiArea.
void addTwins(mdiMouseEvents *own, QMdiArea *plain, QSize size, QList<QMdiSubWindow *> *ours,
              QList<QMdiSubWindow *> *theirs)
{
    *ours << grouptiles::addDesktopWindow(own, block(size));
    *theirs << tiles::plainWindow(plain, size);
}

// Our desktop and a plain one side by side, scroll bars as needed.
void sideBySide(QWidget *top, QMdiArea *own, QMdiArea *plain)
{
    auto *layout = new QHBoxLayout(top);
    for (QMdiArea *area : {own, plain}) {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        layout->addWidget(area);
    }
    top->resize(1000, 400);
}

// Widgets of three sizes parked on our desktop, each with its twin window
// on a plain QMdiArea.
void parkTwins(mdiMouseEvents *own, QMdiArea *plain, int count, QList<QWidget *> *ours,
               QList<QMdiSubWindow *> *theirs)
{
    for (int i = 0; i < count; ++i) {
        const QSize size(94 + 47 * (i % 3), 72);
        auto *widget = new QWidget(own->parkingLot());
        widget->resize(size);
        own->park(widget, size);
        *ours << widget;
        *theirs << tiles::plainWindow(plain, size);
    }
}

} // namespace

class tst_groupDesktop : public QObject
{
    Q_OBJECT

private slots:
    void snapping_data();
    void snapping();
    void selectionSnapsToTheLastMatchingCandidate();
    void rubberBandHits_data();
    void rubberBandHits();

    void init();
    void cleanup();
    void draggedWindowSnaps_data();
    void draggedWindowSnaps();
    void windowDroppedOnAnotherGoesBack();
    void pressBelowTheTopStripStartsNoDrag();
    void selectionMovesAndGoesBackTogether();
    void ctrlClickTogglesAndRightPressKeepsTheSelection();
    void deletedWindowLeavesTheSelection();
    void windowsAddedWhileHiddenArePlacedAsTheBaseClassPlacesThem();
    void placerMatchesTheWholeSums_data();
    void placerMatchesTheWholeSums();
    void scrollRangeReachesEveryWindow();
    void showingTheDesktopActivatesNoWindowPerWindow();
    void aTileWindowIsSizedBeforeItsTileExists_data();
    void aTileWindowIsSizedBeforeItsTileExists();
    void parkedWidgetsGetWindowsWhenSeen();
    void hiddenTabMakesTheWindowsInSightAhead_data();
    void hiddenTabMakesTheWindowsInSightAhead();
    void windowDroppedOnAParkedWidgetGoesBack();
    void tilesMadeAheadHaveTheirPage();
    void overlapCheckComparesEachSelectedWindowWithEveryOther();
    void piledSelectionGoesBackWhereItWas();
    void snapAndBandFollowTheTilesOrder_data();
    void snapAndBandFollowTheTilesOrder();

private:
    mdiMouseEvents *desktop = nullptr;
};

void tst_groupDesktop::snapping_data()
{
    QTest::addColumn<QRect>("moved");
    QTest::addColumn<QRect>("other");
    QTest::addColumn<bool>("snaps");
    QTest::addColumn<QPoint>("endsAt");

    const QRect o(0, 0, 100, 72); // right edge 99, bottom 71
    QTest::newRow("right of, tops aligned, 19 px") << QRect(118, 5, 94, 72) << o << true << QPoint(100, 0);
    QTest::newRow("20 px: no snap") << QRect(119, 5, 94, 72) << o << false << QPoint(119, 5);
    QTest::newRow("overlapping on the right is pulled out") << QRect(90, 3, 94, 72) << o << true << QPoint(100, 0);
    QTest::newRow("right of, bottoms aligned") << QRect(110, 40, 94, 40) << o << true << QPoint(100, 32);
    QTest::newRow("left of, tops aligned") << QRect(-90, -6, 94, 72) << QRect(10, 0, 94, 72) << true
                                              << QPoint(-84, 0);
    QTest::newRow("below, lefts aligned") << QRect(7, 80, 94, 72) << o << true << QPoint(0, 72);
    QTest::newRow("above, lefts aligned") << QRect(-10, -80, 94, 72) << o << true << QPoint(0, -72);
    QTest::newRow("corner: right of and below") << QRect(110, 85, 94, 72) << o << true << QPoint(100, 72);
    QTest::newRow("corner: left of and above") << QRect(-100, -80, 94, 72) << o << true << QPoint(-94, -72);
    QTest::newRow("below, rights aligned") << QRect(30, 80, 60, 20) << o << true << QPoint(40, 72);
    QTest::newRow("aligned left and top only") << QRect(10, 10, 94, 72) << QRect(0, 0, 300, 300) << false
                                               << QPoint(10, 10);
    QTest::newRow("far away") << QRect(500, 500, 94, 72) << o << false << QPoint(500, 500);
}

void tst_groupDesktop::snapping()
{
    QFETCH(QRect, moved);
    QFETCH(QRect, other);
    QFETCH(bool, snaps);
    QFETCH(QPoint, endsAt);

    QPoint offset(1234, 1234);
    QCOMPARE(snapOffset(moved, other, &offset), snaps);
    const QPoint end = moved.topLeft() - snapWindow(moved, {other});
    QCOMPARE(end, endsAt);
    // Snapped windows touch without overlapping.
    if (snaps)
        QVERIFY(!overlaps(QRect(end, moved.size()), other));
}

void tst_groupDesktop::selectionSnapsToTheLastMatchingCandidate()
{
    const QList<QRect> selection {QRect(118, 0, 94, 72), QRect(118, 100, 94, 72)};
    const QRect first(0, 0, 100, 72);     // the first selected window snaps right of it
    const QRect second(0, 105, 110, 72);  // the second selected window snaps right of it
    QCOMPARE(snapSelection(selection, {first, second}), QPoint(8, -5));
    QCOMPARE(snapSelection(selection, {second, first}), QPoint(18, 0));
    QCOMPARE(snapSelection(selection, {QRect(600, 600, 10, 10)}), QPoint());
    // A single window takes the first candidate that matches.
    QCOMPARE(snapWindow(selection.at(0), {first, QRect(0, 0, 105, 72)}), QPoint(18, 0));
}

void tst_groupDesktop::rubberBandHits_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<int>>("hits");
    // Windows at (0,0) 100x72 and (200,0) 94x72.
    QTest::newRow("one pixel of the corner") << QPoint(120, 90) << QPoint(99, 71) << QList<int> {0};
    QTest::newRow("just past the corner") << QPoint(120, 90) << QPoint(100, 72) << QList<int> {};
    QTest::newRow("both, dragged right to left") << QPoint(250, 50) << QPoint(50, 100) << QList<int> {0, 1};
}

void tst_groupDesktop::rubberBandHits()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<int>, hits);
    const QList<QRect> windows {QRect(0, 0, 100, 72), QRect(200, 0, 94, 72)};
    QCOMPARE(bandHits(bandRect(from, to), windows), hits);
    // A press without a move has an empty band that selects nothing.
    QVERIFY(bandHits(QRect(QPoint(50, 30), QSize()), windows).isEmpty());
}

void tst_groupDesktop::init()
{
    desktop = new mdiMouseEvents;
    desktop->resize(900, 700);
    desktop->show();
    QVERIFY(QTest::qWaitForWindowExposed(desktop));
}

void tst_groupDesktop::cleanup()
{
    delete desktop;
    desktop = nullptr;
}

void tst_groupDesktop::draggedWindowSnaps_data()
{
    QTest::addColumn<QPoint>("by");
    QTest::addColumn<QPoint>("endsAt");
    // From (300,0) next to a window at (0,0) 100x72.
    QTest::newRow("19 px right of its right edge") << QPoint(-182, 5) << QPoint(100, 0);
    QTest::newRow("20 px right of it") << QPoint(-181, 5) << QPoint(119, 5);
}

void tst_groupDesktop::draggedWindowSnaps()
{
    QFETCH(QPoint, by);
    QFETCH(QPoint, endsAt);
    tiles::addWindow(desktop, block(QSize(100, 72)), QPoint(0, 0));
    mdiSubWinMouseEvents *moved = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(300, 0));
    drag(moved, by);
    QCOMPARE(moved->pos(), endsAt);
}

void tst_groupDesktop::windowDroppedOnAnotherGoesBack()
{
    mdiSubWinMouseEvents *big = tiles::addWindow(desktop, block(QSize(300, 300)), QPoint(0, 0));
    mdiSubWinMouseEvents *moved = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(400, 0));
    // Several moves in one drag; the window goes back to where it began.
    mouse(moved, QEvent::MouseButtonPress, QPoint(10, 5));
    mouse(moved, QEvent::MouseMove, QPoint(10, 55));
    mouse(moved, QEvent::MouseMove, QPoint(-290, 105));
    QCOMPARE(moved->pos(), QPoint(100, 150));
    mouse(moved, QEvent::MouseButtonRelease, QPoint(10, 5));
    QCOMPARE(moved->pos(), QPoint(400, 0));
    QCOMPARE(big->pos(), QPoint(0, 0));

    // Once released, moves no longer drag it.
    mouse(moved, QEvent::MouseMove, QPoint(60, 5));
    QCOMPARE(moved->pos(), QPoint(400, 0));
}

void tst_groupDesktop::pressBelowTheTopStripStartsNoDrag()
{
    mdiSubWinMouseEvents *w = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(400, 300));
    drag(w, QPoint(50, 50), QPoint(10, mdiSubWinMouseEvents::kDragStrip));
    QCOMPARE(w->pos(), QPoint(400, 300));
    drag(w, QPoint(50, 50), QPoint(10, mdiSubWinMouseEvents::kDragStrip - 1));
    QCOMPARE(w->pos(), QPoint(450, 350));
    // A right press drags nothing either.
    drag(w, QPoint(50, 50), QPoint(10, 5));
    QCOMPARE(w->pos(), QPoint(500, 400));
    mouse(w, QEvent::MouseButtonPress, QPoint(10, 5), Qt::RightButton);
    mouse(w, QEvent::MouseMove, QPoint(60, 55), Qt::RightButton);
    QCOMPARE(w->pos(), QPoint(500, 400));
}

void tst_groupDesktop::selectionMovesAndGoesBackTogether()
{
    mdiSubWinMouseEvents *a = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(0, 0));
    mdiSubWinMouseEvents *b = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(200, 0));
    mdiSubWinMouseEvents *c = tiles::addWindow(desktop, block(QSize(300, 300)), QPoint(400, 300));
    QSignalSpy aSelected(a, &mdiSubWinMouseEvents::selectionChange);

    rubberBand(*desktop, QPoint(50, 150), QPoint(210, 50));
    QCOMPARE(desktop->selectedWindows(), (QList<QMdiSubWindow *> {a, b}));
    QCOMPARE(aSelected.size(), 1);
    QVERIFY(aSelected.at(0).at(0).toBool());
    QVERIFY(!c->isSelected());

    // Dragging one moves both; two drags later they still go back to where
    // they were selected.
    drag(b, QPoint(0, 100));
    QCOMPARE(a->pos(), QPoint(0, 100));
    QCOMPARE(b->pos(), QPoint(200, 100));
    drag(b, QPoint(250, 200));
    QCOMPARE(a->pos(), QPoint(0, 0));
    QCOMPARE(b->pos(), QPoint(200, 0));
    QCOMPARE(c->pos(), QPoint(400, 300));

    // A selection snaps as a block.
    drag(a, QPoint(310, 215));
    // a's corner snaps to c's top left corner; b follows.
    QCOMPARE(a->pos(), QPoint(306, 228));
    QCOMPARE(b->pos(), QPoint(506, 228));

    // A new rubber band starts a new selection.
    rubberBand(*desktop, QPoint(850, 650), QPoint(800, 600));
    QVERIFY(desktop->selectedWindows().isEmpty());
    QVERIFY(!a->isSelected() && !b->isSelected());
}

void tst_groupDesktop::ctrlClickTogglesAndRightPressKeepsTheSelection()
{
    mdiSubWinMouseEvents *a = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(0, 0));
    mdiSubWinMouseEvents *b = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(200, 0));
    rubberBand(*desktop, QPoint(50, 150), QPoint(210, 50));
    QSignalSpy aSelected(a, &mdiSubWinMouseEvents::selectionChange);

    desktop->setCtrlKeyDown(true);
    mouse(a, QEvent::MouseButtonPress, QPoint(20, 40));
    mouse(a, QEvent::MouseButtonRelease, QPoint(20, 40));
    QCOMPARE(aSelected.size(), 1);
    QVERIFY(!aSelected.at(0).at(0).toBool());
    QCOMPARE(desktop->selectedWindows(), QList<QMdiSubWindow *> {b});
    mouse(a, QEvent::MouseButtonPress, QPoint(20, 40));
    mouse(a, QEvent::MouseButtonRelease, QPoint(20, 40));
    QVERIFY(a->isSelected());
    QCOMPARE(desktop->selectedWindows(), (QList<QMdiSubWindow *> {b, a}));
    desktop->setCtrlKeyDown(false);

    // A right press on the empty desktop leaves the selection for the menu.
    rubberBand(*desktop, QPoint(600, 400), QPoint(10, 10), Qt::RightButton);
    QCOMPARE(desktop->selectedWindows().size(), 2);
    // A plain press on a window never clears it either.
    mouse(a, QEvent::MouseButtonPress, QPoint(20, 40));
    mouse(a, QEvent::MouseButtonRelease, QPoint(20, 40));
    QCOMPARE(desktop->selectedWindows().size(), 2);

    desktop->undoSelection();
    QVERIFY(desktop->selectedWindows().isEmpty());
    QVERIFY(!a->isSelected() && !b->isSelected());
}

void tst_groupDesktop::deletedWindowLeavesTheSelection()
{
    mdiSubWinMouseEvents *a = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(0, 0));
    mdiSubWinMouseEvents *b = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(200, 0));
    rubberBand(*desktop, QPoint(50, 150), QPoint(210, 50));
    delete a;
    QCOMPARE(desktop->selectedWindows(), QList<QMdiSubWindow *> {b});
    drag(b, QPoint(0, 100));
    QCOMPARE(b->pos(), QPoint(200, 100));
}

// Windows added to a hidden desktop (drops on the Grouping tab) get the
// places a plain QMdiArea gives them when it is shown, also once the
// desktop is full and they have to overlap, and around a window that has
// a place of its own.
void tst_groupDesktop::windowsAddedWhileHiddenArePlacedAsTheBaseClassPlacesThem()
{
    const QSize sizes[] = {QSize(94, 72), QSize(141, 72), QSize(188, 72), QSize(160, 230), QSize(94, 72)};
    QWidget hidden;
    auto *own = new mdiMouseEvents(&hidden);
    auto *plain = new QMdiArea(&hidden);
    for (QMdiArea *area : {static_cast<QMdiArea *>(own), plain}) {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->resize(600, 400);
    }
    QList<QMdiSubWindow *> ours, theirs;
    for (int i = 0; i < 45; ++i) {
        addTwins(own, plain, sizes[i % 5], &ours, &theirs);
        if (i == 1) {
            ours.last()->move(300, 100);
            theirs.last()->move(300, 100);
        }
    }
    own->show();
    plain->show();
    int overlapping = 0;
    for (int i = 0; i < ours.size(); ++i) {
        QCOMPARE(ours.at(i)->geometry(), theirs.at(i)->geometry());
        for (int j = 0; j < i; ++j) {
            if (overlaps(ours.at(i)->geometry(), ours.at(j)->geometry())) {
                ++overlapping;
                break;
            }
        }
    }
    QVERIFY(overlapping > 10);

}

void tst_groupDesktop::placerMatchesTheWholeSums_data()
{
    QTest::addColumn<QRect>("domain");
    QTest::addColumn<int>("windows");
    QTest::addColumn<int>("seed");
    QTest::newRow("small desktop, many overlapping") << QRect(0, 0, 600, 400) << 200 << 1;
    QTest::newRow("wide desktop") << QRect(0, 0, 1900, 950) << 250 << 2;
    QTest::newRow("smaller than some windows") << QRect(0, 0, 150, 200) << 60 << 3;
}

// Placed one after another, every window gets the place the base class's
// whole sums give it, also among windows with places of their own.
void tst_groupDesktop::placerMatchesTheWholeSums()
{
    QFETCH(QRect, domain);
    QFETCH(int, windows);
    QFETCH(int, seed);
    std::mt19937 random(seed);
    const QSize sizes[] = {QSize(94, 72), QSize(141, 72), QSize(188, 72), QSize(160, 230)};
    QVector<QRect> placed;
    for (int i = 0; i < 8; ++i) {
        const QPoint at(int(random() % 700) - 50, int(random() % 500) - 50);
        placed << QRect(at, sizes[random() % 4]);
    }
    WindowPlacer placer(placed, domain);
    for (int i = 0; i < windows; ++i) {
        const QSize size = sizes[random() % 4];
        const QPoint expected = placedByWholeSums(size, placed, domain);
        QCOMPARE(placer.place(size), expected);
        placed << QRect(expected, size);
        placer.add(placed.last());
    }
}

// The scroll range reaches every window as the base class's does: for
// windows added while the desktop was hidden, one added to the shown
// desktop, and one moved while it was hidden.
void tst_groupDesktop::scrollRangeReachesEveryWindow()
{
    QWidget top;
    auto *own = new mdiMouseEvents;
    auto *plain = new QMdiArea;
    sideBySide(&top, own, plain);
    QList<QMdiSubWindow *> ours, theirs;
    for (int i = 0; i < 40; ++i)
        addTwins(own, plain, QSize(94 + 47 * (i % 3), 72), &ours, &theirs);
    // New windows are placed inside; one has a place of its own outside.
    ours.at(5)->move(700, 500);
    theirs.at(5)->move(700, 500);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    auto range = [](QMdiArea *area) {
        return QPoint(area->horizontalScrollBar()->maximum(), area->verticalScrollBar()->maximum());
    };
    QVERIFY(range(own).y() > 0);
    QCOMPARE(range(own), range(plain));
    for (int i = 0; i < ours.size(); ++i)
        QCOMPARE(ours.at(i)->geometry(), theirs.at(i)->geometry());

    addTwins(own, plain, QSize(160, 230), &ours, &theirs);
    ours.last()->move(900, 700);
    theirs.last()->move(900, 700);
    QVERIFY(range(own).x() > 0);
    QCOMPARE(range(own), range(plain));

    top.hide();
    ours.first()->move(1200, 1100);
    theirs.first()->move(1200, 1100);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QCOMPARE(range(own), range(plain));
}

// Showing a desktop of many windows (the Group Controllers tab) does not
// activate each of them: each activation deactivates and restacks all
// others. The windows keep their places.
void tst_groupDesktop::showingTheDesktopActivatesNoWindowPerWindow()
{
    QWidget hidden;
    auto *area = new mdiMouseEvents(&hidden);
    area->resize(600, 400);
    QList<QMdiSubWindow *> windows;
    for (int i = 0; i < 30; ++i)
        windows << tiles::addWindow(area, block(QSize(94, 72)), QPoint(96 * (i % 6), 74 * (i / 6)));
    int activated = 0;
    connect(area, &QMdiArea::subWindowActivated, this, [&](QMdiSubWindow *w) { activated += w ? 1 : 0; });
    hidden.show();
    QVERIFY(QTest::qWaitForWindowExposed(&hidden));
    hidden.hide();
    hidden.show();
    // Not one (or two) per window and showing.
    QVERIFY2(activated < windows.size() / 4, qPrintable(QString::number(activated)));
    for (int i = 0; i < windows.size(); ++i)
        QCOMPARE(windows.at(i)->pos(), QPoint(96 * (i % 6), 74 * (i / 6)));
}

void tst_groupDesktop::aTileWindowIsSizedBeforeItsTileExists_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::newRow("single") << 0 << 2;
    QTest::newRow("2-way lead") << 1 << 0;
    QTest::newRow("4-way lead") << 9 << 0;
    QTest::newRow("bridged") << 6 << 2;
    QTest::newRow("channel past the slots") << 0 << 7;
}

// A tile is made inside a window already on the desktop, sized from the
// channel's output mode: the window has the tile's size, as one made around
// the finished tile.
void tst_groupDesktop::aTileWindowIsSizedBeforeItsTileExists()
{
    QFETCH(int, mode);
    QFETCH(int, channel);
    auto c = tiles::offlineClient(3, mode);
    mdiSubWinMouseEvents *window = grouptiles::addEmptyWindow(desktop, groupChannel::tileSize(c.get(), channel));
    auto *tile = new groupChannel(c.get(), channel, window);
    grouptiles::showWidgetIn(window, tile);
    QCOMPARE(window->size(), tile->size());
    QCOMPARE(window->widget(), tile);
    QCOMPARE(desktop->subWindowList().count(window), 1);
    QVERIFY(tile->isVisible());
}

// Widgets parked while the desktop was hidden get the places windows would
// get; a window only those the operator can see: in view and not under a
// window made after them. One comes into sight when the windows over it go,
// one with a place beyond the view when the view is scrolled to it.
void tst_groupDesktop::parkedWidgetsGetWindowsWhenSeen()
{
    QWidget top;
    auto *own = new mdiMouseEvents;
    auto *plain = new QMdiArea;
    sideBySide(&top, own, plain);
    QList<QWidget *> widgets;
    QList<QMdiSubWindow *> theirs;
    parkTwins(own, plain, 60, &widgets, &theirs);
    mdiMouseEvents::moveTo(widgets.at(7), QPoint(900, 700));
    theirs.at(7)->move(900, 700);
    QCOMPARE(own->subWindowList().size(), 0);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QCOMPARE(own->viewport()->size(), plain->viewport()->size());

    auto range = [](QMdiArea *area) {
        return QPoint(area->horizontalScrollBar()->maximum(), area->verticalScrollBar()->maximum());
    };
    QCOMPARE(range(own), range(plain));
    for (int i = 0; i < widgets.size(); ++i)
        QCOMPARE(mdiMouseEvents::placeOf(widgets.at(i)), theirs.at(i)->pos());
    // From the top down: those not under the ones above have windows.
    auto shownAsSeen = [&](const QList<QWidget *> &stack) {
        QRegion above;
        int seen = 0;
        for (int i = stack.size() - 1; i >= 0; --i) {
            const QRect inView = QRect(mdiMouseEvents::placeOf(stack.at(i)), stack.at(i)->size())
                                 & own->viewport()->rect();
            const bool shown = !inView.isEmpty() && !(QRegion(inView) - above).isEmpty();
            if (mdiMouseEvents::isParked(stack.at(i)) == shown || stack.at(i)->isVisible() != shown)
                return -1;
            if (shown) {
                above += inView;
                ++seen;
            }
        }
        return seen;
    };
    const int seen = shownAsSeen(widgets);
    QVERIFY2(seen > 5 && own->parkedCount() > 20, qPrintable(QString::number(seen)));
    QCOMPARE(own->subWindowList().size(), seen);

    // The windows go: what they covered comes into sight.
    QList<QWidget *> left;
    for (QWidget *widget : qAsConst(widgets)) {
        if (mdiMouseEvents::isParked(widget))
            left << widget;
        else
            grouptiles::releaseDesktopWindows(own, widget);
    }
    QTRY_VERIFY(own->parkedCount() < left.size());
    QVERIFY(shownAsSeen(left) > 5);

    // Scrolled to the one far out, it gets a window there.
    QVERIFY(mdiMouseEvents::isParked(widgets.at(7)));
    own->horizontalScrollBar()->setValue(own->horizontalScrollBar()->maximum());
    own->verticalScrollBar()->setValue(own->verticalScrollBar()->maximum());
    QVERIFY(widgets.at(7)->isVisible());
    QCOMPARE(widgets.at(7)->parentWidget()->pos(), QPoint(900 - own->horizontalScrollBar()->value(),
                                                          700 - own->verticalScrollBar()->value()));
}

void tst_groupDesktop::hiddenTabMakesTheWindowsInSightAhead_data()
{
    QTest::addColumn<bool>("resized");
    QTest::newRow("shown at the same size") << false;
    QTest::newRow("resized before shown") << true;
}

// Widgets parked on a hidden tab of a shown window get, once the joining
// pauses, the windows showing the tab would give them, at the places the
// base class gives windows when it is shown. Shown at that size, it makes
// none; resized meanwhile, the places are found again.
void tst_groupDesktop::hiddenTabMakesTheWindowsInSightAhead()
{
    QFETCH(bool, resized);
    tiles::HiddenTabs tabs;
    QVERIFY(tabs.exposed());
    mdiMouseEvents *own = tabs.own;
    QMdiArea *plain = tabs.plain;
    QList<QWidget *> widgets;
    QList<QMdiSubWindow *> theirs;
    parkTwins(own, plain, 80, &widgets, &theirs);
    // A few windows a turn, until all are made.
    auto *preparing = own->findChild<QTimer *>(QStringLiteral("prepareTimer"));
    QVERIFY(preparing);
    QTRY_VERIFY(own->subWindowList().size() > 16 && !preparing->isActive());
    QVERIFY(!own->isVisible());
    const int made = own->subWindowList().size();

    if (resized) {
        tabs.ownTabs.resize(900, 500);
        tabs.plainTabs.resize(900, 500);
    }
    tabs.showDesktops();
    QVERIFY(own->isVisible());
    QCOMPARE(own->viewport()->size(), plain->viewport()->size());
    for (int i = 0; i < widgets.size(); ++i)
        QCOMPARE(mdiMouseEvents::placeOf(widgets.at(i)), theirs.at(i)->pos());
    if (!resized)
        QCOMPARE(own->subWindowList().size(), made);
    // What is in sight has a window.
    QRegion above;
    for (int i = widgets.size() - 1; i >= 0; --i) {
        const QRect inView = theirs.at(i)->geometry() & own->viewport()->rect();
        if (!inView.isEmpty() && !(QRegion(inView) - above).isEmpty()) {
            QVERIFY2(widgets.at(i)->isVisible(), qPrintable(QString::number(i)));
            above += inView;
        }
    }
}

// A window dropped on a parked widget's place goes back, as on a window's.
void tst_groupDesktop::windowDroppedOnAParkedWidgetGoesBack()
{
    desktop->hide();
    auto *widget = new QWidget(desktop->parkingLot());
    widget->resize(300, 300);
    desktop->park(widget, widget->size());
    mdiMouseEvents::moveTo(widget, QPoint(1000, 0));
    desktop->show();
    QVERIFY(QTest::qWaitForWindowExposed(desktop));
    QVERIFY(mdiMouseEvents::isParked(widget));
    mdiSubWinMouseEvents *moved = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(600, 0));
    drag(moved, QPoint(450, 5));
    QCOMPARE(moved->pos(), QPoint(600, 0));
    QCOMPARE(mdiMouseEvents::placeOf(widget), QPoint(1000, 0));
}

// Tiles whose windows are made ahead on a hidden tab make their page then
// too; showing the tab makes none. Tiles left parked make none.
void tst_groupDesktop::tilesMadeAheadHaveTheirPage()
{
    auto c = tiles::offlineClient(3, 0); // outlives the tiles
    QTabWidget tabs;
    auto *own = new mdiMouseEvents;
    tabs.addTab(new QWidget, QStringLiteral("first"));
    tabs.addTab(own, QStringLiteral("desktop"));
    tabs.resize(700, 450);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    QList<groupChannel *> made;
    for (int i = 0; i < 150; ++i) {
        const grouptiles::TileSpot spot = grouptiles::tileSpot(own, groupChannel::tileSize(c.get(), i % 4));
        auto *tile = new groupChannel(c.get(), i % 4, spot.parent);
        grouptiles::placeTile(own, spot, tile);
        made << tile;
    }
    auto pagesOf = [](groupChannel *tile) { return tile->findChild<QStackedLayout *>()->count(); };
    QTRY_VERIFY(own->subWindowList().size() > 0
                && !own->findChild<QTimer *>(QStringLiteral("prepareTimer"))->isActive());
    QVERIFY(own->parkedCount() > 0);
    QList<int> before;
    for (groupChannel *tile : qAsConst(made)) {
        QCOMPARE(pagesOf(tile), mdiMouseEvents::isParked(tile) ? 0 : 1);
        before << pagesOf(tile);
    }
    tabs.setCurrentIndex(1);
    QVERIFY(own->isVisible());
    for (int i = 0; i < made.size(); ++i)
        QCOMPARE(pagesOf(made.at(i)), before.at(i));
}

// The overlap check of a selection (moveInterSectingWindows): each window
// of the desktop, selected or not, and each parked tile at its place,
// against each selected window that is not that same window.
void tst_groupDesktop::overlapCheckComparesEachSelectedWindowWithEveryOther()
{
    desktop->hide();
    auto *parkedTile = new QWidget(desktop->parkingLot());
    parkedTile->resize(300, 300);
    desktop->park(parkedTile, parkedTile->size());
    mdiMouseEvents::moveTo(parkedTile, QPoint(1000, 0)); // out of view: stays parked
    desktop->show();
    QVERIFY(QTest::qWaitForWindowExposed(desktop));
    mdiSubWinMouseEvents *a = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(0, 0));
    mdiSubWinMouseEvents *b = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(200, 0));
    rubberBand(*desktop, QPoint(50, 150), QPoint(210, 50));
    QCOMPARE(desktop->selectedWindows(), (QList<QMdiSubWindow *> {a, b}));

    // Moved apart from everything: no selected window overlaps itself.
    a->move(0, 300);
    b->move(200, 300);
    desktop->moveInterSectingWindows();
    QCOMPARE(a->pos(), QPoint(0, 300));
    QCOMPARE(b->pos(), QPoint(200, 300));

    // Two selected windows overlapping each other: both go back to where
    // they were selected.
    b->move(50, 320);
    desktop->moveInterSectingWindows();
    QCOMPARE(a->pos(), QPoint(0, 0));
    QCOMPARE(b->pos(), QPoint(200, 0));

    // An unselected window counts, and so does a parked tile at its place.
    mdiSubWinMouseEvents *other = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(600, 0));
    a->move(620, 10);
    desktop->moveInterSectingWindows();
    QCOMPARE(a->pos(), QPoint(0, 0));
    QCOMPARE(other->pos(), QPoint(600, 0));
    QVERIFY(mdiMouseEvents::isParked(parkedTile));
    b->move(1290, 290);
    desktop->moveInterSectingWindows();
    QCOMPARE(b->pos(), QPoint(200, 0));
    QCOMPARE(a->pos(), QPoint(0, 0));
    QVERIFY(mdiMouseEvents::isParked(parkedTile));
}

// Windows piled on one place (as a file that stored 0,0 for all left them)
// and selected together overlap each other wherever they are dropped: the
// selection goes back where it was selected.
void tst_groupDesktop::piledSelectionGoesBackWhereItWas()
{
    QList<mdiSubWinMouseEvents *> piled;
    for (int i = 0; i < 3; ++i)
        piled << tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(0, 0));
    mdiSubWinMouseEvents *apart = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(700, 500));
    rubberBand(*desktop, QPoint(50, 50), QPoint(60, 60));
    QCOMPARE(desktop->selectedWindows().size(), 3);

    mouse(piled.at(1), QEvent::MouseButtonPress, QPoint(10, 5));
    mouse(piled.at(1), QEvent::MouseMove, QPoint(310, 205));
    for (mdiSubWinMouseEvents *w : qAsConst(piled))
        QCOMPARE(w->pos(), QPoint(300, 200));
    mouse(piled.at(1), QEvent::MouseButtonRelease, QPoint(310, 205));
    for (mdiSubWinMouseEvents *w : qAsConst(piled))
        QCOMPARE(w->pos(), QPoint(0, 0));
    QCOMPARE(apart->pos(), QPoint(700, 500));

    // One of the pile alone moves off it and stays.
    desktop->undoSelection();
    drag(piled.at(2), QPoint(300, 200));
    QCOMPARE(piled.at(2)->pos(), QPoint(300, 200));
}

void tst_groupDesktop::snapAndBandFollowTheTilesOrder_data()
{
    QTest::addColumn<bool>("late");
    QTest::newRow("first tile still parked") << false;
    QTest::newRow("first tile's window made last") << true;
}

// A tile parked when it was made gets its window only when it comes into
// sight, after windows made after it. Snapping and the rubber band still
// take the tiles in the order they were made.
void tst_groupDesktop::snapAndBandFollowTheTilesOrder()
{
    QFETCH(bool, late);
    desktop->hide();
    auto *first = new QWidget(desktop->parkingLot());
    first->resize(100, 72);
    desktop->park(first, first->size());
    mdiMouseEvents::moveTo(first, QPoint(1000, 0)); // out of view
    desktop->show();
    QVERIFY(QTest::qWaitForWindowExposed(desktop));
    QVERIFY(mdiMouseEvents::isParked(first));
    const int x = late ? 0 : 1000;
    mdiSubWinMouseEvents *second = tiles::addWindow(desktop, block(QSize(110, 72)), QPoint(x, 100));
    mdiSubWinMouseEvents *moved = tiles::addWindow(desktop, block(QSize(94, 72)), QPoint(x + 400, 300));
    if (late) {
        mdiMouseEvents::moveTo(first, QPoint(0, 0)); // into view: it gets its window now
        QVERIFY(!mdiMouseEvents::isParked(first));
        auto *window = qobject_cast<mdiSubWinMouseEvents *>(first->parentWidget());
        QVERIFY(window);
        QCOMPARE(desktop->subWindowList(QMdiArea::CreationOrder).last(), window);
        QVERIFY(window->order() < second->order());
    }
    QVERIFY(mdiMouseEvents::isParked(first) != late);

    // Dropped where it snaps to both (right of the first with tops aligned,
    // right of and above the second): the first made decides.
    drag(moved, QPoint(-282, -285));
    QCOMPARE(moved->pos(), QPoint(x + 100, 0));

    // Selected, the last made that matches decides.
    moved->move(x + 400, 300);
    desktop->setCtrlKeyDown(true);
    mouse(moved, QEvent::MouseButtonPress, QPoint(20, 40));
    mouse(moved, QEvent::MouseButtonRelease, QPoint(20, 40));
    desktop->setCtrlKeyDown(false);
    QVERIFY(moved->isSelected());
    drag(moved, QPoint(-282, -285));
    QCOMPARE(moved->pos(), QPoint(x + 110, 28));

    // A band over both selects them in the order they were made.
    rubberBand(*desktop, QPoint(x + 50, 50), QPoint(x + 50, 150));
    const QList<QMdiSubWindow *> selected = desktop->selectedWindows();
    QCOMPARE(selected.size(), 2);
    QVERIFY(!mdiMouseEvents::isParked(first));
    QCOMPARE(selected.at(0)->widget(), first);
    QCOMPARE(selected.at(1), second);
}

QTEST_MAIN(tst_groupDesktop)
#include "tst_groupdesktop.moc"
