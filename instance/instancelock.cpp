#include "instance/instancelock.h"

#include "instance/instanceguard.h"
#include "instance/instanceprocess.h"
#include "instance/instanceuser.h"

#include <QtCore/QElapsedTimer>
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
// How far a process's start and a segment's making, both read on the wall
// clock, may disagree: the clock may have been set between them.
constexpr qint64 kClockSlackS = 60;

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

void sleepMs(int ms)
{
    const timespec wait {ms / 1000, long(ms % 1000) * 1000000L};
    ::nanosleep(&wait, nullptr);
}

} // namespace

int InstanceLock::lockWaitMs = 10000;
int InstanceLock::unusedWaitMs = 1000;
void (*InstanceLock::stepHook)(const InstanceLock &, Step) = nullptr;

// One try at the lock: what it holds and what it made, for leaveGuard().
struct InstanceLock::Attempt
{
    explicit Attempt(const QString &segmentFile) : guard(segmentFile) {}
    InstanceGuard guard;
    bool semaphoreHeld = false;
    bool madeSemaphoreFile = false; ///< made in the guard
    bool madeSemaphore = false;
    bool madeSegmentFile = false;   ///< the plain way, without a link
    dev_t semaphoreFileDevice = 0;  ///< the semaphore's key file this attempt made
    ino_t semaphoreFileInode = 0;
    bool holder = false;
    bool ending = false; ///< the holder's end, not a take
    Outcome outcome = Outcome::Refused; ///< when a step stops
};

const char *InstanceLock::stepName(Step step)
{
    switch (step) {
    case Step::GuardFileOpened: return "GuardFileOpened";
    case Step::WaitingForGuard: return "WaitingForGuard";
    case Step::GuardLocked: return "GuardLocked";
    case Step::SemaphoreFileReady: return "SemaphoreFileReady";
    case Step::SemaphoreMade: return "SemaphoreMade";
    case Step::SemaphoreTaken: return "SemaphoreTaken";
    case Step::SegmentMade: return "SegmentMade";
    case Step::SegmentAttached: return "SegmentAttached";
    case Step::ReleaseLocked: return "ReleaseLocked";
    case Step::SemaphoreRemoved: return "SemaphoreRemoved";
    }
    return "";
}

void InstanceLock::at(Step step) const
{
    if (stepHook)
        stepHook(*this, step);
}

InstanceLock::InstanceLock(const QString &key)
{
    // The toolkit's names: the segment's key file, and the semaphore's, the
    // same with another prefix.
    segment = QSharedMemory(key).nativeKey();
    const QString segmentPrefix = QStringLiteral("qipc_sharedmemory_");
    const int at = segment.lastIndexOf(segmentPrefix);
    semaphoreFile = QString(segment).replace(at, segmentPrefix.size(), QStringLiteral("qipc_systemsem_"));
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
    // Another user's semaphore open to all (0666) is still not this user's:
    // that user can hold or remove it.
    object.foreign = denied || (object.owner >= 0 && uid_t(object.owner) != ::geteuid());
    return object;
}

void InstanceLock::refuse(Failure failure, const QString &file, const QString &text)
{
    why = failure;
    failed = file;
    reason = text;
}

bool InstanceLock::foreignObjectsHeld()
{
    for (const Object &object : {lookUp(semaphoreFile, true), lookUp(segment, false)}) {
        if (object.foreign)
            held << object;
    }
    if (held.isEmpty())
        return false;
    refuse(Failure::HeldByOthers, held.constFirst().file, QString());
    return true;
}

InstanceLock::Result InstanceLock::refuseForeignFile(const QString &file, const QString &fileKind, uid_t fileOwner,
                                                     const QString &why)
{
    // What another user holds under it is named first: that is what frees it.
    if (foreignObjectsHeld())
        return Result::Stop;
    kind = fileKind;
    owner = fileOwner;
    refuse(Failure::ForeignKeyFile, file, why);
    return Result::Stop;
}

