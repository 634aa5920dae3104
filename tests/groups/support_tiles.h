#pragma once
// Channel tiles for the tests: off-line clients of a chosen output mode, and
// desktop windows placed where a test wants them.

#include "groups/grouptiles.h"
#include "groups/mdimouseevents.h"
#include "link/client.h"

#include <QtTest/QtTest>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QTabWidget>

#include <memory>

namespace tiles {

// A four-output client that never connects.
inline std::unique_ptr<client> offlineClient(int id, int outputMode = 0)
{
    auto c = std::make_unique<client>(nullptr);
    c->setNumChannelOutputs(4);
    c->setNumChannelInputs(4);
    c->setMatchIndex(id);
    c->setSystemLineState(true);
    c->setIpAddress(QStringLiteral("127.0.0.%1").arg(id));
    c->setOutputModus(outputMode);
    return c;
}

// A frameless desktop window around a widget (a tile or a controller), at a
// chosen place.
inline mdiSubWinMouseEvents *addWindow(mdiMouseEvents *desktop, QWidget *widget, QPoint at = QPoint())
{
    mdiSubWinMouseEvents *window = grouptiles::addDesktopWindow(desktop, widget);
    window->move(at);
    return window;
}

// A frameless window of the size on a plain QMdiArea: what the base class
// does with a tile's window, the reference for the desktop's own.
inline QMdiSubWindow *plainWindow(QMdiArea *area, QSize size)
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

// Our desktop and a plain QMdiArea, each on the hidden second tab of a shown
// window of its own, as the Group Controllers tab is while the operator
// works on another.
struct HiddenTabs
{
    QTabWidget ownTabs;
    QTabWidget plainTabs;
    mdiMouseEvents *own = new mdiMouseEvents;
    QMdiArea *plain = new QMdiArea;

    HiddenTabs()
    {
        ownTabs.addTab(new QWidget, QStringLiteral("first"));
        ownTabs.addTab(own, QStringLiteral("desktop"));
        plainTabs.addTab(new QWidget, QStringLiteral("first"));
        plainTabs.addTab(plain, QStringLiteral("desktop"));
        for (QTabWidget *tabs : {&ownTabs, &plainTabs}) {
            tabs->resize(700, 450);
            tabs->show();
        }
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&ownTabs) && QTest::qWaitForWindowExposed(&plainTabs); }
    void showDesktops()
    {
        ownTabs.setCurrentIndex(1);
        plainTabs.setCurrentIndex(1);
    }
};

} // namespace tiles
