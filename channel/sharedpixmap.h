#pragma once
// Pictures that depend on a few values alone (a meter's size and colours,
// the grid of an EQ or FIR picture of one size), drawn once and shared
// through QPixmapCache: an overview of 254 amplifiers shows thousands of
// widgets but a handful of looks. A pixmap the cache evicted stays valid for
// the widgets holding it; later ones draw a new one.

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QPixmap>

#include <functional>

class QPainter;

namespace sharedpixmap {

// The pixmap kept under this look and size, or a new one of that size that
// draw paints on (it starts uninitialised) and that is kept for the next
// caller. An empty look is never shared. A null pixmap for an empty size.
QPixmap get(const QString &look, QSize size, const std::function<void(QPainter &)> &draw);

} // namespace sharedpixmap
