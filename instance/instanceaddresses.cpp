#include "instance/instanceaddresses.h"

#include "instance/instancelock.h"
#include "instance/instanceprocess.h"
#include "instance/instanceuser.h"
#include "instance/singleapplication.h"
#include "instance/startrefusal.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#ifdef Q_OS_LINUX
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#endif
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The longest socket path, without its terminating zero byte.
constexpr int kMaxSocketPath = int(sizeof(sockaddr_un::sun_path)) - 1;

bool fitsSocketPath(const QString &path)
{
    return QFile::encodeName(path).size() <= kMaxSocketPath;
}

// A socket path longer than a socket address takes is reached through its
// folder, opened: /proc/self/fd/<folder>/<name> is a short path to the same
// place, found by the same rules (the folder's rights) as the long one. The
// folder must stay open while the short path is used.
class SocketPath
{
public:
    explicit SocketPath(const QString &path)
    {
        if (fitsSocketPath(path)) {
            usable = path;
            return;
        }
#ifdef Q_OS_LINUX
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return;
        folder = ::open(QFile::encodeName(path.left(slash)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return;
        const QString alias = QStringLiteral("/proc/self/fd/%1/%2").arg(folder).arg(path.mid(slash + 1));
        if (fitsSocketPath(alias))
            usable = alias;
#endif
    }
    ~SocketPath()
    {
        if (folder >= 0)
            ::close(folder);
    }
    SocketPath(const SocketPath &) = delete;
    SocketPath &operator=(const SocketPath &) = delete;

    // The path to bind or connect to; empty when there is none.
    QString path() const { return usable; }
    // Keeps the folder open for the rest of the process: the server removes
    // its socket by the short path when it closes.
    void keepOpen() { folder = -1; }

private:
    QString usable;
    int folder = -1;
};

// Whether a socket can be made or reached at a path of this length here.
bool reachableSocketPath(const QString &path)
{
    if (fitsSocketPath(path))
        return true;
#ifdef Q_OS_LINUX
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    return procFds && QFile::encodeName(path).size() < PATH_MAX;
#else
    return false;
#endif
}

// What the instance answers a later start: one line, "display <name>".
constexpr int kMaxAnswer = 256;

// The answer's line, read within the time; empty when none came (a
// listener that closes the connection without a word). *silent: the time
// ran out with the connection still open and no line in it. While the
// listener's process (pid) runs, busy before its event loop, or cannot be
// seen at all, the time is drawn out to busyMs; *state: what was seen of it
// last.
QByteArray readAnswer(int fd, int timeoutMs, int busyMs, qint64 pid, bool *silent, InstanceProcess::State *state,
                      int *waitedMs)
{
    *silent = false;
    *state = InstanceProcess::State::Running;
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    qint64 deadline = timeoutMs;
    while (got.size() < kMaxAnswer && !got.contains('\n')) {
        const qint64 left = deadline - clock.elapsed();
        if (left <= 0) {
            *state = InstanceProcess::state(pid);
            const bool mayAnswer =
                *state == InstanceProcess::State::Running || *state == InstanceProcess::State::Unseen;
            if (clock.elapsed() < busyMs && mayAnswer) {
                if (deadline == timeoutMs)
                    SingleApplication::trace(*state == InstanceProcess::State::Running
                                                 ? "waiting on for a listener that runs"
                                                 : "waiting on for a listener whose state cannot be seen");
                deadline = qMin<qint64>(clock.elapsed() + timeoutMs, busyMs);
                continue;
            }
            *silent = true;
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left));
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        if (polled < 0)
            break;
        char buffer[kMaxAnswer];
        const ssize_t read = ::read(fd, buffer, size_t(kMaxAnswer - got.size()));
        if (read < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (read <= 0)
            break;
        got.append(buffer, int(read));
    }
    *waitedMs = int(clock.elapsed());
    const int end = got.indexOf('\n');
    return end < 0 ? QByteArray() : got.left(end);
}

// ":0.0" and ":0" are one display.
QString sameDisplay(const QString &name)
{
    static const QRegularExpression screen(QStringLiteral("^(.*:\\d+)\\.\\d+$"));
    const QRegularExpressionMatch match = screen.match(name);
    return match.hasMatch() ? match.captured(1) : name;
}

// What the instance answered, as a display name: printable characters only
// (it comes from another process), empty when it named none.
QString answeredDisplay(const QByteArray &answer)
{
    if (!answer.startsWith("display "))
        return QString();
    QString name = QString::fromUtf8(answer.mid(8));
    for (QChar &c : name) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return name;
}

// What the runtime-folder path holds for this user: a socket of ours (the
// first instance listens there, or one that was killed did; another user
// cannot leave one of ours), nothing of ours, or nobody knows, since its
// folder cannot be entered.
enum class PathHolds { OwnSocket, NothingOurs, Unseen };

PathHolds lookAt(const QString &path, int *error = nullptr)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (error)
            *error = errno;
        return errno == EACCES ? PathHolds::Unseen : PathHolds::NothingOurs;
    }
    return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid() ? PathHolds::OwnSocket : PathHolds::NothingOurs;
}

