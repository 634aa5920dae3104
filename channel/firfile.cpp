/*
 * Turns a text file into a list of taps, one line at a time, and refuses the whole file at the
 * first line that is not a number. The taps gather in a local list that reaches the caller only
 * after the limit and the even count have been checked, while the count is handed back on every
 * outcome.
 */
#include "channel/firfile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
#include <QtCore/QRegularExpression>

#include <cmath>

namespace firfile {

namespace {

// A number line is short; anything longer is not one tap.
constexpr qint64 kMaxLineBytes = 64 * 1024;

// A line of blanks does not count as a line break; it goes on to parseTap, which refuses it.
bool onlyLineBreak(const QByteArray &line)
{
    if (line.isEmpty())
        return false;
    for (char c : line) {
        if (c != '\r' && c != '\n')
            return false;
    }
    return true;
}

bool parseTap(const QByteArray &line, float *tap)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    const QByteArray text = line.trimmed();
    if (!number.match(QString::fromLatin1(text)).hasMatch())
        return false;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Beyond FLT_MAX plus half a step the value would round to infinity.
    constexpr double kFloatLimit = 3.4028235677973366e38;
    if (!ok || !std::isfinite(value) || std::fabs(value) >= kFloatLimit)
        return false;
    *tap = float(value);
    return true;
}

} // namespace

Result read(QIODevice &file, QList<float> *taps, int *count)
{
    QList<float> read;
    int n = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(kMaxLineBytes);
        // A longer line comes back in pieces, and without this check each piece could pass as a
        // tap of its own.
        if (line.size() >= kMaxLineBytes - 1 && !line.endsWith('\n') && !file.atEnd())
            return *count = n, Result::WrongFormat;
        if (line.isEmpty() || onlyLineBreak(line))
            continue;
        float tap = 0;
        if (!parseTap(line, &tap)) {
            *count = n;
            return Result::WrongFormat;
        }
        ++n;
        // Counting goes on past the limit so that the message can give the real number, while the
        // list stops growing.
        if (read.size() < kMaxTaps)
            read << tap;
    }
    *count = n;
    // Tested before the even count, so 665 taps are reported as too many, not as odd. Zero is
    // even: a file without numbers gives Ok and an empty list.
    if (n > kMaxTaps)
        return Result::TooMany;
    if (n % 2 != 0)
        return Result::OddCount;
    *taps = read;
    return Result::Ok;
}

QString errorText(Result result, int count)
{
    switch (result) {
    case Result::Ok:
        break;
    case Result::WrongFormat:
        return QCoreApplication::translate("firfile", "Wrong file format! (accepts IEEE 754 32bit floating point)");
    case Result::TooMany:
        return QCoreApplication::translate("firfile", "Max %1 taps can be loaded, taps:%2").arg(kMaxTaps).arg(count);
    case Result::OddCount:
        return QCoreApplication::translate("firfile", "Only even numbered coeff sets can be loaded");
    }
    return QString();
}

} // namespace firfile
