// The built program, started where its places are awkward: a temp folder far
// longer than a socket address, the demo in a network namespace of its own;
// an XDG_RUNTIME_DIR the toolkit would not take; another user's process at
// the instance's abstract name; a later start on another display than the
// running instance's. Each test gives the program folders of its own.

#include "instance/instanceaddresses.h"
#include "instance/instanceuser.h"
#include "support/netns.h"
#include "support_instance.h"
#include "support_program.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWaitBoundMs = programsupport::kWaitMs;

using instancesupport::AbstractListener;
using instancesupport::VirtualScreen;
using programsupport::Program;
using programsupport::programPath;
using programsupport::Start;

// A start through the launcher's command when one is given, of the program
// at path (programPath() when empty); as an operator's program runs, without
// root's right to write anywhere, when withoutFileRights.
Start startBy(const QStringList &launcher, const QString &path = QString(), bool withoutFileRights = false)
{
    Start how;
    how.launcher = launcher;
    how.path = path;
    how.withoutFileRights = withoutFileRights;
    return how;
}

using instancesupport::addressesFor;

QString userName(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

bool makeFolder(const QString &path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class TestStartupPlaces : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void laterStartFindsDemoFromLongTempFolder_data();
    void laterStartFindsDemoFromLongTempFolder();
    void unfitRuntimeFolderNotLeftToToolkit_data();
    void unfitRuntimeFolderNotLeftToToolkit();
    void unfitRuntimeFolderInUserNamespace_data();
    void unfitRuntimeFolderInUserNamespace();
    void anotherUsersListenerKnockedOnce();
    void answerOnlyToOwnUser();
    void laterStartOnAnotherDisplayIsTold_data();
    void laterStartOnAnotherDisplayIsTold();

private:
    std::unique_ptr<QTemporaryDir> sandbox;
    QProcessEnvironment env;
};

void TestStartupPlaces::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
}

void TestStartupPlaces::init()
{
    sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox->isValid());
    QCOMPARE(programsupport::sandboxEnvironment(sandbox->path(), &env), QString());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
}

void TestStartupPlaces::laterStartFindsDemoFromLongTempFolder_data()
{
    QTest::addColumn<bool>("handed");    ///< the demo is handed its runtime folder, as scripts/run.sh does
    QTest::addColumn<bool>("laterInNs"); ///< the later start runs in a network namespace of its own too
    QTest::newRow("demo makes its runtime folder, plain later start") << false << false;
    QTest::newRow("demo handed it as run.sh does, plain later start") << true << false;
    QTest::newRow("demo handed it as run.sh does, later start through netns.sh") << true << true;
}

