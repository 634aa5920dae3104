#pragma once
// Channel tiles for the tests: off-line clients of a chosen output mode, and
// desktop windows placed where a test wants them.

#include "groups/grouptiles.h"
#include "groups/mdimouseevents.h"
#include "link/client.h"

#include <memory>

namespace tiles {

// A four-output client that never connects.
inline std::unique_ptr<client> offlineClient(int id, int outputMode = 0)
{
    auto c = std::make_unique<client>(nullptr);
    c->setNumChannelOutputs(4);
    c->setNumChannelInputs(4);
    c->setMatchIndex(id);
    c->setSystemLineState(true);
    c->setIpAddress(QStringLiteral("127.0.0.%1").arg(id));
    c->setOutputModus(outputMode);
    return c;
}

// A frameless desktop window around a widget (a tile or a controller), at a
// chosen place.
inline mdiSubWinMouseEvents *addWindow(mdiMouseEvents *desktop, QWidget *widget, QPoint at = QPoint())
{
    mdiSubWinMouseEvents *window = grouptiles::addDesktopWindow(desktop, widget);
    window->move(at);
    return window;
}

} // namespace tiles