InstanceLock::Result InstanceLock::replaceWithFile(const QByteArray &path, const QString &file)
{
    // Made aside under a drawn name, then renamed into place.
    QByteArray fresh;
    const int fd = InstanceGuard::makeAside(path, &fresh);
    if (fd >= 0)
        ::close(fd);
    if (fd < 0 || ::rename(fresh.constData(), path.constData()) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::unlink(fresh.constData());
        refuse(Failure::CannotMake, file, systemWords(error));
        return Result::Stop;
    }
    return Result::Done;
}

InstanceLock::Result InstanceLock::prepareKeyFile(const QString &file, bool *made)
{
    *made = false;
    const QByteArray path = QFile::encodeName(file);
    struct stat info;
    if (::lstat(path.constData(), &info) == 0) {
        // Another user's file is never used: that user could remove it, and
        // with it this user's lock, or lock it.
        if (S_ISREG(info.st_mode) && InstanceGuard::trustedOwner(info.st_uid))
            return Result::Done;
        if (S_ISREG(info.st_mode))
            return refuseForeignFile(file, QStringLiteral("a file"), info.st_uid, QString());
        const QString fileKind = S_ISLNK(info.st_mode) ? QStringLiteral("a link")
            : S_ISDIR(info.st_mode)                     ? QStringLiteral("a folder")
                                                        : QStringLiteral("no plain file");
        if (info.st_uid != ::geteuid()) {
            // The kernel would follow another user's link to a file of that
            // user's choosing, or to none at all.
            kind = fileKind;
            owner = info.st_uid;
            refuse(Failure::ForeignKeyFile, file, QString());
            return Result::Stop;
        }
        // This user's own link or the like: a plain file takes its place.
        return replaceWithFile(path, file);
    }
    int error = errno;
    if (error == ENOENT) {
        const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            *made = true;
            return Result::Done;
        }
        error = errno;
        if (error == EEXIST)
            return Result::Again;
    }
    closed = error == EACCES || error == EROFS || error == EPERM;
    refuse(Failure::CannotMake, file, systemWords(error));
    return Result::Stop;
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
    for (const Object &object : {lookUp(semaphoreFile, true), lookUp(segment, false)}) {
        struct stat file;
        const QByteArray path = QFile::encodeName(object.file);
        if (!object.foreign || ::lstat(path.constData(), &file) != 0 || file.st_uid != ::geteuid())
            continue;
        QByteArray fresh;
        const int fd = InstanceGuard::makeAside(path, &fresh);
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

InstanceLock::Result InstanceLock::makeGuardFile(Attempt &attempt)
{
    switch (attempt.guard.make()) {
    case InstanceGuard::Made::Locked:
        if (!attempt.ending)
            at(Step::GuardFileOpened);
        return Result::Done;
    case InstanceGuard::Made::Taken:
        return Result::Again;
    case InstanceGuard::Made::NoLinks:
        return Result::Done; // made the plain way by openGuard()
    case InstanceGuard::Made::CannotOpen: {
        const int error = attempt.guard.error();
        closed = error == EACCES || error == EROFS || error == EPERM;
        // Named as before: the semaphore's file when neither is there.
        struct stat info;
        const bool neither = ::lstat(QFile::encodeName(semaphoreFile).constData(), &info) != 0;
        refuse(Failure::CannotMake, neither ? semaphoreFile : segment, systemWords(error));
        return Result::Stop;
    }
    case InstanceGuard::Made::CannotLink:
        break;
    }
    refuse(Failure::CannotMake, segment, systemWords(attempt.guard.error()));
    return Result::Stop;
}

InstanceLock::Result InstanceLock::openGuard(Attempt &attempt)
{
    struct stat info;
    if (::lstat(QFile::encodeName(segment).constData(), &info) != 0 && errno == ENOENT) {
        const Result made = makeGuardFile(attempt);
        if (made != Result::Done || attempt.guard.isOpen())
            return made;
    }
    bool made = false; // made the plain way where the file system takes no links
    const Result prepared = prepareKeyFile(segment, &made);
    if (prepared != Result::Done)
        return prepared;
    attempt.madeSegmentFile = made;
    // Non-blocking: whatever took the file's place meanwhile, the open
    // returns.
    const bool opened = attempt.guard.open();
    const int error = attempt.guard.error();
    if (!opened && error == EACCES && ::lstat(QFile::encodeName(segment).constData(), &info) == 0
        && !InstanceGuard::trustedOwner(info.st_uid))
        return refuseForeignFile(segment, QStringLiteral("an unreadable file"), info.st_uid, systemWords(error));
    if (!opened) {
        if (error == ENOENT || error == ELOOP)
            return Result::Again; // replaced just now
        refuse(Failure::CannotMake, segment, systemWords(error));
        return Result::Stop;
    }
    // Replaced by another user's since it was looked at: the next round
    // names it.
    if (!attempt.guard.plainFile() || !attempt.guard.trustedFile())
        return Result::Again;
    if (!attempt.ending)
        at(Step::GuardFileOpened);
    return Result::Done;
}

InstanceLock::Result InstanceLock::lockGuard(Attempt &attempt)
{
    // While another start holds the guard, a live instance is enough to
    // know: a start stopped in the guard does not keep later ones from it.
    bool live = false;
    const int error = attempt.guard.lock(lockWaitMs, [&](int tries) {
        if (tries == 0)
            at(Step::WaitingForGuard);
        live = heldByLiveInstance();
        return live;
    });
    if (live) {
        attempt.outcome = Outcome::Held;
        return Result::Stop;
    }
    if (error == EWOULDBLOCK) {
        noteLocker(attempt.guard.holder());
        refuse(Failure::StaysLocked, segment, systemWords(error));
        return Result::Stop;
    }
    if (error != 0) {
        refuse(Failure::CannotMake, segment, systemWords(error));
        return Result::Stop;
    }
    // The holder removes the file at its end: then the lock went with it.
    if (!attempt.guard.stillInPlace())
        return Result::Again;
    at(Step::GuardLocked);
    return Result::Done;
}

InstanceLock::Result InstanceLock::takeSemaphore(Attempt &attempt)
{
    // Earlier builds guard with the semaphore alone: this start takes it
    // too. Under the guard no start of this build is half-way, so a
    // semaphore never used is one whose maker was killed (or an earlier
    // build's start that does not go on): nobody holds it.
    const key_t key = ::ftok(QFile::encodeName(semaphoreFile).constData(), 'Q');
    if (key == -1)
        return Result::Again;
    QElapsedTimer waited;
    waited.start();
    for (int tries = 0; tries < kAttempts; ++tries) {
        semaphoreId = ::semget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
        if (semaphoreId >= 0) {
            attempt.madeSemaphore = true;
            at(Step::SemaphoreMade);
            // Marked used and taken in one: value 0, given back if this
            // start dies.
            sembuf ops[2] = {{0, 1, 0}, {0, -1, SEM_UNDO}};
            if (::semop(semaphoreId, ops, 2) != 0) {
                const int error = errno;
                attempt.madeSemaphore = false;
                if (error == EIDRM || error == EINVAL)
                    continue; // an earlier build's start removed it
                ::semctl(semaphoreId, 0, IPC_RMID);
                refuse(Failure::CannotMake, semaphoreFile, systemWords(error));
                return Result::Stop;
            }
            attempt.semaphoreHeld = true;
            at(Step::SemaphoreTaken);
            return Result::Done;
        }
        if (errno != EEXIST) {
            refuse(Failure::CannotMake, semaphoreFile, systemWords(errno));
            return Result::Stop;
        }
        semaphoreId = ::semget(key, 1, 0600);
        if ((semaphoreId < 0 && errno == EACCES) || (semaphoreId >= 0 && !ownSemaphore(semaphoreId)))
            return refuseForeign(attempt);
        if (semaphoreId < 0)
            continue; // removed just now
        if (!usedSemaphore(semaphoreId)) {
            ::semctl(semaphoreId, 0, IPC_RMID);
            continue;
        }
        bool live = false;
        int error = 0;
        while ((error = step(semaphoreId, -1, 100) == 0 ? 0 : errno) == EAGAIN && waited.elapsed() < lockWaitMs) {
            if ((live = heldByLiveInstance()))
                break;
        }
        if (error == 0) {
            attempt.semaphoreHeld = true;
            at(Step::SemaphoreTaken);
            return Result::Done;
        }
        if (live) {
            attempt.outcome = Outcome::Held;
            return Result::Stop;
        }
        if (error == EIDRM || error == EINVAL)
            continue;
        if (error == EAGAIN) {
            noteLocker(::semctl(semaphoreId, 0, GETPID));
        }
        refuse(error == EAGAIN ? Failure::StaysLocked : Failure::CannotMake, semaphoreFile, systemWords(error));
        return Result::Stop;
    }
    return Result::Again;
}

bool InstanceLock::usedSemaphore(int id)
{
    // A start of this build marks it used as it makes it; an earlier
    // build's a moment later.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        semid_ds info {};
        if (::semctl(id, 0, IPC_STAT, &info) != 0 || info.sem_otime != 0)
            return true; // gone: the take says so
        if (waited.elapsed() >= unusedWaitMs)
            return false;
        sleepMs(2);
    }
}

