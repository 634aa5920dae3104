#pragma once
// Ctrl+C or a TERM (the demo script's, a service manager's) ends a program
// through its event loop, so it exits 0 like any other quit.

class QCoreApplication;

namespace terminationsignals {

// From now on SIGINT and SIGTERM only mark the end (endAsked()), however
// early: the process is not killed by them.
void markTermination();

// From now on SIGINT and SIGTERM quit app's event loop. The handler marks
// the end and writes a byte; a notifier in app's thread does the rest.
void quitOnTermination(QCoreApplication *app);

// True once a signal arrived (also before the event loop runs).
bool signalled();

// True from the moment a signal arrives, marked by the handler itself:
// also while the event loop still handles what came before it.
bool endAsked();

} // namespace terminationsignals
