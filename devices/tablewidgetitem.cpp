#include "devices/tablewidgetitem.h"

#include <QtCore/QCollator>
#include <QtCore/QLocale>

namespace {

// The "C" locale's collator compares code points and has no numeric mode;
// it then sorts as English does, so digit runs still compare as numbers.
QCollator numericCollator(const QLocale &locale)
{
    QCollator c(locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale);
    c.setNumericMode(true);
    return c;
}

} // namespace

bool naturalLess(const QString &a, const QString &b)
{
    // Sorting compares often; build the collator once per default locale,
    // not per comparison.
    static QLocale locale;
    static QCollator collator = numericCollator(locale);
    const QLocale current;
    if (current != locale) {
        locale = current;
        collator = numericCollator(locale);
    }
    return collator.compare(a, b) < 0;
}

bool TableWidgetItem::operator<(const QTableWidgetItem &other) const
{
    return naturalLess(data(Qt::DisplayRole).toString(), other.data(Qt::DisplayRole).toString());
}
