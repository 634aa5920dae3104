#pragma once
// The amplifier models and what each gives a new client; the ten output modes
// by index with their names. Names are compared exactly (case-sensitive).

#include <QtCore/QString>
#include <QtCore/QStringList>

struct DeviceModel
{
    int outputs = 0;
    int inputs = 0;
    int smps = 0;           ///< power supply units
    int fanControllers = 0;

    // The counts of a model name; any unknown text gives a device without channels.
    static DeviceModel forName(const QString &name);
};

namespace outputmodes {

constexpr int kCount = 10;

// The display names, by index 0 to 9.
inline QStringList names()
{
    return {QStringLiteral("single channels"),     QStringLiteral("2 way + 2 way"),
            QStringLiteral("2 way + single channels"), QStringLiteral("single channels + 2 way"),
            QStringLiteral("2 way + bridge"),      QStringLiteral("bridge + 2 way"),
            QStringLiteral("bridge + bridge"),     QStringLiteral("single channels + bridge"),
            QStringLiteral("bridge + single channels"), QStringLiteral("4 way")};
}

} // namespace outputmodes
