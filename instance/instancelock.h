#pragma once
// The single-instance lock: a one-byte shared-memory segment that the first
// instance holds attached while it runs, and a semaphore, both found by key
// files in the temp folder, named as the toolkit's QSharedMemory names them
// (ftok(file, 'Q')), so that earlier builds find this one's instance and the
// reverse.
//
// Who may touch what is decided in the guard (InstanceGuard): an exclusive
// flock on the segment's key file. In the guard a start also takes the
// semaphore, which earlier builds take instead of the flock. A start that
// does not become the holder never removes, resets or replaces what another
// start may use: it removes only what it made in the guard in this attempt
// (the segment's key file it made already locked), which nobody else has
// seen.

#include <QtCore/QList>
#include <QtCore/QString>

#include <sys/types.h>

class InstanceLock
{
public:
    // What is in the machine's IPC space under one of the lock's key files.
    struct Object
    {
        QString file;
        bool semaphore = false;
        key_t key = -1;
        bool foreign = false; ///< another user's, in this user's way
        qint64 owner = -1;    ///< its owner in this user namespace; -1: cannot be told
    };

    enum class Outcome {
        Taken,        ///< this is the first instance
        TakenStale,   ///< after clearing a killed instance's segment
        TakenAnew,    ///< after new key files: another user's object sat under ours
        Held,         ///< a live instance of this user holds it
        Stale,        ///< a killed instance's segment, left as it is (take(false))
        Refused,      ///< it cannot be had: failure() says why
    };
    enum class Failure {
        None,
        CannotMake,     ///< a key file, the semaphore or the segment cannot be made
        ForeignKeyFile, ///< another user's link (or folder, or closed file) sits at a key file
        HeldByOthers,   ///< another user's semaphore or segment under the key files
        StaysLocked,    ///< the guard or the semaphore stays locked
    };

    // The steps of take() and release(), in order, for tests that hold a
    // start at one of them.
    enum class Step {
        GuardFileOpened,    ///< the segment's key file is open (locked when this start made it)
        WaitingForGuard,    ///< another start holds the guard (said once)
        GuardLocked,        ///< this start holds the guard
        SemaphoreFileReady, ///< the semaphore's key file is there
        SemaphoreMade,      ///< made by this start, not yet marked used
        SemaphoreTaken,     ///< this start holds the semaphore too
        SegmentMade,        ///< made by this start, not yet attached
        SegmentAttached,  ///< this start is the holder, still in the guard
        ReleaseLocked,    ///< the holder's end, in the guard
        SemaphoreRemoved, ///< the holder's end: the semaphore is gone, the key files not yet
    };
    static const char *stepName(Step step);
    // Tests only: called at each step on the start's own thread; may block.
    static void (*stepHook)(const InstanceLock &lock, Step step);

    // The lock for the key (the segment's name): key files in the temp folder.
    explicit InstanceLock(const QString &key);
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;
    // Releases the lock when it was taken.
    ~InstanceLock();

    QString segmentFile() const { return segment; }
    QString semaphoreKeyFile() const { return semaphoreFile; }

    // Tries to become the holder. A killed instance's segment is cleared
    // only with clearStale.
    Outcome take(bool clearStale = true);
    // Whether a live instance still holds the segment (asked without taking
    // anything).
    bool heldByLiveInstance() const;
    // Whether a live instance of this user holds the lock for the key whose
    // key files lie in another temp folder (asked without taking anything;
    // not the one this start's own temp folder holds).
    static bool heldInFolder(const QString &key, const QString &folder);
    // At the holder's clean end: the segment, then the semaphore, then the
    // key files go, those it took over from a killed instance too. Only
    // what is still the one it took is removed.
    void release();
    // For a start that took the lock and then found a running instance by
    // its answer (its key files had been removed under it): only what this
    // start made goes (its segment, and the key files or semaphore it
    // made); what it found is the instance's and stays.
    void abandon();
    // The process that holds the segment: its maker (or the last to attach
    // it) while it has it attached; where no process's map can be read, its
    // maker while it lives, this user's, begun before the segment was made;
    // -1 when that cannot be established here.
    qint64 holderPid() const;

    // Why take() refused.
    Failure failure() const { return why; }
    QString failedFile() const { return failed; }   ///< the key file concerned
    QString failedReason() const { return reason; } ///< the system's words
    bool folderClosed() const { return closed; }    ///< CannotMake: its folder takes no file
    QString fileKind() const { return kind; }       ///< ForeignKeyFile: "a link", "a folder", ...
    qint64 fileOwner() const { return owner; }      ///< ForeignKeyFile: its owner
    QList<Object> heldObjects() const { return held; } ///< HeldByOthers
    qint64 lockerPid() const { return locker; }     ///< StaysLocked: who holds it; -1: not known
    qint64 lockerOwner() const { return lockerUser; } ///< its user; -1: not known
    QString lockerName() const { return lockerCommand; }

    // The holder's objects, as taken (tests compare them with the kernel's).
    int semaphore() const { return semaphoreId; }
    int segmentObject() const { return segmentId; }

    // Looks the semaphore (or segment) under a key file up in the kernel.
    static Object lookUp(const QString &keyFile, bool semaphore);

    // How long take() waits for the guard or the semaphore that another
    // start holds, and how long for a semaphore whose maker has not yet
    // marked it used (tests shorten them).
    static int lockWaitMs;
    static int unusedWaitMs;

private:
    enum class Result { Done, Again, Stop };
    struct Attempt;
    Result prepareKeyFile(const QString &file, bool *made);
    Result replaceWithFile(const QByteArray &path, const QString &file);
    Result refuseForeignFile(const QString &file, const QString &fileKind, uid_t fileOwner, const QString &why);
    bool foreignObjectsHeld();
    Result makeGuardFile(Attempt &attempt);
    Result openGuard(Attempt &attempt);
    Result lockGuard(Attempt &attempt);
    Result takeSemaphore(Attempt &attempt);
    bool usedSemaphore(int id);
    static bool ownSemaphore(int id);
    Result claimSegment(Attempt &attempt, bool clearStale);
    Result refuseForeign(Attempt &attempt);
    void leaveGuard(Attempt &attempt);
    bool renewCollidingKeyFiles();
    void refuse(Failure failure, const QString &file, const QString &text);
    void at(Step step) const;
    void noteLocker(qint64 pid);
    void end(bool all);

    QString segment; ///< the segment's key file
    QString semaphoreFile; ///< the semaphore's key file
    bool taken = false;
    int semaphoreId = -1;
    int segmentId = -1;
    const void *attached = nullptr;
    int keyDraws = 0;          ///< new key files drawn in this take
    bool clearedStale = false; ///< a killed instance's segment cleared in this take
    // Made by the take that holds the lock, not found.
    bool madeSemaphoreHere = false;
    bool madeSemaphoreFileHere = false;
    bool madeSegmentFileHere = false;
    // The key files' identities when taken: only those are removed.
    dev_t semaphoreDevice = 0;
    ino_t semaphoreInode = 0;
    dev_t segmentDevice = 0;
    ino_t segmentInode = 0;

    Failure why = Failure::None;
    QString failed;
    QString reason;
    bool closed = false;
    QString kind;
    qint64 owner = -1;
    QList<Object> held;
    qint64 locker = -1;
    QString lockerCommand;
    qint64 lockerUser = -1;
};
