#pragma once
// Sends the window system what the program has asked of it so far.
//
// On X, with the toolkit's default (glib) event loop, requests wait in the
// connection's buffer until the program's next X traffic, which on an idle
// desktop may be seconds away: a window raised, or a box shown, then does
// not reach the screen. Does nothing on other platforms.
void sendWindowRequests();
