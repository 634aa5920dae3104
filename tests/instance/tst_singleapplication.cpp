// The single-instance guard in-process: the key, the user it is named for,
// the hand-over signal and the file-open events. Runs with its
// own temp folder, so the segment and the server are this test's own; that
// folder's path is longer than a socket path may be.

#include "app/mainwindow.h"
#include "instance/instanceuser.h"
#include "instance/singleapplication.h"
#include "app/support_shell.h"

#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFileOpenEvent>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

class TestSingleApplication : public QObject
{
    Q_OBJECT
private slots:
    void keyFromNames_data();
    void keyFromNames();
    void userFromIdMap_data();
    void userFromIdMap();
    void eachConnectionRaisesOnce();
    void fileOpenGoesToMainWindow();
    // Last: the instance's end begins in it.
    void knockAfterLastWindowClosed();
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

void TestSingleApplication::eachConnectionRaisesOnce()
{
    auto *app = qobject_cast<SingleApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    QVERIFY(app->listensForLaterStarts());
    // The runtime folder is too long for a socket address here: the server
    // listens at its path all the same (reached through its folder).
    QCOMPARE(app->listeningAddress(), SingleApplication::serverAddresses().first());
    QVERIFY(app->listeningAddress().toUtf8().size() > 107);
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

void TestSingleApplication::knockAfterLastWindowClosed()
{
    // Its last window closed, the instance quits once the events already
    // queued are handled; a knock among them is told the instance is
    // ending, and raises nothing.
    auto *app = qobject_cast<SingleApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    QVERIFY(app->listensForLaterStarts());
    QSignalSpy showUp(app, &SingleApplication::showUp);
    emit app->lastWindowClosed();

    // The long path through its opened folder, as a later start reaches it.
    const QString address = app->listeningAddress();
    const int slash = address.lastIndexOf(QLatin1Char('/'));
    const int folder = ::open(QFile::encodeName(address.left(slash)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    QLocalSocket knock;
    knock.connectToServer(QStringLiteral("/proc/self/fd/%1%2").arg(folder).arg(address.mid(slash)));
    QByteArray told;
    QTRY_VERIFY((told += knock.readAll()).contains('\n') || knock.state() == QLocalSocket::UnconnectedState);
    QCOMPARE(told, QByteArray("ending\n"));
    QTest::qWait(50);
    QCOMPARE(showUp.count(), 0);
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
    // The instance only marks a TERM or INT for its event loop, which the
    // test never runs: Ctrl+C ends the test as any other.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    TestSingleApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