// Whether a process listens at the socket path: it takes a connection (one
// stopped does too, into its backlog).
bool listenedAt(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() > kMaxSocketPath)
        return false;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
    // A full backlog: someone listens.
    const bool listening = connected == 0 || errno == EAGAIN;
    ::close(fd);
    return listening;
}

// A first instance could make its socket at the path now (it removes a stale
// one first): the folder takes new entries from this user.
bool folderTakesSocket(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    struct stat info;
    return ::stat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && ::access(folder.constData(), W_OK | X_OK) == 0;
}

// Addresses where another user's process listens, and who that is: a start
// knocks there once.
QHash<QString, QString> &foreignListeners()
{
    static QHash<QString, QString> listeners;
    return listeners;
}

// Where a listener of this user closed a knock of this start without the
// instance's answer, in order: knocked at once a start (an instance of an
// earlier build raises its window at each knock).
QList<InstanceAddresses::Knock::Closed> &closedKnocks()
{
    static QList<InstanceAddresses::Knock::Closed> closed;
    return closed;
}

bool closedKnockAt(const QString &address)
{
    for (const InstanceAddresses::Knock::Closed &closed : closedKnocks()) {
        if (closed.place == address)
            return true;
    }
    return false;
}

// Whether the listener that closed a knock at the address may listen there
// still: its process runs (or cannot be seen) and a socket of ours is
// there. Not asked by connecting: it is knocked at once a start.
bool closerMayListen(const QString &address)
{
    for (const InstanceAddresses::Knock::Closed &closed : closedKnocks()) {
        if (closed.place == address && closed.pid > 0
            && InstanceProcess::state(closed.pid) == InstanceProcess::State::Gone)
            return false;
    }
    return lookAt(address) != PathHolds::NothingOurs;
}

