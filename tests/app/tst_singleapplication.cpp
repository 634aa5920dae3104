// The single-instance guard in-process: the key, the hand-over signal and the
// file-open events. Runs with its own temp folder, so the segment and the
// server are this test's own.

#include "app/mainwindow.h"
#include "app/singleapplication.h"
#include "support_shell.h"

#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QFileOpenEvent>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>

class TestSingleApplication : public QObject
{
    Q_OBJECT
private slots:
    void keyFromNames_data();
    void keyFromNames();
    void eachConnectionRaisesOnce();
    void fileOpenGoesToMainWindow();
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
    QCoreApplication::setOrganizationName(org);
    QCoreApplication::setApplicationName(app);
    QCOMPARE(actual, key);
}

void TestSingleApplication::eachConnectionRaisesOnce()
{
    auto *app = qobject_cast<SingleApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    QSignalSpy showUp(app, &SingleApplication::showUp);

    // A later start connects, sends nothing and goes; two of them in a row.
    for (int i = 0; i < 2; ++i) {
        QLocalSocket later;
        later.connectToServer(SingleApplication::instanceKey(), QIODevice::ReadWrite);
        QVERIFY(later.waitForConnected(SingleApplication::kConnectTimeoutMs * 10));
        later.disconnectFromServer();
    }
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
    // The segment's key file and the server's socket live in the temp folder.
    QTemporaryDir sandbox;
    useSandboxHome(sandbox);
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL", QByteArray());
    SingleApplication app(argc, argv);
    TestSingleApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
