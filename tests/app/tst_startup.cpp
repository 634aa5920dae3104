// The built program, started as a process: one instance at a time, a later
// start raises the first, a killed instance does not block the next start,
// and discovery scans once it runs. Each test gives the program a temp folder
// of its own (the single-instance segment's key file lives under TMPDIR, the
// server's socket in XDG_RUNTIME_DIR or, when that is long, in the abstract
// namespace under a name drawn from TMPDIR), so test runs side by side never
// meet.

#include "app/instanceuser.h"
#include "app/singleapplication.h"
#include "files/systemfile.h"
#include "support/netns.h"
#include "support_instance.h"
#include "support_program.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QSharedMemory>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtGui/QImage>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QtTest>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every wait ends on what it waits for, or at this bound: a start (its
// splash included) takes what load makes it take, and a regression fails
// instead of hanging.
constexpr int kStartTimeoutMs = programsupport::kWaitMs;

using programsupport::ChildProcess;
using programsupport::Program;
using programsupport::programPath;
using programsupport::Start;

// A start as the user (-1: this test's own), through the launcher when one
// is given, of the program at path (programPath() when empty).
Start startAs(int uid, const QStringList &launcher = QStringList(), const QString &path = QString())
{
    Start how;
    how.uid = uid;
    how.launcher = launcher;
    how.path = path;
    return how;
}

using instancesupport::AbstractListener;

// Connects at an abstract name as another user and waits, bounded, until the
// listener closes the connection. Empty when it did; "user" when this
// process cannot switch users (it needs root); else what went wrong.
QString knockAsUser(const QByteArray &name, uid_t uid)
{
    sockaddr_un addr;
    socklen_t length = 0;
    if (!instancesupport::abstractAddress(name, &addr, &length))
        return QStringLiteral("name too long");
    const pid_t knocker = ::fork();
    if (knocker < 0)
        return QStringLiteral("fork");
    if (knocker == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), length) != 0)
            ::_exit(3);
        // Bounded: an instance that never closes fails the test.
        const timeval bound{programsupport::kWaitMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        char byte;
        ssize_t got;
        // Whatever it sends (nothing, to another user), then its close.
        while ((got = ::read(fd, &byte, 1)) > 0 || (got < 0 && errno == EINTR)) {
        }
        ::_exit(got == 0 ? 0 : 4);
    }
    int status = 0;
    while (::waitpid(knocker, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return QStringLiteral("the knocking process did not end by itself");
    switch (WEXITSTATUS(status)) {
    case 0:
        return QString();
    case 2:
        return QStringLiteral("user");
    case 3:
        return QStringLiteral("cannot connect at @%1").arg(QString::fromUtf8(name));
    default:
        return QStringLiteral("the connection was not closed cleanly");
    }
}

QString segmentKey(uid_t uid)
{
    return QStringLiteral("Dorvik AudioVarnolith-%1").arg(uid);
}

// Releases the instance segment of a user's killed program, as a later start
// would; it outlives the temp folder where its key file lives.
void releaseSegment(const QString &tempFolder, uid_t uid)
{
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tempFolder.toLocal8Bit());
    QSharedMemory segment(segmentKey(uid));
    if (segment.attach(QSharedMemory::ReadOnly))
        segment.detach();
    qputenv("TMPDIR", tmp);
}

// Makes such a key file for its owner before the program runs. The kernel
// names the segment or semaphore by a number drawn from the file's inode,
// which a new file can share with an object that a killed program of another
// test left behind; another user's object would refuse the program. A file
// whose number is taken is kept aside, so that the next one gets another
// inode. Empty when all went well.
QString makeFreshKeyFile(const QString &file, uid_t owner)
{
    const QByteArray path = QFile::encodeName(file);
    const bool segment = QFileInfo(file).fileName().startsWith(QLatin1String("qipc_sharedmemory_"));
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0640);
        if (fd < 0 || ::fchown(fd, owner, owner) != 0 || ::close(fd) != 0)
            return QStringLiteral("cannot make %1").arg(file);
        const key_t key = ::ftok(path.constData(), 'Q');
        if (segment ? ::shmget(key, 0, 0) < 0 : ::semget(key, 0, 0) < 0)
            return QString();
        if (attempt == 100 || ::rename(path.constData(), path + ".taken" + QByteArray::number(attempt)) != 0)
            return QStringLiteral("no free key for %1").arg(file);
    }
}

// Makes a segment or semaphore under the key file as another user, as that
// user's program would; *id: its id, for its removal. Empty when all went
// well ("user": cannot switch users here).
QString holdAsUser(const QString &keyFile, bool semaphore, uid_t uid, int *id)
{
    const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    if (key == -1)
        return QStringLiteral("no key from %1").arg(keyFile);
    const QString made = instancesupport::makeAsUser(key, semaphore, uid, id);
    if (made.startsWith(QLatin1String("cannot")))
        return QStringLiteral("cannot hold %1 as user %2").arg(keyFile).arg(uid);
    return made;
}

// Removes what holdAsUser made (root may).
void removeHeld(int id, bool semaphore)
{
    if (id >= 0)
        semaphore ? ::semctl(id, 0, IPC_RMID) : ::shmctl(id, IPC_RMID, nullptr);
}

// A temp folder in base for several users, sticky as /tmp is (base open to
// them); empty when it cannot be made.
QString sharedTempFolder(const QTemporaryDir &base)
{
    const QString shared = base.filePath(QStringLiteral("tmp"));
    const bool made = base.isValid()
        && QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadOther | QFile::ExeOther)
        && QDir().mkdir(shared) && ::chmod(QFile::encodeName(shared).constData(), 01777) == 0;
    return made ? shared : QString();
}

// A runtime folder in base, the user's own as a login makes it; empty when
// it cannot be made.
QString ownRuntimeFolder(const QTemporaryDir &base)
{
    const QString runtime = base.filePath(QStringLiteral("run"));
    const bool made = base.isValid() && QDir().mkdir(runtime)
        && QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return made ? runtime : QString();
}

const char kCannotSwitch[] =
    "cannot switch to another user here (not root, or root of a user namespace that maps no other user)";

// Tried in a child that becomes the user: whether it can, and then reach
// each file with the access asked (access() modes). Empty when all of it
// works; kCannotSwitch, or which file it cannot reach and why.
QString userCan(uid_t uid, const QList<QPair<QString, int>> &files = {})
{
    std::vector<QByteArray> paths;
    for (const auto &file : files)
        paths.push_back(QFile::encodeName(file.first));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return QStringLiteral("pipe");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return QStringLiteral("fork");
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on. Reports the failed
        // step (-1: the switch) and its errno.
        ::close(report[0]);
        int failed[2] = {-1, 0};
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid_t(uid)) == 0 && ::setuid(uid) == 0) {
            for (failed[0] = 0; failed[0] < int(paths.size()); ++failed[0]) {
                if (::access(paths[size_t(failed[0])].constData(), files.at(failed[0]).second) != 0)
                    break;
            }
        }
        failed[1] = errno;
        ::_exit(failed[0] == int(paths.size()) || ::write(report[1], failed, sizeof(failed)) != sizeof(failed)
                    ? 0
                    : 1);
    }
    ::close(report[1]);
    int failed[2] = {0, 0};
    ssize_t got;
    while ((got = ::read(report[0], failed, sizeof(failed))) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != ssize_t(sizeof(failed)))
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString() : QStringLiteral("the child ended");
    if (failed[0] < 0)
        return QString::fromLatin1(kCannotSwitch);
    return QStringLiteral("%1 (%2)").arg(files.at(failed[0]).first, QString::fromLocal8Bit(std::strerror(failed[1])));
}