#ifdef Q_OS_LINUX
// Only a listener of this user can be the first instance: an abstract name has
// no owner, anyone may listen there, and its name is easily guessed.
bool peerIsOwnUser(int fd, const QString &address, qint64 *pid = nullptr)
{
    ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
        const int error = errno;
        StartRefusal::say(QStringLiteral("cannot tell who listens at %1 (%2); not taken for a running instance")
                              .arg(address, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    if (pid)
        *pid = peer.pid;
    if (peer.uid == ::geteuid())
        return true;
    QString owner = InstanceUser::describe(peer.uid);
    if (owner.isEmpty())
        owner = QStringLiteral("a user this user namespace cannot name");
    foreignListeners().insert(address, owner);
    StartRefusal::say(QStringLiteral("a process of %1 listens at %2; not taken for a running instance")
                          .arg(owner, address));
    return false;
}

#endif

// A knock this user's listener took: true only when it answered as the
// instance does ("display <name>"). A listener that closes without that
// answer (an instance ending, a process that is not the program) or
// answers something else is no hand-over; one that neither answers nor
// closes is told as silent.
bool takenByOwnUser(int fd, const QString &address, QByteArray *answer, InstanceAddresses::Knock *knocked)
{
    qint64 pid = 0;
#ifdef Q_OS_LINUX
    if (!peerIsOwnUser(fd, address, &pid))
        return false;
#endif
    if (!answer)
        return true;
    bool silent = false;
    InstanceProcess::State state = InstanceProcess::State::Running;
    int waitedMs = 0;
    *answer = readAnswer(fd, InstanceAddresses::kAnswerMs, InstanceAddresses::kBusyAnswerMs, pid, &silent, &state,
                         &waitedMs);
    if (silent && knocked) {
        knocked->silent = true;
        knocked->silentPlace = address;
        knocked->silentPid = pid;
        knocked->silentState = state;
        knocked->silentMs = waitedMs;
        return false;
    }
    if (silent)
        return false;
    if (*answer == "ending") {
        SingleApplication::trace("the instance is ending");
        if (knocked)
            knocked->ending = true;
        return false;
    }
    if (answer->startsWith("display "))
        return true;
    SingleApplication::trace("knock closed without the answer");
    if (!closedKnockAt(address))
        closedKnocks() << InstanceAddresses::Knock::Closed{address, pid};
    return false;
}

#ifdef Q_OS_LINUX
// An address in the abstract namespace: a zero byte, then the name, no
// terminating zero. No file is left behind when the process ends.
socklen_t abstractAddress(const QString &address, sockaddr_un *addr)
{
    const QByteArray name = address.mid(1).toUtf8();
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    const int length = qMin(name.size(), kMaxSocketPath);
    std::memcpy(addr->sun_path + 1, name.constData(), size_t(length));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(length));
}

bool listenAbstract(QLocalServer *server, const QString &address, QString *error)
{
    sockaddr_un addr;
    const socklen_t length = abstractAddress(address, &addr);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (!server->listen(qintptr(fd))) {
        *error = server->errorString();
        ::close(fd);
        return false;
    }
    return true;
}

// Who listens at an abstract name or a socket path in this network
// namespace, asked of the kernel without connecting: the owner's user id,
// kNobodyListens, or kCannotTell (no socket diagnostics here, or a kernel
// that names no owner).
constexpr qint64 kNobodyListens = -1;
constexpr qint64 kCannotTell = -2;

// A socket's name as the kernel's diagnostics give it: a path comes with
// its terminating zero byte (the kernel counts it in the address it keeps),
// an abstract name as it was bound, its zero byte first.
QByteArray kernelName(const char *data, int length)
{
    QByteArray name(data, length);
    if (!name.startsWith('\0')) {
        const int end = name.indexOf('\0');
        if (end >= 0)
            name.truncate(end);
    }
    return name;
}

// name: the socket's address (an abstract one with its zero byte first, a
// path without its terminating one). A path is also matched by the socket
// file it names: a long one is bound through a short alias of its folder
// (/proc/self/fd/N/...), which the kernel names instead.
qint64 listenerOwner(const QByteArray &name)
{
    struct stat file {};
    const bool byFile = !name.startsWith('\0') && ::lstat(name.constData(), &file) == 0 && S_ISSOCK(file.st_mode);
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return kCannotTell;
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } ask {};
    ask.header.nlmsg_len = sizeof(ask);
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << TCP_LISTEN;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID | (byFile ? UDIAG_SHOW_VFS : 0u);
    qint64 owner = kCannotTell;
    bool done = false;
    if (::send(fd, &ask, sizeof(ask), 0) == ssize_t(sizeof(ask))) {
        owner = kNobodyListens;
        alignas(nlmsghdr) char buffer[16384];
        while (!done) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                owner = kCannotTell;
                break;
            }
            int left = int(got);
            for (auto *message = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                    if (message->nlmsg_type == NLMSG_ERROR)
                        owner = kCannotTell;
                    done = true;
                    break;
                }
                if (message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                    continue;
                int attributesLeft = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
                bool named = false;
                qint64 uid = kCannotTell;
                for (auto *attribute = reinterpret_cast<rtattr *>(
                         static_cast<char *>(NLMSG_DATA(message)) + NLMSG_ALIGN(sizeof(unix_diag_msg)));
                     RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
                    const auto *data = static_cast<const char *>(RTA_DATA(attribute));
                    const int length = int(RTA_PAYLOAD(attribute));
                    if (attribute->rta_type == UNIX_DIAG_NAME) {
                        named = named || kernelName(data, length) == name;
                    } else if (byFile && attribute->rta_type == UNIX_DIAG_VFS
                               && length >= int(sizeof(unix_diag_vfs))) {
                        // The kernel's device number: major in the high 12 bits.
                        const auto *vfs = reinterpret_cast<const unix_diag_vfs *>(data);
                        named = named
                            || (vfs->udiag_vfs_ino == file.st_ino
                                && makedev(vfs->udiag_vfs_dev >> 20, vfs->udiag_vfs_dev & 0xfffff) == file.st_dev);
                    } else if (attribute->rta_type == UNIX_DIAG_UID && length >= int(sizeof(uint32_t)))
                        uid = *reinterpret_cast<const uint32_t *>(data);
                }
                // The first listener of the name holds it (another can only
                // be in another namespace, which this dump does not show).
                if (named && owner == kNobodyListens)
                    owner = uid;
            }
        }
    }
    ::close(fd);
    return owner;
}

