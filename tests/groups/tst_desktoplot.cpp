// The tile lot of the group desktop: first the QMdiArea behaviours it relies
// on, each checked on a plain QMdiArea, then the lot's windows on a desktop
// of many tiles.

#include "groups/mdimouseevents.h"

#include <QtTest/QtTest>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QScrollBar>

namespace {

QMdiSubWindow *plainWindow(QMdiArea *area, QSize size)
{
    auto *w = new QMdiSubWindow;
    auto *inner = new QWidget;
    inner->setFixedSize(size);
    w->setWidget(inner);
    area->addSubWindow(w, Qt::FramelessWindowHint);
    w->setFixedSize(size);
    w->show();
    return w;
}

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

} // namespace

class tst_desktopLot : public QObject
{
    Q_OBJECT

private slots:
    void aWindowMovedKeepsItsPlace();
    void firstChildOfTheViewportIsShownBeforeTheWindows();
    void scrollRangeCoversTheViewportsChildren();
    void madeUpChildRemovedOnlyUpdatesTheScrollRange();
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

QTEST_MAIN(tst_desktopLot)
#include "tst_desktoplot.moc"
