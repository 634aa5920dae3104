#pragma once
// The single-instance lock's guard: an exclusive flock on the segment's key
// file. The kernel drops it when its process dies, so a killed start never
// leaves it locked; a lock on a file removed or replaced since guards
// nothing, so the holder checks that its file is still in place.

#include <QtCore/QString>

#include <functional>

#include <sys/types.h>

class InstanceGuard
{
public:
    explicit InstanceGuard(const QString &file);
    InstanceGuard(const InstanceGuard &) = delete;
    InstanceGuard &operator=(const InstanceGuard &) = delete;
    // Leaves the guard.
    ~InstanceGuard();

    enum class Made {
        Locked,     ///< made by this start and in place, locked
        Taken,      ///< another start made it just now
        NoLinks,    ///< the file system takes no links: open it as found
        CannotOpen, ///< error() says why
        CannotLink, ///< error() says why
    };
    // Makes the file unnamed (or, where the file system cannot, under a
    // drawn name aside), locked, then links it into place: no other start
    // has ever had it before this one lets go of it, and no name another
    // user can compute is in its way.
    Made make();
    // Tests only: false takes the way of file systems without unnamed files.
    static bool unnamedFiles;
    // A new empty file of this user's beside name, at a drawn name (another
    // drawn when one is taken), for a rename into place; its descriptor, or
    // -1 with errno. *aside: its name.
    static int makeAside(const QByteArray &name, QByteArray *aside);
    // Opens the file as found, without blocking whatever took its place;
    // false with error() when it cannot.
    bool open();
    bool isOpen() const { return fd >= 0; }
    bool plainFile() const;
    // Whether the open file is this user's own or root's.
    bool trustedFile() const;
    // Takes the flock, waiting at most waitMs; until(tries) is asked
    // between tries and ends the wait when it says so. 0 or the error.
    int lock(int waitMs, const std::function<bool(int tries)> &until);
    bool locked() const { return isLocked; }
    // Whether the open file is still the one at the path.
    bool stillInPlace() const;
    // The open file's identity.
    bool identity(dev_t *device, ino_t *inode) const;
    // The file was made by this start (make()) and nobody else has seen it.
    bool madeFile() const { return made; }
    void disown() { made = false; } ///< replaced since
    // Removes the file made by this start while still in place.
    void removeMadeFile();
    // Closes the file: the flock goes with it.
    void leave();

    int error() const { return lastError; }

    // The process that holds the flock, as /proc/locks lists it; -1 when it
    // does not say (or /proc is not this PID namespace's: InstanceProcess).
    qint64 holder() const;
    // Whether a file or folder of that owner is to be trusted: this user's
    // own or root's.
    static bool trustedOwner(uid_t owner);
    // Whether the path is, unfollowed, this user's file of that identity.
    static bool sameFile(const QString &path, dev_t device, ino_t inode);

private:
    Made makeUnnamed(bool *unsupported);
    Made makeNamed();

    QString path;
    int fd = -1;
    bool isLocked = false;
    bool made = false;
    int lastError = 0;
};
