#pragma once
// A channel joining its group: its tile made, wired to the amplifier's
// client, the group controller and the main window, filled and put on the
// group-controller desktop. Also the desktop windows of tiles and
// controllers.

class MainWindow;
class QString;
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

// Releases (deferred) every desktop window that holds widget.
void releaseDesktopWindows(mdiMouseEvents *area, const QWidget *widget);

// The channel of c with the channel key joins group g (named groupName): g
// learns of it, and the channel's tile is made, stored in item when one is given, wired, given the
// group's settings (or, with w's "sync ch. to group" off, the channel's own
// and only the group's band mutes) and shown in a window on w's desktop.
groupChannel *joinGroup(MainWindow *w, groupController *g, client *c, int key, const QString &groupName,
                        dndTreeWidgetItem *item = nullptr);

} // namespace grouptiles
