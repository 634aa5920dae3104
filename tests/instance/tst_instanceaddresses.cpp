// Where the first instance listens and a later start looks for it: the
// runtime folders, named for the user the machine knows, the socket names,
// whatever the folders' lengths, and the runtime folder the toolkit is given.

#include "instance/instanceaddresses.h"
#include "instance/instanceuser.h"
#include "instance/singleapplication.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalServer>
#include <QtTest/QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TestInstanceAddresses : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void serverAddress_data();
    void serverAddress();
    void runtimeFolderSettledBeforeToolkit_data();
    void runtimeFolderSettledBeforeToolkit();
    void givenRuntimeFolderSettled_data();
    void givenRuntimeFolderSettled();
    void longSocketPathServes();
    void liveSocketNeverReplaced_data();
    void liveSocketNeverReplaced();

private:
    QTemporaryDir sandbox;
    QTemporaryDir shortTemp{QStringLiteral("/tmp/vr-XXXXXX")}; ///< a temp folder short enough for socket paths
};

void TestInstanceAddresses::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvik Audio"));
    QCoreApplication::setApplicationName(QStringLiteral("Varnolith"));
    // The test's temp folder is longer than a socket path may be.
    const QString longTemp = sandbox.path() + QLatin1Char('/') + QString(100, QLatin1Char('t'));
    QVERIFY(QDir().mkpath(longTemp));
    qputenv("TMPDIR", QFile::encodeName(longTemp));
}

namespace {

// Sets an environment variable for one scope (an empty value unsets it).
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : name(name)
        , wasSet(qEnvironmentVariableIsSet(name))
        , old(qgetenv(name))
    {
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
    }
    ~ScopedEnv() { wasSet ? qputenv(name, old) : qunsetenv(name); }

private:
    const char *name;
    bool wasSet;
    QByteArray old;
};

QByteArray longPath(const QByteArray &under)
{
    return under + '/' + QByteArray(100, 'x');
}

} // namespace

void TestInstanceAddresses::serverAddress_data()
{
    QTest::addColumn<QByteArray>("runtimeDir");
    QTest::addColumn<QByteArray>("tempDir");
    QTest::addColumn<QString>("folder"); ///< where the first place is; empty: only the abstract namespace
    QTest::addColumn<bool>("othersFolder"); ///< the toolkit's runtime folder is there, another user's

    const QByteArray temp = qgetenv("TMPDIR");
    QVERIFY(shortTemp.isValid());
    const QByteArray shortPath = QFile::encodeName(shortTemp.path());
    // Without XDG_RUNTIME_DIR the toolkit's own runtime folder, which
    // scripts/run.sh also gives the demo, named for the user the machine
    // knows (in a user namespace of the test's, where this user is root).
    const passwd *user = ::getpwuid(uid_t(InstanceUser::userId()));
    QVERIFY(user);
    const QString toolkitDefault = shortTemp.path() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name);
    // A path longer than a socket address is reached through its folder.
    const QString longDefault = QFile::decodeName(temp) + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name);
    QTest::newRow("runtime dir") << QByteArray("/run/user/1000") << temp << "/run/user/1000" << false;
    QTest::newRow("runtime dir, short temp") << QByteArray("/run/user/1000") << shortPath << "/run/user/1000"
                                             << false;
    QTest::newRow("long runtime dir") << longPath("/run") << temp << QFile::decodeName(longPath("/run")) << false;
    QTest::newRow("no runtime dir, long temp") << QByteArray() << temp << longDefault << false;
    QTest::newRow("no runtime dir, short temp") << QByteArray() << shortPath << toolkitDefault << false;
    // Anyone can make it in a shared temp folder; the toolkit refuses it too.
    QTest::newRow("no runtime dir, another user's folder there") << QByteArray() << shortPath << QString() << true;
    QTest::newRow("relative runtime dir") << QByteArray("run") << temp << QString() << false;
}