// The program, and scripts/netns.sh that the demo starts it through, where
// the users can run them: where they are, or else copies in folder (one
// those users can enter), since a clone in a closed home (Debian's /root is
// 0700) is out of their reach. Empty when they can, else why not.
QString programForUsers(std::initializer_list<uid_t> uids, const QString &folder, QString *program,
                        QString *netns)
{
    const auto reach = [&uids](const QString &binary, const QString &script) {
        for (const uid_t uid : uids) {
            const QString unreached = userCan(uid, {{binary, X_OK}, {script, R_OK}});
            if (!unreached.isEmpty())
                return unreached;
        }
        return QString();
    };
    *program = programPath();
    *netns = QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/netns.sh");
    const QString unreached = reach(*program, *netns);
    if (unreached.isEmpty() || unreached == QLatin1String(kCannotSwitch))
        return unreached;
    const QString binaryCopy = folder + QStringLiteral("/varnolith");
    const QString scriptCopy = folder + QStringLiteral("/netns.sh");
    // A hard link where the build is on the same file system and open to
    // others, else a copy opened to them (the build's own stays as it is).
    const QFile::Permissions open = QFile::ReadOther | QFile::ExeOther;
    for (const auto &[from, to] : {std::pair{*program, binaryCopy}, std::pair{*netns, scriptCopy}}) {
        if (QFileInfo::exists(to))
            continue;
        if ((QFile::permissions(from) & open) == open
            && ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
            continue;
        if (!QFile::copy(from, to) || !QFile::setPermissions(to, QFile::permissions(to) | open))
            return QStringLiteral("cannot copy %1 to %2").arg(from, to);
    }
    const QString copyUnreached = reach(binaryCopy, scriptCopy);
    if (!copyUnreached.isEmpty())
        return QStringLiteral("another user can run neither the program nor a copy here: %1; %2")
            .arg(unreached, copyUnreached);
    *program = binaryCopy;
    *netns = scriptCopy;
    return QString();
}

// A folder in /tmp for the users given: a temp folder in it they share as
// /tmp is, and the program and scripts/netns.sh where they can run them.
struct UsersFolder
{
    explicit UsersFolder(std::initializer_list<uid_t> uids)
        : base(QStringLiteral("/tmp/vr-XXXXXX")), shared(sharedTempFolder(base))
    {
        if (!shared.isEmpty())
            unreached = programForUsers(uids, base.path(), &binary, &netns);
    }
    QTemporaryDir base;
    QString shared; ///< empty when it could not be made
    QString binary;
    QString netns;
    QString unreached; ///< why the users cannot run the program here, if they cannot
};

// What a refusal adds where another user's file, object or process is in
// the way: this user's own remedy.
const QString kOwnTempFolder = QStringLiteral("; until then, start it with TMPDIR naming a folder of this user's own "
                                              "(mkdir -p -m 700 ~/tmp && export TMPDIR=~/tmp)");

// Two users of the test's own: the one whose lock a test looks at, and
// another one.
constexpr uid_t kLockUser = 65532;
constexpr uid_t kOtherUser = 65533;

// A temp folder the two users share, and the key files of the lock user's
// semaphore and segment there.
struct TwoUsersFolder : UsersFolder
{
    TwoUsersFolder()
        : UsersFolder({kLockUser, kOtherUser}),
          lock(instancesupport::lockFile(shared, kLockUser, QStringLiteral("qipc_systemsem_"))),
          segment(instancesupport::lockFile(shared, kLockUser, QStringLiteral("qipc_sharedmemory_")))
    {
    }
    QString lock;
    QString segment;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void laterStartRaisesFirst();
    void twoQuickLaterStarts();
    void startsAfterKilledInstance();
    void cleanExitReleasesInstance();
    void instancePerTempFolder();
    void anotherUsersKnockRaisesNothing();
    void handOverFromLongTempFolder_data();
    void handOverFromLongTempFolder();
    void unusableRuntimeFolderFallsBack_data();
    void unusableRuntimeFolderFallsBack();
    void failedListenIsReported();
    void listenerAfterKilledInstance_data();
    void listenerAfterKilledInstance();
    void laterStartBesideStaleSocketInReadOnlyFolder();
    void eachUserHasOwnInstance_data();
    void eachUserHasOwnInstance();
    void refusalNamesHeldLock_data();
    void refusalNamesHeldLock();
    void closedRuntimeFolderIsNamed();
    void refusalShownOnScreen();
    void scansEverySecond();
    void informationOptions_data();
    void informationOptions();
    void fileStillOpensBesideToolkitOptions();
    void optionsWithoutDisplay_data();
    void optionsWithoutDisplay();
    void laterStartFindsDemoWithoutRuntimeFolder();
    void refusalOnScreenEndsByItself_data();
    void refusalOnScreenEndsByItself();
    void foreignObjectUnderOwnKeyFile_data();
    void foreignObjectUnderOwnKeyFile();
    void tempFolderThatIsNoFolder_data();
    void tempFolderThatIsNoFolder();
    void refusedStartLeavesLockAlone();
    void laterStartInUserNamespaceFindsDemo();
    void foreignLinkAtKeyFile_data();
    void foreignLinkAtKeyFile();
    void demoChecksItsFolders_data();
    void demoChecksItsFolders();
    void tempFolderOthersCanEmpty_data();
    void tempFolderOthersCanEmpty();
    void asideNamesNeverBlock_data();
    void asideNamesNeverBlock();
    void interruptedDemoEndsWith130();

private:
    std::unique_ptr<Program> start(const QStringList &arguments = QStringList(), bool asUser = false);
    std::unique_ptr<Program> startShown(bool asUser = false);
    QStringList serverAddresses() const;
    bool userEnvironment(const QTemporaryDir &base, const QString &shared, uid_t uid,
                         QProcessEnvironment *userEnv) const;

    std::unique_ptr<QTemporaryDir> sandbox;
    QProcessEnvironment env;
};

void TestStartup::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
}

void TestStartup::init()
{
    sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox->isValid());
    QCOMPARE(programsupport::sandboxEnvironment(sandbox->path(), &env), QString());
}

void TestStartup::cleanup()
{
    // Killed instances leave their segment and semaphore behind; they
    // outlive the temp folder, and a key file of a later test that gets the
    // same number would find them: release them here.
    const QString tmp = env.value("TMPDIR");
    const uid_t uid = uid_t(InstanceUser::userId());
    const key_t semaphore = instancesupport::lockKey(instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_systemsem_")));
    releaseSegment(tmp, uid);
    instancesupport::removeOwn(semaphore);
}

std::unique_ptr<Program> TestStartup::start(const QStringList &arguments, bool asUser)
{
    Start how;
    how.withoutFileRights = asUser;
    return std::make_unique<Program>(env, arguments, how);
}

std::unique_ptr<Program> TestStartup::startShown(bool asUser)
{
    auto first = start(QStringList(), asUser);
    if (!first->waitFor("varnolith: window shown"))
        qWarning("program output: %s", first->errors.constData());
    return first;
}

// Where the program started with this test's environment listens, in order.
QStringList TestStartup::serverAddresses() const
{
    const QByteArray tmp = qgetenv("TMPDIR");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    qputenv("TMPDIR", env.value("TMPDIR").toLocal8Bit());
    if (env.contains("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", env.value("XDG_RUNTIME_DIR").toLocal8Bit());
    else
        qunsetenv("XDG_RUNTIME_DIR");
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    const QStringList addresses = SingleApplication::serverAddresses();
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    qputenv("TMPDIR", tmp);
    hadRuntime ? qputenv("XDG_RUNTIME_DIR", runtime) : qunsetenv("XDG_RUNTIME_DIR");
    return addresses;
}

void TestStartup::laterStartRaisesFirst()
{
    auto first = startShown();
    QVERIFY(first->saw("varnolith: window shown"));
    QVERIFY(first->saw("varnolith: first instance"));

    auto later = start();
    // It ends without ever building a window (the trace shows none).
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QVERIFY(!later->saw("varnolith: window shown"));
    QCOMPARE(later->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->process.exitCode(), 0);
    QVERIFY(later->saw("varnolith: second instance"));
    QVERIFY(!later->saw("varnolith: window shown"));

    QVERIFY(first->waitFor("varnolith: showUp"));
    QCOMPARE(first->process.state(), QProcess::Running);
}

void TestStartup::twoQuickLaterStarts()
{
    auto first = startShown();
    QVERIFY(first->saw("varnolith: window shown"));
    auto second = start();
    auto third = start();
    QVERIFY2(second->waitForEnd(), second->errors.constData());
    QVERIFY2(third->waitForEnd(), third->errors.constData());
    QCOMPARE(second->process.exitCode(), 0);
    QCOMPARE(third->process.exitCode(), 0);
    QVERIFY(first->waitFor("varnolith: showUp", 2));
    QCOMPARE(first->count("varnolith: showUp"), 2);
}

void TestStartup::startsAfterKilledInstance()
{
    {
        auto first = startShown();
        QVERIFY(first->saw("varnolith: window shown"));
        first->process.kill(); // SIGKILL: the segment and the socket stay behind
        QVERIFY(first->process.waitForFinished(kStartTimeoutMs));
    }
    auto next = startShown();
    QVERIFY2(next->saw("varnolith: window shown"), next->errors.constData());
    QVERIFY(next->saw("varnolith: stale instance segment cleared"));
    QCOMPARE(next->process.state(), QProcess::Running);

    // And it is the first instance now: a later start raises it.
    auto later = start();
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QCOMPARE(later->process.exitCode(), 0);
    QVERIFY(next->waitFor("varnolith: showUp"));
}

void TestStartup::cleanExitReleasesInstance()
{
    // The screenshot seam grabs the window and leaves the event loop normally.
    const QString shot = sandbox->filePath("window.png");
    env.insert("VARNOLITH_SCREENSHOT", shot);
    auto first = start();
    QVERIFY(first->process.waitForFinished(kStartTimeoutMs));
    QCOMPARE(first->process.exitCode(), 0);
    QVERIFY(first->saw("varnolith: screenshot saved"));
    QImage image(shot);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 640 && image.height() >= 400);
    // The window's background is the sheet's dark colour.
    QCOMPARE(image.pixelColor(1, image.height() / 2), QColor(0, 55, 51));

    // Nothing left behind: the next start is a first instance at once.
    env.remove("VARNOLITH_SCREENSHOT");
    auto next = startShown();
    QVERIFY(next->saw("varnolith: first instance"));
    QVERIFY(!next->saw("varnolith: stale instance segment cleared"));
}

void TestStartup::instancePerTempFolder()
{
    // As the README says: "Varnolith runs once per user and temp folder: the
    // lock lives in the temp folder, so a start with another TMPDIR is
    // another instance"; the same TMPDIR hands over.
    auto first = startShown();
    QVERIFY2(first->saw("varnolith: first instance"), first->errors.constData());
    const QString otherTemp = sandbox->filePath(QStringLiteral("other-tmp"));
    QVERIFY(QDir().mkpath(otherTemp));
    const QProcessEnvironment sameTemp = env;
    env.insert("TMPDIR", otherTemp);
    const auto releaseOther = qScopeGuard([&] {
        env = sameTemp;
        const uid_t uid = uid_t(InstanceUser::userId());
        releaseSegment(otherTemp, uid);
        instancesupport::removeOwn(
            instancesupport::lockKey(instancesupport::lockFile(otherTemp, uid, QStringLiteral("qipc_systemsem_"))));
    });
    auto other = startShown();
    QVERIFY2(other->saw("varnolith: first instance"), other->errors.constData());
    QCOMPARE(other->process.state(), QProcess::Running);

    // A start with either temp folder finds the instance of that folder.
    for (Program *instance : {first.get(), other.get()}) {
        if (instance == first.get())
            env = sameTemp;
        else
            env.insert("TMPDIR", otherTemp);
        auto later = start();
        QVERIFY2(later->waitForEnd(), later->errors.constData());
        QCOMPARE(later->process.exitCode(), 0);
        QVERIFY2(later->saw("varnolith: second instance"), later->errors.constData());
        QVERIFY(instance->waitFor("varnolith: showUp"));
    }
    QCOMPARE(first->count("varnolith: showUp"), 1);
    QCOMPARE(other->count("varnolith: showUp"), 1);
    QVERIFY(other->endCleanly());
}

void TestStartup::anotherUsersKnockRaisesNothing()
{
    // Anyone may connect at the abstract name where the instance listens
    // when its runtime folder takes no socket: another user's knocks are
    // closed and raise nothing; this user's start still does.
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(base.isValid());
    const QString runtime = base.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkdir(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::ExeOwner));
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QString address = serverAddresses().constLast();
    QVERIFY(address.startsWith(QLatin1Char('@')));
    auto first = startShown(true);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); // for the clean-up
    QVERIFY2(first->saw(QStringLiteral("varnolith: listening at ") + address), first->errors.constData());

    constexpr uid_t kOther = 65534;
    const QByteArray name = address.mid(1).toUtf8();
    for (int i = 0; i < 3; ++i) {
        const QString knocked = knockAsUser(name, kOther);
        if (knocked == QLatin1String("user"))
            QSKIP("cannot switch to another user here (not root, or root of a user namespace that maps no other user)");
        QVERIFY2(knocked.isEmpty(), qPrintable(knocked));
    }
    // Each knock was closed, so the instance has dealt with it: this
    // user's start is the only one that raises the window.
    auto later = start(QStringList(), true);
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QCOMPARE(later->process.exitCode(), 0);
    QVERIFY(first->waitFor("varnolith: showUp"));
    QCOMPARE(first->count("varnolith: showUp"), 1);
}