qint64 abstractListenerOwner(const QString &address)
{
    return listenerOwner(QByteArray(1, '\0') + address.mid(1).toUtf8().left(kMaxSocketPath));
}

bool knockAbstract(const QString &address, int timeoutMs, QByteArray *answer, InstanceAddresses::Knock *knocked)
{
    sockaddr_un addr;
    const socklen_t length = abstractAddress(address, &addr);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog answers EAGAIN at once; try again until the time is up.
    QElapsedTimer clock;
    clock.start();
    bool connected = false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), length) == 0) {
            connected = takenByOwnUser(fd, address, answer, knocked);
            break;
        }
        if ((errno != EAGAIN && errno != EINTR) || clock.elapsed() >= timeoutMs)
            break;
        QThread::msleep(5);
    }
    ::close(fd);
    return connected;
}
#endif

} // namespace

namespace {

// <temp folder>/runtime-<the machine user's name>, whoever owns it; empty
// when that user has no name.
QString fallbackRuntimePath(const QString &temp = QDir::tempPath())
{
    const qint64 user = InstanceUser::userId();
    const passwd *entry = user >= 0 ? ::getpwuid(uid_t(user)) : nullptr;
    if (temp.isEmpty() || !entry)
        return QString();
    return QDir::cleanPath(temp + QStringLiteral("/runtime-") + QFile::decodeName(entry->pw_name));
}

} // namespace

QString InstanceAddresses::fallbackRuntimeFolder()
{
    const QString folder = fallbackRuntimePath();
    struct stat info;
    if (folder.isEmpty()
        || (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && info.st_uid != ::geteuid()))
        return QString();
    return folder;
}

