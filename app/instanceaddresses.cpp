#include "app/instanceaddresses.h"

#include "app/instanceuser.h"
#include "app/singleapplication.h"
#include "app/startrefusal.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The longest socket path, without its terminating zero byte.
constexpr int kMaxSocketPath = int(sizeof(sockaddr_un::sun_path)) - 1;

bool fitsSocketPath(const QString &path)
{
    return QFile::encodeName(path).size() <= kMaxSocketPath;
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

// A first instance could make its socket at the path now (it removes a stale
// one first): the folder takes new entries from this user.
bool folderTakesSocket(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    struct stat info;
    return ::stat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && ::access(folder.constData(), W_OK | X_OK) == 0;
}

#ifdef Q_OS_LINUX
// Only a listener of this user can be the first instance: an abstract name has
// no owner, anyone may listen there, and its name is easily guessed.
bool peerIsOwnUser(int fd, const QString &address)
{
    ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
        const int error = errno;
        StartRefusal::say(QStringLiteral("cannot tell who listens at %1 (%2); not taken for a running instance")
                              .arg(address, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    if (peer.uid == ::geteuid())
        return true;
    // Once: a later start may knock for a while.
    static bool reported = false;
    if (!reported) {
        reported = true;
        StartRefusal::say(QStringLiteral("a process of user %1 listens at %2; not taken for a running instance")
                              .arg(peer.uid)
                              .arg(address));
    }
    return false;
}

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

bool knockAbstract(const QString &address, int timeoutMs)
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
            connected = peerIsOwnUser(fd, address);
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

QString InstanceAddresses::fallbackRuntimeFolder()
{
    const QString temp = QDir::tempPath();
    const qint64 user = InstanceUser::userId();
    const passwd *entry = user >= 0 ? ::getpwuid(uid_t(user)) : nullptr;
    if (temp.isEmpty() || !entry)
        return QString();
    const QString folder = QDir::cleanPath(temp + QStringLiteral("/runtime-") + QFile::decodeName(entry->pw_name));
    struct stat info;
    if (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && info.st_uid != ::geteuid())
        return QString();
    return folder;
}

void InstanceAddresses::settleRuntimeFolder()
{
    // Set but empty counts as unset, for the toolkit too.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QString folder = fallbackRuntimeFolder();
    if (folder.isEmpty())
        return;
    // As the toolkit makes it; one that cannot be made leaves the toolkit to
    // say so by the right name.
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
}

QString InstanceAddresses::runtimeFolder()
{
    const QString set = qEnvironmentVariable("XDG_RUNTIME_DIR");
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
    const QByteArray digest = QCryptographicHash::hash(QDir::tempPath().toUtf8(), QCryptographicHash::Sha1);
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
        if (fitsSocketPath(path))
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

QString InstanceAddresses::instanceAddress()
{
    const QStringList addresses = serverAddresses();
    for (int i = 0; i + 1 < addresses.size(); ++i) {
        if (lookAt(addresses.at(i)) == PathHolds::OwnSocket)
            return addresses.at(i);
    }
    return addresses.constLast();
}

InstanceAddresses::Knock InstanceAddresses::knockAtInstance(int timeoutMs)
{
    Knock result;
    const QStringList addresses = serverAddresses();
    bool killedHere = false;
    for (int i = 0; i + 1 < addresses.size(); ++i) {
        const QString &path = addresses.at(i);
        int error = 0;
        switch (lookAt(path, &error)) {
        case PathHolds::OwnSocket:
            result.places << path;
            result.answered = knock(path, timeoutMs);
            if (result.answered)
                return result;
            // Silent in a folder that takes sockets: a killed instance's,
            // since a running one would listen there. In a folder that
            // turned read only (or otherwise closed) the running one went
            // on to the last place.
            killedHere = folderTakesSocket(path);
            break;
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
        if (!fitsSocketPath(path) || lookAt(path) != PathHolds::OwnSocket)
            continue;
        result.places << path;
        result.answered = knock(path, timeoutMs);
        if (result.answered)
            return result;
    }
    if (killedHere)
        return result;
    result.places << addresses.constLast();
    result.answered = knock(addresses.constLast(), timeoutMs);
    return result;
}

bool InstanceAddresses::knock(const QString &address, int timeoutMs)
{
#ifdef Q_OS_LINUX
    if (address.startsWith(QLatin1Char('@')))
        return knockAbstract(address, timeoutMs);
#endif
    QLocalSocket socket;
    socket.connectToServer(address, QIODevice::ReadWrite);
    bool connected = socket.waitForConnected(timeoutMs);
#ifdef Q_OS_LINUX
    if (connected)
        connected = peerIsOwnUser(int(socket.socketDescriptor()), address);
#endif
    socket.abort();
    return connected;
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
            // Clears a socket left by an instance that ended without closing it.
            QLocalServer::removeServer(address);
            listening = server->listen(address);
            if (!listening)
                error = server->errorString();
        }
        if (listening)
            return address;
        *failures << QStringLiteral("%1 (%2)").arg(address, error);
    }
    return QString();
}
