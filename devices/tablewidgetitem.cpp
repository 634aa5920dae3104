#include "devices/tablewidgetitem.h"

#include <QtCore/QCollator>
#include <QtCore/QLocale>

bool naturalLess(const QString &a, const QString &b)
{
    // Tables resort often (every status refresh); build the collator once
    // per default locale, not per comparison.
    static QLocale locale;
    static QCollator collator = [] {
        QCollator c(locale);
        c.setNumericMode(true);
        return c;
    }();
    const QLocale current;
    if (current != locale) {
        locale = current;
        collator = QCollator(locale);
        collator.setNumericMode(true);
    }
    return collator.compare(a, b) < 0;
}

bool TableWidgetItem::operator<(const QTableWidgetItem &other) const
{
    return naturalLess(data(Qt::DisplayRole).toString(), other.data(Qt::DisplayRole).toString());
}