namespace {

// XDG_RUNTIME_DIR as the start found it, once settled: the folder this
// start listens in, whatever the toolkit was given (handed; while
// XDG_RUNTIME_DIR still names that).
struct GivenRuntimeFolder
{
    bool settled = false;
    QString folder;
    QByteArray handed;
};

GivenRuntimeFolder &givenRuntimeFolder()
{
    static GivenRuntimeFolder given;
    return given;
}

// Whether the toolkit takes a folder for its runtime folder: a folder (not
// a link) of this process's user, mode 0700. For any other it makes one of
// its own, <temp folder>/runtime-<its user's name>; a missing one it makes
// where it is named. Empty when it takes it, else why not.
QString unfitForToolkit(const QString &folder, bool *missing = nullptr)
{
    struct stat info;
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        const int error = errno;
        if (missing)
            *missing = error == ENOENT;
        return QString::fromLocal8Bit(std::strerror(error));
    }
    if (missing)
        *missing = false;
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("it is a link");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("it is not a folder");
    if (info.st_uid != ::geteuid()) {
        const QString owner = InstanceUser::describe(info.st_uid);
        return QStringLiteral("it belongs to %1")
            .arg(owner.isEmpty() ? QStringLiteral("a user this user namespace cannot name") : owner);
    }
    if ((info.st_mode & 07777) != 0700)
        return QStringLiteral("it has mode %1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

// Makes a missing runtime folder as the toolkit would: the folders above
// it, and it with mode 0700.
void makeRuntimeFolder(const QString &folder)
{
    const QString above = QFileInfo(folder).path();
    if (!above.isEmpty())
        QDir().mkpath(above);
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
}

} // namespace

StartRefusal::Text InstanceAddresses::settleRuntimeFolder()
{
    // Set but empty counts as unset, for the toolkit too.
    const QString given = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
        ? QString()
        : QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    givenRuntimeFolder() = GivenRuntimeFolder{true, given, qgetenv("XDG_RUNTIME_DIR")};
    QString givenWhy;
    if (!given.isEmpty()) {
        bool missing = false;
        givenWhy = unfitForToolkit(given, &missing);
        if (missing) {
            makeRuntimeFolder(given);
            givenWhy = unfitForToolkit(given);
        }
        if (givenWhy.isEmpty())
            return {};
    }
    // The toolkit gets the fallback folder, named for the machine's user and
    // checked as the toolkit checks it, never one it makes itself (in a user
    // namespace it would name one for root).
    const QString folder = fallbackRuntimePath();
    QString folderWhy = QStringLiteral("this user has no name here");
    if (!folder.isEmpty()) {
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
        folderWhy = unfitForToolkit(folder);
        if (folderWhy.isEmpty()) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
            givenRuntimeFolder().handed = QFile::encodeName(folder);
            return {};
        }
    }
    // None the toolkit takes: it would make <temp folder>/runtime-<its
    // user>, unless that cannot be made or is there already (then it takes
    // that, or goes without).
    const passwd *entry = ::getpwuid(::geteuid());
    const QString temp = QDir::tempPath();
    if (!entry)
        return {};
    const QString toolkits = QDir::cleanPath(temp + QStringLiteral("/runtime-") + QFile::decodeName(entry->pw_name));
    struct stat info;
    if (toolkits == folder || ::lstat(QFile::encodeName(toolkits).constData(), &info) == 0 || errno != ENOENT
        || ::access(QFile::encodeName(temp).constData(), W_OK | X_OK) != 0)
        return {};
    return StartRefusal::noRuntimeFolder(given, givenWhy, folder.isEmpty() ? toolkits : folder, folderWhy);
}

QString InstanceAddresses::runtimeFolder()
{
    const GivenRuntimeFolder &given = givenRuntimeFolder();
    const QString set = given.settled && qgetenv("XDG_RUNTIME_DIR") == given.handed
        ? given.folder
        : qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!set.isEmpty())
        return QDir::isAbsolutePath(set) ? QDir::cleanPath(set) : QString();
    return fallbackRuntimeFolder();
}

QStringList InstanceAddresses::otherRuntimeFolders()
{
    QStringList folders{fallbackRuntimeFolder()};
    if (InstanceUser::userId() >= 0)
        folders << QStringLiteral("/run/user/%1").arg(InstanceUser::userId());
    folders.removeAll(QString());
    folders.removeAll(runtimeFolder());
    folders.removeDuplicates();
    return folders;
}

QString InstanceAddresses::socketName()
{
    return socketNameFor(QDir::tempPath());
}