void TestStartupPlaces::laterStartFindsDemoFromLongTempFolder()
{
    // A 100-character temp folder and no XDG_RUNTIME_DIR: the runtime folder
    // <temp>/runtime-<user> makes a socket path far past a socket address.
    // The demo runs in a network namespace of its own, where its abstract
    // name cannot be reached: a later start must find it at that path.
    QFETCH(bool, handed);
    QFETCH(bool, laterInNs);
    const QString user = userName(uid_t(InstanceUser::userId()));
    if (user.isEmpty())
        QSKIP("this user has no name, so there is no runtime folder of the toolkit's for it");
    const QString tmp = sandbox->filePath(QString(100, QLatin1Char('t')));
    QCOMPARE(tmp.size() > 100, true);
    QVERIFY(QDir().mkpath(tmp));
    const QString runtime = tmp + QStringLiteral("/runtime-") + user;
    env.insert("TMPDIR", tmp);
    env.remove("XDG_RUNTIME_DIR");
    QProcessEnvironment demoEnv = env;
    if (handed) {
        QVERIFY(makeFolder(runtime, 0700));
        demoEnv.insert("XDG_RUNTIME_DIR", runtime);
    }
    // Run as a user, the test is root of a user namespace already: a nested
    // one would map its root to that root, not to the user the machine
    // knows. The demo gets a network namespace of its own in the test's.
    demoEnv.insert("VARNOLITH_NETNS_OTHER_USERS", "1");
    const QStringList netns{QStringLiteral("bash"), QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/netns.sh")};
    Program demo(demoEnv, QStringList(), startBy(netns));
    const bool shown = demo.waitFor(QStringLiteral("varnolith: window shown"));
    if (demo.errors.contains("Cannot make the private network namespace"))
        QSKIP(qPrintable(QString::fromLocal8Bit(demo.errors).trimmed()));
    QVERIFY2(shown, demo.errors.constData());
    const QString socket = runtime + QStringLiteral("/") + addressesFor(env).constLast().mid(1);
    QVERIFY(QFile::encodeName(socket).size() > 107);
    QVERIFY2(demo.saw(QStringLiteral("varnolith: listening at ") + socket), demo.errors.constData());

    QProcessEnvironment laterEnv = env;
    laterEnv.insert("VARNOLITH_NETNS_OTHER_USERS", "1");
    Program later(laterEnv, QStringList(), startBy(laterInNs ? netns : QStringList()));
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QCOMPARE(later.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(later.process.exitCode() == 0 && later.saw(QStringLiteral("varnolith: second instance")),
             later.errors.constData());
    QVERIFY(!later.saw(QStringLiteral("varnolith: window shown")));
    QVERIFY(demo.waitFor(QStringLiteral("varnolith: showUp")));
    QCOMPARE(demo.count(QStringLiteral("varnolith: showUp")), 1);
    // A clean end removes the socket by the path it was made at.
    QVERIFY(QFileInfo::exists(socket));
    QVERIFY2(demo.endCleanly(), demo.errors.constData());
    QVERIFY(!QFileInfo::exists(socket));
}

void TestStartupPlaces::unfitRuntimeFolderNotLeftToToolkit_data()
{
    QTest::addColumn<QString>("given"); ///< what XDG_RUNTIME_DIR names
    QTest::newRow("own folder, mode 0755 (as mkdir makes it)") << "0755";
    QTest::newRow("link to an own folder of mode 0700") << "link";
    QTest::newRow("another user's folder") << "foreign";
}

void TestStartupPlaces::unfitRuntimeFolderNotLeftToToolkit()
{
    // XDG_RUNTIME_DIR names a folder the toolkit would not take: the program
    // gives the toolkit <temp>/runtime-<user>, made 0700 by the program, and
    // nothing else is made; it listens in the folder given where it can
    // (else at its abstract name), and a later start of the same
    // environment hands over.
    QFETCH(QString, given);
    const QString user = userName(uid_t(InstanceUser::userId()));
    if (user.isEmpty())
        QSKIP("this user has no name, so there is no fallback folder for it");
    const QString tmp = env.value("TMPDIR");
    const QString folder = sandbox->filePath(QStringLiteral("given"));
    if (given == QLatin1String("link")) {
        QVERIFY(makeFolder(sandbox->filePath(QStringLiteral("real")), 0700));
        QVERIFY(QFile::link(sandbox->filePath(QStringLiteral("real")), folder));
    } else {
        QVERIFY(makeFolder(folder, given == QLatin1String("0755") ? 0755 : 0700));
        if (given == QLatin1String("foreign") && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            QSKIP("cannot give a folder to another user here (not root, or root of a user namespace)");
    }
    env.insert("XDG_RUNTIME_DIR", folder);
    const QStringList addresses = addressesFor(env);
    QCOMPARE(addresses.size(), 2);
    const QStringList tmpBefore = QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

    Program first(env, QStringList(), startBy(QStringList(), QString(), true));
    QVERIFY2(first.waitFor(QStringLiteral("varnolith: window shown")), first.errors.constData());
    QCOMPARE(first.lines().filter(QStringLiteral("cannot listen")), QStringList());
    // Another user's folder cannot take the socket; its own folders can.
    const QString listening = addresses.at(given == QLatin1String("foreign") ? 1 : 0);
    QVERIFY2(first.saw(QStringLiteral("varnolith: listening at ") + listening), first.errors.constData());
    // The toolkit said nothing of a runtime folder: it took the one given.
    QCOMPARE(first.lines().filter(QStringLiteral("runtime directory")), QStringList());
    const QString fallback = tmp + QStringLiteral("/runtime-") + user;
    QCOMPARE(QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot), tmpBefore + QStringList(QFileInfo(fallback).fileName()));
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(fallback).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QCOMPARE(info.st_uid, ::geteuid());

    Program later(env, QStringList(), startBy(QStringList(), QString(), true));
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QVERIFY2(later.process.exitCode() == 0 && later.saw(QStringLiteral("varnolith: second instance")),
             later.errors.constData());
    QVERIFY(first.waitFor(QStringLiteral("varnolith: showUp")));
    QVERIFY2(first.endCleanly(), first.errors.constData());
}

void TestStartupPlaces::unfitRuntimeFolderInUserNamespace_data()
{
    QTest::addColumn<bool>("fallbackTaken"); ///< another user made runtime-<the user> first
    QTest::newRow("fallback free") << false;
    QTest::newRow("fallback another user's") << true;
}

void TestStartupPlaces::unfitRuntimeFolderInUserNamespace()
{
    // As the demo's start runs: a user's program as root of a user namespace
    // of its own, XDG_RUNTIME_DIR its own folder at mode 0755. Left to it,
    // the toolkit made <temp>/runtime-root, owned by that user, which then
    // stood in root's way. The program gives it runtime-<the user> instead;
    // when another user holds that, the start is refused before the toolkit
    // starts, and nothing is made.
    QFETCH(bool, fallbackTaken);
    constexpr uid_t kUser = 65534;
    const QString name = userName(kUser);
    if (name.isEmpty())
        QSKIP("user 65534 has no name here");
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(base.isValid());
    QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadOther | QFile::ExeOther));
    const QString shared = base.filePath(QStringLiteral("tmp"));
    const QString home = base.filePath(QStringLiteral("home"));
    const QString given = home + QStringLiteral("/run");
    QVERIFY(makeFolder(shared, 01777));
    for (const QString &folder : {home, given, home + "/config", home + "/data", home + "/cache"}) {
        QVERIFY(makeFolder(folder, 0755));
        if (::chown(QFile::encodeName(folder).constData(), kUser, kUser) != 0)
            QSKIP("cannot give a folder to another user here (not root, or root of a user namespace)");
    }
    // The program where that user can run it.
    const QString program = base.filePath(QStringLiteral("varnolith"));
    QVERIFY(QFile::copy(programPath(), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ReadOther | QFile::ExeOther));
    QProcessEnvironment userEnv = env;
    userEnv.insert("HOME", home);
    userEnv.insert("TMPDIR", shared);
    userEnv.insert("XDG_CONFIG_HOME", home + "/config");
    userEnv.insert("XDG_DATA_HOME", home + "/data");
    userEnv.insert("XDG_CACHE_HOME", home + "/cache");
    userEnv.insert("XDG_RUNTIME_DIR", given);
    const QStringList launcher{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(kUser),
                               QStringLiteral("--regid=%1").arg(kUser), QStringLiteral("--clear-groups"),
                               QStringLiteral("unshare"), QStringLiteral("-r")};
    const QString fallback = shared + QStringLiteral("/runtime-") + name;
    if (fallbackTaken) {
        QVERIFY(makeFolder(fallback, 0700)); // root's, made by the test
        Program refused(userEnv, QStringList(), startBy(launcher, program));
        QVERIFY2(refused.waitForEnd(), refused.errors.constData());
        if (refused.errors.contains("unshare:") || refused.errors.contains("setpriv:"))
            QSKIP(qPrintable(QStringLiteral("cannot start a user's program in a user namespace here: ")
                             + QString::fromLocal8Bit(refused.errors).trimmed()));
        QCOMPARE(refused.process.exitCode(), 1);
        QCOMPARE(refused.lines(),
                 QStringList({QStringLiteral("varnolith: no runtime folder for this start: XDG_RUNTIME_DIR names "
                                             "%1, which is not a folder of this user's with mode 0700 (it has mode "
                                             "0755), and %2 cannot be one (it belongs to a user this user "
                                             "namespace cannot name); this start cannot go on: set "
                                             "XDG_RUNTIME_DIR to a folder of this user's own with mode 0700, and "
                                             "start again")
                                  .arg(given, fallback),
                              QString()}));
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList(QFileInfo(fallback).fileName()));
        return;
    }

    Program first(userEnv, QStringList(), startBy(launcher, program));
    const bool shown = first.waitFor(QStringLiteral("varnolith: window shown"));
    if (first.errors.contains("unshare:") || first.errors.contains("setpriv:"))
        QSKIP(qPrintable(QStringLiteral("cannot start a user's program in a user namespace here: ")
                         + QString::fromLocal8Bit(first.errors).trimmed()));
    QVERIFY2(shown, first.errors.constData());
    QVERIFY2(first.saw(QStringLiteral("varnolith: first instance")), first.errors.constData());
    QVERIFY2(!QFileInfo::exists(shared + QStringLiteral("/runtime-root")), first.errors.constData());
    QVERIFY(QFileInfo(shared + QStringLiteral("/runtime-") + name).isDir());
    QCOMPARE(QFileInfo(shared + QStringLiteral("/runtime-") + name).ownerId(), kUser);

    Program later(userEnv, QStringList(), startBy(launcher, program));
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QVERIFY2(later.process.exitCode() == 0 && later.saw(QStringLiteral("varnolith: second instance")),
             later.errors.constData());
    QVERIFY(first.waitFor(QStringLiteral("varnolith: showUp")));
    QVERIFY2(first.endCleanly(), first.errors.constData());
    QVERIFY(!QFileInfo::exists(shared + QStringLiteral("/runtime-root")));
}