void TestStartup::handOverFromLongTempFolder_data()
{
    QTest::addColumn<QString>("runtimeDir"); ///< "short", "long" or "none"
    QTest::newRow("short runtime folder") << "short";
    QTest::newRow("long runtime folder") << "long";
    QTest::newRow("no runtime folder") << "none";
}

void TestStartup::handOverFromLongTempFolder()
{
    // A temp folder longer than a socket path may be: the later start must
    // still reach the first instance, not take the silence for a hand-over.
    QFETCH(QString, runtimeDir);
    const QString longTemp = sandbox->filePath(QString(100, QLatin1Char('t')));
    QVERIFY(QDir().mkpath(longTemp));
    env.insert("TMPDIR", longTemp);
    // A short runtime folder is made under /tmp, whatever this test's temp folder.
    QTemporaryDir shortRun(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(shortRun.isValid());
    if (runtimeDir == QLatin1String("short")) {
        env.insert("XDG_RUNTIME_DIR", shortRun.path());
    } else if (runtimeDir == QLatin1String("long")) {
        const QString longRun = sandbox->filePath(QString(100, QLatin1Char('r')));
        QVERIFY(QDir().mkpath(longRun));
        env.insert("XDG_RUNTIME_DIR", longRun);
    } else {
        env.remove("XDG_RUNTIME_DIR");
    }

    auto first = startShown();
    QVERIFY2(first->saw("varnolith: window shown"), first->errors.constData());
    QVERIFY(first->saw("varnolith: first instance"));
    QCOMPARE(first->lines().filter(QStringLiteral("cannot listen")), QStringList());

    auto later = start();
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QCOMPARE(later->process.exitCode(), 0);
    QVERIFY2(later->saw("varnolith: second instance"), later->errors.constData());
    QVERIFY(first->waitFor("varnolith: showUp"));
    QCOMPARE(first->process.state(), QProcess::Running);
}

void TestStartup::unusableRuntimeFolderFallsBack_data()
{
    QTest::addColumn<QString>("runtimeDir"); ///< what XDG_RUNTIME_DIR names
    QTest::addColumn<bool>("fallsBack");     ///< else the toolkit makes the folder first
    QTest::newRow("read-only folder") << "read-only" << true;
    QTest::newRow("folder it may not enter (another user's)") << "no access" << true;
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("missing folder") << "missing" << false;
    QTest::newRow("missing folder in a read-only one") << "missing in read-only" << true;
    QTest::newRow("another user's socket at the path in a shared folder") << "taken in shared" << true;
}

void TestStartup::unusableRuntimeFolderFallsBack()
{
    // The first instance cannot listen in the runtime folder: it listens in
    // the abstract namespace instead, and a later start finds it there.
    // (Made under /tmp, so that the path is short whatever this test's temp
    // folder; the program runs without root's right to write anywhere.)
    QFETCH(QString, runtimeDir);
    QFETCH(bool, fallsBack);
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(base.isValid());
    const QString folder = base.filePath(QStringLiteral("run"));
    QString runtime = folder;
    if (runtimeDir == QLatin1String("read-only") || runtimeDir == QLatin1String("missing in read-only")) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        if (runtimeDir != QLatin1String("read-only"))
            runtime = folder + QStringLiteral("/run");
    } else if (runtimeDir == QLatin1String("no access")) {
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::Permissions()));
    } else if (runtimeDir == QLatin1String("file")) {
        QFile file(runtime);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (runtimeDir == QLatin1String("taken in shared")) {
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 01777) == 0);
    }
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QStringList addresses = serverAddresses();
    QCOMPARE(addresses.size(), 2);
    QVERIFY(addresses.at(0).startsWith(runtime + QLatin1Char('/')));
    QVERIFY(addresses.at(1).startsWith(QLatin1Char('@')));
    if (runtimeDir == QLatin1String("taken in shared")) {
        // A socket of another user's in a folder of another user's: the
        // sticky bit keeps the program from removing it, and a later start
        // must not knock there.
        const QByteArray path = QFile::encodeName(addresses.at(0));
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
        ::close(fd);
        QCOMPARE(bound, 0);
        if (::chown(path.constData(), 65534, 65534) != 0
            || ::chown(QFile::encodeName(runtime).constData(), 65534, 65534) != 0)
            QSKIP("cannot give a file to another user here (not root, or root of a user namespace)");
    }

    auto first = startShown(true);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); // for the clean-up
    QVERIFY2(first->saw("varnolith: window shown"), first->errors.constData());
    QVERIFY(first->saw("varnolith: first instance"));
    QCOMPARE(first->lines().filter(QStringLiteral("cannot listen")), QStringList());
    QVERIFY2(first->saw(qPrintable(QStringLiteral("varnolith: listening at ") + addresses.at(fallsBack ? 1 : 0))),
             first->errors.constData());

    auto later = start(QStringList(), true);
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QCOMPARE(later->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->process.exitCode(), 0);
    QVERIFY2(later->saw("varnolith: second instance"), later->errors.constData());
    QVERIFY(!later->saw("varnolith: window shown"));
    QVERIFY(first->waitFor("varnolith: showUp"));
    QCOMPARE(first->process.state(), QProcess::Running);
}

void TestStartup::failedListenIsReported()
{
    // Nowhere to listen: a runtime "folder" that is a file, and the abstract
    // name held by a socket that takes no connection. The first instance
    // runs all the same and says so; a later start that finds nobody
    // answering says so too and does not claim a hand-over.
    QTemporaryFile notAFolder(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(notAFolder.open());
    env.insert("XDG_RUNTIME_DIR", notAFolder.fileName());
    const QStringList addresses = serverAddresses();
    QCOMPARE(addresses.size(), 2);
    const QByteArray abstractName = addresses.at(1).mid(1).toUtf8();
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, abstractName.constData(), size_t(abstractName.size()));
    const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(squatter >= 0);
    const auto closeSquatter = qScopeGuard([squatter] { ::close(squatter); });
    QCOMPARE(::bind(squatter, reinterpret_cast<const sockaddr *>(&addr),
                    socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(abstractName.size()))),
             0);

    auto first = startShown();
    QVERIFY2(first->saw("varnolith: window shown"), first->errors.constData());
    const QStringList reported =
        first->lines().filter(QStringLiteral("varnolith: cannot listen for later starts at ") + addresses.at(0));
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.first().contains(QStringLiteral(" nor at ") + addresses.at(1) + QStringLiteral(" (")),
             qPrintable(reported.first()));
    QVERIFY2(reported.first().endsWith(QLatin1String("a later start cannot raise this window")),
             qPrintable(reported.first()));

    auto later = start();
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QCOMPARE(later->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->process.exitCode(), 1);
    QVERIFY(!later->saw("varnolith: second instance"));
    QVERIFY(!later->saw("varnolith: window shown"));
    QCOMPARE(later->lines().filter(QStringLiteral("varnolith: another instance is running but does not answer")).size(),
             1);
    QCOMPARE(first->process.state(), QProcess::Running);
}

void TestStartup::listenerAfterKilledInstance_data()
{
    QTest::addColumn<bool>("runtimeServes"); ///< else the first instance listens at the abstract name
    QTest::addColumn<bool>("otherUser");     ///< the listener's: nobody's, else this test's own
    QTest::addColumn<bool>("answered");      ///< the later start takes it for the first instance
    QTest::newRow("another user's, runtime folder serves") << true << true << false;
    QTest::newRow("another user's, where the first listened") << false << true << false;
    QTest::newRow("own, runtime folder serves") << true << false << false;
    QTest::newRow("own, where the first listened") << false << false << true;
}

