// The varnolith-ampsim program: two --address values give two amplifiers
// that answer a scan and serve a control connection each.

#include "support_wireclient.h"

#include "tests/support/netns.h"

#include <QtCore/QProcess>

using namespace simproto;

class TstAmpSim : public QObject
{
    Q_OBJECT

private slots:
    void twoAddressesServeScanAndTcp_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("default") << false;
        QTest::newRow("--verbose") << true;
    }

    void twoAddressesServeScanAndTcp()
    {
        QFETCH(bool, verbose);
        REQUIRE_PRIVATE_NETNS();
        QProcess proc;
        proc.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args {QStringLiteral("--address"), QStringLiteral("127.0.0.21"), QStringLiteral("--address"),
                          QStringLiteral("127.0.0.22"), QStringLiteral("--model"), QStringLiteral("KRV Torvanel 3"),
                          QStringLiteral("--model"), QStringLiteral("KRV Torvanel 10")};
        if (verbose)
            args << QStringLiteral("--verbose");
        proc.start(QStringLiteral(AMPSIM_PATH), args);
        QVERIFY(proc.waitForStarted());
        QByteArray output;
        QVERIFY(QTest::qWaitFor([&] {
            output += proc.readAll();
            return output.count("listening") == 2;
        }, 5000));

        QUdpSocket listener;
        QVERIFY(bindScanListener(listener));
        sendScan();
        const QMap<QString, QString> replies = collectReplies(listener, 2);
        QCOMPARE(replies.value(QStringLiteral("127.0.0.21")), QStringLiteral("KRV Torvanel 3,sim amp 21,0"));
        QCOMPARE(replies.value(QStringLiteral("127.0.0.22")), QStringLiteral("KRV Torvanel 10,sim amp 22,0"));

        for (const QString &address : {QStringLiteral("127.0.0.21"), QStringLiteral("127.0.0.22")}) {
            WireClient client;
            QVERIFY(client.connectTo(address));
            client.send(wire::emptyFrame(Cmd::Identify) + wire::emptyFrame(Cmd::Ping));
            QVERIFY(client.waitFor(Msg::Pong));
            wire::ArgReader r(client.last(Msg::Identity).args);
            QCOMPARE(r.readString(), QStringLiteral("sim amp %1").arg(address.section(QLatin1Char('.'), -1)));
        }
        // Connections are always logged; what it receives only with --verbose.
        QVERIFY(QTest::qWaitFor([&] {
            output += proc.readAll();
            return output.contains("[127.0.0.22] client disconnected");
        }, 20000));
        QCOMPARE(output.contains("[127.0.0.22] <- 0 identify"), verbose);
        QCOMPARE(output.contains("] <- "), verbose);

        // A TERM ends it in order.
        proc.terminate();
        QVERIFY(proc.waitForFinished(20000));
        QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(proc.exitCode(), 0);
    }
};

QTEST_MAIN(TstAmpSim)
#include "tst_ampsim.moc"
