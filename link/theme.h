#pragma once
// The program's colours for code that draws or builds a style sheet (the
// forms carry the same values in their own style sheets).

#include <QtCore/QString>
#include <QtGui/QColor>

namespace theme {

struct Rgb
{
    int r, g, b;
};

constexpr Rgb kIce{188, 217, 233};      ///< text and lines on the dark ground
constexpr Rgb kIceShade{138, 167, 183}; ///< lower stop of the ice gradients
constexpr Rgb kDeep{0, 55, 51};         ///< text on ice-coloured ground

inline QColor color(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

// "rgb(r,g,b)" for a style sheet.
inline QString css(Rgb c)
{
    return QStringLiteral("rgb(") + QString::number(c.r) + QLatin1Char(',') + QString::number(c.g)
           + QLatin1Char(',') + QString::number(c.b) + QLatin1Char(')');
}

// A style sheet with the names @ice, @shade and @deep put in as colours.
inline QString sheet(QString text)
{
    return text.replace(QLatin1String("@shade"), css(kIceShade))
        .replace(QLatin1String("@ice"), css(kIce))
        .replace(QLatin1String("@deep"), css(kDeep));
}

} // namespace theme
