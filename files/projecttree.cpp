#include "files/projecttree.h"

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "devices/dndtablewidget.h"
#include "devices/tablerows.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "link/channelkey.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>

#include <limits>

namespace projecttree {

namespace {

// The place of the desktop window that shows widget, (0, 0) when none does.
QPoint windowPlace(MainWindow *w, const QWidget *widget)
{
    if (widget) {
        for (QMdiSubWindow *sub : w->ui->groupControlMdiArea->subWindowList(QMdiArea::CreationOrder)) {
            if (sub->widget() == widget)
                return sub->pos();
        }
    }
    return QPoint();
}

void moveWindows(MainWindow *w, const QWidget *widget, int x, int y)
{
    if (!widget)
        return;
    for (QMdiSubWindow *sub : w->ui->groupControlMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (sub->widget() == widget)
            sub->move(x, y);
    }
}

void pumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

// Creates an item through the tree, which announces it to the main window.
dndTreeWidgetItem *createItem(MainWindow *w, dndTreeWidgetItem *parent, const QString &name, const QString &data)
{
    return w->groupTree->createChildItem(parent, name, data);
}

void restoreChildren(MainWindow *w, const QList<grouptree::Item> &children, dndTreeWidgetItem *parent);

// What the document held; a field without a default that it lacks leaves
// the value the new group was made with.
void applyGroup(groupController *g, const grouptree::Item &r)
{
    if (r.read.gain)
        g->setAbsGain(r.gain);
    if (r.read.mute)
        g->setMute(r.mute);
    for (int band = 0; band < grouptree::kBands; ++band) {
        const grouptree::Band &b = r.bands[band];
        if (b.read.freq)
            g->setLocalEqBandFreq(band, b.freq);
        if (b.read.q)
            g->setLocalEqBandQ(band, b.q);
        if (b.read.gain)
            g->setLocalEqBandGain(band, b.gain);
        if (b.read.mute)
            g->setLocalEqBandMute(band, b.mute);
        if (b.read.type)
            g->setLocalEqBandType(band, b.type);
        g->setEqBandParentSlaveChBox(band, b.slave);
        g->syncEqParams(band);
    }
    g->setEqEnable(r.eqEnable);
    g->setDelayAbsRel(r.delayAbsRel);
    if (r.read.delayValue)
        g->setAbsDelayValue(double(r.delayValue));
    if (r.read.delayPower)
        g->setDelayPower(r.delayPower);
    g->setPolarity(r.polarity);
    g->setFaderVisible(r.faderVisible);
}

bool restoreGroup(MainWindow *w, const grouptree::Item &r, dndTreeWidgetItem *parent)
{
    dndTreeWidgetItem *item = createItem(w, parent, r.groupName, dndTreeWidgetItem::kGroupTag);
    if (!item)
        return false;
    groupController *g = item->getGroupController();
    if (g)
        applyGroup(g, r);
    item->setExpanded(true);
    moveWindows(w, g, r.x, r.y);
    restoreChildren(w, r.children, item);
    return true;
}

// A grouped channel's label: the one its row in the Grouping channel list
// gives it, or the name the document gives when it is not listed there.
QString channelLabel(MainWindow *w, quint32 key, const QString &fallback)
{
    const int row = tablerows::findRow(w->groupingChannelList, key);
    return row < 0 ? fallback : w->groupingChannelList->channelLabel(row);
}

// A channel has one place in the tree; a damaged file may name it twice.
bool inTree(MainWindow *w, quint32 key)
{
    QList<dndTreeWidgetItem *> items;
    for (int i = 0; i < w->groupTree->topLevelItemCount(); ++i)
        w->findDeviceChannelItems(static_cast<dndTreeWidgetItem *>(w->groupTree->topLevelItem(i)),
                                  deviceIdOfKey(key), &items);
    for (const dndTreeWidgetItem *item : qAsConst(items)) {
        if (item->channelKey() == qint32(key))
            return true;
    }
    return false;
}

void restoreChannel(MainWindow *w, const grouptree::Item &r, dndTreeWidgetItem *parent)
{
    bool ok = false;
    const qlonglong number = r.matchIndex.trimmed().toLongLong(&ok);
    if (!ok || number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<quint32>::max())
        return;
    const quint32 key = quint32(number);
    // Only a channel a drop into the tree would take: a lead channel of a
    // project amplifier, and not one already placed.
    if (!w->acceptsGroupChannel(int(key), true) || inTree(w, key))
        return;

    const QString label = channelLabel(w, key, r.channelName);
    // The channel keeps the settings the file gave it instead of the group's.
    w->syncChannelToGroup = false;
    dndTreeWidgetItem *item = createItem(w, parent, label, QString::number(qint32(key)));
    w->syncChannelToGroup = w->ui->syncToGroupCheckBox->isChecked();
    if (item)
        moveWindows(w, item->getChannelController(), r.x, r.y);
}

void restoreChildren(MainWindow *w, const QList<grouptree::Item> &children, dndTreeWidgetItem *parent)
{
    for (const grouptree::Item &child : children) {
        if (child.isGroup)
            restoreGroup(w, child, parent);
        else
            restoreChannel(w, child, parent);
        pumpEvents();
    }
}

} // namespace

grouptree::Item record(MainWindow *w, dndTreeWidgetItem *item)
{
    grouptree::Item r;
    if (!item->isGroup()) {
        r.isGroup = false;
        r.matchIndex = item->data(0, Qt::UserRole).toString();
        if (groupChannel *tile = item->getChannelController()) {
            r.groupName = tile->getGroupName();
            r.channelName = tile->getChannelName();
            r.matchIndex = QString::number(tile->getMatchIndex());
            const QPoint place = windowPlace(w, tile);
            r.x = place.x();
            r.y = place.y();
        }
        return r;
    }

    r.groupName = item->text(0);
    if (groupController *g = item->getGroupController()) {
        r.groupName = g->getGroupName();
        r.gain = g->getGain();
        r.mute = g->getMute();
        for (int band = 0; band < grouptree::kBands; ++band) {
            grouptree::Band &b = r.bands[band];
            b.freq = g->getEqBandFreq(band);
            b.q = g->getEqBandQ(band);
            b.gain = g->getEqBandGain(band);
            b.mute = g->getEqBandMute(band);
            b.type = g->getEqBandType(band);
            b.slave = g->getEqBandParentSlaveChBox(band);
        }
        r.eqEnable = g->getEqEnable();
        r.delayAbsRel = g->getDelayAbsRel();
        r.delayValue = float(g->getDelayValue());
        r.delayPower = g->getDelayPower();
        r.polarity = g->getPolarity();
        r.faderVisible = g->isFaderVisible();
        const QPoint place = windowPlace(w, g);
        r.x = place.x();
        r.y = place.y();
    }
    for (int i = 0; i < item->childCount(); ++i)
        r.children.append(record(w, static_cast<dndTreeWidgetItem *>(item->child(i))));
    return r;
}

QList<grouptree::Item> records(MainWindow *w)
{
    QList<grouptree::Item> items;
    for (int i = 0; i < w->groupTree->topLevelItemCount(); ++i)
        items.append(record(w, static_cast<dndTreeWidgetItem *>(w->groupTree->topLevelItem(i))));
    return items;
}

int restore(MainWindow *w, const QList<grouptree::Item> &items)
{
    int groups = 0;
    for (const grouptree::Item &item : items) {
        if (item.isGroup) {
            if (restoreGroup(w, item, nullptr))
                ++groups;
        } else {
            // A channel at the top: the tree makes every top-level item a group.
            restoreChannel(w, item, nullptr);
        }
    }
    return groups > 0 ? 1 : 0;
}

} // namespace projecttree

void MainWindow::writeTreeItemXml(QXmlStreamWriter *writer, dndTreeWidgetItem *item)
{
    if (writer && item)
        grouptree::writeItem(writer, projecttree::record(this, item));
}
