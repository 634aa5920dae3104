#include "app/windowrequests.h"

#include <QtX11Extras/QX11Info>

#include <xcb/xcb.h>

void sendWindowRequests()
{
    if (QX11Info::isPlatformX11())
        xcb_flush(QX11Info::connection());
}
