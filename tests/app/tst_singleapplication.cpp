// The single-instance guard in-process: the key, the server's address, the
// command line, the hand-over signal and the file-open events. Runs with its
// own temp folder, so the segment and the server are this test's own; that
// folder's path is longer than a socket path may be.

#include "app/mainwindow.h"
#include "app/instanceuser.h"
#include "app/singleapplication.h"
#include "support_shell.h"

#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QFileOpenEvent>
#include <QtTest/QtTest>

#include <pwd.h>
#include <unistd.h>

class TestSingleApplication : public QObject
{
    Q_OBJECT
private slots:
    void keyFromNames_data();
    void keyFromNames();
    void userFromIdMap_data();
    void userFromIdMap();
    void serverAddress_data();
    void serverAddress();
    void unknownOption_data();
    void unknownOption();
    void refusalBoxKeepsPathsWhole_data();
    void refusalBoxKeepsPathsWhole();
    void eachConnectionRaisesOnce();
    void fileOpenGoesToMainWindow();

private:
    QTemporaryDir shortTemp{QStringLiteral("/tmp/vr-XXXXXX")}; ///< a temp folder short enough for socket paths
};

void TestSingleApplication::keyFromNames_data()
{
    QTest::addColumn<QString>("organisation");
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("key");
    QTest::newRow("program") << "Dorvik Audio" << "Varnolith" << "Dorvik AudioVarnolith";
    QTest::newRow("kept marks") << "a-b.c d_e" << "F" << "a-b.c d_eF";
    QTest::newRow("dropped marks") << "a/b\\c:" << "*?x[y]" << "abcxy";
}

void TestSingleApplication::keyFromNames()
{
    QFETCH(QString, organisation);
    QFETCH(QString, application);
    QFETCH(QString, key);
    const QString org = QCoreApplication::organizationName();
    const QString app = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    const QString actual = SingleApplication::instanceKey();
    const QString segment = SingleApplication::segmentKey();
    QCoreApplication::setOrganizationName(org);
    QCoreApplication::setApplicationName(app);
    QCOMPARE(actual, key);
    // The segment is each user's own, named by the id outside any user
    // namespace (which is the id itself outside one).
    QVERIFY(InstanceUser::userId() >= 0);
    QCOMPARE(segment, key + QLatin1Char('-') + QString::number(InstanceUser::userId()));
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (map.open(QIODevice::ReadOnly) && map.readAll().simplified() == "0 0 4294967295")
        QCOMPARE(InstanceUser::userId(), qint64(::geteuid()));
}

void TestSingleApplication::userFromIdMap_data()
{
    QTest::addColumn<QByteArray>("idMap");
    QTest::addColumn<bool>("mapRead");
    QTest::addColumn<uint>("ownId");
    QTest::addColumn<qint64>("userId"); ///< -1: cannot be told
    QTest::addColumn<QString>("why");   ///< part of the reason given then

    const QByteArray everyone = "         0          0 4294967295\n";
    QTest::newRow("no namespace") << everyone << true << 1000u << qint64(1000) << QString();
    QTest::newRow("no namespace, nobody") << everyone << true << 65534u << qint64(65534) << QString();
    QTest::newRow("no namespace, root") << everyone << true << 0u << qint64(0) << QString();
    QTest::newRow("demo's namespace") << QByteArray("0 1000 1\n") << true << 0u << qint64(1000) << QString();
    QTest::newRow("demo's namespace, of nobody") << QByteArray("0 65534 1\n") << true << 0u << qint64(65534)
                                                 << QString();
    QTest::newRow("second range") << QByteArray("0 1000 1\n1 100000 65536\n") << true << 5u << qint64(100004)
                                  << QString();
    QTest::newRow("no map to read") << QByteArray() << false << 1000u << qint64(1000) << QString();
    QTest::newRow("not mapped yet") << QByteArray() << true << 65534u << qint64(-1) << "stands for no user";
    QTest::newRow("not mapped") << QByteArray("0 1000 1\n") << true << 7u << qint64(-1) << "stands for no user";
    QTest::newRow("overflow id, mapped") << QByteArray("0 100000 65536\n") << true << 65534u << qint64(-1)
                                         << "also the id shown for every user";
    QTest::newRow("overflow id, no map to read") << QByteArray() << false << 65534u << qint64(-1)
                                                 << "also the id shown for every user";
    QTest::newRow("garbled") << QByteArray("0 1000\n") << true << 0u << qint64(-1) << "does not read";
    QTest::newRow("not a number") << QByteArray("0 x 1\n") << true << 0u << qint64(-1) << "does not read";
    QTest::newRow("past the last id") << QByteArray("0 4294967290 10\n") << true << 0u << qint64(-1)
                                      << "does not read";
    // Sums that pass 2^64 come round to small numbers.
    QTest::newRow("outside id wraps round") << QByteArray("0 18446744073709551615 1\n") << true << 0u << qint64(-1)
                                            << "does not read";
    QTest::newRow("inside id wraps round") << QByteArray("18446744073709551615 0 2\n") << true << 0u << qint64(-1)
                                           << "does not read";
    QTest::newRow("count wraps round") << QByteArray("5 5 18446744073709551614\n") << true << 0u << qint64(-1)
                                       << "does not read";
}

