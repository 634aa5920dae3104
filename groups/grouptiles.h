#pragma once
// Making channel tiles and desktop windows for the group wiring, and
// reaching the tile's slots by name. The tile and the desktop window classes
// grow in their own work; until their full interface is there, this is the
// one place that bridges to it, so the wiring compiles and runs either way.

#include <QtCore/QGenericArgument>

class QMdiSubWindow;
class QObject;
class QWidget;
class client;
class groupChannel;
class mdiMouseEvents;

namespace grouptiles {

// The tile of one channel of a client, with the given parent.
groupChannel *createTile(client *c, int channel, QWidget *parent);

// A frameless window of the desktop holding widget, of widget's size, shown.
// Its selection reaches the widget's setSelectionState(bool).
QMdiSubWindow *addDesktopWindow(mdiMouseEvents *area, QWidget *widget);

// Releases (deferred) every desktop window that holds widget.
void releaseDesktopWindows(mdiMouseEvents *area, const QWidget *widget);

// Connects by signature when both ends have the member; false otherwise.
bool connectByName(const QObject *sender, const char *signal, const QObject *receiver, const char *member,
                   Qt::ConnectionType type = Qt::AutoConnection);

// Calls a slot by name when the object has it; false otherwise.
bool invoke(QObject *object, const char *name, QGenericArgument a0 = QGenericArgument(),
            QGenericArgument a1 = QGenericArgument(), QGenericArgument a2 = QGenericArgument());

} // namespace grouptiles
