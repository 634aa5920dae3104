#pragma once
// Why a start of the program cannot go on, and what frees it: the line on
// standard error and, on a screen with no terminal to show that line, the
// same text in a message box that closes itself after a minute.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <sys/types.h>

class StartRefusal
{
public:
    // A refusal: its line, and the paths and commands in it that a box must
    // keep whole.
    struct Text
    {
        QString line;
        QStringList whole;
    };

    // The user cannot be told (an id the user namespace does not map).
    static Text unknownUser(const QString &why);
    // TMPDIR names a folder that does not exist, or a file that is none.
    static Text missingTempFolder(const QString &folder);
    static Text tempNotAFolder(const QString &path);
    // A key file of the lock cannot be made in its folder.
    static Text cannotMakeLock(const QString &file, const QString &folder, const QString &why, bool folderClosed);
    // Another user's link (or folder, or other non-file) sits where a key
    // file of this user's lock goes.
    static Text foreignKeyFile(const QString &file, const QString &kind, const QString &owner);
    // Another user's semaphore or segment under the lock's key files.
    struct HeldObject
    {
        QString file;
        bool semaphore = false;
        key_t key = -1;
        QString owner; ///< "user bob (1001)"; empty: cannot be named
    };
    static Text heldByOthers(const QList<HeldObject> &held);
    // The lock's semaphore (key) stays locked by a process that does not go on.
    static Text lockStaysLocked(const QString &file, key_t key);
    // ... by a process that the kernel names (a start stopped in it), told
    // by whose it is and whether it is stopped.
    static Text lockStaysLockedBy(const QString &file, qint64 pid, const QString &command);
    // ... by another user's process (owner: "user bob (1001)"; empty: this
    // user's), or a stopped one of this user's.
    static Text lockStaysLockedBy(const QString &file, qint64 pid, const QString &command, const QString &owner,
                                  bool stopped);
    // TMPDIR names a folder that another user owns (owner: "user bob
    // (1001)"), or (owner empty) one that others may write in without the
    // sticky bit: either could remove the lock's files.
    static Text foreignTempFolder(const QString &folder, const QString &owner, uint mode);
    // TMPDIR names this user's own folder that others may write in without
    // the sticky bit: closing it is the remedy.
    static Text openOwnTempFolder(const QString &folder, uint mode);
    // That refusal when the temp folder (stat() of it) is such a folder;
    // empty when the folder is fit.
    static Text untrustedTempFolder(const QString &folder, uint owner, uint mode);
    // A live instance that does not answer where it listens.
    static Text notAnswering(const QStringList &places);
    // A listener of this user's (process pid; 0: not visible here) took the
    // knock at place but neither answered nor closed it within seconds.
    static Text silentInstance(const QString &place, qint64 pid, int seconds);
    // A listener of this user took the knock and neither answered nor
    // closed it within seconds while it ran (seen), or while its state
    // could not be seen (no /proc of this PID namespace).
    static Text busyInstance(const QString &place, qint64 pid, int seconds, bool seen);
    // The lock's holder (pid) is stopped and does not listen: a start
    // stopped before it listens, or an instance stopped in its end (it
    // stops listening first). pid -1: one not called as the program.
    static Text stoppedStart(const QString &file, qint64 pid, const QString &command);
    // The instance said it is ending (or stopped listening after it took
    // the knock) but its process (pid; -1: not visible here) still holds
    // the lock after seconds.
    static Text endingInstance(const QString &file, qint64 pid, int seconds);
    // A listener of this user's at place that may be an instance of an
    // earlier build (process pid, called command; 0 and empty: not visible
    // here) closed the knock without the answer: such an instance raises
    // its window so; this start makes no second instance beside it.
    static Text closedKnock(const QString &place, qint64 pid, const QString &command);
    // The lock is held and nobody answers, and the holder's state cannot be
    // seen: after seconds of waiting.
    static Text notAnsweringUnseen(const QString &file, const QStringList &places, int seconds);
    // The same where another user's process listens at the last place
    // (owner: "user bob (1001)"), which keeps the instance from listening there.
    static Text foreignListener(const QStringList &places, const QString &owner);
    // No runtime folder the toolkit takes: the one XDG_RUNTIME_DIR names
    // (empty: none) and the fallback, each with why not.
    static Text noRuntimeFolder(const QString &given, const QString &givenWhy, const QString &fallback,
                                const QString &fallbackWhy);
    // A live instance whose runtime folder cannot be entered; ownFolder: the
    // folder is this user's (else XDG_RUNTIME_DIR names another user's).
    static Text closedRuntimeFolder(const QString &socket, const QString &why, const QStringList &places,
                                    bool ownFolder);

    // The text of a refusal's message box: the line as a sentence, with each
    // whole piece (a path, a command) kept on one line (the box breaks one
    // only where it is wider than the box can be).
    static QString boxText(const QString &line, const QStringList &whole);
    // A path or command as a shell takes it back: quoted when it holds
    // anything but plain characters.
    static QString shellWord(const QString &word);

    // Ends a start that cannot go on with status 1: says the line on
    // standard error and, where it would be the only sign, shows the box
    // (an application object must exist for that).
    [[noreturn]] static void refuse(const Text &text);
    // The same without saying the line again (it was said before the
    // application object existed).
    [[noreturn]] static void refuseSaid(const Text &text);
    // Whether a box would show a refusal, told before the application
    // object exists: a platform with a screen, and no terminal.
    static bool boxLikelyBeforeToolkit();
    // Refusals show no box: the script that started the program says them.
    static bool lineOnly;
    // One line on standard error, "varnolith: " first.
    static void say(const QString &line);
};