void TestStartupPlaces::anotherUsersListenerKnockedOnce()
{
    // Another user's process took the instance's abstract name before the
    // instance started, and its runtime folder cannot take a socket: the
    // instance runs where nobody can reach it. A later start knocks at the
    // other user's listener once, names that user as other texts do, and
    // says what reaches the instance while that user listens.
    constexpr uid_t kNobody = 65534;
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(base.isValid());
    const QString notAFolder = base.filePath(QStringLiteral("run"));
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    env.insert("XDG_RUNTIME_DIR", notAFolder);
    const QStringList addresses = addressesFor(env);
    QCOMPARE(addresses.size(), 2);
    AbstractListener listener;
    const QString refused = listener.listen(addresses.at(1).mid(1).toUtf8(), int(kNobody));
    if (refused == QLatin1String("user"))
        QSKIP("cannot switch to another user here (not root, or root of a user namespace that maps no other user)");
    QVERIFY2(refused.isEmpty(), qPrintable(refused));

    Program first(env);
    QVERIFY2(first.waitFor(QStringLiteral("varnolith: window shown")), first.errors.constData());
    QCOMPARE(first.lines().filter(QStringLiteral("varnolith: cannot listen for later starts")).size(), 1);

    Program later(env);
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QCOMPARE(later.process.exitCode(), 1);
    const QString owner = QStringLiteral("user %1 (%2)").arg(userName(kNobody)).arg(kNobody);
    QCOMPARE(later.ownLines(),
             QStringList({QStringLiteral("varnolith: a process of %1 listens at %2; not taken for a running "
                                         "instance")
                              .arg(owner, addresses.at(1)),
                          QStringLiteral("varnolith: another instance is running but does not answer at %1; a "
                                         "process of %2 listens at %1, so the instance could not; its window was "
                                         "not raised: bring it forward from the desktop; for later starts to reach "
                                         "it, close it and start it with XDG_RUNTIME_DIR naming a folder of this "
                                         "user's own with mode 0700, where no other user can listen")
                              .arg(addresses.at(1), owner)}));
    QCOMPARE(listener.connections(), 1);
    QCOMPARE(first.count(QStringLiteral("varnolith: showUp")), 0);

    // The fix it gives works while that user listens.
    first.endCleanly();
    const QString runtime = base.filePath(QStringLiteral("own"));
    QVERIFY(makeFolder(runtime, 0700));
    env.insert("XDG_RUNTIME_DIR", runtime);
    Program again(env);
    QVERIFY2(again.waitFor(QStringLiteral("varnolith: window shown")), again.errors.constData());
    Program reaches(env);
    QVERIFY2(reaches.waitForEnd(), reaches.errors.constData());
    QVERIFY2(reaches.process.exitCode() == 0 && reaches.saw(QStringLiteral("varnolith: second instance")),
             reaches.errors.constData());
    QVERIFY(again.waitFor(QStringLiteral("varnolith: showUp")));
    QVERIFY2(again.endCleanly(), again.errors.constData());
}

