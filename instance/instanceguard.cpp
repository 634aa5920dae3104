/*
 * Keeps one lock file per path and tells whether this process holds it, through a single
 * descriptor that the methods share. Making the file locks it before it gets its name, so other
 * processes never see it there unlocked. A file already in place is opened instead, can be checked
 * for kind and owner, and is then locked with a bounded wait. The kernel ties the lock to the open
 * file, not to the name, so a caller must also check that the path still leads to that file. The
 * queries on the descriptor, and the removal, need it still open, so they come before leaving.
 */
#include "instance/instanceguard.h"

#include "instance/instanceprocess.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

InstanceGuard::InstanceGuard(const QString &file)
    : path(file)
{
}

InstanceGuard::~InstanceGuard()
{
    leave();
}

// While false, make() goes straight to the named way.
bool InstanceGuard::unnamedFiles = true;

namespace {

// A link that fails for the folder's rights or room, not for want of links.
bool cannotLink(int error)
{
    return error == EACCES || error == EROFS || error == ENOSPC || error == EDQUOT;
}

} // namespace

InstanceGuard::Made InstanceGuard::make()
{
    bool unsupported = !unnamedFiles;
    if (!unsupported) {
        const Made made = makeUnnamed(&unsupported);
        if (!unsupported)
            return made;
    }
    return makeNamed();
}

// Linking fails with EEXIST when the name is taken, so of several starts at once just one gets it.
// Setting *unsupported sends make() on to makeNamed(); other results are final.
InstanceGuard::Made InstanceGuard::makeUnnamed(bool *unsupported)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    const int file = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0) {
        *unsupported = true; // an older kernel, or a file system without them
        return Made::CannotOpen;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        lastError = errno;
        ::close(file);
        return Made::CannotLink;
    }
    // By its name in /proc; without /proc by the descriptor, where this
    // process may.
    const QByteArray name = QFile::encodeName(path);
    const QByteArray open = "/proc/self/fd/" + QByteArray::number(file);
    bool linked = ::linkat(AT_FDCWD, open.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
    // ENOENT here can mean that /proc is not mounted. The second form can itself fail with ENOENT
    // where the process lacks the right to it, which ends in the named way.
    if (!linked && errno == ENOENT)
        linked = ::linkat(file, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0;
    lastError = errno;
    if (linked) {
        fd = file;
        made = true;
        return Made::Locked;
    }
    ::close(file);
    if (lastError == ENOENT) {
        *unsupported = true;
        return Made::CannotLink;
    }
    return lastError == EEXIST ? Made::Taken : cannotLink(lastError) ? Made::CannotLink : Made::NoLinks;
}

InstanceGuard::Made InstanceGuard::makeNamed()
{
    const QByteArray name = QFile::encodeName(path);
    QByteArray aside;
    const int file = makeAside(name, &aside);
    if (file < 0) {
        lastError = errno;
        return Made::CannotOpen;
    }
    // Locked under the drawn name first, since a lock taken after the link would leave a moment
    // for another start to take it.
    const bool flocked = ::flock(file, LOCK_EX | LOCK_NB) == 0;
    const bool linked = flocked && ::link(aside.constData(), name.constData()) == 0;
    // Kept before unlink() and close(), which may overwrite errno.
    lastError = errno;
    ::unlink(aside.constData());
    if (!linked) {
        ::close(file);
        if (flocked && lastError == EEXIST)
            return Made::Taken;
        if (flocked && !cannotLink(lastError))
            return Made::NoLinks;
        return Made::CannotLink;
    }
    fd = file;
    made = true;
    return Made::Locked;
}

int InstanceGuard::makeAside(const QByteArray &name, QByteArray *aside)
{
    // Drawn, so that no name another user can compute, nor one a killed
    // start of this user's left, is in the way for long.
    for (int draw = 0; draw < 16; ++draw) {
        *aside = name + ".new" + QByteArray::number(quint64(QRandomGenerator::system()->generate64()), 16);
        const int file = ::open(aside->constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file >= 0 || errno != EEXIST)
            return file;
    }
    return -1;
}

bool InstanceGuard::open()
{
    // O_NONBLOCK keeps a FIFO of that name from blocking the start, and O_NOFOLLOW makes a
    // symbolic link fail. Reading rights are enough for flock().
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    lastError = errno;
    return fd >= 0;
}

bool InstanceGuard::plainFile() const
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool InstanceGuard::trustedFile() const
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && trustedOwner(info.st_uid);
}

// Returns 0 or an errno value. The lock is tried at least once, even with waitMs 0, and until gets
// the number of earlier tries and ends the wait by returning true.
int InstanceGuard::lock(int waitMs, const std::function<bool(int)> &until)
{
    QElapsedTimer waited;
    waited.start();
    for (int tries = 0;; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            isLocked = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        if (until(tries) || waited.elapsed() >= waitMs)
            return EWOULDBLOCK;
        // Pauses grow 1, 2, 4, 8, 16 ms, then stay at 20, as 1 << 5 is 32 and gets capped.
        const int ms = std::min(20, 1 << std::min(tries, 5));
        const timespec wait {0, long(ms) * 1000000L};
        ::nanosleep(&wait, nullptr);
    }
}

// A file removed and made anew has another inode, and a lock on the old one keeps nobody out.
bool InstanceGuard::stillInPlace() const
{
    struct stat open;
    struct stat now;
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0
        && ::lstat(QFile::encodeName(path).constData(), &now) == 0 && now.st_dev == open.st_dev
        && now.st_ino == open.st_ino;
}

bool InstanceGuard::identity(dev_t *device, ino_t *inode) const
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    *device = info.st_dev;
    *inode = info.st_ino;
    return true;
}

// Unlinks only while the name still leads to our file, so that a successor's file stays.
void InstanceGuard::removeMadeFile()
{
    if (made && stillInPlace())
        ::unlink(QFile::encodeName(path).constData());
}

void InstanceGuard::leave()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    isLocked = false;
}

qint64 InstanceGuard::holder() const
{
    struct stat info;
    QFile file(QString::fromLocal8Bit(InstanceProcess::procRoot()) + QStringLiteral("/locks"));
    if (!InstanceProcess::procUsable() || ::fstat(fd, &info) != 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": device in hex.
    const QByteArray inode = QByteArray::number(quint64(major(info.st_dev)), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(minor(info.st_dev)), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(info.st_ino));
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A waiting process's line has "->" as its second field, so only holders match. The
        // padding is a minimum: major 259, minor 2 gives "103:02:".
        if (fields.size() > 5 && fields.at(1) == "FLOCK" && fields.at(5) == inode)
            return fields.at(4).toLongLong();
    }
    return -1;
}

// Stricter than trustedOwner(): a file of root's does not match unless this process runs as root.
bool InstanceGuard::sameFile(const QString &file, dev_t device, ino_t inode)
{
    struct stat info;
    return ::lstat(QFile::encodeName(file).constData(), &info) == 0 && info.st_dev == device
        && info.st_ino == inode && info.st_uid == ::geteuid();
}

bool InstanceGuard::trustedOwner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}
