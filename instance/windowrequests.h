#pragma once

class QWidget;

// Sends the window system what the program has asked of it so far.
//
// On X, with the toolkit's default (glib) event loop, requests wait in the
// connection's buffer until the program's next X traffic, which on an idle
// desktop may be seconds away: a window raised, or a box shown, then does
// not reach the screen. Does nothing on other platforms.
void sendWindowRequests();

// Brings a shown top-level window before the user at once, as the desktop's
// own window list does: back from the task bar, onto the workspace the user
// is on, raised and active. A window manager that refuses to activate it
// leaves it asking for attention instead.
void bringWindowForward(QWidget *window);