void TestStartupPlaces::answerOnlyToOwnUser()
{
    // Anyone may connect at an abstract name: the instance tells its display
    // to this user's starts only.
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(base.isValid());
    QFile notAFolder(base.filePath(QStringLiteral("run")));
    QVERIFY(notAFolder.open(QIODevice::WriteOnly)); // so that it listens at the abstract name
    env.insert("XDG_RUNTIME_DIR", notAFolder.fileName());
    const QByteArray name = addressesFor(env).constLast().mid(1).toUtf8();
    Program first(env);
    QVERIFY2(first.waitFor(QStringLiteral("varnolith: window shown")), first.errors.constData());
    QVERIFY2(first.saw(QStringLiteral("varnolith: listening at @") + QString::fromUtf8(name)),
             first.errors.constData());
    const instancesupport::Knocked toOther = instancesupport::knockAsUser(name, 65534);
    if (toOther.error == QLatin1String("user"))
        QSKIP("cannot switch to another user here (not root, or root of a user namespace that maps no other user)");
    QCOMPARE(toOther.error, QString());
    QCOMPARE(toOther.bytes, 0);
    const instancesupport::Knocked toOwn = instancesupport::knockAsUser(name, ::geteuid());
    QCOMPARE(toOwn.error, QString());
    QCOMPARE(toOwn.bytes, int(sizeof("display offscreen\n")) - 1);
    QVERIFY2(first.endCleanly(), first.errors.constData());
}

