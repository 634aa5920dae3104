#pragma once
// A bare protocol peer for the simulator tests: a TCP socket that writes
// commands built with wire::FrameBuilder and cuts the answers with
// wire::FrameReader, plus the UDP helpers of discovery.

#include "link/discoverydatagram.h"
#include "link/frame.h"
#include "sim/protocol.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QTcpSocket>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QtTest>

template <typename... Args>
QByteArray command(qint32 code, const Args &...args)
{
    wire::FrameBuilder b(code);
    (b << ... << args);
    return b.frame();
}

class WireClient
{
public:
    QTcpSocket socket;
    wire::FrameReader reader;
    QList<wire::Frame> frames;
    QList<int> readSizes; ///< bytes per read, to see how the peer wrote them
    int malformed = 0;

    bool connectTo(const QString &address, quint16 port = simproto::kTcpPort)
    {
        socket.connectToHost(QHostAddress(address), port);
        return socket.waitForConnected(3000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    void pump()
    {
        const QByteArray bytes = socket.readAll();
        if (bytes.isEmpty())
            return;
        readSizes << bytes.size();
        reader.append(bytes);
        wire::Frame f;
        for (;;) {
            const auto r = reader.next(&f);
            if (r == wire::FrameReader::NeedMore)
                break;
            if (r == wire::FrameReader::GotFrame)
                frames << f;
            else
                ++malformed;
        }
    }
    int count(qint32 code) const
    {
        int n = 0;
        for (const wire::Frame &f : frames)
            n += (f.code == code);
        return n;
    }
    QList<qint32> codes() const
    {
        QList<qint32> out;
        for (const wire::Frame &f : frames)
            out << f.code;
        return out;
    }
    wire::Frame last(qint32 code) const
    {
        for (int i = frames.size() - 1; i >= 0; --i) {
            if (frames.at(i).code == code)
                return frames.at(i);
        }
        return {};
    }
    bool waitFor(qint32 code, int atLeast = 1, int timeoutMs = 3000)
    {
        return QTest::qWaitFor([&] {
            pump();
            return count(code) >= atLeast;
        }, timeoutMs);
    }
    // Frames arriving within a short bounded wait, for checks of absence.
    void settle(int ms = 150)
    {
        (void)QTest::qWaitFor([&] {
            pump();
            return false;
        }, ms);
        pump();
    }
    bool waitDisconnected(int timeoutMs = 3000)
    {
        return QTest::qWaitFor([&] {
            pump();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
    }
};

// The whole frame as it travelled, rebuilt from a cut frame.
inline QByteArray wholeFrame(const wire::Frame &f)
{
    wire::FrameBuilder b(f.code);
    b.stream().writeRawData(f.args.constData(), f.args.size());
    return b.frame();
}

// A listener on 0.0.0.0:35454, as the program binds it.
inline bool bindScanListener(QUdpSocket &socket)
{
    return socket.bind(QHostAddress::AnyIPv4, simproto::kScanPort,
                       QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
}

inline void sendScan(const QString &from = QStringLiteral("127.0.0.1"))
{
    QUdpSocket s;
    QVERIFY(s.bind(QHostAddress(from), 0));
    s.writeDatagram(QStringLiteral("Varnolith,1.72,%1").arg(from).toLatin1(), QHostAddress::Broadcast,
                    simproto::kScanPort);
}

// Scan replies (sender address -> text, read as the program reads it) that
// reach the listener within the wait.
inline QMap<QString, QString> collectReplies(QUdpSocket &listener, int expected, int timeoutMs = 3000)
{
    QMap<QString, QString> replies;
    (void)QTest::qWaitFor([&] {
        while (listener.hasPendingDatagrams()) {
            const QNetworkDatagram d = listener.receiveDatagram();
            const QString text = DiscoveryDatagram::decode(d.data());
            if (!text.startsWith(QLatin1String("Varnolith,")))
                replies.insert(QHostAddress(d.senderAddress().toIPv4Address()).toString(), text);
        }
        return replies.size() >= expected;
    }, timeoutMs);
    return replies;
}
