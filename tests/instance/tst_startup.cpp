// The built program, started as a process: one instance at a time, a later
// start raises the first, a killed instance does not block the next start,
// and discovery scans once it runs. Each test gives the program a temp folder
// of its own (the single-instance segment's key file lives under TMPDIR, the
// server's socket in XDG_RUNTIME_DIR or, when that is long, in the abstract
// namespace under a name drawn from TMPDIR), so test runs side by side never
// meet.

#include "instance/instanceaddresses.h"
#include "instance/instancelock.h"
#include "instance/instanceuser.h"
#include "instance/singleapplication.h"
#include "instance/startrefusal.h"
#include "files/systemfile.h"
#include "support/netns.h"
#include "support_instance.h"
#include "support_program.h"
#include "support_startup.h"
#include "support_users.h"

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
using userssupport::releaseSegment;
using userssupport::startAs;
using userssupport::UsersFolder;

using instancesupport::AbstractListener;

// A runtime folder in base, the user's own as a login makes it; empty when
// it cannot be made.
QString ownRuntimeFolder(const QTemporaryDir &base)
{
    const QString runtime = base.filePath(QStringLiteral("run"));
    const bool made = base.isValid() && QDir().mkdir(runtime)
        && QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return made ? runtime : QString();
}


} // namespace

class TestStartup : public startupsupport::StartupTest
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
    void otherTempFolderInstanceIsTold_data();
    void otherTempFolderInstanceIsTold();
    void handOverFromLongTempFolder_data();
    void handOverFromLongTempFolder();
    void unusableRuntimeFolderFallsBack_data();
    void unusableRuntimeFolderFallsBack();
    void failedListenIsReported();
    void listenerAfterKilledInstance_data();
    void listenerAfterKilledInstance();
    void listenerClosingKnocksAtSocketPath_data();
    void listenerClosingKnocksAtSocketPath();
    void deadSocketAtPathBesideInstance();
    void laterStartBesideStaleSocketInReadOnlyFolder();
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
    void tempFolderThatIsNoFolder_data();
    void tempFolderThatIsNoFolder();
    void refusedStartLeavesLockAlone();
    void laterStartInUserNamespaceFindsDemo();
    void demoChecksItsFolders_data();
    void demoChecksItsFolders();
    void interruptedDemoEndsWith130();
};

void TestStartup::initTestCase()
{
    requireProgram();
}

void TestStartup::init()
{
    makeSandbox();
}

