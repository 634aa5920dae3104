#pragma once
// The single-instance lock: a one-byte shared-memory segment that the first
// instance holds attached while it runs, and the semaphore that guards its
// making and removal. Both are found by key files in the temp folder, named
// as the toolkit's QSharedMemory names them (ftok(file, 'Q')). A start that
// does not become the first instance leaves every object as it found it:
// what it made for the attempt it removes, and what another made it never
// removes, resets or replaces.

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
        ForeignKeyFile, ///< another user's link (or folder) sits at a key file
        HeldByOthers,   ///< another user's semaphore or segment under the key files
        StaysLocked,    ///< the semaphore stays locked
    };

    // The lock for the key (the segment's name): key files in the temp folder.
    explicit InstanceLock(const QString &key);
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;
    // Releases the lock when it was taken.
    ~InstanceLock();

    QString segmentFile() const { return segment; }
    QString guardFile() const { return guard; }

    // Tries to become the holder. Only Taken* leave anything made. A killed
    // instance's segment is cleared only with clearStale.
    Outcome take(bool clearStale = true);
    // Whether a live instance still holds the segment (asked without taking
    // anything).
    bool heldByLiveInstance() const;
    // At the holder's clean end: the segment, the semaphore and their key
    // files go, those it took over from a killed instance too. Only what is
    // still the one it took is removed.
    void release();

    // Why take() refused.
    Failure failure() const { return why; }
    QString failedFile() const { return failed; }   ///< the key file concerned
    QString failedReason() const { return reason; } ///< the system's words
    bool folderClosed() const { return closed; }    ///< CannotMake: its folder takes no file
    QString fileKind() const { return kind; }       ///< ForeignKeyFile: "a link", "a folder", ...
    qint64 fileOwner() const { return owner; }      ///< ForeignKeyFile: its owner
    QList<Object> heldObjects() const { return held; } ///< HeldByOthers

    // Looks the semaphore (or segment) under a key file up in the kernel.
    static Object lookUp(const QString &keyFile, bool semaphore);

    // How long take() waits for the semaphore that another start holds
    // (tests shorten it).
    static int lockWaitMs;

private:
    enum class Step { Done, Again, Stop };
    Step prepareKeyFile(const QString &file, bool *made);
    bool renewCollidingKeyFiles();
    void undo();
    void refuse(Failure failure, const QString &file, const QString &text);

    QString segment; ///< the segment's key file
    QString guard;   ///< the semaphore's key file
    bool taken = false;
    int semaphoreId = -1;
    int segmentId = -1;
    const void *attached = nullptr;
    // What this attempt made, undone when it does not take the lock.
    bool madeGuardFile = false;
    bool madeSegmentFile = false;
    bool madeSemaphore = false;
    // The key files' identities when taken: only those are removed.
    dev_t guardDevice = 0;
    ino_t guardInode = 0;
    dev_t segmentDevice = 0;
    ino_t segmentInode = 0;

    Failure why = Failure::None;
    QString failed;
    QString reason;
    bool closed = false;
    QString kind;
    qint64 owner = -1;
    QList<Object> held;
};