InstanceLock::Result InstanceLock::claimSegment(Attempt &attempt, bool clearStale)
{
    const key_t key = ::ftok(QFile::encodeName(segment).constData(), 'Q');
    if (key == -1)
        return Result::Again;
    segmentId = ::shmget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
    if (segmentId < 0) {
        if (errno != EEXIST) {
            refuse(Failure::CannotMake, segment, systemWords(errno));
            return Result::Stop;
        }
        const int id = ::shmget(key, 0, 0);
        shmid_ds info {};
        if (id < 0)
            return Result::Again; // removed just now
        if (::shmctl(id, IPC_STAT, &info) != 0 || info.shm_perm.uid != ::geteuid())
            return refuseForeign(attempt);
        // Every build makes and attaches it under the semaphore, which this
        // start holds: one not attached is a killed instance's or start's.
        if (info.shm_nattch > 0) {
            attempt.outcome = Outcome::Held;
            return Result::Stop;
        }
        if (!clearStale) {
            attempt.outcome = Outcome::Stale;
            return Result::Stop;
        }
        // A killed instance's: nobody holds it any more.
        ::shmctl(id, IPC_RMID, nullptr);
        clearedStale = true;
        segmentId = ::shmget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
        if (segmentId < 0 && errno == EEXIST)
            return Result::Again;
        if (segmentId < 0) {
            refuse(Failure::CannotMake, segment, systemWords(errno));
            return Result::Stop;
        }
    }
    at(Step::SegmentMade);
    attached = ::shmat(segmentId, nullptr, SHM_RDONLY);
    if (attached == reinterpret_cast<void *>(-1)) {
        const int error = errno;
        attached = nullptr;
        ::shmctl(segmentId, IPC_RMID, nullptr);
        segmentId = -1;
        refuse(Failure::CannotMake, segment, systemWords(error));
        return Result::Stop;
    }
    // Held: from now on this instance owns all of it.
    attempt.guard.identity(&segmentDevice, &segmentInode);
    struct stat file;
    if (::lstat(QFile::encodeName(semaphoreFile).constData(), &file) == 0) {
        semaphoreDevice = file.st_dev;
        semaphoreInode = file.st_ino;
    }
    attempt.holder = true;
    madeSemaphoreHere = attempt.madeSemaphore;
    madeSemaphoreFileHere = attempt.madeSemaphoreFile;
    madeSegmentFileHere = attempt.guard.madeFile() || attempt.madeSegmentFile;
    at(Step::SegmentAttached);
    return Result::Done;
}

