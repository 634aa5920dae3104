#include "app/singleapplication.h"

#include "app/instanceuser.h"
#include "app/mainwindow.h"
#include "link/discoverydatagram.h"
#include "link/prompt.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRegExp>
#include <QtCore/QSharedMemory>
#include <QtCore/QThread>
#include <QtGui/QFileOpenEvent>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

struct SingleApplicationPrivate
{
    QSharedMemory *sharedMemory = nullptr;
    SingleApplication *application = nullptr;
    QLocalServer *localServer = nullptr;
    QString address; ///< where the server listens
};

namespace {

// Tests watch the instance hand-over on standard error when this is set.
bool traceEnabled()
{
    static const bool on = qEnvironmentVariableIsSet("VARNOLITH_TRACE_INSTANCE");
    return on;
}

void trace(const char *what)
{
    if (traceEnabled()) {
        std::fprintf(stderr, "varnolith: %s\n", what);
        std::fflush(stderr);
    }
}

void say(const QString &line)
{
    std::fprintf(stderr, "varnolith: %s\n", qPrintable(line));
    std::fflush(stderr);
}

// Where nobody looks at a screen the box would only wait, and a terminal
// shows the line already; a start from a desktop menu shows nothing else.
bool showsRefusalBox()
{
    const QString platform = QGuiApplication::platformName();
    return !platform.startsWith(QLatin1String("offscreen")) && !platform.startsWith(QLatin1String("minimal"))
        && !::isatty(STDERR_FILENO);
}

// Ends a start that cannot go on, saying why.
[[noreturn]] void refuseStart(const QString &text)
{
    say(text);
    if (showsRefusalBox()) {
        prompt::Request box;
        box.icon = QMessageBox::Critical;
        box.title = QStringLiteral("Varnolith");
        box.text = text.left(1).toUpper() + text.mid(1) + QLatin1Char('.');
        prompt::ask(box);
    }
    std::exit(1);
}

// Qt keys a segment and the semaphore that guards it by key files in the
// temp folder (ftok(file, 'Q')): the semaphore's is the segment's file with
// another prefix.
QString guardKeyFile(const QString &segmentFile)
{
    const QString segmentPrefix = QStringLiteral("qipc_sharedmemory_");
    const int at = segmentFile.lastIndexOf(segmentPrefix);
    if (at < 0)
        return QString();
    return QString(segmentFile).replace(at, segmentPrefix.size(), QStringLiteral("qipc_systemsem_"));
}

// A segment or semaphore keyed by the file exists and this user may not use
// it: another user holds it. Asked with the access Qt asks for (asked with
// none, the kernel lets anyone find it).
bool heldByAnotherUser(const QString &keyFile, bool semaphore)
{
    if (keyFile.isEmpty())
        return false;
    const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    if (key == -1)
        return false; // no key file: nothing can be found by it
    const int id = semaphore ? ::semget(key, 0, 0600) : ::shmget(key, 0, 0400);
    return id < 0 && errno == EACCES;
}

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

// The toolkit's own options, as the toolkit takes them with one dash or two.
struct ToolkitOption
{
    const char *name;
    bool takesValue;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"style", true}, {"stylesheet", true}, {"qmljsdebugger", true},
    // X11
    {"display", true}, {"name", true}, {"visual", true}, {"geometry", true}, {"title", true}, {"icon", true},
    {"reverse", false}, {"testability", false}, {"widgetcount", false}, {"qdevel", false}, {"qdebug", false},
    {"nograb", false}, {"dograb", false},
};
// Those also written "-name=value".
constexpr const char *kToolkitOptionsWithEquals[] = {"style", "stylesheet", "qmljsdebugger"};

