/*
 * Keeps a hash from address to list item in step with a list widget through the signals of the
 * list's model, so finding a unit takes no walk. A second pair of containers holds the silent
 * addresses, one in the order they fell silent, the other to find an address's place in that
 * order. An address enters the pair only while it has a row, and leaves it when heard again or
 * when its row goes.
 */
#include "devices/discoveredunits.h"
#include "devices/paintpacer.h"
#include "devices/widestrowdelegate.h"

#include "link/discoverydatagram.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QListWidget>

Q_LOGGING_CATEGORY(lcDiscoveredList, "varnolith.discovery.list")

DiscoveredUnits::DiscoveredUnits(QListWidget *list)
    : QObject(list)
    , list(list)
{
    QAbstractItemModel *model = list->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &DiscoveredUnits::rowsInserted);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &DiscoveredUnits::rowsAboutToBeRemoved);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &DiscoveredUnits::modelAboutToBeReset);
    rowsInserted(QModelIndex(), 0, list->count() - 1);
    // A flood changes rows hundreds of times a second: a change measures its
    // own row alone, not all of them, and the list paints a few times a
    // second, not at every change.
    new WidestRowDelegate(list);
    new PaintPacer(list);
}

QListWidgetItem *DiscoveredUnits::item(const QString &address) const
{
    return rows.value(address, nullptr);
}

void DiscoveredUnits::markSilent(const QString &address)
{
    if (!rows.contains(address) || silentSince.contains(address))
        return;
    // Keys only grow, so the map's first entry is the row silent the longest. A gets 1, B gets 2;
    // A heard and silent again gets 3, which leaves B the oldest.
    const quint64 key = ++silentCounter;
    silentOrder.emplace(key, address);
    silentSince.insert(address, key);
}

void DiscoveredUnits::markHeard(const QString &address)
{
    const auto it = silentSince.find(address);
    if (it == silentSince.end())
        return;
    silentOrder.erase(it.value());
    silentSince.erase(it);
}

QString DiscoveredUnits::oldestSilent() const
{
    return silentOrder.empty() ? QString() : silentOrder.begin()->second;
}

void DiscoveredUnits::noteDropped(const QString &address)
{
    ++dropped;
    // The first drop is logged at once; five more within the gap are only counted, and the next
    // one after it logs 6.
    if (lastDropLog.isValid() && !lastDropLog.hasExpired(kDropLogGapMs))
        return;
    lastDropLog.start();
    qCWarning(lcDiscoveredList).nospace() << "the discovered devices list holds at most " << kMaxRows
                                          << " units; since the last such line " << dropped
                                          << " were not listed, the last " << address;
    dropped = 0;
}

void DiscoveredUnits::rowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    for (int row = first; row <= last; ++row) {
        QListWidgetItem *item = list->item(row);
        // The address is read from the text here and again in unindex, so it must not change while
        // the item is listed.
        if (item)
            rows.insert(DiscoveredDevice::addressOf(item->text()), item);
    }
}

void DiscoveredUnits::rowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    for (int row = first; row <= last; ++row)
        unindex(list->item(row));
}

void DiscoveredUnits::modelAboutToBeReset()
{
    rows.clear();
    silentOrder.clear();
    silentSince.clear();
}

void DiscoveredUnits::unindex(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString address = DiscoveredDevice::addressOf(item->text());
    const auto it = rows.find(address);
    // With two rows of one address the hash holds the one inserted last; when the other goes, that
    // entry must stay.
    if (it == rows.end() || it.value() != item)
        return;
    rows.erase(it);
    markHeard(address);
}