void TestInstanceAddresses::serverAddress()
{
    QFETCH(QByteArray, runtimeDir);
    QFETCH(QByteArray, tempDir);
    QFETCH(QString, folder);
    QFETCH(bool, othersFolder);
    const bool inRuntimeDir = !folder.isEmpty();
    const passwd *user = ::getpwuid(uid_t(InstanceUser::userId()));
    QVERIFY(user);
    const QString taken = QFile::decodeName(tempDir) + QStringLiteral("/runtime-") + QFile::decodeName(user->pw_name);
    const auto removeTaken = qScopeGuard([&] {
        if (othersFolder)
            QDir().rmdir(taken);
    });
    if (othersFolder) {
        QVERIFY(QDir().mkpath(taken));
        if (::chown(QFile::encodeName(taken).constData(), 65534, 65534) != 0)
            QSKIP("cannot give a folder to another user here (not root, or root of a user namespace)");
    }

    ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeDir);
    ScopedEnv temp("TMPDIR", tempDir);
    const QStringList addresses = SingleApplication::serverAddresses();
    const QString address = SingleApplication::serverAddress();
    QCOMPARE(address, addresses.value(0));
    // The runtime folder first when it can be used; the abstract name
    // always, last, where the first instance goes when the folder fails it.
    QCOMPARE(addresses.size(), inRuntimeDir ? 2 : 1);
    QVERIFY2(addresses.last().startsWith(QLatin1String("@Dorvik AudioVarnolith-")), qPrintable(addresses.last()));
    if (inRuntimeDir) {
        QVERIFY2(address.startsWith(folder + "/Dorvik AudioVarnolith-"), qPrintable(address));
        QCOMPARE(address.section(QLatin1Char('/'), -1), addresses.last().mid(1)); // one name in both places
    }
    // The abstract name fits a socket address, whatever the folders' lengths.
    QVERIFY(addresses.last().toUtf8().size() <= 107);
    QCOMPARE(SingleApplication::serverAddresses(), addresses);

    // Another temp folder places another segment, so another server.
    ScopedEnv otherTemp("TMPDIR", tempDir + "/other");
    QVERIFY(SingleApplication::serverAddress() != address);
    QVERIFY(SingleApplication::serverAddresses().last() != addresses.last());
}

void TestInstanceAddresses::runtimeFolderSettledBeforeToolkit_data()
{
    QTest::addColumn<QString>("there"); ///< what is at <temp>/runtime-<user> first
    QTest::addColumn<bool>("settled");  ///< XDG_RUNTIME_DIR names it then
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("own folder") << "own" << true;
    QTest::newRow("another user's folder") << "foreign" << false;
}

void TestInstanceAddresses::runtimeFolderSettledBeforeToolkit()
{
    // Without XDG_RUNTIME_DIR the program names the folder the toolkit falls
    // back to before the toolkit looks: for the machine's user (in a user
    // namespace, where the user is root, not runtime-root), the user's own
    // with mode 0700; another user's is left to the toolkit to refuse.
    QFETCH(QString, there);
    QFETCH(bool, settled);
    QTemporaryDir temp(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(temp.isValid());
    const passwd *user = ::getpwuid(uid_t(InstanceUser::userId()));
    if (!user)
        QSKIP("this user has no name, so the toolkit has no runtime folder for it");
    const QString folder = temp.path() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name);
    if (there != QLatin1String("nothing")) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    if (there == QLatin1String("foreign") && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
        QSKIP("cannot give a folder to another user here (not root, or root of a user namespace)");
    ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
    ScopedEnv tmp("TMPDIR", QFile::encodeName(temp.path()));
    InstanceAddresses::settleRuntimeFolder();
    const QByteArray named = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(QFile::decodeName(named), settled ? folder : QString());
    if (settled) {
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::geteuid());
    }
    // Nothing named for the namespace's root beside it.
    if (InstanceUser::userId() != qint64(::geteuid()))
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList(QFileInfo(folder).fileName()));
}