void TestStartup::listenerAfterKilledInstance()
{
    // The first instance was killed; then something listens at the abstract
    // name. Only a listener of this user where the first instance would
    // have listened counts as the first instance; else the later start
    // clears the stale segment and opens its window.
    QFETCH(bool, runtimeServes);
    QFETCH(bool, otherUser);
    QFETCH(bool, answered);
    constexpr int kNobody = 65534;
    if (otherUser && ::geteuid() != 0)
        QSKIP("needs root to run a listener as another user");
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(base.isValid());
    const QString runtime = base.filePath(QStringLiteral("run"));
    if (runtimeServes) {
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else {
        QFile file(runtime); // a runtime "folder" that is a file
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QStringList addresses = serverAddresses();
    QCOMPARE(addresses.size(), 2);
    QVERIFY(addresses.at(1).startsWith(QLatin1Char('@')));

    {
        auto first = startShown();
        const QString listening = QStringLiteral("varnolith: listening at ") + addresses.at(runtimeServes ? 0 : 1);
        QVERIFY2(first->saw(qPrintable(listening)), first->errors.constData());
        first->process.kill(); // SIGKILL: the segment stays behind
        QVERIFY(first->process.waitForFinished(kStartTimeoutMs));
    }
    AbstractListener listener;
    const QString refused = listener.listen(addresses.at(1).mid(1).toUtf8(), otherUser ? kNobody : -1);
    if (refused == QLatin1String("user"))
        QSKIP("cannot switch to another user here (not root, or root of a user namespace that maps no other user)");
    QVERIFY2(refused.isEmpty(), qPrintable(refused));

    auto later = start();
    if (answered) {
        QVERIFY2(later->waitForEnd(), later->errors.constData());
        QCOMPARE(later->process.exitCode(), 0);
        QVERIFY2(later->saw("varnolith: second instance"), later->errors.constData());
        return;
    }
    // Not a half-minute wait when it ends at once.
    const bool settled = QTest::qWaitFor(
        [&] { return later->saw("varnolith: window shown") || later->process.state() == QProcess::NotRunning; },
        kStartTimeoutMs);
    QVERIFY2(settled && later->saw("varnolith: window shown"), later->errors.constData());
    QVERIFY(!later->saw("varnolith: second instance"));
    QVERIFY(later->saw("varnolith: stale instance segment cleared"));
    QCOMPARE(later->process.state(), QProcess::Running);
    // Knocked at the abstract name only where the first would have listened
    // there, and said whose listener it found.
    const QStringList foreign = later->lines().filter(QStringLiteral("listens at ") + addresses.at(1));
    QCOMPARE(foreign.size(), otherUser && !runtimeServes ? 1 : 0);
}

void TestStartup::laterStartBesideStaleSocketInReadOnlyFolder()
{
    // A killed instance leaves its socket in the runtime folder, which then
    // turns read only: the next start listens at the abstract name, and the
    // starts after it must reach it there, not the dead socket.
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    const QString runtime = ownRuntimeFolder(base);
    QVERIFY(!runtime.isEmpty());
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QStringList addresses = serverAddresses();
    QCOMPARE(addresses.size(), 2);
    {
        auto first = startShown(true);
        QVERIFY2(first->saw(qPrintable(QStringLiteral("varnolith: listening at ") + addresses.at(0))),
                 first->errors.constData());
        first->process.kill(); // SIGKILL: the segment and the socket stay behind
        QVERIFY(first->process.waitForFinished(kStartTimeoutMs));
    }
    QVERIFY(QFileInfo::exists(addresses.at(0)));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::ExeOwner));
    const auto writable = qScopeGuard(
        [&] { QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    auto next = startShown(true);
    QVERIFY2(next->saw("varnolith: window shown"), next->errors.constData());
    QVERIFY(next->saw("varnolith: stale instance segment cleared"));
    QVERIFY2(next->saw(qPrintable(QStringLiteral("varnolith: listening at ") + addresses.at(1))),
             next->errors.constData());

    for (int i = 1; i <= 2; ++i) {
        auto later = start(QStringList(), true);
        QVERIFY2(later->waitForEnd(), later->errors.constData());
        QCOMPARE(later->process.exitCode(), 0);
        QVERIFY2(later->saw("varnolith: second instance"), later->errors.constData());
        QVERIFY(next->waitFor("varnolith: showUp", i));
    }
    QCOMPARE(next->process.state(), QProcess::Running);
}

void TestStartup::eachUserHasOwnInstance_data()
{
    QTest::addColumn<bool>("throughDemo");
    QTest::newRow("started as the user") << false;
    // Through scripts/netns.sh, in a user namespace of each user's own where
    // every user is root, with one IPC for both (the demo makes none of its
    // own; this test's is its own, as every test's).
    QTest::newRow("started as the demo starts it") << true;
}

void TestStartup::eachUserHasOwnInstance()
{
    // Two users of one machine, each with a runtime folder of their own and
    // one temp folder for both, as /tmp is: each runs an instance, and each
    // one's later start raises their own window.
    QFETCH(bool, throughDemo);
    constexpr uid_t kUsers[] = {65534, 65533};
    const UsersFolder users({kUsers[0], kUsers[1]});
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    const QStringList launcher = throughDemo ? QStringList{QStringLiteral("bash"), users.netns} : QStringList();
    QList<QProcessEnvironment> envs;
    for (const uid_t uid : kUsers) {
        QProcessEnvironment userEnv;
        QVERIFY(userEnvironment(users.base, users.shared, uid, &userEnv));
        envs << userEnv;
        // Each user's own, on numbers no object left behind holds.
        for (const QString &notMade :
             {makeFreshKeyFile(instancesupport::lockFile(users.shared, uid, QStringLiteral("qipc_sharedmemory_")), uid),
              makeFreshKeyFile(instancesupport::lockFile(users.shared, uid, QStringLiteral("qipc_systemsem_")), uid)})
            QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    }
    // After the programs are gone, before their temp folder goes.
    const auto release = qScopeGuard([&] {
        for (const uid_t uid : kUsers)
            releaseSegment(users.shared, uid);
    });

    std::vector<std::unique_ptr<Program>> firsts;
    for (int i = 0; i < 2; ++i) {
        firsts.push_back(
            std::make_unique<Program>(envs.at(i), QStringList(), startAs(int(kUsers[i]), launcher, users.binary)));
        Program &first = *firsts.back();
        const bool shown = first.waitFor("varnolith: window shown");
        if (first.errors.contains("Cannot make the private network namespace"))
            QSKIP(qPrintable(QStringLiteral("other users cannot make a user namespace here: ")
                             + QString::fromLocal8Bit(first.errors).trimmed()));
        QVERIFY2(shown, first.errors.constData());
        QVERIFY(first.saw("varnolith: first instance"));
    }
    for (int i = 0; i < 2; ++i) {
        Program later(envs.at(i), QStringList(), startAs(int(kUsers[i]), launcher, users.binary));
        QVERIFY2(later.waitForEnd(), later.errors.constData());
        QCOMPARE(later.process.exitCode(), 0);
        QVERIFY2(later.saw("varnolith: second instance"), later.errors.constData());
        QVERIFY(firsts.at(size_t(i))->waitFor("varnolith: showUp"));
    }
    // Each knock reached only its own user's instance. Ended as the desktop
    // ends them, they take their segments, semaphores and key files along.
    for (const auto &first : firsts) {
        QCOMPARE(first->count("varnolith: showUp"), 1);
        QCOMPARE(first->process.state(), QProcess::Running);
        first->process.terminate();
        QVERIFY(first->process.waitForFinished(kStartTimeoutMs));
        QCOMPARE(first->process.exitCode(), 0);
    }
    if (throughDemo)
        return;

    // In a shared temp folder one user can still make another's key file and
    // hold a segment under it: that start ends at once and says so.
    const QString segmentFile = instancesupport::lockFile(users.shared, kUsers[1], QStringLiteral("qipc_sharedmemory_"));
    const QString notMade = makeFreshKeyFile(segmentFile, kUsers[0]);
    QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    const QByteArray keyPath = QFile::encodeName(segmentFile);
    const pid_t taker = ::fork();
    QVERIFY(taker >= 0);
    if (taker == 0) {
        // Only async-signal-safe calls and ftok from here on.
        const bool taken = ::setgroups(0, nullptr) == 0 && ::setgid(gid_t(kUsers[0])) == 0
            && ::setuid(kUsers[0]) == 0
            && ::shmget(::ftok(keyPath.constData(), 'Q'), 1, 0600 | IPC_CREAT | IPC_EXCL) >= 0;
        ::_exit(taken ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(taker, &status, 0), taker);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Program blocked(envs.at(1), QStringList(), startAs(int(kUsers[1]), QStringList(), users.binary));
    QVERIFY2(blocked.waitForEnd(), blocked.errors.constData());
    QCOMPARE(blocked.process.exitCode(), 1);
    QCOMPARE(blocked.lines(),
             QStringList({QStringLiteral("varnolith: the instance lock %1 is held by %2; this start cannot go on "
                                         "until that user or an administrator removes that file and its "
                                         "shared-memory segment (ipcrm -M %3)")
                                  .arg(segmentFile, instancesupport::userCalled(kUsers[0]),
                                       instancesupport::keyText(instancesupport::lockKey(segmentFile)))
                              + kOwnTempFolder,
                          QString()}));
}

// A home of the user's own with settings, data, cache and runtime folders
// (the runtime folder as scripts/run.sh makes one), and the temp folder
// shared with others. False when the folders cannot be made.
bool TestStartup::userEnvironment(const QTemporaryDir &base, const QString &shared, uid_t uid,
                                  QProcessEnvironment *userEnv) const
{
    const QString home = base.filePath(QStringLiteral("home%1").arg(uid));
    for (const char *dir : {"", "/config", "/data", "/cache", "/run"}) {
        const QString folder = home + QLatin1String(dir);
        if (!QDir().mkpath(folder) || ::chown(QFile::encodeName(folder).constData(), uid, gid_t(uid)) != 0)
            return false;
    }
    if (!QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    *userEnv = env;
    userEnv->insert("HOME", home);
    userEnv->insert("TMPDIR", shared);
    userEnv->insert("XDG_CONFIG_HOME", home + "/config");
    userEnv->insert("XDG_DATA_HOME", home + "/data");
    userEnv->insert("XDG_CACHE_HOME", home + "/cache");
    userEnv->insert("XDG_RUNTIME_DIR", home + "/run");
    return true;
}

void TestStartup::refusalNamesHeldLock_data()
{
    QTest::addColumn<QString>("held"); ///< what another user holds, or what is missing
    QTest::newRow("lock") << "lock";
    QTest::newRow("segment") << "segment";
    QTest::newRow("lock and segment (both users one key)") << "lock and segment";
    QTest::newRow("read-only temp folder") << "read-only temp folder";
}

void TestStartup::refusalNamesHeldLock()
{
    // The segment and the semaphore that guards it each have a key file in
    // the temp folder. Whichever another user holds, the start ends at once
    // and names that file; one that cannot be made is named with why.
    QFETCH(QString, held);
    const bool holdLock = held.startsWith(QLatin1String("lock"));
    const bool holdSegment = held.endsWith(QLatin1String("segment"));
    if (!holdLock && !holdSegment) {
        const QString tmp = env.value("TMPDIR");
        const QString lockFile = instancesupport::lockFile(tmp, uid_t(InstanceUser::userId()), QStringLiteral("qipc_systemsem_"));
        QVERIFY(QFile::setPermissions(tmp, QFile::ReadOwner | QFile::ExeOwner));
        const auto writable = qScopeGuard(
            [&] { QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        auto program = start(QStringList(), true);
        QVERIFY2(program->waitForEnd(), program->errors.constData());
        QCOMPARE(program->process.exitCode(), 1);
        QCOMPARE(program->ownLines(),
                 QStringList(QStringLiteral("varnolith: cannot make the instance lock %1 (%2: Permission denied); "
                                            "this start cannot go on: let this user write in %2 or set TMPDIR to "
                                            "a folder this user can write, and start again")
                                 .arg(lockFile, tmp)));
        return;
    }

    // The program runs as a user of its own, so that nobody's rights
    // override the other user's, in a shared temp folder as /tmp is. Its key
    // files are made ahead on numbers no object left behind holds; those it
    // does not hold are root's there, so the program cannot replace them.
    constexpr uid_t kUser = 65532;
    constexpr uid_t kOther = 65533;
    const UsersFolder users({kUser, kOther});
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    env.insert("TMPDIR", users.shared);
    env.remove("XDG_RUNTIME_DIR");
    const QString segmentFile = instancesupport::lockFile(users.shared, kUser, QStringLiteral("qipc_sharedmemory_"));
    const QString lockFile = instancesupport::lockFile(users.shared, kUser, QStringLiteral("qipc_systemsem_"));

    int lockId = -1;
    int segmentId = -1;
    const auto remove = qScopeGuard([&] {
        removeHeld(lockId, true);
        removeHeld(segmentId, false);
        releaseSegment(users.shared, kUser);
    });
    for (const bool semaphore : {true, false}) {
        const bool hold = semaphore ? holdLock : holdSegment;
        const QString file = semaphore ? lockFile : segmentFile;
        QString notHeld = makeFreshKeyFile(file, hold ? kOther : semaphore ? 0 : kUser);
        if (notHeld.isEmpty() && hold)
            notHeld = holdAsUser(file, semaphore, kOther, semaphore ? &lockId : &segmentId);
        QVERIFY2(notHeld.isEmpty(), qPrintable(notHeld));
    }

    // Who holds it, and what frees it.
    const QString holder = instancesupport::userCalled(kOther);
    const QString lockKey = instancesupport::keyText(instancesupport::lockKey(lockFile));
    const QString segmentKey = instancesupport::keyText(instancesupport::lockKey(segmentFile));
    QString expected = holdLock && holdSegment
        ? QStringLiteral("the instance locks %1 and %2 are held by %3; this start cannot go on until that user or an "
                         "administrator removes those files, the semaphore and the shared-memory segment "
                         "(ipcrm -S %4 -M %5)")
              .arg(lockFile, segmentFile, holder, lockKey, segmentKey)
        : QStringLiteral("the instance lock %1 is held by %2; this start cannot go on until that user or an "
                         "administrator removes that file and its %3 (ipcrm -%4 %5)")
              .arg(holdLock ? lockFile : segmentFile, holder,
                   holdLock ? QStringLiteral("semaphore") : QStringLiteral("shared-memory segment"),
                   holdLock ? QStringLiteral("S") : QStringLiteral("M"), holdLock ? lockKey : segmentKey);
    expected += kOwnTempFolder;
    Program program(env, QStringList(), startAs(int(kUser), QStringList(), users.binary));
    QVERIFY2(program.waitForEnd(), program.errors.constData());
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 1);
    QCOMPARE(program.ownLines(), QStringList(QStringLiteral("varnolith: ") + expected));
    // The semaphore it made for the attempt went with it.
    if (!holdLock)
        QVERIFY(!instancesupport::semaphoreExists(instancesupport::lockKey(lockFile)));
}

void TestStartup::closedRuntimeFolderIsNamed()
{
    // The runtime folder where the first instance listens is closed behind
    // it: a later start cannot reach it and says where it could not.
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    const QString runtime = ownRuntimeFolder(base);
    QVERIFY(!runtime.isEmpty());
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QStringList addresses = serverAddresses();
    QCOMPARE(addresses.size(), 2);

    auto first = startShown(true);
    QVERIFY2(first->saw(qPrintable(QStringLiteral("varnolith: listening at ") + addresses.at(0))),
             first->errors.constData());
    QVERIFY(QFile::setPermissions(runtime, QFile::Permissions()));
    const auto open = qScopeGuard(
        [&] { QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    auto later = start(QStringList(), true);
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QCOMPARE(later->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->process.exitCode(), 1);
    // (The toolkit warns of the runtime folder's rights as well.)
    QCOMPARE(later->ownLines(),
             QStringList(QStringLiteral("varnolith: another instance is running but cannot be reached at %1: its "
                                        "folder cannot be entered (Permission denied); nothing answers at %2 either; "
                                        "its window was not raised; give %3 back mode 0700 (chmod 700 %3) and start "
                                        "again")
                             .arg(addresses.at(0), addresses.at(1), runtime)));
    QCOMPARE(first->process.state(), QProcess::Running);
    QCOMPARE(first->count("varnolith: showUp"), 0);
}

void TestStartup::refusalShownOnScreen()
{
    // Started from a desktop menu, nobody reads standard error: on a screen
    // the refusal is shown in a box as well, which waits for the operator.
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || xwininfo.isEmpty())
        QSKIP("needs Xvfb and xwininfo (scripts/install-deps.sh installs them)");
    instancesupport::VirtualScreen screen;
    const QString noScreen = screen.start(kStartTimeoutMs);
    QVERIFY2(noScreen.isEmpty(), qPrintable(noScreen));
    const QString displayName = screen.name();

    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", displayName);
    // A start that cannot go on: its temp folder takes no lock.
    const QString tmp = env.value("TMPDIR");
    QVERIFY(QFile::setPermissions(tmp, QFile::ReadOwner | QFile::ExeOwner));
    const auto writable = qScopeGuard(
        [&] { QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    auto program = start(QStringList(), true);
    const auto boxes = [&] {
        QProcess list;
        list.start(xwininfo, {"-display", displayName, "-root", "-tree"});
        list.waitForFinished(kStartTimeoutMs);
        return QString::fromLocal8Bit(list.readAllStandardOutput()).count(QStringLiteral("\"Varnolith\""));
    };
    QVERIFY2(QTest::qWaitFor([&] { return boxes() > 0 || program->process.state() == QProcess::NotRunning; },
                             kStartTimeoutMs),
             program->errors.constData());
    QVERIFY2(program->process.state() == QProcess::Running, program->errors.constData());
    QCOMPARE(program->lines().filter(QStringLiteral("varnolith: cannot make the instance lock ")).size(), 1);
    QVERIFY(!program->saw("varnolith: first instance"));
}

void TestStartup::scansEverySecond()
{
    QUdpSocket listener;
    QVERIFY(listener.bind(QHostAddress::AnyIPv4, 35454, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));

    // What discovery broadcasts from: the first up, non-loopback IPv4 address, else 127.0.0.1.
    QString hostIp;
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsUp) || (nic.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : nic.addressEntries()) {
            if (hostIp.isEmpty() && entry.ip().toIPv4Address())
                hostIp = entry.ip().toString();
        }
    }
    if (hostIp.isEmpty())
        hostIp = QStringLiteral("127.0.0.1");

    auto program = start();
    QList<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    const QByteArray expected = "Varnolith,1.72," + hostIp.toLatin1();
    while (arrivals.size() < 4 && program->process.state() != QProcess::NotRunning) {
        if (!listener.hasPendingDatagrams() && !listener.waitForReadyRead(200)) {
            QCoreApplication::processEvents();
            continue;
        }
        const QNetworkDatagram d = listener.receiveDatagram();
        QCOMPARE(d.data(), expected);
        arrivals << clock.elapsed();
    }
    QCOMPARE(arrivals.size(), 4);
    // The first scan leaves at construction, the next ones a second apart:
    // two periods never pass in less than one second (a late timer on a
    // loaded machine can make one gap short or long, but not both short).
    const qint64 twoPeriods = arrivals.at(3) - arrivals.at(1);
    QVERIFY2(twoPeriods > 1000, qPrintable(QString::number(twoPeriods)));
}

void TestStartup::informationOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");   ///< expected in standard output
    QTest::addColumn<QString>("error"); ///< the one line on standard error, or empty

    const QString usage = QStringLiteral("Usage: varnolith [options] [system file]");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
    QTest::newRow("--help after a file") << QStringList{"show.stm", "--help"} << 0 << usage << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "Varnolith 1.72\n" << QString();
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "Varnolith 1.72\n" << QString();
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2 << QString()
                             << "varnolith: unknown option '--frobnicate' (try --help)";
    QTest::newRow("unknown beside a file") << QStringList{"show.stm", "-x"} << 2 << QString()
                                           << "varnolith: unknown option '-x' (try --help)";
    QTest::newRow("lone dash") << QStringList{"-"} << 2 << QString() << "varnolith: unknown option '-' (try --help)";
}

void TestStartup::informationOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, error);

    // A running instance must not hear of these starts.
    auto first = startShown();
    QVERIFY(first->saw("varnolith: window shown"));

    auto program = start(arguments);
    QVERIFY2(program->waitForEnd(), program->errors.constData());
    QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->process.exitCode(), exitCode);
    const QString printed = QString::fromLocal8Bit(program->process.readAllStandardOutput());
    if (out.isEmpty())
        QCOMPARE(printed, QString());
    else
        QVERIFY2(printed.startsWith(out), qPrintable(printed));
    if (out.startsWith(QLatin1String("Usage")))
        QVERIFY(printed.contains(QLatin1String("--version")));
    // Nothing reached the instance lock or a window.
    QVERIFY(!program->saw("varnolith: first instance"));
    QVERIFY(!program->saw("varnolith: second instance"));
    QVERIFY(!program->saw("varnolith: window shown"));
    if (!error.isEmpty())
        QCOMPARE(program->lines(), QStringList({error, QString()}));
    QVERIFY(first->process.state() == QProcess::Running);
    QCOMPARE(first->count("varnolith: showUp"), 0);
}

void TestStartup::fileStillOpensBesideToolkitOptions()
{
    // An empty project: header and no devices.
    const QString path = sandbox->filePath("show.stm");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QDataStream out(&file);
        out.setVersion(systemfile::kStreamVersion);
        systemfile::write(out, systemfile::Project());
    }
    // -platform and -style are the toolkit's; taken as options of the
    // program they would end it with status 2.
    auto program = start({"-platform", "offscreen", "-style", "fusion", path});
    // The start gets the time every start gets; the recall runs once the
    // event loop does, after the window is shown.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return program->saw("varnolith: window shown") || program->process.state() == QProcess::NotRunning;
                 },
                 kStartTimeoutMs)
                 && program->saw("varnolith: window shown"),
             program->errors.constData());
    // The recall puts the file at the top of the recent-file list.
    const QString settings = env.value("XDG_CONFIG_HOME") + "/Dorvik Audio/Varnolith.conf";
    const auto recent = [&] {
        return QSettings(settings, QSettings::IniFormat).value("recentFileList").toStringList();
    };
    QVERIFY2(QTest::qWaitFor(
                 [&] { return recent() == QStringList{path} || program->process.state() == QProcess::NotRunning; },
                 kStartTimeoutMs),
             program->errors.constData());
    QCOMPARE(recent(), QStringList{path});
    QCOMPARE(program->process.state(), QProcess::Running);
}

