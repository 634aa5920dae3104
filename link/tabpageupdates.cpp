#include "link/tabpageupdates.h"

#include <QtCore/QPointer>
#include <QtWidgets/QTabWidget>

namespace {

// Whether the widget may paint opaque: the toolkit then leaves it out of
// the paint of every widget below it. A superset of the toolkit's own rule:
// one asked for a paint too many costs little, one missed stays unpainted.
bool mayPaintOpaque(const QWidget *w)
{
    return w->testAttribute(Qt::WA_OpaquePaintEvent) || w->testAttribute(Qt::WA_PaintOnScreen)
        || w->autoFillBackground();
}

// What setUpdatesEnabled(true) does, without asking every widget for a
// paint: collects the shown widgets that may paint opaque instead.
void switchOnQuietly(QWidget *w, QList<QWidget *> &opaque)
{
    w->setAttribute(Qt::WA_ForceUpdatesDisabled, false);
    w->setAttribute(Qt::WA_UpdatesDisabled, false);
    for (QObject *o : w->children()) {
        auto *child = qobject_cast<QWidget *>(o);
        // Windows keep their own; a widget switched off by itself stays off.
        if (!child || child->isWindow() || child->testAttribute(Qt::WA_ForceUpdatesDisabled))
            continue;
        switchOnQuietly(child, opaque);
        if (child->isVisible() && mayPaintOpaque(child))
            opaque << child;
    }
}

} // namespace

TabPageUpdates::TabPageUpdates(QTabWidget *tabs)
    : QObject(tabs)
    , tabs(tabs)
{
    // The stack has shown the new page when the tab widget tells.
    connect(tabs, &QTabWidget::currentChanged, this, &TabPageUpdates::follow);
    follow(tabs->currentIndex());
}

void TabPageUpdates::follow(int current)
{
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget *page = tabs->widget(i);
        if (i != current && !page->testAttribute(Qt::WA_ForceUpdatesDisabled))
            page->setUpdatesEnabled(false);
    }
    QWidget *shown = tabs->widget(current);
    if (!shown || !shown->testAttribute(Qt::WA_ForceUpdatesDisabled))
        return;
    // Each widget the show made visible has asked for a paint, to come
    // after this; while the page is off they go unheeded.
    QMetaObject::invokeMethod(
        this,
        [this, page = QPointer<QWidget>(shown)] {
            if (page && tabs->currentWidget() == page)
                switchOn(page);
        },
        Qt::QueuedConnection);
}

void TabPageUpdates::switchOn(QWidget *page)
{
    if (!page->testAttribute(Qt::WA_ForceUpdatesDisabled))
        return;
    QList<QWidget *> opaque;
    switchOnQuietly(page, opaque);
    page->update();
    for (QWidget *w : qAsConst(opaque))
        w->update();
}
