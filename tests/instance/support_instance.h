#pragma once
// What the program's single-instance lock puts in the machine's IPC space,
// found by its key files in a temp folder: tests check that a start leaves
// nothing behind, and remove what a failing one left.

#include <QtCore/QFile>
#include <QtCore/QSharedMemory>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cerrno>

#include <grp.h>
#include <pwd.h>
#include <csignal>

#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace instancesupport {

// The key file of the program's segment ("qipc_sharedmemory_") or of the
// semaphore that guards it ("qipc_systemsem_") for a user in a temp folder.
inline QString lockFile(const QString &tempFolder, qint64 user, const QString &prefix)
{
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempFolder));
    QString file = QSharedMemory(QStringLiteral("Dorvik AudioVarnolith-%1").arg(user)).nativeKey();
    qputenv("TMPDIR", tmp);
    const QString segmentPrefix = QStringLiteral("qipc_sharedmemory_");
    return file.replace(file.lastIndexOf(segmentPrefix), segmentPrefix.size(), prefix);
}

// The number the kernel knows the objects under a key file by; -1 while
// there is no such file.
inline key_t lockKey(const QString &file)
{
    return ::ftok(QFile::encodeName(file).constData(), 'Q');
}

inline bool semaphoreExists(key_t key)
{
    return key != -1 && ::semget(key, 0, 0) >= 0;
}

inline bool segmentExists(key_t key)
{
    return key != -1 && ::shmget(key, 0, 0) >= 0;
}

// How a refusal names the user who holds a lock.
inline QString userCalled(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QStringLiteral("user %1 (%2)").arg(QString::fromLocal8Bit(entry->pw_name)).arg(uid)
                 : QStringLiteral("user %1").arg(uid);
}

// The key as ipcrm takes it.
inline QString keyText(key_t key)
{
    return QStringLiteral("0x%1").arg(uint(key), 8, 16, QLatin1Char('0'));
}

// Makes a semaphore (or a segment) with the key as another user, as that
// user's program would (or open to all, mode 0666); *id: its id, for
// removeById(). Empty when all went well; "user" when this process cannot
// switch users (it needs root).
inline QString makeAsUser(key_t key, bool semaphore, uid_t uid, int *id, int mode = 0600)
{
    const pid_t maker = ::fork();
    if (maker < 0)
        return QStringLiteral("fork");
    if (maker == 0) {
        // Only async-signal-safe calls from here on.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int made = semaphore ? ::semget(key, 1, mode | IPC_CREAT | IPC_EXCL)
                                   : ::shmget(key, 1, mode | IPC_CREAT | IPC_EXCL);
        ::_exit(made >= 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(maker, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return QStringLiteral("user");
    *id = semaphore ? ::semget(key, 0, 0) : ::shmget(key, 0, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || *id < 0)
        return QStringLiteral("cannot make it as user %1").arg(uid);
    return QString();
}

inline void removeById(int id, bool semaphore)
{
    if (id >= 0)
        semaphore ? ::semctl(id, 0, IPC_RMID) : ::shmctl(id, IPC_RMID, nullptr);
}

// Removes the owner's semaphore and unattached segment under the key (what
// a failing test's programs left); another user's are left alone.
inline void removeOwn(key_t key, uid_t owner = ::geteuid())
{
    if (key == -1)
        return;
    const int semaphore = ::semget(key, 0, 0);
    semid_ds semaphoreInfo {};
    if (semaphore >= 0 && ::semctl(semaphore, 0, IPC_STAT, &semaphoreInfo) == 0
        && semaphoreInfo.sem_perm.uid == owner)
        ::semctl(semaphore, 0, IPC_RMID);
    const int segment = ::shmget(key, 0, 0);
    shmid_ds segmentInfo {};
    if (segment >= 0 && ::shmctl(segment, IPC_STAT, &segmentInfo) == 0 && segmentInfo.shm_perm.uid == owner
        && segmentInfo.shm_nattch == 0)
        ::shmctl(segment, IPC_RMID, nullptr);
}

// The semaphores and segments in this IPC namespace, one "sem <key> <id>"
// or "shm <key> <id>" each, as the kernel lists them to anyone.
inline QStringList ipcObjects()
{
    QStringList objects;
    for (const char *kind : {"sem", "shm"}) {
        QFile list(QStringLiteral("/proc/sysvipc/") + QLatin1String(kind));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = list.readAll().split('\n');
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 2)
                objects << QStringLiteral("%1 %2 %3").arg(QLatin1String(kind), QString::fromLatin1(fields.at(0)),
                                                          QString::fromLatin1(fields.at(1)));
        }
    }
    objects.sort();
    return objects;
}

} // namespace instancesupport

#include "instance/instanceaddresses.h"
#include "support_program.h"

#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>

#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace instancesupport {