void TestSingleApplication::userFromIdMap()
{
    QFETCH(QByteArray, idMap);
    QFETCH(bool, mapRead);
    QFETCH(uint, ownId);
    QFETCH(qint64, userId);
    QFETCH(QString, why);
    constexpr uint kOverflow = 65534;
    uint found = 12345;
    QString reason;
    const bool told = InstanceUser::userFromIdMap(idMap, mapRead, ownId, kOverflow, &found, &reason);
    QCOMPARE(told, userId >= 0);
    if (told) {
        QCOMPARE(qint64(found), userId);
        return;
    }
    QCOMPARE(found, 12345u);
    QVERIFY2(reason.contains(why), qPrintable(reason));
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

void TestSingleApplication::serverAddress_data()
{
    QTest::addColumn<QByteArray>("runtimeDir");
    QTest::addColumn<QByteArray>("tempDir");
    QTest::addColumn<QString>("folder"); ///< where the first place is; empty: only the abstract namespace
    QTest::addColumn<bool>("othersFolder"); ///< the toolkit's runtime folder is there, another user's

    const QByteArray temp = qgetenv("TMPDIR");
    QVERIFY(shortTemp.isValid());
    const QByteArray shortPath = QFile::encodeName(shortTemp.path());
    // Without XDG_RUNTIME_DIR the toolkit's own runtime folder, which
    // scripts/run.sh also gives the demo.
    const passwd *user = ::getpwuid(::geteuid());
    QVERIFY(user);
    const QString toolkitDefault = shortTemp.path() + QStringLiteral("/runtime-") + QString::fromLocal8Bit(user->pw_name);
    QTest::newRow("runtime dir") << QByteArray("/run/user/1000") << temp << "/run/user/1000" << false;
    QTest::newRow("runtime dir, short temp") << QByteArray("/run/user/1000") << shortPath << "/run/user/1000"
                                             << false;
    QTest::newRow("long runtime dir") << longPath("/run") << temp << QString() << false;
    QTest::newRow("no runtime dir") << QByteArray() << temp << QString() << false; // too long a path
    QTest::newRow("no runtime dir, short temp") << QByteArray() << shortPath << toolkitDefault << false;
    // Anyone can make it in a shared temp folder; the toolkit refuses it too.
    QTest::newRow("no runtime dir, another user's folder there") << QByteArray() << shortPath << QString() << true;
    QTest::newRow("relative runtime dir") << QByteArray("run") << temp << QString() << false;
}

void TestSingleApplication::serverAddress()
{
    QFETCH(QByteArray, runtimeDir);
    QFETCH(QByteArray, tempDir);
    QFETCH(QString, folder);
    QFETCH(bool, othersFolder);
    const bool inRuntimeDir = !folder.isEmpty();
    const passwd *user = ::getpwuid(::geteuid());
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
    // Each fits a socket address, whatever the folders' lengths.
    for (const QString &a : addresses)
        QVERIFY(a.toUtf8().size() <= 107);
    QCOMPARE(SingleApplication::serverAddresses(), addresses);

    // Another temp folder places another segment, so another server.
    ScopedEnv otherTemp("TMPDIR", tempDir + "/other");
    QVERIFY(SingleApplication::serverAddress() != address);
    QVERIFY(SingleApplication::serverAddresses().last() != addresses.last());
}

void TestSingleApplication::unknownOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("unknown");
    QTest::addColumn<bool>("missingValue");

    QTest::newRow("none") << QStringList{"varnolith"} << QString() << false;
    QTest::newRow("file") << QStringList{"varnolith", "show.stm"} << QString() << false;
    QTest::newRow("unknown") << QStringList{"varnolith", "--bogus"} << "--bogus" << false;
    QTest::newRow("lone dash") << QStringList{"varnolith", "-"} << "-" << false;
    QTest::newRow("two dashes") << QStringList{"varnolith", "--"} << "--" << false;
    QTest::newRow("first of two") << QStringList{"varnolith", "-x", "-y"} << "-x" << false;
    QTest::newRow("toolkit options") << QStringList{"varnolith", "-platform", "offscreen", "-style", "fusion",
                                                    "-reverse", "show.stm"}
                                     << QString() << false;
    QTest::newRow("toolkit options, two dashes")
        << QStringList{"varnolith", "--platform", "offscreen", "--display", ":1", "--nograb"} << QString() << false;
    QTest::newRow("X11 options") << QStringList{"varnolith", "-display", ":0", "-geometry", "800x600", "-name", "a",
                                                "-title", "b", "-icon", "c", "-visual", "33", "-dograb"}
                                 << QString() << false;
    QTest::newRow("window options") << QStringList{"varnolith", "-qwindowgeometry", "1x1", "-qwindowtitle", "t",
                                                   "-qwindowicon", "i", "-platformtheme", "gtk3",
                                                   "-platformpluginpath", "/p", "-plugin", "x", "-session", "s"}
                                    << QString() << false;
    QTest::newRow("widget options") << QStringList{"varnolith", "-stylesheet", "a.qss", "-widgetcount", "-testability",
                                                   "-qdevel", "-qdebug", "-qmljsdebugger", "port:1"}
                                    << QString() << false;
    QTest::newRow("with equals") << QStringList{"varnolith", "-style=fusion", "--stylesheet=a.qss", "-qmljsdebugger=p"}
                                 << QString() << false;
    QTest::newRow("value that looks like an option") << QStringList{"varnolith", "-qwindowtitle", "-x"} << QString()
                                                     << false;
    QTest::newRow("value missing") << QStringList{"varnolith", "show.stm", "-style"} << "-style" << true;
    QTest::newRow("equals where the toolkit takes none") << QStringList{"varnolith", "-platform=offscreen"}
                                                         << "-platform=offscreen" << false;
    QTest::newRow("flag with a value") << QStringList{"varnolith", "-reverse=1"} << "-reverse=1" << false;
    QTest::newRow("three dashes") << QStringList{"varnolith", "---platform", "offscreen"} << "---platform" << false;
    QTest::newRow("prefix of an option") << QStringList{"varnolith", "-plat", "offscreen"} << "-plat" << false;
}

