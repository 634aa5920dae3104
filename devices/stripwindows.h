#pragma once
// The main window's open channel strips are its torvanelChannelStrip
// children. A strip being released is cut off at once and deleted later,
// and from then on no longer counts as open.

#include <QtCore/QList>

class QObject;
class client;
class torvanelChannelStrip;

namespace stripwindows {

// Hides the strip, cuts its connections and deletes it later.
void release(torvanelChannelStrip *strip);

bool isReleased(const torvanelChannelStrip *strip);

// The open strips among owner's children, in creation order; released ones left out.
QList<torvanelChannelStrip *> openStrips(const QObject *owner);

} // namespace stripwindows
