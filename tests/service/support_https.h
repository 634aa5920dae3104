#pragma once
// A small HTTPS server for the download tests, on 127.0.0.1 inside the test's
// private network namespace, with a certificate authority and certificates
// made at test time by the openssl command. Each path gets a canned reply;
// unknown paths get 404. Every request line's path is recorded.

#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpServer>

namespace fwrig {

// A CA, a server certificate it signed (SAN IP:127.0.0.1), and a self-signed
// certificate for the same address that nobody trusts.
class TestPki
{
public:
    bool make()
    {
        if (!tempDir.isValid())
            return false;
        const QString ext = tempDir.filePath(QStringLiteral("server.ext"));
        QFile extFile(ext);
        if (!extFile.open(QIODevice::WriteOnly))
            return false;
        extFile.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        extFile.close();
        const QString rsa = QStringLiteral("rsa:2048");
        return openssl({"req", "-x509", "-newkey", rsa, "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"),
                        "-days", "2", "-subj", "/CN=Varnolith test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
               && openssl({"req", "-newkey", rsa, "-nodes", "-keyout", path("server.key"), "-out",
                           path("server.csr"), "-subj", "/CN=127.0.0.1"})
               && openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                           "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", ext})
               && openssl({"req", "-x509", "-newkey", rsa, "-nodes", "-keyout", path("self.key"), "-out",
                           path("self.pem"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                           "subjectAltName=IP:127.0.0.1"})
               && load();
    }

    QSslCertificate ca, server, selfSigned;
    QSslKey serverKey, selfKey;

private:
    QString path(const char *name) const { return tempDir.filePath(QLatin1String(name)); }

    static bool openssl(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    static QByteArray read(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    bool load()
    {
        ca = QSslCertificate(read(path("ca.pem")));
        server = QSslCertificate(read(path("server.pem")));
        selfSigned = QSslCertificate(read(path("self.pem")));
        serverKey = QSslKey(read(path("server.key")), QSsl::Rsa);
        selfKey = QSslKey(read(path("self.key")), QSsl::Rsa);
        return !ca.isNull() && !server.isNull() && !selfSigned.isNull() && !serverKey.isNull() && !selfKey.isNull();
    }

    QTemporaryDir tempDir;
};

// Only the test's CA is trusted by every TLS connection of this process.
inline void trustOnly(const QSslCertificate &ca)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({ca});
    QSslConfiguration::setDefaultConfiguration(config);
}

class HttpsServer : public QTcpServer
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool stall = false;         ///< send the head and a little of the body, then nothing
        qint64 claimedLength = -1;  ///< Content-Length to announce instead of the body's size
        bool endless = false;       ///< chunked, no length, the body repeated until the client goes
        int trickleMs = 0;          ///< send the head, then one byte of the body every trickleMs
    };

    HttpsServer(const QSslCertificate &certificate, const QSslKey &key)
        : ownCertificate(certificate)
        , ownKey(key)
    {
    }

    bool start() { return listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }

    QString url(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

    QMap<QByteArray, Reply> routes; ///< by the path as written on the request line
    Reply notFound{404, "not found", {}, false, -1}; ///< every other path
    QList<QByteArray> requests;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(ownCertificate);
        socket->setPrivateKey(ownKey);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void readRequest(QSslSocket *socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        if (!buffer.contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        const QByteArray path = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
        requests << path;
        const Reply reply = routes.value(path, notFound);
        const qint64 length = reply.claimedLength >= 0 ? reply.claimedLength : reply.body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n"
                          + (reply.endless ? QByteArray("Transfer-Encoding: chunked")
                                           : "Content-Length: " + QByteArray::number(length))
                          + "\r\nConnection: close\r\n";
        for (const auto &h : qAsConst(reply.headers))
            head += h.first + ": " + h.second + "\r\n";
        head += "\r\n";
        if (reply.endless) {
            // One more chunk each time the last has gone out, while the client reads.
            const QByteArray chunk = QByteArray::number(reply.body.size(), 16) + "\r\n" + reply.body + "\r\n";
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, [socket, chunk] {
                if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < chunk.size())
                    socket->write(chunk);
            });
            socket->write(head + chunk);
            return;
        }
        if (reply.trickleMs > 0) {
            // Never silent for long, never done: a byte now and then.
            socket->write(head);
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket, body = reply.body, sent = 0]() mutable {
                if (socket->state() == QAbstractSocket::ConnectedState && sent < body.size())
                    socket->write(body.mid(sent++, 1));
            });
            timer->start(reply.trickleMs);
            return;
        }
        if (reply.stall) {
            socket->write(head + reply.body.left(8));
            return;
        }
        socket->write(head + reply.body);
        socket->disconnectFromHost();
    }

    QSslCertificate ownCertificate;
    QSslKey ownKey;
};

} // namespace fwrig
