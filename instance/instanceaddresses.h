#pragma once
// Where the first instance listens for later starts and where a later start
// looks for it: the runtime folders and the socket names, the knock, and the
// listening itself.

#include "instance/instanceprocess.h"
#include "instance/startrefusal.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QLocalServer;

class InstanceAddresses
{
public:
    // The runtime folder a start without XDG_RUNTIME_DIR falls back to, as
    // the toolkit names it: <temp folder>/runtime-<user name>, which
    // scripts/run.sh also gives the demo. The user is the one the machine
    // knows (InstanceUser): in a user namespace of its own the program is
    // "root" there, but the demo it must find was started by the user.
    // Empty when that user has no name, or when another user owns a folder
    // of that name (in the shared temp folder anyone can make it; the
    // toolkit refuses it too).
    static QString fallbackRuntimeFolder();
    // Before the toolkit looks for a runtime folder (it does while the
    // application object is made). The toolkit takes only a folder of this
    // user's, mode 0700, not a link; for any other it makes one of its own
    // (in a user namespace, one named for root). So: a missing
    // XDG_RUNTIME_DIR is made as the toolkit would make it; without one, or
    // when the one given is unfit, the fallback folder is made (mode 0700)
    // and, when the toolkit takes it, named in XDG_RUNTIME_DIR. When no
    // folder fits and the toolkit would make its own, the refusal that says
    // so; else an empty one. This start still listens in the folder given.
    static StartRefusal::Text settleRuntimeFolder();
    // The runtime folder this start listens in: XDG_RUNTIME_DIR as the start
    // found it when it is set (an absolute path), else the fallback; empty
    // when there is none.
    static QString runtimeFolder();
    // Where an instance of this user started with another environment
    // listens: the fallback folder when XDG_RUNTIME_DIR names another (the
    // demo, in a session without one, gets that one), and a login's runtime
    // folder when this session has none set or names another (su -).
    static QStringList otherRuntimeFolders();

    // The name of the first instance's socket: the instance key, the user id
    // and a digest of the temp folder, which also places the lock.
    static QString socketName();
    // The same for another temp folder.
    static QString socketNameFor(const QString &tempFolder);
    // The system's temp folder when this start has another one and an
    // instance of this user runs with the system's, asked without a knock:
    // it listens in this network namespace (the kernel's socket
    // diagnostics) at its abstract name or in a runtime folder (this
    // start's, the login's, or that temp folder's fallback), or holds its
    // lock in this IPC namespace (the demo, in a network namespace of its
    // own); else empty.
    static QString instanceWithDefaultTempFolder();
    // Where the first instance listens, in the order it tries them: a path
    // in the runtime folder (one longer than a socket address's 107 bytes is
    // reached through its opened folder, /proc/self/fd/N/<name>), then
    // the abstract name ("@" first; elsewhere than Linux a path in the temp
    // folder, or in /tmp).
    static QStringList serverAddresses();
    // Where a later start looks for the running instance: the runtime-folder
    // path when a socket of this user's sits there, else the last place.
    static QString instanceAddress();

    // What a knock at the running instance found.
    struct Knock
    {
        bool answered = false;
        QStringList places;  ///< the places knocked at, in order
        QString closedPath;  ///< the runtime-folder path when its folder cannot be entered
        QString closedWhy;   ///< and why
        QString foreignOwner; ///< who listens at the last place when another user does
        QByteArray answer;    ///< what the instance answered ("display <name>")
        // A listener of this user took the knock but neither answered nor
        // closed it: within kAnswerMs when its process is stopped, within
        // kBusyAnswerMs while it runs or cannot be seen.
        bool silent = false;
        QString silentPlace;
        qint64 silentPid = 0; ///< the listener's process; 0: not visible here
        InstanceProcess::State silentState = InstanceProcess::State::Stopped;
        int silentMs = 0; ///< how long the start waited for it
        // The instance took the knock and said it is ending ("ending"): its
        // lock goes soon, and nothing was raised.
        bool ending = false;
        // Listeners of this user that took a knock of this start and closed
        // it without a word (or with another than the instance's): an
        // instance of an earlier build, which raises its window so, or a
        // process that is not the program. Each is knocked at once a start.
        struct Closed
        {
            QString place;
            qint64 pid = 0; ///< 0: not visible here
        };
        QList<Closed> closed;
    };
    // Knocks where the running instance listens. A socket of ours at the
    // path where nobody listens is a killed instance's (or one a process of
    // this user left); the abstract name is tried after it where a process
    // of this user listens there, or when the folder cannot take a new
    // socket. A listener there that closes the knock without the answer may
    // be a process that is not the program: the abstract name is tried
    // after it. A folder that cannot be entered hides whether a socket is
    // there: the abstract name is tried, and the knock says which folder was
    // closed. A socket of this user's in another runtime folder is knocked
    // at too. The knocks end at a silent listener. Before this start listens
    // itself, the abstract name is knocked at only where a process of this
    // user listens (asked of the kernel without connecting, where it can
    // say).
    static Knock knockAtInstance(int timeoutMs, bool beforeListening = false);
    // Connects to a server at such an address; true when it took the
    // connection within the time and (on Linux, by the peer's credentials)
    // runs as this user. With answer, the instance's answer is read, and
    // only that answer ("display <name>") is a hand-over: a listener that
    // closes the connection without it (an instance that is ending, a
    // process that is not the program) took nothing. With knocked, a
    // listener that neither answers nor closes the connection is told there
    // (silent). An address where another user's process listens, or where
    // one of this user's closed the knock without the answer, is connected
    // to once a start.
    static bool knock(const QString &address, int timeoutMs, QByteArray *answer = nullptr, Knock *knocked = nullptr);
    // How long a start waits for the instance's answer, or for the
    // connection to be closed, once the knock was taken: well past the
    // time an instance takes to answer (it does between events), short
    // enough for a user who waits for a window. While its process runs
    // (still building its window under load, say), or where its state
    // cannot be seen (no /proc of this PID namespace), the start waits on,
    // up to kBusyAnswerMs; a stopped one is silent after kAnswerMs.
    static constexpr int kAnswerMs = 5000;
    static constexpr int kBusyAnswerMs = 60000;

    // The running instance's answer to a knock: the display its window is
    // on, which a later start on another display cannot see raised; once
    // its end began, "ending" instead (no hand-over: the start waits for
    // its lock). False, and nothing said, when the knock is not this
    // user's: anyone may connect at an abstract name.
    static bool answer(qintptr connection, bool ending = false);
    // Whether a process of this user still listens at a place, asked of the
    // kernel without a knock; true where that cannot be told.
    static bool listenedByOwnUser(const QString &place);
    // The display this process shows its windows on: DISPLAY on X, the
    // Wayland display's name, else the platform's name.
    static QString displayName();
    // For a knock the instance answered from another display: the line that
    // says so; else empty.
    static QString elsewhere(const Knock &knock);

    // Makes the server listen at the first address that takes it; the
    // address, or empty with *failures saying why each failed.
    static QString listen(QLocalServer *server, QStringList *failures);
};
