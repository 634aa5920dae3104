#pragma once
// A tree item that sorts by the text of its tree's sort column in natural
// order (see TableWidgetItem).

#include <QtWidgets/QTreeWidgetItem>

class TreeWidgetItem : public QTreeWidgetItem
{
public:
    TreeWidgetItem() = default;
    explicit TreeWidgetItem(QTreeWidget *parent)
        : QTreeWidgetItem(parent)
    {
    }
    explicit TreeWidgetItem(QTreeWidgetItem *parent)
        : QTreeWidgetItem(parent)
    {
    }

    bool operator<(const QTreeWidgetItem &other) const override;
};