QString InstanceAddresses::socketNameFor(const QString &tempFolder)
{
    const QByteArray digest = QCryptographicHash::hash(tempFolder.toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("%1-%2-%3")
        .arg(SingleApplication::instanceKey())
        .arg(InstanceUser::userId())
        .arg(QString::fromLatin1(digest.toHex().left(12)));
}

QStringList InstanceAddresses::serverAddresses()
{
    const QString name = socketName();
    QStringList addresses;
    const QString runtime = runtimeFolder();
    if (!runtime.isEmpty()) {
        const QString path = runtime + QLatin1Char('/') + name;
        if (reachableSocketPath(path))
            addresses << path;
    }
#ifdef Q_OS_LINUX
    addresses << QLatin1Char('@') + name;
#else
    const QString inTemp = QDir::tempPath() + QLatin1Char('/') + name;
    addresses << (fitsSocketPath(inTemp) ? inTemp : QStringLiteral("/tmp/") + name);
#endif
    return addresses;
}

QString InstanceAddresses::instanceWithDefaultTempFolder()
{
#ifdef Q_OS_LINUX
    // Asked of the kernel, never knocked at: a knock would raise that window.
    const QString standard = QStringLiteral("/tmp");
    if (QDir::tempPath() == standard)
        return QString();
    const QString name = socketNameFor(standard);
    QList<QByteArray> names{QByteArray(1, '\0') + name.toUtf8().left(kMaxSocketPath)};
    // An instance of that temp folder without XDG_RUNTIME_DIR (su -, a
    // console) listens in its fallback folder.
    QStringList folders = otherRuntimeFolders();
    folders << runtimeFolder() << fallbackRuntimePath(standard);
    folders.removeDuplicates();
    for (const QString &folder : folders) {
        if (!folder.isEmpty())
            names << QFile::encodeName(folder + QLatin1Char('/') + name);
    }
    for (const QByteArray &raw : names) {
        if (listenerOwner(raw) == qint64(::geteuid()))
            return standard;
    }
    // The diagnostics show this network namespace only; an instance in
    // another (the demo) still holds its lock where this start sees it.
    if (InstanceLock::heldInFolder(SingleApplication::segmentKey(), standard))
        return standard;
#endif
    return QString();
}

QString InstanceAddresses::instanceAddress()
{
    const QStringList addresses = serverAddresses();
    for (int i = 0; i + 1 < addresses.size(); ++i) {
        if (lookAt(addresses.at(i)) == PathHolds::OwnSocket)
            return addresses.at(i);
    }
    return addresses.constLast();
}

InstanceAddresses::Knock InstanceAddresses::knockAtInstance(int timeoutMs, bool beforeListening)
{
    Knock result;
    const QStringList addresses = serverAddresses();
    bool killedHere = false;
    for (int i = 0; i + 1 < addresses.size(); ++i) {
        const QString &path = addresses.at(i);
        int error = 0;
        switch (lookAt(path, &error)) {
        case PathHolds::OwnSocket: {
            result.places << path;
            const bool endingBefore = result.ending;
            result.answered = knock(path, timeoutMs, &result.answer, &result);
            if (result.answered || result.silent) {
                result.closed = closedKnocks();
                return result;
            }
            // Nobody listens, in a folder that takes sockets: a killed
            // instance's, since a running one would listen there. In a
            // folder that turned read only (or otherwise closed) the running
            // one went on to the last place; and so it did when a live
            // process of this user held the path, which closes the knock.
            const bool tookKnock = result.ending != endingBefore || closedKnockAt(path);
            killedHere = !tookKnock && folderTakesSocket(path);
            break;
        }
        case PathHolds::Unseen:
            result.closedPath = path;
            result.closedWhy = QString::fromLocal8Bit(std::strerror(error));
            break;
        case PathHolds::NothingOurs:
            break;
        }
    }
    // One started with another runtime folder listens in its own: the demo
    // (in its own network namespace, where its abstract name cannot be
    // reached) with the fallback, one started from a desktop login with
    // the login's. Only a socket of this user's there is knocked at.
    const QString name = socketName();
    const QStringList others = otherRuntimeFolders();
    for (const QString &folder : others) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!reachableSocketPath(path) || lookAt(path) != PathHolds::OwnSocket)
            continue;
        result.places << path;
        result.answered = knock(path, timeoutMs, &result.answer, &result);
        if (result.answered || result.silent) {
            result.closed = closedKnocks();
            return result;
        }
    }
    result.closed = closedKnocks();
    const QString last = addresses.constLast();
#ifdef Q_OS_LINUX
    // A start about to listen knocks at the abstract name only where this
    // user listens (or where nobody can tell): another user's process
    // there is nothing to it, and one knock of the later start is enough.
    // So does a start that found a dead socket of ours at the path: a
    // killed instance's, or one a process of this user left while the
    // instance went on to the abstract name.
    if ((beforeListening || killedHere) && last.startsWith(QLatin1Char('@'))) {
        const qint64 owner = abstractListenerOwner(last);
        if (owner == kNobodyListens || (owner >= 0 && owner != qint64(::geteuid())))
            return result;
    }
#else
    if (killedHere)
        return result;