void TestSingleApplication::unknownOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, unknown);
    QFETCH(bool, missingValue);
    bool missing = !missingValue;
    QCOMPARE(SingleApplication::unknownOption(arguments, &missing), unknown);
    QCOMPARE(missing, missingValue);
}

void TestSingleApplication::refusalBoxKeepsPathsWhole_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("paths");
    const QString lock = QStringLiteral("/tmp/a b-c/qipc_systemsem_DorvikAudioVarnolith4f1a0c2b9e");
    const QString runtime = QStringLiteral("/run/user/1000/Dorvik AudioVarnolith-1000-0123456789ab");
    const QString abstract = QStringLiteral("@Dorvik AudioVarnolith-1000-0123456789ab");
    QTest::newRow("lock") << QStringLiteral("the instance lock %1 is held by user bob (1001); this start cannot go on")
                                 .arg(lock)
                          << QStringList{lock};
    QTest::newRow("two places") << QStringLiteral("another instance is running but does not answer at %1 nor at %2; "
                                                  "its window was not raised")
                                       .arg(runtime, abstract)
                                << QStringList{runtime, abstract};
}

void TestSingleApplication::refusalBoxKeepsPathsWhole()
{
    // The box says what the line says, as a sentence; its lines may break
    // between words but never inside a path or name.
    QFETCH(QString, line);
    QFETCH(QStringList, paths);
    const QString text = SingleApplication::refusalBoxText(line, paths);
    QString read;
    QVector<int> at; ///< where each character read is in the text
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QChar(0x2060)) // word joiner
            continue;
        read += text.at(i) == QChar(QChar::Nbsp) ? QChar(QLatin1Char(' ')) : text.at(i);
        at << i;
    }
    QCOMPARE(read, line.left(1).toUpper() + line.mid(1) + QLatin1Char('.'));
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    for (const QString &path : paths) {
        const int from = read.indexOf(path);
        QVERIFY(from >= 0);
        breaks.setPosition(at.at(from));
        const int next = breaks.toNextBoundary();
        QVERIFY2(next > at.at(from + path.size() - 1),
                 qPrintable(QStringLiteral("breaks at %1 in %2").arg(next - at.at(from)).arg(path)));
    }
    int outside = 0;
    for (breaks.toStart(); breaks.toNextBoundary() >= 0;)
        ++outside;
    QVERIFY(outside > 10);
}

