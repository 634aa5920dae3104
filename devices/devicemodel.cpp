/*
 * Compares whole model names and returns their fixed counts; unmatched text gets the all-zero
 * defaults.
 */
#include "devices/devicemodel.h"

DeviceModel DeviceModel::forName(const QString &name)
{
    if (name == QLatin1String("KRV Torvanel 3") || name == QLatin1String("KRV Torvanel 10"))
        return {4, 4, 2, 1};
    if (name == QLatin1String("KRV Velmora"))
        return {8, 8, 4, 4};
    return {};
}
