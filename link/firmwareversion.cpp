/*
 * Turns version texts into numbers or whole hundredths. For hundredths, ruleNumber() reads the
 * text and scaled() then applies the rule's limit, sign and rounding, in that order; the text
 * variants first cut out the second piece with numberPiece(). Unreadable text ends as 0, which
 * callers cannot tell from a real zero.
 */
#include "link/firmwareversion.h"

#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <cmath>

namespace firmwareversion {

namespace {

double read(const QString &text, Precision precision, bool *ok)
{
    return precision == Precision::Double ? text.toDouble(ok) : double(text.toFloat(ok));
}

// The second piece of a version text; null without one.
QString numberPiece(const QString &text)
{
    // "v 1.29" gives "1.29", while two blanks in a row leave an empty second piece, which then
    // reads as 0.
    const QStringList words = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    return words.size() >= 2 ? words.at(1) : QString();
}

// The number as the rule takes it. A number too large for its type reads as
// infinite, which only a clamping rule keeps.
double ruleNumber(const QString &text, const Rule &rule)
{
    if (rule.beyond == Beyond::Zero)
        return number(text, rule.precision);
    bool ok = false;
    const double value = read(text, rule.precision, &ok);
    // Infinity passes whatever ok says, because a number too large is reported as a failed
    // conversion although scaled() still needs its sign.
    return std::isinf(value) || (ok && !std::isnan(value)) ? value : 0;
}

int scaled(double value, const Rule &rule)
{
    // The limit comes before the multiplication to keep the result within an int: 1e7 becomes 1e9,
    // which still fits.
    if (std::fabs(value) > rule.limit) {
        if (rule.beyond == Beyond::Zero)
            return 0;
        value = value < 0 ? -rule.limit : rule.limit;
    }
    if (rule.negativeGivesZero && value < 0)
        return 0;
    switch (rule.rounding) {
    case Rounding::AddHalf:
        if (rule.precision == Precision::Single)
            return int(float(value) * 100.0f + 0.5f);
        return int(value * 100 + 0.5);
    case Rounding::Nearest:
        return qRound(value * 100);
    case Rounding::Away:
        return int(std::lround(value * 100));
    case Rounding::Truncate:
        return int(value * 100.0);
    }
    return 0;
}

} // namespace

double number(const QString &text, Precision precision)
{
    bool ok = false;
    const double value = read(text, precision, &ok);
    return ok && std::isfinite(value) ? value : 0;
}

double textNumber(const QString &text, Precision precision)
{
    return number(numberPiece(text), precision);
}

int hundredths(const QString &text, const Rule &rule)
{
    return scaled(ruleNumber(text, rule), rule);
}

int textHundredths(const QString &text, const Rule &rule)
{
    return scaled(ruleNumber(numberPiece(text), rule), rule);
}

} // namespace firmwareversion