InstanceLock::Result InstanceLock::refuseForeign(Attempt &attempt)
{
    // Another user's semaphore or segment: a new number when the key files
    // are this user's own, else who holds it and what frees it.
    if (keyDraws < kKeyDraws && renewCollidingKeyFiles()) {
        ++keyDraws;
        attempt.madeSemaphoreFile = false; // replaced
        attempt.guard.disown();
        return Result::Again;
    }
    return foreignObjectsHeld() ? Result::Stop : Result::Again; // else gone just now
}

void InstanceLock::leaveGuard(Attempt &attempt)
{
    if (!attempt.holder && attempt.guard.locked()) {
        // Made in the guard in this attempt, so nobody else has used them:
        // a start that does not hold the lock takes them away, the key
        // files last, while it still holds the guard.
        if (attempt.madeSemaphore) {
            ::semctl(semaphoreId, 0, IPC_RMID);
            attempt.semaphoreHeld = false;
        }
        if (attempt.madeSemaphoreFile
            && InstanceGuard::sameFile(semaphoreFile, attempt.semaphoreFileDevice, attempt.semaphoreFileInode))
            ::unlink(QFile::encodeName(semaphoreFile).constData());
        attempt.guard.removeMadeFile();
    }
    if (attempt.semaphoreHeld)
        step(semaphoreId, 1, 0);
    if (!attempt.holder)
        semaphoreId = -1;
    attempt.guard.leave();
}

