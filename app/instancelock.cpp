#include "app/instancelock.h"

#include "app/instanceuser.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSharedMemory>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a start begins again after a semaphore or key file went away
// under it (another instance ended just then), and how often it draws new
// key numbers before it says who holds them.
constexpr int kAttempts = 8;
constexpr int kKeyDraws = 4;

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The owner of a semaphore or segment as /proc/sysvipc lists it (anyone may
// read that list); -1 when it does not say.
qint64 ownerFromList(const char *list, const QByteArray &idColumn, int id)
{
    QFile file(QString::fromLatin1(list));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Read whole: the kernel gives the file no size.
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QList<QByteArray> header = lines.value(0).simplified().split(' ');
    const int idAt = header.indexOf(idColumn);
    const int uidAt = header.indexOf("uid");
    if (idAt < 0 || uidAt < 0)
        return -1;
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        if (fields.value(idAt).toInt(&ok) != id || !ok)
            continue;
        const qint64 uid = fields.value(uidAt).toLongLong(&ok);
        return ok ? uid : -1;
    }
    return -1;
}

// Takes (-1) or gives back (+1) the semaphore; undone by the kernel if the
// process dies holding it.
int step(int id, short by, int waitMs)
{
    sembuf op {0, by, SEM_UNDO};
    if (waitMs <= 0)
        return ::semop(id, &op, 1);
    const timespec wait {waitMs / 1000, long(waitMs % 1000) * 1000000L};
    int done;
    while ((done = ::semtimedop(id, &op, 1, &wait)) != 0 && errno == EINTR) {
    }
    return done;
}

bool sameFile(const QString &file, dev_t device, ino_t inode)
{
    struct stat info;
    return ::lstat(QFile::encodeName(file).constData(), &info) == 0 && info.st_dev == device
        && info.st_ino == inode && info.st_uid == ::geteuid();
}

} // namespace

int InstanceLock::lockWaitMs = 10000;

InstanceLock::InstanceLock(const QString &key)
{
    // The toolkit's names: the segment's key file, and the semaphore's, the
    // same with another prefix.
    segment = QSharedMemory(key).nativeKey();
    const QString segmentPrefix = QStringLiteral("qipc_sharedmemory_");
    const int at = segment.lastIndexOf(segmentPrefix);
    guard = QString(segment).replace(at, segmentPrefix.size(), QStringLiteral("qipc_systemsem_"));
}

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Object InstanceLock::lookUp(const QString &keyFile, bool semaphore)
{
    Object object;
    object.file = keyFile;
    object.semaphore = semaphore;
    if (keyFile.isEmpty())
        return object;
    object.key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    if (object.key == -1)
        return object; // no key file: nothing can be found by it
    // Asked with no access, the kernel finds anyone's.
    const int id = semaphore ? ::semget(object.key, 0, 0) : ::shmget(object.key, 0, 0);
    if (id < 0)
        return object;
    if (semaphore) {
        semid_ds info {};
        if (::semctl(id, 0, IPC_STAT, &info) == 0)
            object.owner = info.sem_perm.uid;
    } else {
        shmid_ds info {};
        if (::shmctl(id, IPC_STAT, &info) == 0)
            object.owner = info.shm_perm.uid;
    }
    if (object.owner < 0)
        object.owner = semaphore ? ownerFromList("/proc/sysvipc/sem", "semid", id)
                                 : ownerFromList("/proc/sysvipc/shm", "shmid", id);
    // Another user's when this user may not use it, or (a segment, which this
    // user's start must be able to remove) when another user owns it.
    const bool denied = (semaphore ? ::semget(object.key, 0, 0600) : ::shmget(object.key, 0, 0400)) < 0
        && errno == EACCES;
    object.foreign = denied || (!semaphore && object.owner >= 0 && uid_t(object.owner) != ::geteuid());
    return object;
}

void InstanceLock::refuse(Failure failure, const QString &file, const QString &text)
{
    why = failure;
    failed = file;
    reason = text;
}