// The address of an abstract socket name; false when the name is too long.
inline bool abstractAddress(const QByteArray &name, sockaddr_un *addr, socklen_t *length)
{
    *addr = sockaddr_un {};
    addr->sun_family = AF_UNIX;
    if (name.size() + 1 > int(sizeof(addr->sun_path)))
        return false;
    std::memcpy(addr->sun_path + 1, name.constData(), size_t(name.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    return true;
}

// Where the program started with this environment listens, in order (its
// organisation and application name, which name the socket, set meanwhile).
inline QStringList addressesFor(const QProcessEnvironment &env)
{
    const QByteArray tmp = qgetenv("TMPDIR");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    qputenv("TMPDIR", QFile::encodeName(env.value("TMPDIR")));
    if (env.contains("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(env.value("XDG_RUNTIME_DIR")));
    else
        qunsetenv("XDG_RUNTIME_DIR");
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    const QStringList addresses = InstanceAddresses::serverAddresses();
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    qputenv("TMPDIR", tmp);
    hadRuntime ? qputenv("XDG_RUNTIME_DIR", runtime) : qunsetenv("XDG_RUNTIME_DIR");
    return addresses;
}

// What a knock as a user (knockAsUser) found: empty error when the listener
// took the connection and closed it, with the bytes it sent meanwhile;
// "user" when this process cannot switch users (it needs root); else what
// went wrong.
struct Knocked
{
    QString error;
    int bytes = 0;
};

// Connects at an abstract name as the user, from a child process, and reads
// what comes until the listener closes the connection; bounded, so that a
// listener that never closes fails the test instead of hanging it.
inline Knocked knockAsUser(const QByteArray &name, uid_t uid, int boundSeconds = 90)
{
    sockaddr_un addr;
    socklen_t length = 0;
    if (!abstractAddress(name, &addr, &length))
        return {QStringLiteral("name too long"), 0};
    // The child's status: the bytes read (at most kMostBytes), or one of these.
    constexpr int kMostBytes = 250;
    constexpr int kNoSwitch = 251;
    constexpr int kNoConnect = 252;
    constexpr int kNotClosed = 253;
    const pid_t knocker = ::fork();
    if (knocker < 0)
        return {QStringLiteral("fork"), 0};
    if (knocker == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0)
            ::_exit(kNoSwitch);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), length) != 0)
            ::_exit(kNoConnect);
        const timeval bound{boundSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        int total = 0;
        char buffer[64];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR))
            total += got > 0 ? int(got) : 0;
        ::_exit(got < 0 ? kNotClosed : total > kMostBytes ? kMostBytes : total);
    }
    int status = 0;
    while (::waitpid(knocker, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return {QStringLiteral("the knocking process did not end by itself"), 0};
    switch (WEXITSTATUS(status)) {
    case kNoSwitch:
        return {QStringLiteral("user"), 0};
    case kNoConnect:
        return {QStringLiteral("cannot connect at @%1").arg(QString::fromUtf8(name)), 0};
    case kNotClosed:
        return {QStringLiteral("the connection was not closed within %1 s").arg(boundSeconds), 0};
    default:
        return {QString(), WEXITSTATUS(status)};
    }
}

// A process listening at an abstract socket name (or a socket path), as
// another user when uid is given (that needs root outside a user
// namespace), that closes each connection at once without a word and counts
// them; killed and reaped when this object goes, whatever the test did
// meanwhile.
class AbstractListener
{
public:
    AbstractListener() = default;
    AbstractListener(const AbstractListener &) = delete;
    AbstractListener &operator=(const AbstractListener &) = delete;
    ~AbstractListener()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (taken >= 0)
            ::close(taken);
    }

    // Empty when it listens; else why not ("user": it cannot switch users).
    // A name that begins with "/" is a socket path. command: what the
    // listener calls itself (as the system shows a process's name).
    QString listen(const QByteArray &name, int uid = -1, const char *command = nullptr)
    {
        sockaddr_un addr;
        socklen_t length = 0;
        int folder = -1; ///< a long path is bound through its opened folder, as the program does
        const auto closeFolder = qScopeGuard([&folder] {
            if (folder >= 0)
                ::close(folder);
        });
        if (name.startsWith('/')) {
            QByteArray path = name;
            if (path.size() >= int(sizeof(addr.sun_path))) {
                const int slash = path.lastIndexOf('/');
                folder = ::open(path.left(slash).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (folder < 0)
                    return QStringLiteral("cannot open the folder of %1").arg(QString::fromLocal8Bit(name));
                path = "/proc/self/fd/" + QByteArray::number(folder) + path.mid(slash);
            }
            addr = sockaddr_un {};
            addr.sun_family = AF_UNIX;
            if (path.size() >= int(sizeof(addr.sun_path)))
                return QStringLiteral("name too long");
            std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
            length = socklen_t(sizeof(addr));
        } else if (!abstractAddress(name, &addr, &length)) {
            return QStringLiteral("name too long");
        }
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return QStringLiteral("pipe");
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid < 0) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            return QStringLiteral("fork");
        }
        if (pid == 0) {
            // Only async-signal-safe calls from here on. One byte says how it
            // went; then one byte for each connection taken.
            ::close(pipeFds[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            if (command)
                ::prctl(PR_SET_NAME, command, 0, 0, 0);
            char status = 'r';
            if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid_t(uid)) != 0))
                status = 'u';
            const int fd = status == 'r' ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
            if (status == 'r'
                && (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), length) != 0
                    || ::listen(fd, SOMAXCONN) != 0))
                status = 'b';
            if (::write(pipeFds[1], &status, 1) != 1 || status != 'r')
                ::_exit(1);
            for (;;) {
                const int connection = ::accept(fd, nullptr, nullptr);
                if (connection < 0)
                    continue;
                ::close(connection);
                const char one = 'c';
                (void)::write(pipeFds[1], &one, 1);
            }
        }
        ::close(pipeFds[1]);
        // Kept open: the listener's counting writes must find a reader.
        taken = pipeFds[0];
        char status = 0;
        while (::read(taken, &status, 1) < 0 && errno == EINTR) {
        }
        ::fcntl(taken, F_SETFL, O_NONBLOCK);
        switch (status) {
        case 'r':
            return QString();
        case 'u':
            return QStringLiteral("user");
        case 'b':
            return QStringLiteral("cannot listen at @%1").arg(QString::fromUtf8(name));
        default:
            return QStringLiteral("listener ended");
        }
    }
    pid_t processId() const { return pid; }
    // The connections taken so far.
    int connections()
    {
        char buffer[256];
        ssize_t got;
        while ((got = ::read(taken, buffer, sizeof(buffer))) > 0)
            counted += int(got);
        return counted;
    }

