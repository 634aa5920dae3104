#include "link/appfont.h"

#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QApplication>

void applyAppFont()
{
    // Painted scales ask for "Arial" by name; Liberation Sans has its metrics.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    // Open Sans is packaged on Debian; without it the segment meters' captions
    // still come out in a narrow face rather than the wide default.
    QFont::insertSubstitution(QStringLiteral("Open Sans"), QStringLiteral("Liberation Sans"));

    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}
