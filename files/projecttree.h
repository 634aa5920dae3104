#pragma once
// Between the main window's group tree (items, controllers, tiles and their
// windows on the group-controller desktop) and the records of the group-tree
// document.

#include "files/grouptreedocument.h"

#include <functional>
#include <memory>

class dndQTreeWidget;
class dndTableWidget;
class dndTreeWidgetItem;

namespace projecttree {

// The record of one tree item and everything below it, window places read
// from the desktop windows that hold its controllers and tiles.
grouptree::Item record(dndTreeWidgetItem *item);
// The records of the whole tree, top-level items in order.
QList<grouptree::Item> records(const dndQTreeWidget *tree);

// What a restore builds into: the tree announces new items to the window,
// which makes their controllers, tiles and desktop windows.
struct Host
{
    dndQTreeWidget *tree = nullptr;
    dndTableWidget *channelList = nullptr; ///< the Grouping channel list
    /// True when the channel may join a group as a drop would let it.
    std::function<bool(quint32 key)> acceptsChannel;
    /// Whether the next channel to join takes its group's settings.
    std::function<void(bool)> setSyncToGroup;
    bool syncToGroup = true; ///< the operator's choice, put back after each channel
};

// Rebuilds the tree from the records (into an empty tree, while a recall
// runs) one item at a time, so that a caller can let the event loop run
// between items. The tree must not change otherwise meanwhile.
class Rebuild
{
public:
    Rebuild(const Host &host, const QList<grouptree::Item> &items);
    ~Rebuild();
    Rebuild(const Rebuild &) = delete;
    Rebuild &operator=(const Rebuild &) = delete;

    /// Places the next item; false when none was left.
    bool step();
    int count() const; ///< items (groups and channels) in the records
    int done() const;  ///< items stepped over so far

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace projecttree