private:
    pid_t pid = -1;
    int taken = -1;
    int counted = 0;
};

// A virtual screen (Xvfb) for one test, gone with this object.
// It never resets: by default an X server resets when its last client
// leaves (a test's xwininfo, say) and closes every connection still being
// set up then, so a program connecting at that moment was refused ("could
// not connect to display").
// Its display number is locked the way X servers lock theirs
// (/tmp/.X<n>-lock with a live process's number), so no other test's,
// script's or user's server takes it: servers in other network namespaces
// share /tmp and its /tmp/.X11-unix, and Xvfb started with -displayfd takes
// no lock and removes any socket file in its way, so two of them on one
// number broke each other's listeners.
class VirtualScreen
{
public:
    VirtualScreen() = default;
    VirtualScreen(const VirtualScreen &) = delete;
    VirtualScreen &operator=(const VirtualScreen &) = delete;
    ~VirtualScreen() { stop(); }

    // Empty when it runs (name() then says which display); else why not.
    QString start(int timeoutMs)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return QStringLiteral("Xvfb is not installed");
        // Clear of the numbers from 0 up that -displayfd servers pick.
        constexpr int kFirst = 100;
        constexpr int kLast = 999;
        QString failed;
        int failures = 0;
        for (int display = kFirst; display <= kLast && failures < 3; ++display) {
            // A number in use, or left by a killed server, is passed over.
            const QByteArray lock = QByteArray("/tmp/.X") + QByteArray::number(display) + "-lock";
            if (QFileInfo(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)).exists() || QFileInfo::exists(lock))
                continue;
            const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return QStringLiteral("cannot lock display :%1 (%2)").arg(display).arg(qt_error_string(errno));
            lockFile = lock;
            // The X servers' own format: the holder's number in 10 places.
            const QByteArray holder = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
            const bool written = ::write(fd, holder.constData(), size_t(holder.size())) == holder.size();
            ::close(fd);
            if (!written) {
                stop();
                return QStringLiteral("cannot write %1").arg(QString::fromLocal8Bit(lock));
            }
            server.start(xvfb, {QStringLiteral(":%1").arg(display), "-displayfd", "1", "-nolisten", "tcp", "-noreset",
                                "-screen", "0", "1024x768x24"});
            if (!QTest::qWaitFor([&] { return server.canReadLine() || server.state() == QProcess::NotRunning; },
                                 timeoutMs)) {
                stop();
                return QStringLiteral("Xvfb named no display");
            }
            if (server.canReadLine() && server.readLine().trimmed() == QByteArray::number(display)) {
                displayName = QStringLiteral(":%1").arg(display);
                return QString();
            }
            // Its listener is taken in this namespace, say: the next number.
            failed = QString::fromLocal8Bit(server.readAllStandardError());
            ++failures;
            stop();
        }
        return QStringLiteral("Xvfb did not start: ") + (failed.isEmpty() ? QStringLiteral("no free display") : failed);
    }
    QString name() const { return displayName; }

private:
    void stop()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(10000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
        // Once the server is gone: the number is free again.
        if (!lockFile.isEmpty())
            ::unlink(lockFile.constData());
        lockFile.clear();
        displayName.clear();
    }

    programsupport::ChildProcess server;
    QByteArray lockFile;
    QString displayName;
};

} // namespace instancesupport
