#pragma once
// A channel joining its group: its tile made, wired to the amplifier's
// client and the group controller, filled and put on the group-controller
// desktop. Also the desktop windows of tiles and controllers.

#include <QtCore/QSize>

class QString;
class QTimer;
class QWidget;
class client;
class dndTreeWidgetItem;
class groupChannel;
class groupController;
class mdiMouseEvents;
class mdiSubWinMouseEvents;

namespace grouptiles {

// A frameless window of the desktop holding widget, of widget's size, shown.
mdiSubWinMouseEvents *addDesktopWindow(mdiMouseEvents *area, QWidget *widget);
// The same in two steps, so that a widget can be made inside its window
// (not moved between parents): a frameless window of the size added to the
// desktop, then the widget put in and shown.
mdiSubWinMouseEvents *addEmptyWindow(mdiMouseEvents *area, QSize size);
void showWidgetIn(mdiSubWinMouseEvents *window, QWidget *widget);

// Where a new tile of the size is made: inside a new window when the shown
// desktop has its place in view (a tile lands on top), else in the desktop's
// parking lot, unstyled and without a page, until the operator can see it.
// Made inside its window, a tile is not styled a second time as it would be
// when moved into another parent or added to the desktop in a window.
struct TileSpot
{
    mdiSubWinMouseEvents *window = nullptr;
    QWidget *parent = nullptr;
    QSize size;
};
TileSpot tileSpot(mdiMouseEvents *desktop, QSize size);
// The tile made at spot, filled: shown and styled in its window, or parked.
// Either way its selection follows its window's.
void placeTile(mdiMouseEvents *desktop, const TileSpot &spot, groupChannel *tile);

// Releases (deferred) every desktop window that holds widget.
void releaseDesktopWindows(mdiMouseEvents *area, const QWidget *widget);

// What a new tile takes from the window it appears in.
struct TileHost
{
    mdiMouseEvents *desktop = nullptr; ///< the group-controller desktop
    QTimer *tick = nullptr;            ///< the UI refresh tick
    int layout = 0;                    ///< the tiles' page
    bool showMode = false;
    bool syncToGroup = true;     ///< "sync ch. to group"
    bool loadingProject = false; ///< a recall is making the tile
};

// A joined channel: its tile and the desktop window that shows it, none
// while the tile is parked out of view.
struct Joined
{
    groupChannel *tile = nullptr;
    mdiSubWinMouseEvents *window = nullptr;
};

// The channel of c with the channel key joins group g (named groupName): g
// learns of it, and the channel's tile is made, stored in item when one is
// given, wired, given the group's settings (or, with "sync ch. to group" off,
// the channel's own and only the group's band mutes) and put on the host's
// desktop: in a window when the view reaches its place, else parked.
Joined joinGroup(const TileHost &host, groupController *g, client *c, int key, const QString &groupName,
                 dndTreeWidgetItem *item = nullptr);

} // namespace grouptiles
