#pragma once
// A table cell that sorts by its text in natural order: digit runs compare
// as numbers, so "ch2" comes before "ch10" and 192.168.1.9 before 192.168.1.10.

#include <QtCore/QString>
#include <QtWidgets/QTableWidgetItem>

// True when a sorts before b by a numeric-mode collator of the default locale.
bool naturalLess(const QString &a, const QString &b);

class TableWidgetItem : public QTableWidgetItem
{
public:
    TableWidgetItem() = default;
    explicit TableWidgetItem(const QString &text)
        : QTableWidgetItem(text)
    {
    }

    bool operator<(const QTableWidgetItem &other) const override;
};
