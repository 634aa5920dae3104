#include "files/projecttree.h"

#include "devices/dndtablewidget.h"
#include "devices/tablerows.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "link/channelkey.h"

#include <QtCore/QSet>
#include <QtCore/QVector>

#include <limits>

namespace projecttree {

namespace {

// The place of the desktop window that shows widget (or of the parked
// widget), (0, 0) when none does.
QPoint windowPlace(const QWidget *widget)
{
    return mdiMouseEvents::placeOf(widget);
}

void moveWindow(QWidget *widget, int x, int y)
{
    mdiMouseEvents::moveTo(widget, QPoint(x, y));
}

// One recall: the window's parts it builds into and the channels placed so far.
struct Restore
{
    const Host &host;
    QSet<quint32> placed;
};

// Creates an item through the tree, which announces it to the main window.
dndTreeWidgetItem *createItem(Restore &r, dndTreeWidgetItem *parent, const QString &name, const QString &data)
{
    return r.host.tree->createChildItem(parent, name, data);
}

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

dndTreeWidgetItem *restoreGroup(Restore &restore, const grouptree::Item &r, dndTreeWidgetItem *parent)
{
    dndTreeWidgetItem *item = createItem(restore, parent, r.groupName, dndTreeWidgetItem::kGroupTag);
    if (!item)
        return nullptr;
    groupController *g = item->getGroupController();
    if (g)
        applyGroup(g, r);
    item->setExpanded(true);
    moveWindow(g, r.x, r.y);
    return item;
}

// A grouped channel's label: the one its row in the Grouping channel list
// gives it, or the name the document gives when it is not listed there.
QString channelLabel(const Host &host, quint32 key, const QString &fallback)
{
    const int row = tablerows::findRow(host.channelList, key);
    return row < 0 ? fallback : host.channelList->channelLabel(row);
}

// The channels already in the tree, walked once per recall.
void collectPlaced(QTreeWidgetItem *item, QSet<quint32> *keys)
{
    const auto *dnd = static_cast<const dndTreeWidgetItem *>(item);
    if (!dnd->isGroup())
        keys->insert(quint32(dnd->channelKey()));
    for (int i = 0; i < item->childCount(); ++i)
        collectPlaced(item->child(i), keys);
}

void restoreChannel(Restore &restore, const grouptree::Item &r, dndTreeWidgetItem *parent)
{
    bool ok = false;
    const qlonglong number = r.matchIndex.trimmed().toLongLong(&ok);
    if (!ok || number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<quint32>::max())
        return;
    const quint32 key = quint32(number);
    // Only a channel a drop into the tree would take: a lead channel of a
    // project amplifier, and not one already placed.
    const Host &host = restore.host;
    if (!host.acceptsChannel(key) || restore.placed.contains(key))
        return;

    const QString label = channelLabel(host, key, r.channelName);
    // The channel keeps the settings the file gave it instead of the group's.
    host.setSyncToGroup(false);
    dndTreeWidgetItem *item = createItem(restore, parent, label, QString::number(qint32(key)));
    host.setSyncToGroup(host.syncToGroup);
    if (!item)
        return;
    restore.placed.insert(key);
    moveWindow(item->getChannelController(), r.x, r.y);
}

// One item of the records in tree order, with the index of its parent
// group's entry (-1 at the top).
struct Entry
{
    const grouptree::Item *item;
    int parent;
};

void flatten(const QList<grouptree::Item> &items, int parent, QVector<Entry> *entries)
{
    for (const grouptree::Item &item : items) {
        const int index = entries->size();
        entries->append({&item, parent});
        if (item.isGroup)
            flatten(item.children, index, entries);
    }
}

} // namespace

grouptree::Item record(dndTreeWidgetItem *item)
{
    grouptree::Item r;
    if (!item->isGroup()) {
        r.isGroup = false;
        r.matchIndex = item->data(0, Qt::UserRole).toString();
        if (groupChannel *tile = item->getChannelController()) {
            r.groupName = tile->getGroupName();
            r.channelName = tile->getChannelName();
            r.matchIndex = QString::number(tile->getMatchIndex());
            const QPoint place = windowPlace(tile);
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
        const QPoint place = windowPlace(g);
        r.x = place.x();
        r.y = place.y();
    }
    for (int i = 0; i < item->childCount(); ++i)
        r.children.append(record(static_cast<dndTreeWidgetItem *>(item->child(i))));
    return r;
}

QList<grouptree::Item> records(const dndQTreeWidget *tree)
{
    QList<grouptree::Item> items;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        items.append(record(static_cast<dndTreeWidgetItem *>(tree->topLevelItem(i))));
    return items;
}

struct Rebuild::State
{
    State(const Host &h, const QList<grouptree::Item> &records)
        : host(h)
        , items(records)
        , restore{host, {}}
    {
    }
    const Host host;
    const QList<grouptree::Item> items; // the entries point into it
    Restore restore;
    QVector<Entry> entries;
    QVector<dndTreeWidgetItem *> made; ///< the group item of each entry
    int next = 0;
};

Rebuild::Rebuild(const Host &host, const QList<grouptree::Item> &items)
    : d(new State(host, items))
{
    for (int i = 0; i < host.tree->topLevelItemCount(); ++i)
        collectPlaced(host.tree->topLevelItem(i), &d->restore.placed);
    flatten(d->items, -1, &d->entries);
    d->made.fill(nullptr, d->entries.size());
}

Rebuild::~Rebuild() = default;

bool Rebuild::step()
{
    if (d->next >= d->entries.size())
        return false;
    const int index = d->next++;
    const Entry &entry = d->entries.at(index);
    dndTreeWidgetItem *parent = entry.parent < 0 ? nullptr : d->made.at(entry.parent);
    // Nothing of a group that could not be made.
    if (entry.parent >= 0 && !parent)
        return true;
    if (entry.item->isGroup) {
        d->made[index] = restoreGroup(d->restore, *entry.item, parent);
    } else {
        // A channel at the top: the tree makes every top-level item a group.
        restoreChannel(d->restore, *entry.item, parent);
    }
    return true;
}

int Rebuild::count() const
{
    return d->entries.size();
}

int Rebuild::done() const
{
    return d->next;
}

} // namespace projecttree
