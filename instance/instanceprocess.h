#pragma once
// What this process can see of another one (a start or an instance of the
// program) through /proc: whether it runs, is stopped or has gone, what it
// is called, whose it is. A /proc that is missing, or that shows another PID
// namespace than this process's, shows nothing: such a process is "unseen",
// never taken for stopped or gone.

#include <QtCore/QByteArray>
#include <QtCore/QString>

class InstanceProcess
{
public:
    enum class State {
        Running, ///< runs on (or sleeps): it will answer in time
        Stopped, ///< stopped (Ctrl+Z, SIGSTOP) or held by a tracer
        Gone,    ///< ended, or a zombie
        Unseen,  ///< /proc does not show it: its state cannot be told
    };
    static State state(qint64 pid);
    // What a process is called (its command); empty when it cannot be told.
    static QString commandOf(qint64 pid);
    // The user a process runs as, in this user namespace; -1 when it cannot
    // be told.
    static qint64 ownerOf(qint64 pid);
    // Whether a process is called as this one is, or what either is called
    // cannot be seen: a refusal names it, with the commands that end it,
    // only then.
    static bool calledAsThisProgram(qint64 pid);
    // Whether a process has the shared-memory segment (its id) attached, as
    // its memory map shows it. A start in a user namespace of its own may
    // see another process's state and name but not its map.
    enum class Attachment {
        Attached,
        Detached,   ///< its map shows no such segment (or it has gone)
        Unreadable, ///< its map cannot be read here
    };
    static Attachment attachment(qint64 pid, int segment);
    // When a process began, in seconds of the wall clock as it reads now;
    // -1 when that cannot be seen.
    static qint64 startedAt(qint64 pid);
    // Whether /proc shows this process's PID namespace: its "self" is this
    // process. Asked once.
    static bool procUsable();
    // Where /proc is: VARNOLITH_PROC_ROOT names another for tests (one that
    // is missing, or of another PID namespace).
    static QByteArray procRoot();
};