#endif
    result.places << last;
    result.answered = knock(last, timeoutMs, &result.answer, &result);
    result.foreignOwner = foreignListeners().value(last);
    result.closed = closedKnocks();
    return result;
}

bool InstanceAddresses::knock(const QString &address, int timeoutMs, QByteArray *answer, Knock *knocked)
{
    // Another user's listener was met once: knocking again only finds it
    // again. One of this user's that closed the knock without the answer
    // would raise its window again, if it is an instance of an earlier build.
    if (foreignListeners().contains(address) || closedKnockAt(address))
        return false;
#ifdef Q_OS_LINUX
    if (address.startsWith(QLatin1Char('@')))
        return knockAbstract(address, timeoutMs, answer, knocked);
#endif
    const SocketPath path(address);
    if (path.path().isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path.path(), QIODevice::ReadWrite);
    bool connected = socket.waitForConnected(timeoutMs);
    if (connected)
        connected = takenByOwnUser(int(socket.socketDescriptor()), address, answer, knocked);
    socket.abort();
    return connected;
}

QString InstanceAddresses::displayName()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return sameDisplay(qEnvironmentVariable("DISPLAY"));
    if (platform.startsWith(QLatin1String("wayland"))) {
        const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
        return name.isEmpty() ? QStringLiteral("wayland-0") : name;
    }
    return platform;
}

bool InstanceAddresses::listenedByOwnUser(const QString &place)
{
    // A server that closed removed its socket file.
    if (!place.startsWith(QLatin1Char('@')) && lookAt(place) == PathHolds::NothingOurs)
        return false;
#ifdef Q_OS_LINUX
    const qint64 owner = place.startsWith(QLatin1Char('@'))
        ? abstractListenerOwner(place)
        : listenerOwner(QFile::encodeName(place));
    return owner == kCannotTell || owner == qint64(::geteuid());
#else
    Q_UNUSED(place)
    return true;
#endif
}

bool InstanceAddresses::answer(qintptr connection, bool ending)
{
#ifdef Q_OS_LINUX
    // Told to this user's starts only: anyone may connect at an abstract name.
    ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(int(connection), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)
        || peer.uid != ::geteuid())
        return false;
#endif
    // Never blocks: a start of an older build has gone already, and a full
    // buffer only costs the start its note.
    const QByteArray line =
        ending ? QByteArray("ending\n") : "display " + displayName().toUtf8().left(kMaxAnswer - 16) + '\n';
    (void)::send(int(connection), line.constData(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
}

QString InstanceAddresses::elsewhere(const Knock &knock)
{
    const QString there = answeredDisplay(knock.answer);
    const QString here = displayName();
    if (!knock.answered || there.isEmpty() || sameDisplay(there) == here)
        return QString();
    return QStringLiteral("the running instance is on display %1, not on this start's display %2: its window was "
                          "brought forward there")
        .arg(there, here.isEmpty() ? QStringLiteral("(none)") : here);
}

QString InstanceAddresses::listen(QLocalServer *server, QStringList *failures)
{
    // The first place that takes the server: a runtime folder that cannot
    // (read only, not a folder, another user's) leaves the next one.
    for (const QString &address : serverAddresses()) {
        QString error;
        bool listening = false;
#ifdef Q_OS_LINUX
        if (address.startsWith(QLatin1Char('@')))
            listening = listenAbstract(server, address, &error);
        else
#endif
        {
            // Clears a socket left by an instance that ended without closing
            // it; never one a live process still listens at.
            SocketPath path(address);
            // One that closed this start's knock is not knocked at again
            // while it may still listen there; once it has ended or
            // stopped listening (an instance that was ending), the place is
            // free again.
            if ((closedKnockAt(address) && closerMayListen(address)) || listenedAt(path.path())) {
                *failures << QStringLiteral("%1 (a running process listens there)").arg(address);
                continue;
            }
            QLocalServer::removeServer(path.path());
            listening = !path.path().isEmpty() && server->listen(path.path());
            if (listening)
                path.keepOpen();
            else
                error = path.path().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : server->errorString();
        }
        if (listening)
            return address;
        *failures << QStringLiteral("%1 (%2)").arg(address, error);
    }
    return QString();
}
