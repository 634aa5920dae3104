#include "app/singleapplication.h"

#include "app/appstyle.h"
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
#include <QtCore/QSystemSemaphore>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QFileOpenEvent>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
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
    QString address;   ///< where the server listens
    QString guardFile; ///< the key file of the semaphore that guards the segment
    bool first = false; ///< this is the first instance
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

// How long a refusal box waits for the operator before it closes itself:
// a start whose screen nobody watches (a virtual one, its output in a pipe)
// must still end. VARNOLITH_REFUSAL_BOX_MS shortens it for tests.
int refusalBoxMs()
{
    bool given = false;
    const int ms = qEnvironmentVariableIntValue("VARNOLITH_REFUSAL_BOX_MS", &given);
    return given && ms > 0 ? ms : 60000;
}

QMessageBox *openRefusalBox()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Ends a start that cannot go on, saying why; the paths named in the text
// are kept whole in the box.
[[noreturn]] void refuseStart(const QString &text, const QStringList &paths = QStringList())
{
    say(text);
    if (showsRefusalBox()) {
        // In the windows' own look, which main() has not applied yet.
        applyAppStyle();
        prompt::Request box;
        box.icon = QMessageBox::Critical;
        box.title = QStringLiteral("Varnolith");
        box.text = SingleApplication::refusalBoxText(text, paths);
        // Both run in the box's own event loop, so once it is shown.
        QTimer shown;
        shown.setSingleShot(true);
        QObject::connect(&shown, &QTimer::timeout, [] {
            const QMessageBox *open = openRefusalBox();
            const QLabel *label = open ? open->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")) : nullptr;
            if (label)
                trace(qPrintable(QStringLiteral("refusal box shown in ") + QFontInfo(label->font()).family()));
        });
        QTimer closer; // again until it finds the box
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QMessageBox *open = openRefusalBox()) {
                trace("refusal box closed by itself");
                open->done(0);
            }
        });
        shown.start(0);
        closer.start(refusalBoxMs());
        prompt::ask(box);
    }
    std::exit(1);
}

// The runtime folder the toolkit takes when XDG_RUNTIME_DIR is not set:
// <temp folder>/runtime-<user name>; scripts/run.sh gives the demo the same.
// Empty when the user has no name, or when another user owns a folder of
// that name (in the shared temp folder anyone can make it; the toolkit
// refuses it too).
QString toolkitRuntimeFolder()
{
    const QString temp = QDir::tempPath();
    const passwd *user = ::getpwuid(::geteuid());
    if (temp.isEmpty() || !user)
        return QString();
    const QString folder = QDir::cleanPath(temp + QStringLiteral("/runtime-") + QFile::decodeName(user->pw_name));
    struct stat info;
    if (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && info.st_uid != ::geteuid())
        return QString();
    return folder;
}

// The runtime folder this start listens in: XDG_RUNTIME_DIR when it is set
// (an absolute path), else the toolkit's own; empty when there is none.
QString runtimeFolder()
{
    const QString set = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!set.isEmpty())
        return QDir::isAbsolutePath(set) ? QDir::cleanPath(set) : QString();
    return toolkitRuntimeFolder();
}

// Where an instance of this user started with another environment listens:
// the toolkit's folder when XDG_RUNTIME_DIR names another (the demo, in a
// session without one, gets that one), and a login's runtime folder when
// this session has none set or names another (su -, a console).
QStringList otherRuntimeFolders()
{
    QStringList folders{toolkitRuntimeFolder()};
    if (InstanceUser::userId() >= 0)
        folders << QStringLiteral("/run/user/%1").arg(InstanceUser::userId());
    folders.removeAll(QString());
    folders.removeAll(runtimeFolder());
    folders.removeDuplicates();
    return folders;
}

