// The varnolith-ampsim program: two --address values give two amplifiers
// that answer a scan and serve a control connection each.

#include "support_wireclient.h"

#include "tests/support/netns.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

using namespace simproto;

namespace {

// Starts the program with args; true once it says it listens.
bool startListening(QProcess &proc, const QStringList &args)
{
    // Both output streams in one, so it does not matter on which of them the program says that it
    // listens.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral(AMPSIM_PATH), args);
    if (!proc.waitForStarted())
        return false;
    QByteArray output;
    // Output is gathered across reads, since the word may arrive in pieces. With several addresses
    // the first such line ends the wait, and what was read here is not passed on to the caller.
    return QTest::qWaitFor([&] {
        output += proc.readAll();
        return output.contains("listening");
    }, 5000);
}

} // namespace

// The tests share no process: each starts the program anew on loopback addresses of its own and
// ends it with terminate. The wire is checked through WireClient, the log through the program's
// output.
class TstAmpSim : public QObject
{
    Q_OBJECT

private slots:
    // Both rows run the same exchange; only what the program logs may differ.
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
            // Kept for the whole test: the log checks further down search everything printed since
            // the start.
            output += proc.readAll();
            return output.count("listening") == 2;
        }, 5000));

        QUdpSocket listener;
        // Bound before the scan is sent, or the replies could arrive with nobody listening.
        QVERIFY(bindScanListener(listener));
        sendScan();
        const QMap<QString, QString> replies = collectReplies(listener, 2);
        // The amplifier's name ends in the last part of its address, so two amplifiers of one
        // program can be told apart.
        QCOMPARE(replies.value(QStringLiteral("127.0.0.21")), QStringLiteral("KRV Torvanel 3,sim amp 21,0"));
        QCOMPARE(replies.value(QStringLiteral("127.0.0.22")), QStringLiteral("KRV Torvanel 10,sim amp 22,0"));

        for (const QString &address : {QStringLiteral("127.0.0.21"), QStringLiteral("127.0.0.22")}) {
            // Lives for one round only; its destruction closes the connection, which produces the
            // disconnect line awaited after the loop.
            WireClient client;
            QVERIFY(client.connectTo(address));
            // Two commands in one write must be cut apart by the receiver. Once the Pong is in,
            // the answer to the earlier Identify is expected to be there too; without it last()
            // gives an empty frame and the name does not match.
            client.send(wire::emptyFrame(Cmd::Identify) + wire::emptyFrame(Cmd::Ping));
            QVERIFY(client.waitFor(Msg::Pong));
            wire::ArgReader r(client.last(Msg::Identity).args);
            QCOMPARE(r.readString(), QStringLiteral("sim amp %1").arg(address.section(QLatin1Char('.'), -1)));
        }
        // Connections are always logged; what it receives only with --verbose.
        QVERIFY(QTest::qWaitFor([&] {
            // Waiting for this late line first makes the check for absence below meaningful:
            // whatever the program logs about the commands has been printed by then.
            output += proc.readAll();
            return output.contains("[127.0.0.22] client disconnected");
        }, 20000));
        // Comparing with the flag tests both directions, present with --verbose and absent without
        // it.
        QCOMPARE(output.contains("[127.0.0.22] <- 0 identify"), verbose);
        QCOMPARE(output.contains("] <- "), verbose);

        // A TERM ends it in order.
        proc.terminate();
        QVERIFY(proc.waitForFinished(20000));
        // A process that the signal simply killed would be reported as CrashExit, so this shows
        // that the program handles TERM itself.
        QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(proc.exitCode(), 0);
    }

    // --answers and --resend-last-ms: a file's answer paced chunk by chunk,
    // its last chunk once more after the next request came.
    void pacedAnswersSendTheLastChunkOnceMore()
    {
        REQUIRE_PRIVATE_NETNS();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("a.log")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 70000 bytes travel as three chunks, and the last holds the 4464 bytes from 65536 on.
        QByteArray bytes(70000, Qt::Uninitialized);
        // The first term alone would repeat every 256 bytes; the second shifts the pattern, so
        // that misplaced data shows.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + i / 251);
        file.write(bytes);
        // Closed before the program starts, so that it finds all the bytes on disk.
        file.close();
        QProcess proc;
        QVERIFY(startListening(proc,
                               {QStringLiteral("--address"), QStringLiteral("127.0.0.23"), QStringLiteral("--no-udp"),
                                QStringLiteral("--answers"), QStringLiteral("threaded"), QStringLiteral("--chunk-gap-ms"),
                                QStringLiteral("20"), QStringLiteral("--resend-last-ms"), QStringLiteral("200"),
                                QStringLiteral("--file"), QStringLiteral("/logs/a.log=") + file.fileName()}));
        WireClient client;
        QVERIFY(client.connectTo(QStringLiteral("127.0.0.23")));
        client.send(command(Cmd::Download, QStringLiteral("/logs/a.log")));
        QVERIFY(client.waitFor(Msg::FileChunk, 3, 5000));
        // Twice the resend delay of 200 ms, long enough for an echo sent too early to be seen.
        client.settle(400);
        // Nothing once more before the next request.
        QCOMPARE(client.count(Msg::FileChunk), 3);
        client.send(command(Cmd::Download, QStringLiteral("/logs/a.log")));
        // Seven are three of the first answer, three of the second, and the first answer's last
        // chunk again. No third request follows, so the count must still be seven after settling.
        QVERIFY(client.waitFor(Msg::FileChunk, 7, 5000));
        client.settle(400);
        QCOMPARE(client.count(Msg::FileChunk), 7);
        int lasts = 0;
        for (const wire::Frame &f : client.frames) {
            wire::ArgReader r(f.args);
            // Arguments can only be read in order, so name and total size are read and dropped to
            // reach the bytes.
            r.readString();
            r.readInt64();
            lasts += f.code == Msg::FileChunk && r.readBytes() == bytes.mid(65536);
        }
        // One from each answer and one from the repeat. Counting by content shows that the extra
        // chunk is the last one and not another.
        QCOMPARE(lasts, 3);
        proc.terminate();
        QVERIFY(proc.waitForFinished(20000));
    }

    // --answer-fault: every answer's last chunk once more on its own, with
    // no next request.
    void answerFaultEchoesTheLastChunk()
    {
        REQUIRE_PRIVATE_NETNS();
        QProcess proc;
        QVERIFY(startListening(proc,
                               {QStringLiteral("--address"), QStringLiteral("127.0.0.26"), QStringLiteral("--no-udp"),
                                QStringLiteral("--answers"), QStringLiteral("in-order"), QStringLiteral("--chunk-gap-ms"),
                                QStringLiteral("20"), QStringLiteral("--answer-fault"), QStringLiteral("echo last 200"),
                                QStringLiteral("--log-shape"), QStringLiteral("aba"), QStringLiteral("--log-bytes"),
                                QStringLiteral("40"), QStringLiteral("--chunk-bytes"), QStringLiteral("8")}));
        WireClient client;
        QVERIFY(client.connectTo(QStringLiteral("127.0.0.26")));
        client.send(command(Cmd::Download, QStringLiteral("/logs/gig.log")));
        // 40 bytes in chunks of 8 make five, and the echo is the sixth.
        QVERIFY(client.waitFor(Msg::FileChunk, 6, 5000));
        QList<QByteArray> chunks;
        // Reads every frame without looking at its code, so the count of six below also shows that
        // nothing else was sent.
        for (const wire::Frame &f : client.frames) {
            wire::ArgReader r(f.args);
            r.readString();
            r.readInt64();
            chunks << r.readBytes();
        }
        QCOMPARE(chunks.size(), 6);
        // The shape makes the first and last chunk equal, so the echo repeats content that occurs
        // twice in the file and cannot be told from the first chunk by its bytes.
        QCOMPARE(chunks.at(4), chunks.at(0)); // a b b b a
        QCOMPARE(chunks.at(5), chunks.at(4));
        proc.terminate();
        QVERIFY(proc.waitForFinished(20000));
    }

    // --chunk-bytes 1: its own show log and preset library whole, a byte a
    // chunk, while its other amplifier answers.
    void ownLogAndLibraryInOneByteChunks()
    {
        REQUIRE_PRIVATE_NETNS();
        QProcess proc;
        QVERIFY(startListening(proc, {QStringLiteral("--address"), QStringLiteral("127.0.0.27"), QStringLiteral("--address"),
                                      QStringLiteral("127.0.0.28"), QStringLiteral("--no-udp"),
                                      QStringLiteral("--chunk-bytes"), QStringLiteral("1")}));
        WireClient client, other;
        QVERIFY(client.connectTo(QStringLiteral("127.0.0.27")));
        QVERIFY(other.connectTo(QStringLiteral("127.0.0.28")));
        // Both requests go out in one write and are served one after the other, so the end of the
        // directory is taken as the end of the log as well.
        client.send(command(Cmd::Download, QStringLiteral("/logs/gig.log")) + command(Cmd::Download, QStringLiteral("/presets/")));
        other.send(wire::emptyFrame(Cmd::Ping));
        // Awaited before the long transfer is read to its end: a program busy with one amplifier
        // must still serve the other.
        QVERIFY(other.waitFor(Msg::Pong, 1, 20000));
        // The long limit is for the number of frames: a log of more than 100000 bytes means as
        // many chunks of one byte.
        QVERIFY(client.waitFor(Msg::DirectoryDone, 1, 120000));
        QMap<QString, QByteArray> files;
        QMap<QString, qint64> totals;
        for (const wire::Frame &f : client.frames) {
            if (f.code != Msg::FileChunk)
                continue;
            wire::ArgReader r(f.args);
            const QString name = r.readString();
            // Each chunk repeats its file's total size, so overwriting the entry is harmless.
            // Bytes are gathered by name, which keeps the files of the library apart.
            totals[name] = r.readInt64();
            const QByteArray bytes = r.readBytes();
            QCOMPARE(bytes.size(), 1);
            files[name] += bytes;
        }
        QVERIFY(files.contains(QStringLiteral("EMPTY.epst")) && files.contains(QStringLiteral("libraryVersion")));
        // Compares the announced size with the bytes received, so a lost or doubled chunk in any
        // file shows.
        for (auto it = totals.constBegin(); it != totals.constEnd(); ++it)
            QCOMPARE(files.value(it.key()).size(), it.value());
        QVERIFY2(files.value(QStringLiteral("gig.log")).size() > 100000, "three hours of a show");
        // Only the start is matched: date, time and "startup" take 27 characters, so the first 40
        // are enough.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d startup"))
                    .match(QString::fromLatin1(files.value(QStringLiteral("gig.log")).left(40)))
                    .hasMatch());
        proc.terminate();
        QVERIFY(proc.waitForFinished(20000));
    }

    // --log-shape, --log-bytes, --chunk-bytes: the gig log rewritten at its
    // size before each request but for its first chunk.
    void shapedLogKeepsItsFirstChunk()
    {
        REQUIRE_PRIVATE_NETNS();
        QProcess proc;
        QVERIFY(startListening(proc,
                               {QStringLiteral("--address"), QStringLiteral("127.0.0.24"), QStringLiteral("--no-udp"),
                                QStringLiteral("--log-shape"), QStringLiteral("keep-first"), QStringLiteral("--log-bytes"),
                                QStringLiteral("40"), QStringLiteral("--chunk-bytes"), QStringLiteral("8")}));
        WireClient client;
        QVERIFY(client.connectTo(QStringLiteral("127.0.0.24")));
        QList<QList<QByteArray>> answers;
        // Asks for the same log twice and keeps the answers apart, to compare them chunk by chunk
        // afterwards.
        for (int n = 0; n < 2; ++n) {
            client.send(command(Cmd::Download, QStringLiteral("/logs/gig.log")));
            // The client keeps the frames of both rounds, so the wait is for the running total: 5,
            // then 10.
            QVERIFY(client.waitFor(Msg::FileChunk, 5 * (n + 1), 5000));
            answers << QList<QByteArray>();
            int seen = 0;
            for (const wire::Frame &f : client.frames) {
                // The counter moves only for file chunks, because the test of the code comes
                // first. In the second round the first five are skipped and numbers six to ten are
                // taken.
                if (f.code != Msg::FileChunk || seen++ < 5 * n)
                    continue;
                wire::ArgReader r(f.args);
                QCOMPARE(r.readString(), QStringLiteral("gig.log"));
                // The announced size must stay at 40 in both rounds, although the content is
                // rewritten in between.
                QCOMPARE(r.readInt64(), qint64(40));
                answers.last() << r.readBytes();
                QCOMPARE(answers.last().last().size(), 8);
            }
        }
        // Only the first chunk survives the rewrite; each of the other four has to differ from its
        // counterpart at the same place.
        QCOMPARE(answers.at(1).at(0), answers.at(0).at(0));
        for (int i = 1; i < 5; ++i)
            QVERIFY(answers.at(1).at(i) != answers.at(0).at(i));
        proc.terminate();
        QVERIFY(proc.waitForFinished(20000));

        // A shape it does not know is said before it starts.
        QProcess bad;
        bad.setProcessChannelMode(QProcess::MergedChannels);
        bad.start(QStringLiteral(AMPSIM_PATH), {QStringLiteral("--log-shape"), QStringLiteral("sideways")});
        QVERIFY(bad.waitForFinished(20000));
        // The exit code and the message together show a refused argument rather than a crash. The
        // program ends by itself, so no terminate is needed.
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY(bad.readAll().contains("--log-shape wants"));
    }
};

QTEST_MAIN(TstAmpSim)
#include "tst_ampsim.moc"
