/*
 * Sets the application-wide style first, then the font the widgets use.
 */
#include "link/appstyle.h"

#include "link/appfont.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

void applyAppStyle()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    applyAppFont();
}