InstanceLock::Step InstanceLock::prepareKeyFile(const QString &file, bool *made)
{
    *made = false;
    const QByteArray path = QFile::encodeName(file);
    const QString folder = QFileInfo(file).path();
    struct stat info;
    if (::lstat(path.constData(), &info) == 0) {
        // Anyone's plain file serves: the objects under it are looked at.
        if (S_ISREG(info.st_mode))
            return Step::Done;
        kind = S_ISLNK(info.st_mode)  ? QStringLiteral("a link")
            : S_ISDIR(info.st_mode) ? QStringLiteral("a folder")
                                    : QStringLiteral("no plain file");
        owner = info.st_uid;
        if (info.st_uid != ::geteuid()) {
            // The kernel would follow another user's link to a file of that
            // user's choosing, or to none at all.
            refuse(Failure::ForeignKeyFile, file, QString());
            return Step::Stop;
        }
        // This user's own link or the like: a plain file takes its place.
        const QByteArray fresh = path + ".new" + QByteArray::number(qint64(::getpid()));
        const int fd = ::open(fresh.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0640);
        if (fd >= 0)
            ::close(fd);
        if (fd < 0 || ::rename(fresh.constData(), path.constData()) != 0) {
            const int error = errno;
            ::unlink(fresh.constData());
            refuse(Failure::CannotMake, file, systemWords(error));
            return Step::Stop;
        }
        return Step::Done;
    }
    int error = errno;
    if (error == ENOENT) {
        const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0640);
        if (fd >= 0) {
            ::close(fd);
            *made = true;
            return Step::Done;
        }
        error = errno;
        if (error == EEXIST)
            return Step::Again;
    }
    closed = error == EACCES || error == EROFS || error == EPERM;
    refuse(Failure::CannotMake, file, systemWords(error));
    return Step::Stop;
}

bool InstanceLock::renewCollidingKeyFiles()
{
    // The kernel numbers an object by the inode of its key file, which a new
    // file can share with an object that another user's killed program left
    // behind (or that someone made from the number on purpose). A foreign
    // object under a key file of this user's own holds nothing of this lock:
    // a new file, made before the old one goes so that it gets another
    // inode, draws another number.
    bool renewed = false;
    for (const Object &object : {lookUp(guard, true), lookUp(segment, false)}) {
        struct stat file;
        const QByteArray path = QFile::encodeName(object.file);
        if (!object.foreign || ::lstat(path.constData(), &file) != 0 || file.st_uid != ::geteuid())
            continue;
        const QByteArray fresh = path + ".new" + QByteArray::number(qint64(::getpid()));
        const int fd = ::open(fresh.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0640);
        if (fd < 0)
            continue;
        ::close(fd);
        if (::rename(fresh.constData(), path.constData()) == 0)
            renewed = true;
        else
            ::unlink(fresh.constData());
    }
    return renewed;
}

void InstanceLock::undo()
{
    if (madeSemaphore && semaphoreId >= 0)
        ::semctl(semaphoreId, 0, IPC_RMID);
    semaphoreId = -1;
    if (madeSegmentFile)
        ::unlink(QFile::encodeName(segment).constData());
    if (madeGuardFile)
        ::unlink(QFile::encodeName(guard).constData());
    madeSemaphore = madeSegmentFile = madeGuardFile = false;
}

