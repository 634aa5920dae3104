#include "link/firmwareversion.h"

#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <cmath>

namespace firmwareversion {

double number(const QString &text, Precision precision)
{
    bool ok = false;
    const double value = precision == Precision::Single ? double(text.toFloat(&ok)) : text.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

double textNumber(const QString &text, Precision precision)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    return words.size() >= 2 ? number(words.at(1), precision) : 0;
}

namespace {

int scaled(double value, const Rule &rule)
{
    if (std::fabs(value) > rule.limit || (rule.negativeGivesZero && value < 0))
        return 0;
    switch (rule.rounding) {
    case Rounding::AddHalf:
        if (rule.precision == Precision::Single)
            return int(float(value) * 100.0f + 0.5f);
        return int(value * 100 + 0.5);
    case Rounding::Nearest:
        return qRound(value * 100);
    case Rounding::Truncate:
        return int(value * 100.0);
    }
    return 0;
}

} // namespace

int hundredths(const QString &text, const Rule &rule)
{
    return scaled(number(text, rule.precision), rule);
}

int textHundredths(const QString &text, const Rule &rule)
{
    return scaled(textNumber(text, rule.precision), rule);
}

} // namespace firmwareversion