// The name of the first instance's socket: the instance key, the user id and
// a digest of the temp folder, which also places the segment.
QString socketName()
{
    const QByteArray digest = QCryptographicHash::hash(QDir::tempPath().toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral("%1-%2-%3")
        .arg(SingleApplication::instanceKey())
        .arg(InstanceUser::userId())
        .arg(QString::fromLatin1(digest.toHex().left(12)));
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

// Makes a key file as the toolkit does (it takes one that is there).
void makeKeyFile(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0640);
    if (fd >= 0)
        ::close(fd);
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

// What is in the machine's IPC space under one of the lock's key files.
struct LockObject
{
    QString file;
    bool semaphore = false;
    key_t key = -1;
    bool foreign = false; ///< another user's, in this user's way
    qint64 owner = -1;    ///< its owner in this user namespace; -1: cannot be told
};

// Looks the semaphore (or the segment) under a key file up in the kernel,
// not in the toolkit's messages: it is another user's when it is there and
// this user may not use it as the toolkit does, or (a segment, which this
// user's start must be able to remove) when another user owns it.
LockObject lockObject(const QString &keyFile, bool semaphore)
{
    LockObject object;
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
    const bool denied = (semaphore ? ::semget(object.key, 0, 0600) : ::shmget(object.key, 0, 0400)) < 0
        && errno == EACCES;
    object.foreign = denied || (!semaphore && object.owner >= 0 && uid_t(object.owner) != ::geteuid());
    return object;
}

// The kernel numbers a semaphore or segment by the inode of its key file,
// which a new file can share with an object that another user's killed
// program left behind (or that someone made from the number on purpose). A
// foreign object under a key file of this user's own is no holder of this
// lock: a new key file, made before the old one goes so that it gets
// another inode, draws another number. True when one was drawn anew.
bool renewCollidingKeyFiles(const QString &guardFile, const QString &segmentFile)
{
    bool renewed = false;
    for (const LockObject &object : {lockObject(guardFile, true), lockObject(segmentFile, false)}) {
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

// How often a start draws new key numbers before it says who holds them.
constexpr int kKeyDraws = 4;

// The refusal for locks that other users hold: who, and what frees them.
QString heldRefusal(const QList<LockObject> &held)
{
    QStringList files;
    QStringList holders;
    QStringList commands;
    for (const LockObject &object : held) {
        files << object.file;
        const QString who = object.owner >= 0 ? InstanceUser::describe(uint(object.owner)) : QString();
        holders << (who.isEmpty() ? QStringLiteral("another user, one this user namespace cannot name") : who);
        commands << QStringLiteral("-%1 0x%2").arg(QLatin1Char(object.semaphore ? 'S' : 'M'))
                        .arg(uint(object.key), 8, 16, QLatin1Char('0'));
    }
    holders.removeDuplicates();
    const QString remover = holders.size() == 1 ? QStringLiteral("that user") : QStringLiteral("those users");
    const QString ipcrm = QStringLiteral("ipcrm ") + commands.join(QLatin1Char(' '));
    if (held.size() == 1)
        return QStringLiteral("the instance lock %1 is held by %2; this start cannot go on until %3 or an "
                              "administrator removes that file and its %4 (%5)")
            .arg(files.constFirst(), holders.constFirst(), remover,
                 held.constFirst().semaphore ? QStringLiteral("semaphore") : QStringLiteral("shared-memory segment"),
                 ipcrm);
    return QStringLiteral("the instance locks %1 and %2 are held by %3; this start cannot go on until %4 or an "
                          "administrator removes those files, the semaphore and the shared-memory segment (%5)")
        .arg(files.constFirst(), files.constLast(), holders.join(QStringLiteral(" and ")), remover, ipcrm);
}

// At the first instance's clean end: the toolkit removes the semaphore it
// made or took over, but not a key file it did not make, as this one's
// (made by the start, above). Both go, so that nothing stays behind. A start
// that opens the semaphore just now fails at it and says so; the toolkit's
// own clean-up has the same moment.
void releaseGuard(const QString &keyFile)
{
    const QByteArray path = QFile::encodeName(keyFile);
    const key_t key = ::ftok(path.constData(), 'Q');
    if (key == -1)
        return;
    const int id = ::semget(key, 0, 0600);
    semid_ds info {};
    if (id >= 0 && ::semctl(id, 0, IPC_STAT, &info) == 0 && info.sem_perm.uid == ::geteuid())
        ::semctl(id, 0, IPC_RMID);
    struct stat file;
    if (::lstat(path.constData(), &file) == 0 && file.st_uid == ::geteuid())
        ::unlink(path.constData());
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

QString SingleApplication::refusalBoxText(const QString &line, const QStringList &paths)
{
    QString text = line.left(1).toUpper() + line.mid(1) + QLatin1Char('.');
    // Longest first: a folder is also a part of the paths in it.
    QStringList whole = paths;
    whole.removeAll(QString());
    std::sort(whole.begin(), whole.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &path : qAsConst(whole)) {
        // Where a line could break inside it, a blank becomes a no-break
        // space and a word joiner goes in elsewhere (after "/" or "-").
        QString kept;
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, path);
        int from = 0;
        for (int at = breaks.toNextBoundary(); at > 0 && at < path.size(); at = breaks.toNextBoundary()) {
            QString piece = path.mid(from, at - from);
            if (piece.endsWith(QLatin1Char(' ')))
                piece[piece.size() - 1] = QChar(QChar::Nbsp);
            else
                piece += QChar(0x2060);
            kept += piece;
            from = at;
        }
        kept += path.mid(from);
        text.replace(path, kept);
    }
    return text;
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
    // reached) with the toolkit's, one started from a desktop login with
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
    // The toolkit takes a temp folder that does not exist for none at all
    // and would put the key files in "/".
    const QString tempFolder = QDir::cleanPath(qEnvironmentVariable("TMPDIR"));
    if (!qEnvironmentVariableIsEmpty("TMPDIR") && !QFileInfo::exists(tempFolder))
        refuseStart(QStringLiteral("cannot make the instance lock in %1: that folder, named by TMPDIR, does not "
                                   "exist; this start cannot go on")
                        .arg(tempFolder),
                    {tempFolder});
    d->sharedMemory = new QSharedMemory(segmentKey());
    const QString segmentFile = d->sharedMemory->nativeKey();
    d->guardFile = guardKeyFile(segmentFile);
    // The toolkit makes the semaphore's key file when it is missing and
    // removes it again when it lets go of the semaphore, the last time when
    // this start fails. Made here, it stays: a refusal can look up what is
    // under it, and this instance removes it at its clean end.
    makeKeyFile(d->guardFile);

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
    if (d->sharedMemory->attach(QSharedMemory::ReadOnly))
        d->sharedMemory->detach();
    if (d->sharedMemory->create(1, QSharedMemory::ReadOnly)) {
        trace("stale instance segment cleared");
        becomeFirstInstance();
        return;
    }
    // Another user's semaphore or segment under a key file of this user's
    // own holds nothing of this lock: its number came with the file's.
    for (int drawn = 0; drawn < kKeyDraws && renewCollidingKeyFiles(d->guardFile, segmentFile); ++drawn) {
        if (d->sharedMemory->create(1, QSharedMemory::ReadOnly)) {
            trace("instance lock keyed anew");
            becomeFirstInstance();
            return;
        }
    }
    const QSharedMemory::SharedMemoryError createError = d->sharedMemory->error();
    const QString why = d->sharedMemory->errorString();
    delete d->sharedMemory;
    d->sharedMemory = nullptr;

    // No instance of this user can hold a semaphore or segment that another
    // user owns; and without a key file there is no segment to wait for.
    // What is there is asked of the kernel: the toolkit's messages are not
    // its promise.
    QList<LockObject> held;
    for (const LockObject &object : {lockObject(d->guardFile, true), lockObject(segmentFile, false)}) {
        if (object.foreign)
            held << object;
    }
    if (!held.isEmpty()) {
        QStringList files;
        for (const LockObject &object : held)
            files << object.file;
        refuseStart(heldRefusal(held), files);
    }
    if (createError != QSharedMemory::AlreadyExists) {
        // Which step failed, by the toolkit's error codes: the semaphore is
        // opened alone as the segment opens it (and let go of again).
        QSystemSemaphore guard(segmentKey(), 1, QSystemSemaphore::Open);
        const bool atGuard = guard.error() != QSystemSemaphore::NoError;
        const QString failed = atGuard ? d->guardFile : segmentFile;
        QString reason = atGuard ? guard.errorString() : why;
        const QByteArray folder = QFile::encodeName(QFileInfo(failed).path());
        if (!QFileInfo::exists(failed) && ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
            reason = QStringLiteral("%1: %2").arg(QFile::decodeName(folder),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        refuseStart(QStringLiteral("cannot make the instance lock %1 (%2); this start cannot go on").arg(failed, reason),
                    {failed, QFile::decodeName(folder)});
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
                                .arg(places),
                            knocked.places);
            // The runtime folder must be its user's alone, mode 0700.
            const QString folder = QFileInfo(knocked.closedPath).path();
            const QFileInfo folderInfo(folder);
            const QString remedy = folderInfo.ownerId() == ::geteuid()
                ? QStringLiteral("give %1 back mode 0700 (chmod 700 %1) and start again").arg(folder)
                : QStringLiteral("%1 is not this user's: XDG_RUNTIME_DIR must name a folder of this user's own")
                      .arg(folder);
            refuseStart(QStringLiteral("another instance is running but cannot be reached at %1: its folder cannot "
                                       "be entered (%2); nothing answers at %3 either; its window was not raised; %4")
                            .arg(knocked.closedPath, knocked.closedWhy, places, remedy),
                        QStringList{knocked.closedPath, folder} + knocked.places);
        }
        QThread::msleep(20);
    }
    trace("second instance");
    std::exit(0);
}

bool SingleApplication::becomeFirstInstance()
{
    d->first = true;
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
    if (d->first)
        releaseGuard(d->guardFile);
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