void TestStartup::optionsWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); ///< the one line on standard error; empty: the program starts

    QTest::newRow("unknown") << QStringList{"--bogus"} << "varnolith: unknown option '--bogus' (try --help)";
    QTest::newRow("unknown after toolkit options")
        << QStringList{"-platform", "offscreen", "--style", "fusion", "-display", ":99", "-x"}
        << "varnolith: unknown option '-x' (try --help)";
    QTest::newRow("toolkit option without its value") << QStringList{"show.stm", "-style"}
                                                      << "varnolith: option '-style' needs a value (try --help)";
    // The toolkit's own, in either form, start the program.
    QTest::newRow("toolkit options") << QStringList{"--platform", "offscreen", "-style=fusion", "-reverse",
                                                    "--qwindowtitle", "Show"}
                                     << QString();
}

void TestStartup::optionsWithoutDisplay()
{
    // No display at all: the options are decided before the toolkit would
    // look for one.
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);

    auto program = start(arguments);
    if (error.isEmpty()) {
        QVERIFY2(program->waitFor("varnolith: window shown"),
                 program->errors.constData());
        QCOMPARE(program->process.state(), QProcess::Running);
        return;
    }
    QVERIFY2(program->waitForEnd(), program->errors.constData());
    QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->process.exitCode(), 2);
    QCOMPARE(QString::fromLocal8Bit(program->process.readAllStandardOutput()), QString());
    QCOMPARE(program->lines(), QStringList({error, QString()}));
}