InstanceLock::Outcome InstanceLock::take(bool clearStale)
{
    if (taken)
        return Outcome::Taken;
    keyDraws = 0;
    clearedStale = false;
    for (int round = 0; round < kAttempts + kKeyDraws; ++round) {
        why = Failure::None;
        held.clear();
        closed = false;
        locker = -1;
        lockerCommand.clear();
        lockerUser = -1;
        Attempt attempt(segment);
        Result result = openGuard(attempt);
        if (result == Result::Done)
            result = lockGuard(attempt);
        if (result == Result::Done)
            result = prepareKeyFile(semaphoreFile, &attempt.madeSemaphoreFile);
        struct stat file;
        if (attempt.madeSemaphoreFile && ::lstat(QFile::encodeName(semaphoreFile).constData(), &file) == 0) {
            attempt.semaphoreFileDevice = file.st_dev;
            attempt.semaphoreFileInode = file.st_ino;
        }
        if (result == Result::Done) {
            at(Step::SemaphoreFileReady);
            result = takeSemaphore(attempt);
        }
        if (result == Result::Done)
            result = claimSegment(attempt, clearStale);
        leaveGuard(attempt);
        if (result == Result::Again)
            continue;
        if (result == Result::Stop)
            return attempt.outcome;
        taken = true;
        return clearedStale ? Outcome::TakenStale : keyDraws > 0 ? Outcome::TakenAnew : Outcome::Taken;
    }
    refuse(Failure::StaysLocked, segment, QStringLiteral("it went away and came back each time"));
    return Outcome::Refused;
}

namespace {

bool attachedByOwnUser(const QString &segmentFile)
{
    const key_t key = ::ftok(QFile::encodeName(segmentFile).constData(), 'Q');
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    shmid_ds info {};
    // Another user's segment under the key file is no instance of this
    // user's, attached or not.
    return id >= 0 && ::shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch > 0 && info.shm_perm.uid == ::geteuid();
}

} // namespace

bool InstanceLock::heldByLiveInstance() const
{
    return attachedByOwnUser(segment);
}

bool InstanceLock::heldInFolder(const QString &key, const QString &folder)
{
    const InstanceLock here(key);
    const QString file = folder + QLatin1Char('/') + QFileInfo(here.segment).fileName();
    // Only a file of this user's, and never this start's own: anyone may
    // put a file, or a link to ours, in a shared temp folder.
    struct stat there;
    struct stat own;
    if (::lstat(QFile::encodeName(file).constData(), &there) != 0 || !S_ISREG(there.st_mode)
        || there.st_uid != ::geteuid())
        return false;
    if (::stat(QFile::encodeName(here.segment).constData(), &own) == 0 && own.st_dev == there.st_dev
        && own.st_ino == there.st_ino)
        return false;
    return attachedByOwnUser(file);
}

void InstanceLock::release()
{
    end(true);
}

void InstanceLock::abandon()
{
    end(false);
}

qint64 InstanceLock::holderPid() const
{
    const key_t key = ::ftok(QFile::encodeName(segment).constData(), 'Q');
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    shmid_ds info {};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) != 0)
        return -1;
    // Its maker holds it: a start makes it only to attach it and hold the
    // lock. The last to attach or detach it may be a child the holder
    // forked (the toolkit's session bus launcher), which inherits the
    // segment and goes; so a process counts only while it has the segment
    // attached (0: another PID namespace's).
    for (const pid_t pid : {info.shm_cpid, info.shm_lpid}) {
        if (pid > 0 && InstanceProcess::attachment(pid, id) == InstanceProcess::Attachment::Attached)
            return pid;
    }
    // A start in a user namespace of its own may be refused another
    // process's map while it sees its state and name: there the maker counts
    // as far as it can be seen. It lives, it is this user's, and it began
    // before the segment was made, so its number has not been given to
    // another process since.
    const pid_t maker = info.shm_cpid;
    if (maker <= 0 || InstanceProcess::attachment(maker, id) != InstanceProcess::Attachment::Unreadable)
        return -1;
    const InstanceProcess::State state = InstanceProcess::state(maker);
    const qint64 began = InstanceProcess::startedAt(maker);
    if ((state != InstanceProcess::State::Running && state != InstanceProcess::State::Stopped)
        || InstanceProcess::ownerOf(maker) != qint64(::geteuid()) || began < 0
        || began > qint64(info.shm_ctime) + kClockSlackS)
        return -1;
    return maker;
}