#ifdef Q_OS_LINUX
// Only a listener of this user can be the first instance: an abstract name has
// no owner, anyone may listen there, and its name is easily guessed.
bool peerIsOwnUser(int fd, const QString &address)
{
    ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
        const int error = errno;
        say(QStringLiteral("cannot tell who listens at %1 (%2); not taken for a running instance")
                .arg(address, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    if (peer.uid == ::geteuid())
        return true;
    // Once: a later start may knock for a while.
    static bool reported = false;
    if (!reported) {
        reported = true;
        say(QStringLiteral("a process of user %1 listens at %2; not taken for a running instance")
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

int SingleApplication::answerInformationOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::printf("Usage: %s [options] [system file]\n"
                        "Remote control of networked DSP power amplifiers.\n"
                        "\n"
                        "Arguments:\n"
                        "  system file    a Varnolith system file (*.stm) to open at start\n"
                        "\n"
                        "Options:\n"
                        "  -h, --help     show this help and exit\n"
                        "  -v, --version  show the version and exit\n"
                        "\n"
                        "The toolkit's own options (-platform, -style, ...) are accepted too.\n",
                        "varnolith");
            return 0;
        }
        if (arg == "--version" || arg == "-v") {
            std::printf("%s %s\n", discovery::kProgramName, discovery::kProgramVersion);
            return 0;
        }
    }
    return -1;
}

QString SingleApplication::unknownOption(const QStringList &arguments, bool *missingValue)
{
    if (missingValue)
        *missingValue = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        // The toolkit takes its options with one dash or two.
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const ToolkitOption *known = nullptr;
        for (const ToolkitOption &option : kToolkitOptions) {
            if (name == QLatin1String(option.name))
                known = &option;
        }
        if (known) {
            if (!known->takesValue)
                continue;
            if (i + 1 < arguments.size()) {
                ++i; // its value, whatever it looks like
                continue;
            }
            if (missingValue)
                *missingValue = true;
            return argument;
        }
        bool withEquals = false;
        for (const char *option : kToolkitOptionsWithEquals) {
            if (name.startsWith(QLatin1String(option) + QLatin1Char('=')))
                withEquals = true;
        }
        if (!withEquals)
            return argument;
    }
    return QString();
}

int SingleApplication::refuseUnknownOptions(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    bool missingValue = false;
    const QString unknown = unknownOption(arguments, &missingValue);
    if (unknown.isEmpty())
        return -1;
    say(missingValue ? QStringLiteral("option '%1' needs a value (try --help)").arg(unknown)
                     : QStringLiteral("unknown option '%1' (try --help)").arg(unknown));
    return 2;
}

QString SingleApplication::instanceKey()
{
    QString key = QCoreApplication::organizationName() + QCoreApplication::applicationName();
    key.remove(QRegExp(QStringLiteral("[^\\w\\-. ]")));
    return key;
}

QString SingleApplication::segmentKey()
{
    return QStringLiteral("%1-%2").arg(instanceKey()).arg(InstanceUser::userId());
}

QStringList SingleApplication::serverAddresses()
{
    const QByteArray digest = QCryptographicHash::hash(QDir::tempPath().toUtf8(), QCryptographicHash::Sha1);
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(instanceKey())
                             .arg(InstanceUser::userId())
                             .arg(QString::fromLatin1(digest.toHex().left(12)));

    QStringList addresses;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir)) {
        const QString path = QDir::cleanPath(runtimeDir) + QLatin1Char('/') + name;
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

QString SingleApplication::serverAddress()
{
    return serverAddresses().constFirst();
}

QString SingleApplication::instanceAddress()
{
    const QStringList addresses = serverAddresses();
    for (int i = 0; i + 1 < addresses.size(); ++i) {
        if (lookAt(addresses.at(i)) == PathHolds::OwnSocket)
            return addresses.at(i);
    }
    return addresses.constLast();
}

SingleApplication::Knock SingleApplication::knockAtInstance(int timeoutMs)
{
    Knock result;
    const QStringList addresses = serverAddresses();
    for (int i = 0; i + 1 < addresses.size(); ++i) {
        const QString &path = addresses.at(i);
        int error = 0;
        switch (lookAt(path, &error)) {
        case PathHolds::OwnSocket:
            result.places << path;
            result.answered = knock(path, timeoutMs);
            // Silent in a folder that takes sockets: a killed instance's,
            // since a running one would listen there. In a folder that
            // turned read only (or otherwise closed) the running one went
            // on to the last place.
            if (result.answered || folderTakesSocket(path))
                return result;
            break;
        case PathHolds::Unseen:
            result.closedPath = path;
            result.closedWhy = QString::fromLocal8Bit(std::strerror(error));
            break;
        case PathHolds::NothingOurs:
            break;
        }
    }
    result.places << addresses.constLast();
    result.answered = knock(addresses.constLast(), timeoutMs);
    return result;
}

bool SingleApplication::knock(const QString &address, int timeoutMs)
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

SingleApplication::SingleApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , d(new SingleApplicationPrivate)
{
    d->application = this;
    // The segment and the server are named for the user: one that cannot
    // be told could take another user's instance for its own.
    QString unknownUser;
    if (InstanceUser::userId(&unknownUser) < 0)
        refuseStart(QStringLiteral("cannot tell which user this is (%1); this start cannot go on").arg(unknownUser));
    d->sharedMemory = new QSharedMemory(segmentKey());

    if (d->sharedMemory->create(1, QSharedMemory::ReadOnly)) {
        becomeFirstInstance();
        return;
    }

    // Another instance holds the segment: knock where it listens and leave.
    // The place is looked up at each knock: one starting just now may not
    // have made its socket yet.
    Knock knocked; ///< the last knock
    auto answered = [&knocked] {
        knocked = knockAtInstance(kConnectTimeoutMs);
        return knocked.answered;
    };
    if (answered()) {
        trace("second instance");
        std::exit(0);
    }

    // Nobody answers. A segment left behind by a crashed or killed instance
    // would otherwise block every later start: attaching and detaching
    // removes a segment that no live process holds, so the creation can be
    // tried once more. A segment that a live instance still holds survives.
    const bool attached = d->sharedMemory->attach(QSharedMemory::ReadOnly);
    const QSharedMemory::SharedMemoryError attachError = d->sharedMemory->error();
    if (attached)
        d->sharedMemory->detach();
    if (d->sharedMemory->create(1, QSharedMemory::ReadOnly)) {
        trace("stale instance segment cleared");
        becomeFirstInstance();
        return;
    }
    const QSharedMemory::SharedMemoryError createError = d->sharedMemory->error();
    const QString segmentFile = d->sharedMemory->nativeKey();
    const QString guardFile = guardKeyFile(segmentFile);
    const QString why = d->sharedMemory->errorString();
    delete d->sharedMemory;
    d->sharedMemory = nullptr;

    // No instance of this user can hold a segment or semaphore it may not
    // use, or a segment under a key file of another user's; and without a
    // key file there is no segment to wait for. Qt opens the semaphore
    // first and names that step in its error: denied there, another user's
    // semaphore has the number drawn from the key file (which Qt removes
    // again when it made it just now).
    const bool atGuard = why.contains(QLatin1String("initKey")) && !guardFile.isEmpty();
    QStringList held;
    if (heldByAnotherUser(guardFile, true) || (atGuard && createError == QSharedMemory::PermissionDenied))
        held << guardFile;
    if (heldByAnotherUser(segmentFile, false)
        || (createError == QSharedMemory::AlreadyExists
            && (attachError == QSharedMemory::PermissionDenied
                || (QFileInfo::exists(segmentFile) && QFileInfo(segmentFile).ownerId() != ::geteuid()))))
        held << segmentFile;
    if (held.size() == 1)
        refuseStart(QStringLiteral("the instance lock %1 is held by another user; this start cannot go on")
                        .arg(held.constFirst()));
    if (held.size() == 2)
        refuseStart(QStringLiteral("the instance locks %1 and %2 are held by another user; this start cannot go on")
                        .arg(held.constFirst(), held.constLast()));
    if (createError != QSharedMemory::AlreadyExists) {
        const QString failed = atGuard ? guardFile : segmentFile;
        QString reason = why;
        const QByteArray folder = QFile::encodeName(QFileInfo(failed).path());
        if (!QFileInfo::exists(failed) && ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
            reason = QStringLiteral("%1: %2").arg(QFile::decodeName(folder),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        refuseStart(QStringLiteral("cannot make the instance lock %1 (%2); this start cannot go on").arg(failed, reason));
    }

    // A live instance holds it: one that is starting just now listens within
    // moments; one that could not listen never will, and this start says so
    // rather than pretend its window was raised.
    QElapsedTimer waited;
    waited.start();
    while (!answered()) {
        if (waited.elapsed() >= kAnswerWaitMs) {
            const QString places = knocked.places.join(QStringLiteral(" nor at "));
            if (knocked.closedPath.isEmpty())
                refuseStart(QStringLiteral("another instance is running but does not answer at %1; "
                                           "its window was not raised")
                                .arg(places));
            refuseStart(QStringLiteral("another instance is running but cannot be reached at %1: its folder cannot "
                                       "be entered (%2); nothing answers at %3 either; its window was not raised")
                            .arg(knocked.closedPath, knocked.closedWhy, places));
        }
        QThread::msleep(20);
    }
    trace("second instance");
    std::exit(0);
}

bool SingleApplication::becomeFirstInstance()
{
    d->localServer = new QLocalServer(this);
    connect(d->localServer, &QLocalServer::newConnection, this, &SingleApplication::slotConnectionEstablished);
    // The first place that takes the server: a runtime folder that cannot
    // (read only, not a folder, another user's) leaves the next one.
    QStringList failures;
    for (const QString &address : serverAddresses()) {
        QString error;
        bool listening = false;
#ifdef Q_OS_LINUX
        if (address.startsWith(QLatin1Char('@')))
            listening = listenAbstract(d->localServer, address, &error);
        else
#endif
        {
            // Clears a socket left by an instance that ended without closing it.
            QLocalServer::removeServer(address);
            listening = d->localServer->listen(address);
            if (!listening)
                error = d->localServer->errorString();
        }
        if (listening) {
            d->address = address;
            break;
        }
        failures << QStringLiteral("%1 (%2)").arg(address, error);
    }
    trace("first instance");
    if (d->address.isEmpty()) {
        say(QStringLiteral("cannot listen for later starts at %1; a later start cannot raise this window")
                .arg(failures.join(QStringLiteral(" nor at "))));
        return false;
    }
    if (traceEnabled())
        say(QStringLiteral("listening at %1").arg(d->address));
    return true;
}

bool SingleApplication::listensForLaterStarts() const
{
    return d->localServer && d->localServer->isListening();
}

QString SingleApplication::listeningAddress() const
{
    return listensForLaterStarts() ? d->address : QString();
}

SingleApplication::~SingleApplication()
{
    delete d->sharedMemory;
    d->sharedMemory = nullptr;
    if (d->localServer)
        d->localServer->close();
    // The server is the application's child and goes with it.
    delete d;
    d = nullptr;
}

bool SingleApplication::event(QEvent *e)
{
    if (e->type() == QEvent::FileOpen && mainWindow) {
        mainWindow->setMacOpenedFileName(static_cast<QFileOpenEvent *>(e)->file());
        return true;
    }
    return QApplication::event(e);
}

void SingleApplication::slotConnectionEstablished()
{
    QLocalSocket *connection = d->localServer->nextPendingConnection();
    if (connection) {
        connection->close();
        delete connection;
    }
    trace("showUp");
    emit showUp();
}
