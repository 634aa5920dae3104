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
    void twoAddressesServeScanAndTcp()
    {
        REQUIRE_PRIVATE_NETNS();
        QProcess proc;
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(QStringLiteral(AMPSIM_PATH),
                   {QStringLiteral("--address"), QStringLiteral("127.0.0.21"), QStringLiteral("--address"),
                    QStringLiteral("127.0.0.22"), QStringLiteral("--model"), QStringLiteral("KRV Torvanel 3"),
                    QStringLiteral("--model"), QStringLiteral("KRV Torvanel 10")});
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
        // It logs what it receives.
        QVERIFY(QTest::qWaitFor([&] {
            output += proc.readAll();
            return output.contains("[127.0.0.22] <- 0 identify");
        }, 3000));

        proc.terminate();
        QVERIFY(proc.waitForFinished(3000));
    }
};

QTEST_MAIN(TstAmpSim)
#include "tst_ampsim.moc"