void TestInstanceAddresses::givenRuntimeFolderSettled_data()
{
    QTest::addColumn<QString>("given");   ///< what XDG_RUNTIME_DIR names
    QTest::addColumn<bool>("kept");       ///< the toolkit is left that folder, else given the fallback
    QTest::newRow("own folder, mode 0700") << "0700" << true;
    QTest::newRow("missing (made as the toolkit makes it)") << "missing" << true;
    QTest::newRow("own folder, mode 0755 (as mkdir makes it)") << "0755" << false;
    QTest::newRow("link to an own folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("another user's folder") << "foreign" << false;
}

void TestInstanceAddresses::givenRuntimeFolderSettled()
{
    // The toolkit takes only a folder of this user's, mode 0700, no link;
    // for any other it would make one of its own. It is given the checked
    // fallback instead, and the start still listens in the folder given.
    QFETCH(QString, given);
    QFETCH(bool, kept);
    QTemporaryDir temp(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(temp.isValid());
    const passwd *user = ::getpwuid(uid_t(InstanceUser::userId()));
    if (!user)
        QSKIP("this user has no name, so there is no fallback folder");
    const QString fallback = temp.path() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name);
    const QString folder = temp.filePath(QStringLiteral("run"));
    if (given == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(temp.filePath(QStringLiteral("real"))));
        QVERIFY(QFile::setPermissions(temp.filePath(QStringLiteral("real")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("real")), folder));
    } else if (given == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (given != QLatin1String("missing")) {
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), given == QLatin1String("0755") ? 0755 : 0700), 0);
        if (given == QLatin1String("foreign") && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            QSKIP("cannot give a folder to another user here (not root, or root of a user namespace)");
    }
    ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    ScopedEnv tmp("TMPDIR", QFile::encodeName(temp.path()));
    const StartRefusal::Text refused = InstanceAddresses::settleRuntimeFolder();
    QCOMPARE(refused.line, QString());
    QCOMPARE(QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")), kept ? folder : fallback);
    const QString handed = kept ? folder : fallback;
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(handed).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QCOMPARE(info.st_uid, ::geteuid());
    // The start listens where it was told, whatever the toolkit got.
    QCOMPARE(InstanceAddresses::runtimeFolder(), folder);
    // Nothing else made: no folder of the toolkit's own beside them.
    QStringList expected{QStringLiteral("run")};
    if (!kept)
        expected << QFileInfo(fallback).fileName();
    if (given == QLatin1String("link"))
        expected << QStringLiteral("real");
    expected.sort();
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
             expected);
}

void TestInstanceAddresses::longSocketPathServes()
{
    // A runtime folder far past a socket address's length: the server
    // listens at its path there and a knock reaches it by that path.
    const QString folder = sandbox.path() + QLatin1Char('/') + QString(200, QLatin1Char('r'));
    QVERIFY(QDir().mkpath(folder));
    ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    const QStringList addresses = InstanceAddresses::serverAddresses();
    QCOMPARE(addresses.size(), 2);
    QVERIFY(addresses.first().startsWith(folder + QLatin1Char('/')));
    QLocalServer server;
    QStringList failures;
    QCOMPARE(InstanceAddresses::listen(&server, &failures), addresses.first());
    QCOMPARE(failures, QStringList());
    QVERIFY(QFileInfo(addresses.first()).exists());
    QCOMPARE(InstanceAddresses::instanceAddress(), addresses.first());
    QVERIFY(InstanceAddresses::knock(addresses.first(), 5000));
    // Gone with the server, by its own path.
    server.close();
    QVERIFY(!QFileInfo::exists(addresses.first()));
}

void TestInstanceAddresses::liveSocketNeverReplaced_data()
{
    QTest::addColumn<int>("folderLength"); ///< of the runtime folder's last name
    QTest::newRow("short path") << 3;
    QTest::newRow("path past a socket address") << 200;
}

void TestInstanceAddresses::liveSocketNeverReplaced()
{
    // Whoever comes to listen second (a lock lost under a running instance)
    // leaves the running one's socket alone and listens elsewhere.
    QFETCH(int, folderLength);
    const QString folder = sandbox.path() + QLatin1Char('/') + QString(folderLength, QLatin1Char('l'));
    QVERIFY(QDir().mkpath(folder));
    ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    const QStringList addresses = InstanceAddresses::serverAddresses();
    QCOMPARE(addresses.size(), 2);
    QLocalServer running;
    QStringList failures;
    QCOMPARE(InstanceAddresses::listen(&running, &failures), addresses.first());
    QLocalServer second;
    QCOMPARE(InstanceAddresses::listen(&second, &failures), addresses.at(1));
    QCOMPARE(failures, QStringList{addresses.first() + QStringLiteral(" (a running process listens there)")});
    // The running one still takes knocks at its path.
    QVERIFY(InstanceAddresses::knock(addresses.first(), 5000));
    QTRY_VERIFY(running.hasPendingConnections());
}

QTEST_GUILESS_MAIN(TestInstanceAddresses)
#include "tst_instanceaddresses.moc"
