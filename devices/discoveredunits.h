#pragma once
// The discovered devices list's rows by address, and its bound. The list
// widget keeps the rows; this follows its model, so a row taken or deleted
// anywhere (taken into the project, matched) leaves the index with it, and
// finding a unit's row costs the same with 3 rows as with 300.
//
// The list holds at most kMaxRows rows. On line, discovery watches no more
// addresses than that and removes a row before it lists one in its place.
// Off line, rows stay when their units go silent; when the list is full, the
// row silent the longest makes room for a new unit, and with none silent the
// new unit is not listed (logged, at most once every few seconds).
//
// It also gives the list what keeps a flood cheap: one row measured a change
// (WidestRowDelegate) and paints paced while rows change fast (PaintPacer).

#include "link/discoveryroster.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <map>

class QListWidget;
class QListWidgetItem;
class QModelIndex;

class DiscoveredUnits : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRows = DiscoveryRoster::kCapacity;
    static constexpr int kDropLogGapMs = 10000;

    // Follows the list's rows from now on; a child of the list.
    explicit DiscoveredUnits(QListWidget *list);

    // The row of the unit at this address, or null.
    QListWidgetItem *item(const QString &address) const;
    int count() const { return rows.size(); }
    bool isFull() const { return rows.size() >= kMaxRows; }

    // Off line a silent unit's row stays; heard again, it is no longer silent.
    void markSilent(const QString &address);
    void markHeard(const QString &address);
    // The address of the row silent the longest, or empty.
    QString oldestSilent() const;
    // A unit left out because the list is full.
    void noteDropped(const QString &address);

private slots:
    void rowsInserted(const QModelIndex &parent, int first, int last);
    void rowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void modelAboutToBeReset();

private:
    void unindex(QListWidgetItem *item);

    QListWidget *list;
    QHash<QString, QListWidgetItem *> rows;
    std::map<quint64, QString> silentOrder; ///< oldest first
    QHash<QString, quint64> silentSince;    ///< address -> key in silentOrder
    quint64 silentCounter = 0;
    QElapsedTimer lastDropLog;
    int dropped = 0;
};