void TestStartup::cleanup()
{
    releaseKilledInstances();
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
    // As docs/single-instance.md says: "Varnolith runs once per user and
    // temp folder: the lock lives in the temp folder, so a start with
    // another TMPDIR is another instance"; the same TMPDIR hands over.
    auto first = startShown();
    QVERIFY2(first->saw("varnolith: first instance"), first->errors.constData());
    // No instance with the system's temp folder: not a word of one.
    QCOMPARE(first->lines().filter(QStringLiteral("an instance of this user runs with the temp folder")).size(), 0);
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

void TestStartup::otherTempFolderInstanceIsTold_data()
{
    QTest::addColumn<QString>("standard"); ///< what runs for the system's temp folder
    // A stand-in at its name: a listener without the lock.
    QTest::newRow("stand-in at the abstract name") << "abstract stand-in";
    QTest::newRow("stand-in at its socket path") << "path stand-in";
    // Found by its name as the kernel keeps it: no file to match.
    QTest::newRow("stand-in at its socket path, the file removed") << "removed path stand-in";
    // Past a socket address's 107 bytes, bound through its opened folder:
    // the kernel names that alias, so only the file matches.
    QTest::newRow("stand-in at a long socket path") << "long path stand-in";
    // The program itself, started without TMPDIR (the system's /tmp is this
    // test's folder in a mount namespace of its own).
    QTest::newRow("instance at its socket path") << "instance";
    // Started without XDG_RUNTIME_DIR too (su -, a console): it listens in
    // /tmp/runtime-<user>; with its key files removed, only the socket
    // tells of it.
    QTest::newRow("instance in the fallback runtime folder, its key files removed") << "fallback instance";
    // As scripts/run.sh starts the demo: in a network namespace of its own,
    // where the socket diagnostics of a start outside do not reach.
    QTest::newRow("demo in its own network namespace") << "demo";
}

void TestStartup::otherTempFolderInstanceIsTold()
{
    // An instance of this user runs for starts with the system's temp
    // folder; a start with another TMPDIR becomes an instance of its own and
    // says so once, without knocking there (that would raise the other
    // window).
    QFETCH(QString, standard);
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    const QString standardName = InstanceAddresses::socketNameFor(QStringLiteral("/tmp"));
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    if (standard.startsWith(QLatin1String("long"))) {
        const QString longRuntime = sandbox->filePath(QString(100, QLatin1Char('r')));
        QVERIFY(QDir().mkdir(longRuntime));
        QVERIFY(QFile::setPermissions(longRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        env.insert("XDG_RUNTIME_DIR", longRuntime);
    }
    const QString runtime = env.value("XDG_RUNTIME_DIR");

    AbstractListener listener;
    std::unique_ptr<Program> instance;
    QStringList beside; ///< how this test's starts see that /tmp
    const QString systemTemp = sandbox->filePath(QStringLiteral("system-tmp"));
    const auto release = qScopeGuard([&] { releaseSegment(systemTemp, uid_t(InstanceUser::userId())); });
    if (standard.endsWith(QLatin1String("stand-in"))) {
        const QByteArray name = standard.startsWith(QLatin1String("abstract"))
            ? standardName.toUtf8()
            : QFile::encodeName(runtime + QLatin1Char('/') + standardName);
        // Past them, only the file tells which socket it is.
        if (standard.startsWith(QLatin1String("removed")) && name.size() >= int(sizeof(sockaddr_un::sun_path)))
            QSKIP("the socket path is longer than a socket address holds here (a long TMPDIR): bound through its "
                  "folder, such a socket is found by its file alone");
        const QString refused = listener.listen(name);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        if (standard.startsWith(QLatin1String("removed")))
            QVERIFY(QFile::remove(QFile::decodeName(name)));
    } else {
        // Nothing of it lands in the machine's /tmp.
        QVERIFY(QDir().mkpath(systemTemp));
        QVERIFY(QFile::setPermissions(systemTemp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // This test's own folders may lie in /tmp: they stay where they are.
        const QString own = QDir::cleanPath(sandbox->path());
        const QString top = own.startsWith(QLatin1String("/tmp/")) ? own.mid(5).section(QLatin1Char('/'), 0, 0)
                                                                   : QString();
        beside = QStringList{QStringLiteral("unshare"),
                             QStringLiteral("-m"),
                             QStringLiteral("sh"),
                             QStringLiteral("-c"),
                             QStringLiteral("{ [ -z \"$1\" ] || { mkdir -p \"$0/$1\" && mount --bind \"/tmp/$1\" "
                                            "\"$0/$1\"; }; } && mount --rbind \"$0\" /tmp && shift && exec \"$@\""),
                             systemTemp,
                             top};
        if (QProcess::execute(beside.constFirst(), beside.mid(1) + QStringList{QStringLiteral("true")}) != 0)
            QSKIP("cannot make a mount namespace here (unshare -m needs root or a user namespace of its own)");
        QProcessEnvironment instanceEnv = env;
        instanceEnv.remove("TMPDIR");
        QString listensIn = runtime;
        if (standard.startsWith(QLatin1String("fallback"))) {
            const passwd *user = ::getpwuid(uid_t(InstanceUser::userId()));
            if (!user)
                QSKIP("this user has no name, so it has no fallback runtime folder");
            instanceEnv.remove("XDG_RUNTIME_DIR");
            listensIn = QStringLiteral("/tmp/runtime-") + QString::fromLocal8Bit(user->pw_name);
        }
        QStringList launcher = beside;
        if (standard == QLatin1String("demo")) {
            // Root of no user namespace when the test is root: see
            // laterStartFindsDemoWithoutRuntimeFolder().
            instanceEnv.insert("VARNOLITH_NETNS_OTHER_USERS", "1");
            launcher << QStringLiteral("bash") << QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/netns.sh");
        }
        instance = std::make_unique<Program>(instanceEnv, QStringList(), startAs(-1, launcher));
        const bool shown = instance->waitFor("varnolith: window shown");
        if (instance->errors.contains("Cannot make the private network namespace"))
            QSKIP(qPrintable(QString::fromLocal8Bit(instance->errors).trimmed()));
        QVERIFY2(shown, instance->errors.constData());
        QCOMPARE(instance->count(QStringLiteral("varnolith: listening at ") + listensIn + QLatin1Char('/')
                                 + standardName),
                 1);
        if (standard.startsWith(QLatin1String("fallback"))) {
            const qint64 uid = InstanceUser::userId();
            for (const char *prefix : {"qipc_sharedmemory_", "qipc_systemsem_"})
                QVERIFY(QFile::remove(instancesupport::lockFile(systemTemp, uid, QLatin1String(prefix))));
        }
    }

    Program first(env, QStringList(), startAs(-1, beside));
    QVERIFY2(first.waitFor("varnolith: window shown"), first.errors.constData());
    QVERIFY2(first.saw("varnolith: first instance"), first.errors.constData());
    const QString told = QStringLiteral("varnolith: an instance of this user runs with the temp folder /tmp; this "
                                        "start, with TMPDIR=%1, is an instance of its own (unset TMPDIR to bring "
                                        "that one forward instead)")
                             .arg(StartRefusal::shellWord(env.value("TMPDIR")));
    QVERIFY2(first.count(told) == 1, first.errors.constData());
    if (instance) {
        QCOMPARE(instance->count("varnolith: showUp"), 0);
        QVERIFY2(instance->endCleanly(), instance->errors.constData());
    } else {
        QCOMPARE(listener.connections(), 0);
    }
    QVERIFY(first.endCleanly());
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
    QTest::newRow("another user's, runtime folder serves") << true << true;
    QTest::newRow("another user's, where the first listened") << false << true;
    QTest::newRow("own, runtime folder serves") << true << false;
    // A listener of this user that closes the knock without the instance's
    // answer is no instance: no hand-over.
    QTest::newRow("own, where the first listened") << false << false;
}

void TestStartup::listenerAfterKilledInstance()
{
    // The first instance was killed; then something listens at the abstract
    // name and closes each knock without a word. Only the instance's answer
    // is a hand-over: the later start clears the stale segment and opens
    // its window.
    QFETCH(bool, runtimeServes);
    QFETCH(bool, otherUser);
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

void TestStartup::listenerClosingKnocksAtSocketPath_data()
{
    QTest::addColumn<bool>("program");  ///< the listener is called as the program is
    QTest::addColumn<QString>("beside"); ///< "lock": the lock is held; "instance": an instance runs; else nothing
    // An instance of an earlier build closes each knock without a word and
    // raises its window: the start knocks once, says so, and makes no
    // second instance, whether its key files are gone or it holds the lock.
    QTest::newRow("the program, its key files gone") << true << "nothing";
    QTest::newRow("the program, holding the lock") << true << "lock";
    // A process of this user that is not the program is passed by, and is
    // not named as where the instance does not answer.
    QTest::newRow("not the program, an instance at the abstract name") << false << "instance";
    QTest::newRow("not the program, no instance") << false << "nothing";
    QTest::newRow("not the program, the lock held by a silent holder") << false << "lock";
}

void TestStartup::listenerClosingKnocksAtSocketPath()
{
    QFETCH(bool, program);
    QFETCH(QString, beside);
    const QStringList addresses = serverAddresses();
    QCOMPARE(addresses.size(), 2);
    const QString path = addresses.at(0);
    const QString abstract = addresses.at(1);
    AbstractListener listener;
    const QString refused = listener.listen(QFile::encodeName(path), -1, program ? "varnolith" : nullptr);
    QVERIFY2(refused.isEmpty(), qPrintable(refused));

    std::unique_ptr<InstanceLock> lock;
    if (beside == QLatin1String("lock")) {
        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(env.value("TMPDIR")));
        lock = std::make_unique<InstanceLock>(userssupport::segmentKey(uid_t(InstanceUser::userId())));
        qputenv("TMPDIR", tmp);
        QCOMPARE(lock->take(), InstanceLock::Outcome::Taken);
    }
    std::unique_ptr<Program> instance;
    if (beside == QLatin1String("instance")) {
        instance = startShown();
        QVERIFY2(instance->saw(QStringLiteral("varnolith: listening at ") + abstract), instance->errors.constData());
    }
    const int knocksBefore = listener.connections();

    auto later = start();
    const bool ended = later->waitForEnd();
    QCOMPARE(listener.connections() - knocksBefore, 1);
    QVERIFY2(ended == (program || instance || lock), later->errors.constData());
    if (!program && lock) {
        QCOMPARE(later->process.exitCode(), 1);
        const QString said = QStringLiteral("varnolith: another instance is running but does not answer at %1; its "
                                            "window was not raised: bring it forward from the desktop, or close it "
                                            "and start again")
                                 .arg(abstract);
        QVERIFY2(later->saw(said), later->errors.constData());
        return;
    }
    if (program) {
        QCOMPARE(later->process.exitCode(), 1);
        const QString said =
            QStringLiteral("varnolith: process %1 (varnolith) listens at %2, where the instance listens: it closed "
                           "the knock without answering; its window may have been raised (an instance of an "
                           "earlier build does so); this start makes no second instance beside it: if no window "
                           "came forward, end it (kill %1) and start again")
                .arg(listener.processId())
                .arg(path);
        QVERIFY2(later->saw(said), later->errors.constData());
        QVERIFY(!later->saw("varnolith: first instance"));
        return;
    }
    if (instance) {
        QVERIFY2(later->process.exitCode() == 0 && later->saw("varnolith: second instance"),
                 later->errors.constData());
        QVERIFY(instance->waitFor("varnolith: showUp"));
        QVERIFY(instance->endCleanly());
        return;
    }
    QVERIFY2(later->saw("varnolith: window shown"), later->errors.constData());
    QVERIFY(later->saw(QStringLiteral("varnolith: listening at ") + abstract));
    QVERIFY(later->endCleanly());
}

void TestStartup::deadSocketAtPathBesideInstance()
{
    // A process of this user held the socket path, so the instance listens
    // at the abstract name; that process died and left its socket file. A
    // later start finds the instance there.
    const QStringList addresses = serverAddresses();
    QCOMPARE(addresses.size(), 2);
    auto closer = std::make_unique<AbstractListener>();
    const QString refused = closer->listen(QFile::encodeName(addresses.at(0)));
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    auto instance = startShown();
    QVERIFY2(instance->saw(QStringLiteral("varnolith: listening at ") + addresses.at(1)), instance->errors.constData());
    closer.reset(); // killed: its socket file stays
    QVERIFY(QFileInfo::exists(addresses.at(0)));

    for (int knocks = 1; knocks <= 2; ++knocks) {
        auto later = start();
        QVERIFY2(later->waitForEnd(), later->errors.constData());
        QVERIFY2(later->process.exitCode() == 0 && later->saw("varnolith: second instance"),
                 later->errors.constData());
        QVERIFY(instance->waitFor("varnolith: showUp", knocks));
    }
    QVERIFY(instance->endCleanly());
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

    // In a PID namespace of its own, with its own /proc: run.sh refuses to
    // start beside any program named varnolith of this user it sees, and
    // other tests run theirs meanwhile. (unshare ignores the Ctrl+C and ends
    // with run.sh's status.)
    const QStringList ownProcesses{QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                                   QStringLiteral("--kill-child")};
    const bool ownNamespace = QProcess::execute(QStringLiteral("unshare"), ownProcesses + QStringList{"true"}) == 0;
    GroupProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&demo, &QProcess::readyRead, [&] { output += demo.readAll(); });
    const QStringList runDemo{QStringLiteral("bash"), QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/run.sh")};
    if (ownNamespace)
        demo.start(QStringLiteral("unshare"), ownProcesses + runDemo);
    else
        demo.start(runDemo.constFirst(), runDemo.mid(1));
    const bool up = QTest::qWaitFor(
        [&] { return output.contains("stand-in program up") || demo.state() == QProcess::NotRunning; },
        kStartTimeoutMs);
    if (demo.state() == QProcess::NotRunning
        && (output.contains("already running") || output.contains("Missing packages")
            || output.contains("Cannot make the private network namespace")))
        QSKIP(qPrintable(QStringLiteral("scripts/run.sh cannot start the demo here%1: ")
                             .arg(ownNamespace ? QString() : QStringLiteral(" (no PID namespace of its own)"))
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
    QVERIFY(userssupport::userEnvironment(env, users.base, users.shared, kUser, &userEnv));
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

    // In a PID namespace of its own, with its own /proc: run.sh refuses to
    // start beside any program named varnolith of this user it sees, and
    // other tests run theirs meanwhile. (unshare ignores the Ctrl+C and ends
    // with run.sh's status.)
    const QStringList ownProcesses{QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                                   QStringLiteral("--kill-child")};
    const bool ownNamespace = QProcess::execute(QStringLiteral("unshare"), ownProcesses + QStringList{"true"}) == 0;
    GroupProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&demo, &QProcess::readyRead, [&] { output += demo.readAll(); });
    const QStringList runDemo{QStringLiteral("bash"), QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/run.sh")};
    if (ownNamespace)
        demo.start(QStringLiteral("unshare"), ownProcesses + runDemo);
    else
        demo.start(runDemo.constFirst(), runDemo.mid(1));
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