void TestStartup::laterStartFindsDemoWithoutRuntimeFolder()
{
    // The demo runs in a network namespace of its own, where its abstract
    // name cannot be reached from outside, with the runtime folder that
    // scripts/run.sh gives it when none is set: the toolkit's own default,
    // named for the user as the machine knows it (run.sh runs outside any
    // user namespace). A start from a session without XDG_RUNTIME_DIR (su -,
    // a console) must find it there.
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(base.isValid());
    const QString tmp = base.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(tmp));
    const passwd *user = ::getpwuid(uid_t(InstanceUser::userId()));
    if (!user)
        QSKIP("this user has no name, so the toolkit has no runtime folder for it");
    const QString runtime = tmp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name);
    QVERIFY(QDir().mkdir(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert("TMPDIR", tmp);
    env.insert("XDG_RUNTIME_DIR", runtime); // as scripts/run.sh exports it
    const qint64 uid = InstanceUser::userId();
    const QString lock = instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_systemsem_"));
    const QString segment = instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_sharedmemory_"));
    key_t keys[] = {-1, -1};
    const auto release = qScopeGuard([&] {
        for (const key_t key : keys)
            instancesupport::removeOwn(key);
    });

    // Run as a user, the test is already root of a user namespace: a second
    // one nested in it would map its root to that root, not to the user the
    // machine knows, as the demo's namespace made from a session does. The
    // demo gets a network namespace of its own in the test's.
    env.insert("VARNOLITH_NETNS_OTHER_USERS", "1");
    const QStringList launcher{QStringLiteral("bash"), QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/netns.sh")};
    Program demo(env, QStringList(), startAs(-1, launcher));
    const bool settled = QTest::qWaitFor(
        [&] { return demo.saw("varnolith: window shown") || demo.process.state() == QProcess::NotRunning; },
        kStartTimeoutMs);
    if (demo.errors.contains("Cannot make the private network namespace"))
        QSKIP(qPrintable(QString::fromLocal8Bit(demo.errors).trimmed()));
    QVERIFY2(settled && demo.saw("varnolith: window shown"), demo.errors.constData());
    keys[0] = instancesupport::lockKey(lock);
    keys[1] = instancesupport::lockKey(segment);
    QCOMPARE(demo.lines().filter(QStringLiteral("varnolith: listening at ") + runtime + QLatin1Char('/')).size(), 1);

    env.remove("XDG_RUNTIME_DIR");
    auto later = start();
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QCOMPARE(later->process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(later->process.exitCode() == 0 && later->saw("varnolith: second instance"), later->errors.constData());
    QTRY_COMPARE(demo.count("varnolith: showUp"), 1);
    demo.process.terminate();
    QVERIFY(demo.process.waitForFinished(kStartTimeoutMs));
    QCOMPARE(demo.process.exitCode(), 0);
}

void TestStartup::refusalOnScreenEndsByItself_data()
{
    QTest::addColumn<bool>("missingTemp"); ///< TMPDIR names no folder, else one that takes no lock
    QTest::newRow("temp folder closed") << false;
    // Refused before the toolkit starts, and shown once it has.
    QTest::newRow("temp folder missing") << true;
}

void TestStartup::refusalOnScreenEndsByItself()
{
    // A refusal on a screen nobody may be watching (a virtual one), its
    // output in a pipe (this test's): the box closes itself after a while
    // (here shortened) and the start ends with its status. The box is
    // drawn in the windows' own face.
    QFETCH(bool, missingTemp);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("needs Xvfb (scripts/install-deps.sh installs it)");
    instancesupport::VirtualScreen screen;
    const QString noScreen = screen.start(kStartTimeoutMs);
    QVERIFY2(noScreen.isEmpty(), qPrintable(noScreen));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", screen.name());
    env.insert("VARNOLITH_REFUSAL_BOX_MS", "200");
    // A start that cannot go on: its temp folder takes no lock.
    const QString tmp = env.value("TMPDIR");
    if (missingTemp)
        env.insert("TMPDIR", tmp + QStringLiteral("/gone"));
    else
        QVERIFY(QFile::setPermissions(tmp, QFile::ReadOwner | QFile::ExeOwner));
    const auto writable = qScopeGuard(
        [&] { QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    auto program = start(QStringList(), true);
    QVERIFY2(program->waitForEnd(), program->errors.constData());
    QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->process.exitCode(), 1);
    const QString said = missingTemp ? QStringLiteral("varnolith: cannot make the instance lock in %1/gone: ").arg(tmp)
                                     : QStringLiteral("varnolith: cannot make the instance lock ");
    QCOMPARE(program->lines().filter(said).size(), 1);
    if (missingTemp)
        QVERIFY2(program->lines().constFirst().startsWith(said), program->errors.constData());
    QVERIFY2(program->saw("varnolith: refusal box shown in Liberation Sans"), program->errors.constData());
    QVERIFY2(program->saw("varnolith: refusal box closed by itself"), program->errors.constData());
    QVERIFY(!QFileInfo::exists(tmp + QStringLiteral("/gone")));
}

void TestStartup::foreignObjectUnderOwnKeyFile_data()
{
    QTest::addColumn<bool>("semaphore"); ///< else the segment
    QTest::newRow("semaphore") << true;
    QTest::newRow("segment") << false;
}

void TestStartup::foreignObjectUnderOwnKeyFile()
{
    // The kernel draws an object's number from its key file's inode, which a
    // new file can share with what another user's killed program left
    // behind. Such an object under this user's own key file holds nothing
    // of this lock: the start draws a new number and runs, a later start
    // raises it, and ended as the desktop ends it, it leaves nothing behind.
    // (Run as a user of its own: root may use anyone's objects.)
    QFETCH(bool, semaphore);
    const TwoUsersFolder users;
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    const QString &lock = users.lock;
    const QString &segment = users.segment;
    const QString file = semaphore ? lock : segment;
    // On a number no object left behind holds, so that the other user's
    // can be made there.
    const QString notMade = makeFreshKeyFile(file, kLockUser);
    QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    const key_t taken = instancesupport::lockKey(file);
    int foreignId = -1;
    key_t keys[] = {-1, -1};
    const auto release = qScopeGuard([&] {
        instancesupport::removeById(foreignId, semaphore);
        for (const key_t key : keys)
            instancesupport::removeOwn(key, kLockUser);
    });
    const QString notHeld = instancesupport::makeAsUser(taken, semaphore, kOtherUser, &foreignId);
    if (notHeld == QLatin1String("user"))
        QSKIP("cannot switch to another user here (not root, or root of a user namespace that maps no other user)");
    QVERIFY2(notHeld.isEmpty(), qPrintable(notHeld));
    QProcessEnvironment userEnv;
    QVERIFY(userEnvironment(users.base, users.shared, kLockUser, &userEnv));

    Program first(userEnv, QStringList(), startAs(int(kLockUser), QStringList(), users.binary));
    QVERIFY2(QTest::qWaitFor([&] { return first.saw("varnolith: window shown")
                                          || first.process.state() == QProcess::NotRunning; },
                             kStartTimeoutMs)
                 && first.saw("varnolith: window shown"),
             first.errors.constData());
    QVERIFY(first.saw("varnolith: instance lock keyed anew"));
    keys[0] = instancesupport::lockKey(lock);
    keys[1] = instancesupport::lockKey(segment);
    QVERIFY(keys[semaphore ? 0 : 1] != taken);

    Program later(userEnv, QStringList(), startAs(int(kLockUser), QStringList(), users.binary));
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QVERIFY2(later.process.exitCode() == 0 && later.saw("varnolith: second instance"), later.errors.constData());
    QTRY_COMPARE(first.count("varnolith: showUp"), 1);
    first.process.terminate();
    QVERIFY(first.process.waitForFinished(kStartTimeoutMs));
    QCOMPARE(first.process.exitCode(), 0);
    QVERIFY(!instancesupport::semaphoreExists(keys[0]));
    QVERIFY(!instancesupport::segmentExists(keys[1]));
    QVERIFY(!QFileInfo::exists(lock));
    QVERIFY(!QFileInfo::exists(segment));
    // The other user's object is still there: it is not this start's.
    QVERIFY(semaphore ? instancesupport::semaphoreExists(taken) : instancesupport::segmentExists(taken));
}

void TestStartup::tempFolderThatIsNoFolder_data()
{
    QTest::addColumn<bool>("file"); ///< TMPDIR names a file, else nothing
    QTest::newRow("missing") << false;
    QTest::newRow("a file") << true;
}

void TestStartup::tempFolderThatIsNoFolder()
{
    // The lock's key files go in the temp folder: one that is no folder is
    // named, with what to do, before the toolkit makes its runtime folder
    // anywhere (it would make one at the file system's root) or says a word.
    QFETCH(bool, file);
    const QString path = sandbox->filePath(file ? QStringLiteral("tmpfile") : QStringLiteral("gone/tmp"));
    if (file) {
        QFile made(path);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    const passwd *user = ::getpwuid(uid_t(InstanceUser::userId()));
    const QString atRoot = user ? QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name) : QString();
    const bool wasAtRoot = !atRoot.isEmpty() && QFileInfo::exists(atRoot);
    env.insert("TMPDIR", path);
    env.remove("XDG_RUNTIME_DIR");
    auto program = start(QStringList(), true);
    QVERIFY2(program->waitForEnd(), program->errors.constData());
    QCOMPARE(program->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->process.exitCode(), 1);
    const QString expected = file
        ? QStringLiteral("varnolith: cannot make the instance lock in %1: TMPDIR names a file that is not a folder; "
                         "set TMPDIR to a folder or unset it (unset TMPDIR), and start again")
              .arg(path)
        : QStringLiteral("varnolith: cannot make the instance lock in %1: that folder, named by TMPDIR, does not "
                         "exist; make it (mkdir -p %1) or unset TMPDIR (unset TMPDIR), and start again")
              .arg(path);
    QCOMPARE(program->lines(), QStringList({expected, QString()}));
    QCOMPARE(QFileInfo(path).isFile(), file);
    QVERIFY(file || !QFileInfo::exists(QFileInfo(path).path()));
    if (!wasAtRoot && !atRoot.isEmpty())
        QVERIFY2(!QFileInfo::exists(atRoot), qPrintable(atRoot));
}

namespace {

// A command in a process group of its own, as a terminal starts one, so
// that it can be sent a Ctrl+C; the group is killed when this object goes.
class GroupProcess : public QProcess
{
public:
    ~GroupProcess() override
    {
        if (processId() > 0)
            ::kill(-pid_t(processId()), SIGKILL);
        waitForFinished(5000);
    }

protected:
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
};

// An executable script; its time set far ahead, so that scripts/run.sh
// finds no source newer and builds nothing.
bool writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    const timespec ahead[2] = {{4102444800, 0}, {4102444800, 0}}; // 2100
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        && ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ahead, 0) == 0;
}

} // namespace

void TestStartup::interruptedDemoEndsWith130()
{
    // scripts/run.sh with stand-ins for the program and the amplifiers (a
    // program that ends with status 0 when asked to, as the real one does):
    // after Ctrl+C the command's status is 130, the shell's convention.
    QTemporaryDir build(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(build.isValid());
    QVERIFY(writeScript(build.filePath(QStringLiteral("app/varnolith")),
                        "#!/usr/bin/env bash\n"
                        "trap 'kill $child 2>/dev/null; exit 0' TERM\n"
                        "sleep 600 & child=$!\n"
                        "echo 'stand-in program up' >&2\n"
                        "wait $child\n"));
    QVERIFY(writeScript(build.filePath(QStringLiteral("sim/varnolith-ampsim")), "#!/usr/bin/env bash\nexec sleep 600\n"));
    env.insert("BUILD_DIR", build.path());

    GroupProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&demo, &QProcess::readyRead, [&] { output += demo.readAll(); });
    demo.start(QStringLiteral("bash"), {QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/run.sh")});
    const bool up = QTest::qWaitFor(
        [&] { return output.contains("stand-in program up") || demo.state() == QProcess::NotRunning; },
        kStartTimeoutMs);
    if (demo.state() == QProcess::NotRunning
        && (output.contains("already running") || output.contains("Missing packages")
            || output.contains("Cannot make the private network namespace")))
        QSKIP(qPrintable(QStringLiteral("scripts/run.sh cannot start the demo here: ")
                         + QString::fromLocal8Bit(output).trimmed()));
    QVERIFY2(up && demo.state() == QProcess::Running, output.constData());
    QVERIFY(!output.contains("Configuring the build"));

    QCOMPARE(::kill(-pid_t(demo.processId()), SIGINT), 0);
    QVERIFY2(demo.waitForFinished(kStartTimeoutMs), output.constData());
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.exitCode(), 130);
}

void TestStartup::refusedStartLeavesLockAlone()
{
    // A start refused while the instance runs (its runtime folder closed
    // behind it) takes nothing of the instance's lock away and leaves
    // nothing; neither does the hand-over once the folder is open again; and
    // the instance, ended normally, leaves the IPC space as it found it.
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    const QString runtime = ownRuntimeFolder(base);
    QVERIFY(!runtime.isEmpty());
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QString tmp = env.value("TMPDIR");
    const qint64 uid = InstanceUser::userId();
    const QString lock = instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_systemsem_"));
    const QString segment = instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_sharedmemory_"));
    const QStringList before = instancesupport::ipcObjects();

    auto first = startShown(true);
    QVERIFY2(first->saw("varnolith: first instance"), first->errors.constData());
    const key_t lockKey = instancesupport::lockKey(lock);
    const key_t segmentKey = instancesupport::lockKey(segment);
    QVERIFY(instancesupport::semaphoreExists(lockKey));
    QVERIFY(instancesupport::segmentExists(segmentKey));
    const QStringList running = instancesupport::ipcObjects();

    QVERIFY(QFile::setPermissions(runtime, QFile::Permissions()));
    {
        auto refused = start(QStringList(), true);
        QVERIFY2(refused->waitForEnd(), refused->errors.constData());
        QCOMPARE(refused->process.exitCode(), 1);
        QCOMPARE(refused->lines().filter(QStringLiteral("cannot be reached at ")).size(), 1);
    }
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(instancesupport::lockKey(lock), lockKey);
    QCOMPARE(instancesupport::lockKey(segment), segmentKey);
    QCOMPARE(instancesupport::ipcObjects(), running);

    auto later = start(QStringList(), true);
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QVERIFY2(later->process.exitCode() == 0 && later->saw("varnolith: second instance"), later->errors.constData());
    QVERIFY(first->waitFor("varnolith: showUp"));
    QCOMPARE(instancesupport::ipcObjects(), running);

    first->process.terminate();
    QVERIFY(first->process.waitForFinished(kStartTimeoutMs));
    QCOMPARE(first->process.exitCode(), 0);
    // Nothing stays that was not there before (a killed instance's semaphore
    // it found under its key it took over, and removed at its end).
    const QStringList after = instancesupport::ipcObjects();
    for (const QString &object : after)
        QVERIFY2(before.contains(object), qPrintable(object));
    QVERIFY(!instancesupport::semaphoreExists(lockKey));
    QVERIFY(!instancesupport::segmentExists(segmentKey));
    QVERIFY(!QFileInfo::exists(lock));
    QVERIFY(!QFileInfo::exists(segment));
}

void TestStartup::laterStartInUserNamespaceFindsDemo()
{
    // A user's demo started as scripts/run.sh starts it: through
    // scripts/netns.sh, in a user namespace where the user is root, with the
    // runtime folder run.sh hands it (<temp folder>/runtime-<user>). A start
    // of the same user through scripts/netns.sh without XDG_RUNTIME_DIR is
    // root of another such namespace: it finds the demo in the user's
    // folder and makes none named for root.
    constexpr uid_t kUser = 65534;
    const passwd *entry = ::getpwuid(kUser);
    if (!entry)
        QSKIP("user 65534 has no name here, so it has no runtime folder of the toolkit's");
    const QString name = QString::fromLocal8Bit(entry->pw_name);
    const UsersFolder users({kUser});
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    QProcessEnvironment userEnv;
    QVERIFY(userEnvironment(users.base, users.shared, kUser, &userEnv));
    const QString runtime = users.shared + QStringLiteral("/runtime-") + name;
    QVERIFY(QDir().mkdir(runtime));
    QCOMPARE(::chown(QFile::encodeName(runtime).constData(), kUser, gid_t(kUser)), 0);
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    userEnv.insert("XDG_RUNTIME_DIR", runtime);
    const auto release = qScopeGuard([&] { releaseSegment(users.shared, kUser); });

    const QStringList launcher{QStringLiteral("bash"), users.netns};
    Program demo(userEnv, QStringList(), startAs(int(kUser), launcher, users.binary));
    const bool shown = demo.waitFor("varnolith: window shown");
    if (demo.errors.contains("Cannot make the private network namespace"))
        QSKIP(qPrintable(QStringLiteral("other users cannot make a user namespace here: ")
                         + QString::fromLocal8Bit(demo.errors).trimmed()));
    QVERIFY2(shown, demo.errors.constData());
    QCOMPARE(demo.lines().filter(QStringLiteral("varnolith: listening at ") + runtime + QLatin1Char('/')).size(), 1);

    userEnv.remove("XDG_RUNTIME_DIR");
    Program later(userEnv, QStringList(), startAs(int(kUser), launcher, users.binary));
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QVERIFY2(later.process.exitCode() == 0 && later.saw("varnolith: second instance"), later.errors.constData());
    QVERIFY(demo.waitFor("varnolith: showUp"));
    QVERIFY(!QFileInfo::exists(users.shared + QStringLiteral("/runtime-root")));
    demo.process.terminate();
    QVERIFY(demo.process.waitForFinished(kStartTimeoutMs));
    QCOMPARE(demo.process.exitCode(), 0);
}

void TestStartup::foreignLinkAtKeyFile_data()
{
    QTest::addColumn<bool>("semaphore"); ///< the semaphore's key file, else the segment's
    QTest::addColumn<bool>("link");      ///< else a plain file
    QTest::newRow("semaphore's key file") << true << true;
    QTest::newRow("segment's key file") << false << true;
    // Made before the start: that user could remove it, and with it this
    // user's lock, at any time.
    QTest::newRow("another user's file at the semaphore's key file") << true << false;
    QTest::newRow("another user's file at the segment's key file") << false << false;
}

void TestStartup::foreignLinkAtKeyFile()
{
    // Another user's link, pointing nowhere, or file where a key file of this
    // user's lock goes (anyone can make one in a shared temp folder): the
    // start names the file, its owner and what frees it, and leaves nothing.
    QFETCH(bool, semaphore);
    QFETCH(bool, link);
    const TwoUsersFolder users;
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    const QString &lock = users.lock;
    const QString &segment = users.segment;
    const QString foreign = semaphore ? lock : segment;
    if (link) {
        QCOMPARE(::symlink(QFile::encodeName(users.base.filePath(QStringLiteral("nowhere"))).constData(),
                           QFile::encodeName(foreign).constData()),
                 0);
        QCOMPARE(::lchown(QFile::encodeName(foreign).constData(), kOtherUser, kOtherUser), 0);
    } else {
        const QString notMade = makeFreshKeyFile(foreign, kOtherUser);
        QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    }
    QProcessEnvironment userEnv;
    QVERIFY(userEnvironment(users.base, users.shared, kLockUser, &userEnv));
    const QStringList before = instancesupport::ipcObjects();

    Program program(userEnv, QStringList(), startAs(int(kLockUser), QStringList(), users.binary));
    QVERIFY2(program.waitForEnd(), program.errors.constData());
    QCOMPARE(program.process.exitCode(), 1);
    QCOMPARE(program.ownLines(),
             QStringList(QStringLiteral("varnolith: the instance lock %1 is %3 of %2, not a file of this user's; "
                                        "this start cannot go on until that user or an administrator removes it "
                                        "(rm %1)")
                             .arg(foreign, instancesupport::userCalled(kOtherUser),
                                  link ? QStringLiteral("a link") : QStringLiteral("a file"))
                         + kOwnTempFolder));
    QCOMPARE(instancesupport::ipcObjects(), before);
    QVERIFY(link ? QFileInfo(foreign).isSymLink() : QFileInfo(foreign).isFile());
    QVERIFY(!QFileInfo::exists(semaphore ? segment : lock));
}

void TestStartup::tempFolderOthersCanEmpty_data()
{
    QTest::addColumn<bool>("foreign"); ///< another user's, sticky; else this user's, open to all and not sticky
    QTest::newRow("another user's folder, mode 1777") << true;
    QTest::newRow("this user's folder, mode 0777") << false;
}

void TestStartup::tempFolderOthersCanEmpty()
{
    // Another user could remove the lock's files there (and a later start
    // become a second instance), or take them: refused before anything is
    // made, with the fix.
    QFETCH(bool, foreign);
    const QString path = sandbox->filePath(QStringLiteral("shared tmp"));
    QVERIFY(QDir().mkdir(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), foreign ? 01777 : 0777), 0);
    if (foreign && ::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) != 0)
        QSKIP("cannot give a folder to another user here (not root, or root of a user namespace)");
    env.insert("TMPDIR", path);
    auto program = start(QStringList(), true);
    QVERIFY2(program->waitForEnd(), program->errors.constData());
    QCOMPARE(program->process.exitCode(), 1);
    const QString why = foreign
        ? QStringLiteral("it is %1's, not this user's").arg(instancesupport::userCalled(kOtherUser))
        : QStringLiteral("other users may write in it and it is not sticky (mode 0777)");
    QCOMPARE(program->ownLines(),
             QStringList(QStringLiteral("varnolith: the temp folder %1, named by TMPDIR, cannot hold the instance "
                                        "lock: %2, so another user could remove or take its files; this start "
                                        "cannot go on: set TMPDIR to a folder of this user's own (mkdir -p -m 700 "
                                        "~/tmp && export TMPDIR=~/tmp) or unset it (unset TMPDIR), and start again")
                             .arg(path, why)));
    QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

void TestStartup::asideNamesNeverBlock_data()
{
    QTest::addColumn<bool>("foreign"); ///< another user's names, else this user's, left by killed starts
    QTest::newRow("another user's names") << true;
    QTest::newRow("this user's stale names") << false;
}

void TestStartup::asideNamesNeverBlock()
{
    // A file at the name a start's key file could take on its way into
    // place (<segment key file>.new<pid>-1) for every PID up to 32,768,
    // as another user can make them in a shared temp folder, or as starts
    // of this user's killed on the way leave them: the start becomes the
    // instance, and a later one hands over to it.
    QFETCH(bool, foreign);
    const TwoUsersFolder users;
    QVERIFY(!users.shared.isEmpty());
    int uid = -1;
    QString segmentFile;
    if (foreign) {
        if (!users.unreached.isEmpty())
            QSKIP(qPrintable(users.unreached));
        QVERIFY(userEnvironment(users.base, users.shared, kLockUser, &env));
        uid = int(kLockUser);
        segmentFile = users.segment;
    } else {
        segmentFile = instancesupport::lockFile(env.value("TMPDIR"), uid_t(InstanceUser::userId()),
                                                QStringLiteral("qipc_sharedmemory_"));
    }
    const auto release = qScopeGuard([&] {
        if (foreign)
            releaseSegment(users.shared, kLockUser);
    });
    const QByteArray name = QFile::encodeName(segmentFile);
    for (int pid = 1; pid <= 32768; ++pid) {
        const QByteArray aside = name + ".new" + QByteArray::number(pid) + "-1";
        const int fd = ::open(aside.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY2(fd >= 0, aside.constData());
        const bool given = !foreign || ::fchown(fd, kOtherUser, kOtherUser) == 0;
        ::close(fd);
        QVERIFY(given);
    }

    Start how = startAs(uid, QStringList(), foreign ? users.binary : QString());
    how.withoutFileRights = !foreign;
    Program first(env, QStringList(), how);
    QVERIFY2(first.waitFor("varnolith: window shown"), first.errors.constData());
    QVERIFY(first.saw("varnolith: first instance"));
    Program later(env, QStringList(), how);
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QCOMPARE(later.process.exitCode(), 0);
    QVERIFY(first.waitFor("varnolith: showUp"));
    QVERIFY(first.endCleanly());
}

void TestStartup::demoChecksItsFolders_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said"); ///< part of what scripts/run.sh says; %1 the path at fault
    QTest::newRow("TMPDIR missing") << "missing temp folder"
                                    << "TMPDIR names %1, which does not exist: make that folder (mkdir -p %1), or "
                                       "unset TMPDIR (unset TMPDIR)";
    QTest::newRow("TMPDIR a file") << "temp file"
                                   << "TMPDIR names %1, which is not a folder: set TMPDIR to a folder, or unset it";
    QTest::newRow("runtime folder of another user")
        << "foreign runtime folder"
        << "The runtime folder %1 belongs to user nobody, not to you: the demo cannot keep its socket there. Ask "
           "nobody or an administrator to remove it (rm -r %1), or set XDG_RUNTIME_DIR to a folder of your own";
    QTest::newRow("runtime folder open to others")
        << "open runtime folder" << "The runtime folder %1 has mode 755, but must be closed to other users: give it "
                                    "mode 0700 (chmod 700 %1)";
}

void TestStartup::demoChecksItsFolders()
{
    // scripts/run.sh, started without XDG_RUNTIME_DIR, hands the demo
    // <temp folder>/runtime-<user>. A TMPDIR that is no folder, and a
    // runtime folder not the user's alone, are said with what to do, before
    // anything is built, made or started.
    QFETCH(QString, fault);
    QFETCH(QString, said);
    QTemporaryDir build(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(build.isValid());
    QVERIFY(writeScript(build.filePath(QStringLiteral("app/varnolith")),
                        "#!/usr/bin/env bash\necho 'stand-in program up' >&2\nexec sleep 600\n"));
    QVERIFY(writeScript(build.filePath(QStringLiteral("sim/varnolith-ampsim")), "#!/usr/bin/env bash\nexec sleep 600\n"));
    env.insert("BUILD_DIR", build.path());
    env.remove("XDG_RUNTIME_DIR");
    const QString tmp = build.filePath(QStringLiteral("tmp"));
    const QString runtime = tmp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    QString atFault = runtime;
    if (fault == QLatin1String("missing temp folder")) {
        atFault = tmp;
    } else if (fault == QLatin1String("temp file")) {
        atFault = tmp;
        QFile file(tmp);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0755) == 0);
        if (fault == QLatin1String("foreign runtime folder")) {
            if (::chown(QFile::encodeName(runtime).constData(), 65534, 65534) != 0)
                QSKIP("cannot give a folder to another user here (not root, or root of a user namespace)");
            QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        }
    }
    env.insert("TMPDIR", tmp);

    GroupProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&demo, &QProcess::readyRead, [&] { output += demo.readAll(); });
    demo.start(QStringLiteral("bash"), {QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/run.sh")});
    QVERIFY(QTest::qWaitFor(
        [&] { return output.contains("stand-in program up") || demo.state() == QProcess::NotRunning; },
        kStartTimeoutMs));
    QVERIFY2(demo.state() == QProcess::NotRunning, output.constData());
    output += demo.readAll();
    QCOMPARE(demo.exitCode(), 1);
    QVERIFY2(output.contains(said.arg(atFault).toLocal8Bit()), output.constData());
    QVERIFY(!output.contains("Configuring the build"));
    // Nothing made where it was at fault.
    if (fault == QLatin1String("missing temp folder"))
        QVERIFY(!QFileInfo::exists(tmp));
    if (fault == QLatin1String("temp file"))
        QVERIFY(QFileInfo(tmp).isFile());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