void InstanceLock::end(bool all)
{
    if (!taken)
        return;
    taken = false;
    // In the guard (and the semaphore, for earlier builds) when it can be
    // had within a second; a start stopped in it keeps it, and then only
    // the segment goes: the rest serves the next start as it is.
    Attempt attempt(segment);
    attempt.ending = true;
    const Result opened = openGuard(attempt);
    const bool inGuard = opened == Result::Done && attempt.guard.lock(1000, [](int) { return false; }) == 0
        && attempt.guard.stillInPlace();
    const int semaphoreNow = inGuard ? ::semget(::ftok(QFile::encodeName(semaphoreFile).constData(), 'Q'), 0, 0) : -1;
    const bool locked = semaphoreNow >= 0 && ownSemaphore(semaphoreNow) && step(semaphoreNow, -1, 1000) == 0;
    if (inGuard)
        at(Step::ReleaseLocked);

    if (attached)
        ::shmdt(attached);
    attached = nullptr;
    shmid_ds segmentInfo {};
    if (::shmctl(segmentId, IPC_STAT, &segmentInfo) == 0 && segmentInfo.shm_perm.uid == ::geteuid())
        ::shmctl(segmentId, IPC_RMID, nullptr);
    segmentId = -1;
    if (inGuard) {
        // The semaphore before the key files: killed in between, this
        // leaves key files that the next start uses, never a semaphore
        // that nothing finds. The one it took goes too when its key file
        // was taken away under it.
        // A start that hands over removes only what it made itself: the
        // semaphore and key files it found are the running instance's.
        for (const int id : {semaphoreNow, semaphoreId}) {
            if (id >= 0 && ownSemaphore(id) && (all || (madeSemaphoreHere && id == semaphoreId)))
                ::semctl(id, 0, IPC_RMID);
        }
        at(Step::SemaphoreRemoved);
        if ((all || madeSemaphoreFileHere) && InstanceGuard::sameFile(semaphoreFile, semaphoreDevice, semaphoreInode))
            ::unlink(QFile::encodeName(semaphoreFile).constData());
        // The guard's own file last, while this end still holds it.
        if ((all || madeSegmentFileHere)
            && (attempt.guard.madeFile() || InstanceGuard::sameFile(segment, segmentDevice, segmentInode)))
            ::unlink(QFile::encodeName(segment).constData());
    } else if (locked) {
        step(semaphoreNow, 1, 0);
    } else if (all && semaphoreId >= 0 && ownSemaphore(semaphoreId)) {
        // Its key file was removed or replaced (by another user's, which
        // keeps this end out of the guard): nothing finds the semaphore it
        // took any more, so nobody else can be using it.
        const key_t key = ::ftok(QFile::encodeName(semaphoreFile).constData(), 'Q');
        if (key == -1 || ::semget(key, 0, 0) != semaphoreId)
            ::semctl(semaphoreId, 0, IPC_RMID);
    }
    attempt.guard.leave();
    semaphoreId = -1;
}

void InstanceLock::noteLocker(qint64 pid)
{
    // 0: a process this PID namespace does not see.
    locker = pid > 0 ? pid : -1;
    lockerCommand = InstanceProcess::commandOf(locker);
    lockerUser = InstanceProcess::ownerOf(locker);
}

bool InstanceLock::ownSemaphore(int id)
{
    semid_ds info {};
    return ::semctl(id, 0, IPC_STAT, &info) == 0 && info.sem_perm.uid == ::geteuid();
}