InstanceLock::Outcome InstanceLock::take(bool clearStale)
{
    if (taken)
        return Outcome::Taken;
    bool stale = false;
    int draws = 0;
    for (int attempt = 0; attempt < kAttempts + kKeyDraws; ++attempt) {
        why = Failure::None;
        held.clear();
        closed = false;
        const Step guardStep = prepareKeyFile(guard, &madeGuardFile);
        if (guardStep == Step::Stop)
            return Outcome::Refused;
        if (guardStep == Step::Again)
            continue;
        const Step segmentStep = prepareKeyFile(segment, &madeSegmentFile);
        if (segmentStep != Step::Done) {
            undo();
            if (segmentStep == Step::Stop)
                return Outcome::Refused;
            continue;
        }
        const key_t guardKey = ::ftok(QFile::encodeName(guard).constData(), 'Q');
        const key_t segmentKey = ::ftok(QFile::encodeName(segment).constData(), 'Q');
        if (guardKey == -1 || segmentKey == -1) {
            undo(); // a key file went away just now
            continue;
        }

        // The semaphore: made here, or another start's or instance's, which
        // is used as it is (never reset, never taken over).
        bool foreign = false;
        semaphoreId = ::semget(guardKey, 1, 0600 | IPC_CREAT | IPC_EXCL);
        if (semaphoreId >= 0) {
            madeSemaphore = true;
            if (::semctl(semaphoreId, 0, SETVAL, 1) != 0) {
                refuse(Failure::CannotMake, guard, systemWords(errno));
                undo();
                return Outcome::Refused;
            }
        } else if (errno == EEXIST) {
            semaphoreId = ::semget(guardKey, 1, 0600);
            if (semaphoreId < 0 && errno == EACCES) {
                foreign = true;
            } else if (semaphoreId < 0) {
                undo();
                continue; // removed just now
            }
        } else {
            refuse(Failure::CannotMake, guard, systemWords(errno));
            undo();
            return Outcome::Refused;
        }

        if (!foreign) {
            if (step(semaphoreId, -1, lockWaitMs) != 0) {
                const int error = errno;
                if (error == EIDRM || error == EINVAL) {
                    undo();
                    continue;
                }
                refuse(error == EAGAIN ? Failure::StaysLocked : Failure::CannotMake, guard, systemWords(error));
                undo();
                return Outcome::Refused;
            }
            // The segment, while the semaphore is held.
            bool live = false;
            bool leftStale = false;
            segmentId = ::shmget(segmentKey, 1, 0600 | IPC_CREAT | IPC_EXCL);
            if (segmentId < 0 && errno == EEXIST) {
                const int id = ::shmget(segmentKey, 0, 0);
                shmid_ds info {};
                if (id >= 0 && ::shmctl(id, IPC_STAT, &info) == 0 && info.shm_perm.uid == ::geteuid()) {
                    if (info.shm_nattch > 0) {
                        live = true;
                    } else if (!clearStale) {
                        leftStale = true;
                    } else {
                        // A killed instance's: nobody holds it any more.
                        ::shmctl(id, IPC_RMID, nullptr);
                        stale = true;
                        segmentId = ::shmget(segmentKey, 1, 0600 | IPC_CREAT | IPC_EXCL);
                    }
                } else if (id >= 0) {
                    foreign = true;
                }
            }
            const int error = errno;
            if (!live && !leftStale && !foreign && segmentId >= 0) {
                attached = ::shmat(segmentId, nullptr, SHM_RDONLY);
                if (attached == reinterpret_cast<void *>(-1)) {
                    attached = nullptr;
                    const int attachError = errno;
                    ::shmctl(segmentId, IPC_RMID, nullptr);
                    segmentId = -1;
                    step(semaphoreId, 1, 0);
                    refuse(Failure::CannotMake, segment, systemWords(attachError));
                    undo();
                    return Outcome::Refused;
                }
                // Held: from now on this instance owns all of it.
                struct stat file;
                if (::lstat(QFile::encodeName(guard).constData(), &file) == 0) {
                    guardDevice = file.st_dev;
                    guardInode = file.st_ino;
                }
                if (::lstat(QFile::encodeName(segment).constData(), &file) == 0) {
                    segmentDevice = file.st_dev;
                    segmentInode = file.st_ino;
                }
                taken = true;
                madeSemaphore = madeSegmentFile = madeGuardFile = false;
                step(semaphoreId, 1, 0);
                return stale ? Outcome::TakenStale : draws > 0 ? Outcome::TakenAnew : Outcome::Taken;
            }
            // Given back before anything made for this attempt goes.
            step(semaphoreId, 1, 0);
            if (live || leftStale) {
                undo();
                return live ? Outcome::Held : Outcome::Stale;
            }
            if (!foreign) {
                undo();
                if (segmentId < 0 && error != EEXIST) {
                    refuse(Failure::CannotMake, segment, systemWords(error));
                    return Outcome::Refused;
                }
                continue; // removed just now
            }
        }
        // Another user's semaphore or segment: a new number when the key
        // files are this user's own, else who holds it and what frees it.
        undo();
        if (draws < kKeyDraws && renewCollidingKeyFiles()) {
            ++draws;
            continue;
        }
        for (const Object &object : {lookUp(guard, true), lookUp(segment, false)}) {
            if (object.foreign)
                held << object;
        }
        if (held.isEmpty())
            continue; // gone just now
        refuse(Failure::HeldByOthers, held.constFirst().file, QString());
        return Outcome::Refused;
    }
    refuse(Failure::StaysLocked, guard, QStringLiteral("it went away and came back each time"));
    return Outcome::Refused;
}

bool InstanceLock::heldByLiveInstance() const
{
    const key_t key = ::ftok(QFile::encodeName(segment).constData(), 'Q');
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    shmid_ds info {};
    return id >= 0 && ::shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch > 0;
}

void InstanceLock::release()
{
    if (!taken)
        return;
    taken = false;
    // A start that waits for the semaphore meanwhile finds it gone and
    // begins again, on new key files.
    const bool locked = step(semaphoreId, -1, 1000) == 0;
    if (attached)
        ::shmdt(attached);
    attached = nullptr;
    shmid_ds segmentInfo {};
    if (::shmctl(segmentId, IPC_STAT, &segmentInfo) == 0 && segmentInfo.shm_perm.uid == ::geteuid())
        ::shmctl(segmentId, IPC_RMID, nullptr);
    segmentId = -1;
    // The files first: a start that finds the semaphore gone makes new ones.
    if (sameFile(segment, segmentDevice, segmentInode))
        ::unlink(QFile::encodeName(segment).constData());
    if (sameFile(guard, guardDevice, guardInode))
        ::unlink(QFile::encodeName(guard).constData());
    semid_ds semaphoreInfo {};
    if (::semctl(semaphoreId, 0, IPC_STAT, &semaphoreInfo) == 0 && semaphoreInfo.sem_perm.uid == ::geteuid())
        ::semctl(semaphoreId, 0, IPC_RMID);
    else if (locked)
        step(semaphoreId, 1, 0);
    semaphoreId = -1;
}
