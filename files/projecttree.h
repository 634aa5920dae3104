#pragma once
// Between the main window's group tree (items, controllers, tiles and their
// windows on the group-controller desktop) and the records of the group-tree
// document.

#include "files/grouptreedocument.h"

class MainWindow;
class dndTreeWidgetItem;

namespace projecttree {

// The record of one tree item and everything below it.
grouptree::Item record(MainWindow *w, dndTreeWidgetItem *item);
// The records of the whole tree, top-level items in order.
QList<grouptree::Item> records(MainWindow *w);

// Rebuilds the tree from the records (into an empty tree, while a recall
// runs); non-zero when a top-level group was placed.
int restore(MainWindow *w, const QList<grouptree::Item> &items);

} // namespace projecttree