void TestSingleApplication::eachConnectionRaisesOnce()
{
    auto *app = qobject_cast<SingleApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    QVERIFY(app->listensForLaterStarts());
    // The runtime folder is too long for a socket path here.
    QCOMPARE(app->listeningAddress(), SingleApplication::serverAddresses().last());
    QCOMPARE(SingleApplication::instanceAddress(), app->listeningAddress()); // where later starts knock
    QSignalSpy showUp(app, &SingleApplication::showUp);

    // A later start connects, sends nothing and goes; two of them in a row.
    for (int i = 0; i < 2; ++i)
        QVERIFY(SingleApplication::knock(SingleApplication::serverAddress(), SingleApplication::kConnectTimeoutMs * 10));
    QTRY_COMPARE(showUp.count(), 2);
    QTest::qWait(50);
    QCOMPARE(showUp.count(), 2);
}

void TestSingleApplication::fileOpenGoesToMainWindow()
{
    REQUIRE_PRIVATE_NETNS(); // the main window starts discovery
    PromptRecorder prompts;
    auto *app = qobject_cast<SingleApplication *>(QCoreApplication::instance());
    QVERIFY(app);

    // Before the window exists the event is not taken.
    QFileOpenEvent early(QStringLiteral("/tmp/early.stm"));
    app->mainWindow = nullptr;
    QCoreApplication::sendEvent(app, &early);

    WindowPtr window = makeMainWindow();
    QVERIFY(window->macOpenedFileName.isEmpty());
    app->mainWindow = window.get();
    QFileOpenEvent late(QStringLiteral("/tmp/show.stm"));
    QVERIFY(QCoreApplication::sendEvent(app, &late));
    QCOMPARE(window->macOpenedFileName, QStringLiteral("/tmp/show.stm"));
    app->mainWindow = nullptr;
}

int main(int argc, char **argv)
{
    // The segment's key file lives in the temp folder, and the server's
    // socket would: the folder is longer than a socket path may be, and so
    // is the runtime folder.
    QTemporaryDir sandbox;
    useSandboxHome(sandbox);
    const QString longTemp = sandbox.path() + QLatin1Char('/') + QString(100, QLatin1Char('t'));
    const QString longRuntime = sandbox.path() + QLatin1Char('/') + QString(100, QLatin1Char('r'));
    if (!QDir().mkpath(longTemp) || !QDir().mkpath(longRuntime))
        qFatal("cannot make the long folders");
    qputenv("TMPDIR", longTemp.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", longRuntime.toLocal8Bit());
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL", QByteArray());
    SingleApplication app(argc, argv);
    TestSingleApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