void TestStartupPlaces::laterStartOnAnotherDisplayIsTold_data()
{
    QTest::addColumn<QString>("instance"); ///< the running instance's build: "this" or "older"
    QTest::addColumn<QString>("later");    ///< the later start's build
    QTest::addColumn<bool>("otherDisplay");
    QTest::newRow("same display") << "this" << "this" << false;
    QTest::newRow("another display") << "this" << "this" << true;
    // Builds before the answer hand over with this one both ways, silently.
    QTest::newRow("older instance, another display") << "older" << "this" << true;
    QTest::newRow("older later start, another display") << "this" << "older" << true;
}

void TestStartupPlaces::laterStartOnAnotherDisplayIsTold()
{
    // The running instance tells its display in the hand-over's answer: a
    // later start on another display (the demo runs under xvfb-run, say)
    // says where the window came forward instead of ending silently.
    QFETCH(QString, instance);
    QFETCH(QString, later);
    QFETCH(bool, otherDisplay);
    const QString older = qEnvironmentVariable("VARNOLITH_OLDER_BINARY");
    if ((instance == QLatin1String("older") || later == QLatin1String("older")) && older.isEmpty())
        QSKIP("VARNOLITH_OLDER_BINARY names no build from before the hand-over's answer");
    VirtualScreen screen;
    VirtualScreen otherScreen;
    QString notRunning = screen.start(kWaitBoundMs);
    if (notRunning.isEmpty() && otherDisplay)
        notRunning = otherScreen.start(kWaitBoundMs);
    if (!notRunning.isEmpty())
        QSKIP(qPrintable(notRunning));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", screen.name());
    Program first(env, QStringList(), startBy(QStringList(), instance == QLatin1String("older") ? older : QString()));
    QVERIFY2(first.waitFor(QStringLiteral("varnolith: window shown")), first.errors.constData());

    QProcessEnvironment laterEnv = env;
    const QString laterDisplay = otherDisplay ? otherScreen.name() : screen.name();
    laterEnv.insert("DISPLAY", laterDisplay);
    Program second(laterEnv, QStringList(), startBy(QStringList(), later == QLatin1String("older") ? older : QString()));
    QVERIFY2(second.waitForEnd(), second.errors.constData());
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    QVERIFY(first.waitFor(QStringLiteral("varnolith: showUp")));
    const QStringList told = second.lines().filter(QStringLiteral("the running instance is on display"));
    if (otherDisplay && instance == QLatin1String("this") && later == QLatin1String("this"))
        QCOMPARE(told, QStringList(QStringLiteral("varnolith: the running instance is on display %1, not on this "
                                                  "start's display %2: its window was brought forward there")
                                       .arg(screen.name(), laterDisplay)));
    else
        QCOMPARE(told, QStringList());
    QVERIFY2(first.endCleanly(), first.errors.constData());
}

QTEST_GUILESS_MAIN(TestStartupPlaces)
#include "tst_startup_places.moc"
