#pragma once
// Fixture of the main window's group tests: a window in the test locations
// with project devices (off-line, or on simulated amplifiers), groups made
// and channels joined through the same calls the add-group button and a drop
// make, and readers of the channel list and the group marks.

#include "app/mainwindow.h"
#include "devices/dndtablewidget.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupcontroller.h"
#include "groups/groupeqdelayeditor.h"
#include "groups/mdimouseevents.h"
#include "link/channelkey.h"
#include "link/client.h"
#include "sim/simamp.h"
#include "support/mainwindowrig.h"

#include <memory>

#include <QtTest/QtTest>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>

namespace grouprig {

using WindowPtr = windowrig::WindowPtr<windowrig::DeferredDeletes::Flush>;
using windowrig::byName;

inline void initEnvironment()
{
    windowrig::initEnvironment();
    windowrig::useShortClientDelays();
}

inline QString address(int id)
{
    return QStringLiteral("127.0.0.%1").arg(id);
}

// A window whose devices stay off-line unless online is set.
inline WindowPtr makeWindow(bool online = false)
{
    WindowPtr w(new MainWindow);
    w->offlineMode = !online;
    return w;
}

// A simulated amplifier on 127.0.0.<id>; every channel's gain starts at gain.
inline std::unique_ptr<SimAmp> startAmp(int id, int outputMode = 0, float gain = 0.0f)
{
    SimAmp::Config config;
    config.address = address(id);
    config.model = QStringLiteral("KRV Torvanel 3");
    config.outputMode = outputMode;
    config.name = QStringLiteral("amp %1").arg(id);
    auto amp = std::make_unique<SimAmp>(config);
    for (SimChannel &ch : amp->state().channels)
        ch.gain = gain;
    if (!amp->start())
        return nullptr;
    return amp;
}

// Waits until the client has taken over its amplifier's values.
inline bool waitSynced(client *c, int timeoutMs = 8000)
{
    return QTest::qWaitFor([c] { return c->isOnline() && c->getSyncMode() == 0; }, timeoutMs)
        && QTest::qWaitFor([c] { return !c->isInStandby(); }, timeoutMs);
}

inline client *addDevice(MainWindow &w, int id, int outputMode = 0)
{
    client *c = w.addDeviceToProject(address(id), 1, QStringLiteral("KRV Torvanel 3"), outputMode);
    if (c)
        c->setClientDiscovered();
    return c;
}

// A group, made as the add-group button makes it: under parent when given
// (selected and current), else at the top.
inline dndTreeWidgetItem *addGroup(MainWindow &w, const QString &name, dndTreeWidgetItem *parent = nullptr)
{
    w.groupTree->clearSelection();
    w.groupTree->setCurrentItem(parent);
    if (parent)
        parent->setSelected(true);
    const int before = w.groupTree->topLevelItemCount() + (parent ? parent->childCount() : 0);
    w.groupTree->addGroup(name);
    if (parent)
        return parent->childCount() + w.groupTree->topLevelItemCount() > before
            ? static_cast<dndTreeWidgetItem *>(parent->child(parent->childCount() - 1))
            : nullptr;
    return static_cast<dndTreeWidgetItem *>(w.groupTree->topLevelItem(w.groupTree->topLevelItemCount() - 1));
}

// A channel joins a group as a dropped "NEW_CH_ITEM" does, with the label
// of its list row when it has one.
inline dndTreeWidgetItem *join(MainWindow &w, dndTreeWidgetItem *group, int channel, int id)
{
    const int key = channelKeyInt(channel, id);
    QString label = QStringLiteral("%1 ch%2").arg(id).arg(channel + 1);
    for (int r = 0; r < w.groupingChannelList->rowCount(); ++r) {
        if (w.groupingChannelList->item(r, 0) && w.groupingChannelList->item(r, 0)->data(Qt::UserRole).toInt() == key)
            label = w.groupingChannelList->channelLabel(r);
    }
    return w.groupTree->createChildItem(group, label, QString::number(key));
}

// Keys of the channel list, top to bottom.
inline QList<int> listKeys(const MainWindow &w)
{
    QList<int> keys;
    const QTableWidget *list = w.groupingChannelList;
    for (int r = 0; r < list->rowCount(); ++r)
        keys << (list->item(r, 0) ? list->item(r, 0)->data(Qt::UserRole).toInt() : -1);
    return keys;
}

inline int listRow(const MainWindow &w, int key)
{
    return listKeys(w).indexOf(key);
}

// The overview's group column of one device, channel by channel.
inline QStringList overviewGroups(const MainWindow &w, int id)
{
    auto *overview = byName<QTreeWidget>(&w, "overviewTreeWidget");
    QStringList out;
    for (int i = 0; i < overview->topLevelItemCount(); ++i) {
        QTreeWidgetItem *device = overview->topLevelItem(i);
        if (device->data(0, Qt::UserRole).toInt() != id)
            continue;
        for (int ch = 0; ch < device->childCount(); ++ch)
            out << device->child(ch)->text(3);
    }
    return out;
}

// The Channels table's group cell of a channel key.
inline QTableWidgetItem *groupCell(const MainWindow &w, int key)
{
    auto *table = byName<QTableWidget>(&w, "tableWidget");
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0) && table->item(r, 0)->data(Qt::UserRole).toInt() == key)
            return table->item(r, 4);
    }
    return nullptr;
}

inline QColor colourOf(groupController *g)
{
    return QColor(g->getBorderRed(), g->getBorderGreen(), g->getBorderBlue());
}

// Desktop windows that hold this widget and are not on their way out, and
// the widget parked on the desktop.
inline int windowsOf(const MainWindow &w, const QWidget *widget)
{
    auto *desktop = byName<mdiMouseEvents>(&w, "groupControlMdiArea");
    int n = int(desktop->parkedWidgets().count(const_cast<QWidget *>(widget)));
    for (QMdiSubWindow *sw : desktop->subWindowList()) {
        if (sw->widget() == widget && !sw->isHidden())
            ++n;
    }
    return n;
}

// Rows of a group's editor channel table, by key.
inline QList<int> editorKeys(groupController *g)
{
    QList<int> keys;
    auto *table = g->getEditor()->findChild<QTableWidget *>(QStringLiteral("chTableWidget"));
    for (int r = 0; table && r < table->rowCount(); ++r)
        keys << table->item(r, 0)->data(Qt::UserRole).toInt();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace grouprig
