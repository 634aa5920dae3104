/*
 * Looks a picture up in Qt's pixmap cache by size and look, and paints and stores it when it is
 * missing.
 */
#include "channel/sharedpixmap.h"

#include <QtGui/QPainter>
#include <QtGui/QPixmapCache>

namespace sharedpixmap {

QPixmap get(const QString &look, QSize size, const std::function<void(QPainter &)> &draw)
{
    const QString key = look.isEmpty()
        ? QString()
        : QStringLiteral("varnolith %1x%2 ").arg(size.width()).arg(size.height()) + look;
    QPixmap pm;
    if (!key.isEmpty() && QPixmapCache::find(key, &pm))
        return pm;
    pm = QPixmap(size);
    if (pm.isNull())
        return pm;
    {
        // The painter must end before the pixmap is cached and returned, hence the block.
        QPainter p(&pm);
        draw(p);
    }
    if (!key.isEmpty())
        QPixmapCache::insert(key, pm);
    return pm;
}

} // namespace sharedpixmap
