#pragma once
// Ctrl+C or a TERM (the demo script's, a service manager's) ends a program
// through its event loop, so it exits 0 like any other quit.

class QCoreApplication;

namespace terminationsignals {

// From now on SIGINT and SIGTERM quit app's event loop. The handler only
// writes a byte; a notifier in app's thread does the rest.
void quitOnTermination(QCoreApplication *app);

// True once a signal arrived (also before the event loop runs).
bool signalled();

} // namespace terminationsignals
