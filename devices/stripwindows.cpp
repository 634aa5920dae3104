/*
 * Keeps no list of strips: openStrips reads them from the owner's children each time. Since a
 * released strip stays a child until the event loop deletes it, release marks it with a dynamic
 * property that openStrips filters on.
 */
#include "devices/stripwindows.h"

#include "channel/torvanelchannelstrip.h"
#include "link/client.h"

namespace {
const char *const kReleasedProperty = "varnolithReleased";
}

namespace stripwindows {

void release(torvanelChannelStrip *strip)
{
    if (!strip || isReleased(strip))
        return;
    // Set before hide(), so whatever hiding sets off already finds the strip released.
    strip->setProperty(kReleasedProperty, true);
    strip->hide();
    if (client *c = strip->getClient())
        QObject::disconnect(c, nullptr, strip, nullptr);
    if (QObject *owner = strip->parent()) {
        QObject::disconnect(owner, nullptr, strip, nullptr);
        QObject::disconnect(strip, nullptr, owner, nullptr);
    }
    strip->deleteLater();
}

bool isReleased(const torvanelChannelStrip *strip)
{
    // A strip never marked yields an invalid QVariant, which toBool() turns into false.
    return strip && strip->property(kReleasedProperty).toBool();
}

QList<torvanelChannelStrip *> openStrips(const QObject *owner)
{
    QList<torvanelChannelStrip *> strips;
    if (!owner)
        return strips;
    // openChannelStrip makes them children of the main window: looking
    // among its direct children skips the thousands of widgets of the views.
    for (torvanelChannelStrip *strip : owner->findChildren<torvanelChannelStrip *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!isReleased(strip))
            strips << strip;
    }
    return strips;
}

} // namespace stripwindows
