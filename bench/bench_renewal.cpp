// What one download per connection costs: the real client downloads a log
// from a simulated amplifier again and again, each download after the first
// on a connection made anew. Between the two sits a relay that counts what
// crosses each connection, frame by frame. Printed: the time from a
// download being asked to its first chunk (the first download, on the
// connection the client made at its start, and the later ones, each with a
// renewal), and the frames and bytes of a connection made anew before the
// download's request (identification, model check, frames held, the state
// read again) and after it.
//   bench_renewal [--downloads N] [--bytes B] [--chunk C]
// Run it inside scripts/netns.sh; beside busy loops for a loaded machine.

#include "benchsupport.h"
#include "simclientrig.h"

#include "link/client.h"
#include "link/frame.h"
#include "sim/simamp.h"

#include <QtWidgets/QApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QtEndian>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// What crossed one connection in one direction, and what came before the
// first frame of one code (the download request, or the answer's chunk).
struct Flow
{
    explicit Flow(qint32 watched)
        : watched(watched)
    {
    }
    qint32 watched;
    qint64 bytes = 0;
    QMap<qint32, int> frames; ///< by code
    QByteArray pending;       ///< a frame not yet whole
    qint64 framedBytes = 0;   ///< of whole frames
    int framed = 0;
    qint64 bytesBefore = -1;  ///< before the first watched frame
    int framesBefore = -1;
    void take(const QByteArray &data)
    {
        bytes += data.size();
        pending += data;
        // Each frame: its size (16 bits, big-endian, the rest), then its code.
        while (pending.size() >= 6) {
            const int size = qFromBigEndian<quint16>(pending.constData());
            if (pending.size() < size + 2)
                break;
            const qint32 code = qFromBigEndian<qint32>(pending.constData() + 2);
            if (code == watched && bytesBefore < 0) {
                bytesBefore = framedBytes;
                framesBefore = framed;
            }
            ++frames[code];
            ++framed;
            framedBytes += size + 2;
            pending.remove(0, size + 2);
        }
    }
};

struct Leg
{
    Flow up{54};   ///< client to amplifier, up to the download request
    Flow down{23}; ///< amplifier to client, up to the answer's first chunk
};

// Listens where the client looks for its amplifier and passes each
// connection on to the amplifier, counting.
class Relay : public QObject
{
public:
    bool start(const QString &at, const QString &to)
    {
        target = to;
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = server.nextPendingConnection())
                pass(in);
        });
        return server.listen(QHostAddress(at), wire::kControlPort);
    }
    std::vector<std::unique_ptr<Leg>> legs;

private:
    void pass(QTcpSocket *in)
    {
        legs.push_back(std::make_unique<Leg>());
        Leg *leg = legs.back().get();
        auto *out = new QTcpSocket(this);
        in->setParent(this);
        auto *waiting = new QByteArray;
        connect(in, &QTcpSocket::readyRead, this, [in, out, leg, waiting] {
            const QByteArray data = in->readAll();
            leg->up.take(data);
            if (out->state() == QAbstractSocket::ConnectedState)
                out->write(data);
            else
                *waiting += data;
        });
        connect(out, &QTcpSocket::connected, this, [out, waiting] {
            out->write(*waiting);
            waiting->clear();
        });
        connect(out, &QTcpSocket::readyRead, this, [in, out, leg] {
            const QByteArray data = out->readAll();
            leg->down.take(data);
            in->write(data);
        });
        connect(in, &QTcpSocket::disconnected, out, [out, waiting] {
            delete waiting;
            out->disconnectFromHost();
        });
        connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        out->connectToHost(QHostAddress(target), wire::kControlPort);
    }
    QTcpServer server;
    QString target;
};

double median(std::vector<double> v)
{
    return bench::percentile(std::move(v), 0.5);
}

} // namespace

int main(int argc, char **argv)
{
    // The client has no window to show.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int downloads = 30;
    int bytes = 327680;
    int chunk = 32768;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--downloads"))
            downloads = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--bytes"))
            bytes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--chunk"))
            chunk = std::atoi(argv[i + 1]);
    }
    if (downloads < 2 || bytes < 1 || chunk < 1 || chunk > 60000) {
        std::fprintf(stderr, "bench_renewal: --downloads 2 or more, --bytes positive, --chunk 1..60000\n");
        return 2;
    }
    if (!bench::insidePrivateNetns("bench_renewal"))
        return 2;

    // Live values would cross the connections too: what is counted is the
    // renewal's own.
    const SimAmp::Config config = bench::quietAmpConfig(bench::ampAddress(1));
    SimAmp amp(config);
    QString error;
    if (!amp.start(&error)) {
        std::fprintf(stderr, "bench_renewal: the simulated amplifier did not start: %s\n", qPrintable(error));
        return 1;
    }
    amp.setDownloadChunkSize(chunk);
    const QString path = QStringLiteral("/logs/gig.log");
    Relay relay;
    if (!relay.start(bench::ampAddress(0), amp.address())) {
        std::fprintf(stderr, "bench_renewal: the relay did not listen\n");
        return 1;
    }

    client c(nullptr);
    bench::shapeLikeSimAmp(c, config.model);
    bool synced = false;
    QObject::connect(&c, &client::syncFromAmpDone, [&] { synced = true; });
    c.setIpAddress(bench::ampAddress(0));
    if (!bench::waitFor(20000, [&] { return synced && c.isOnline(); })) {
        std::fprintf(stderr, "bench_renewal: the client did not connect\n");
        return 1;
    }
    // Past the reconciliation's pushes and their echoes.
    bench::runFor(2000);

    std::vector<double> firstChunkMs;
    std::vector<double> wholeMs;
    int stored = 0;
    QElapsedTimer clock;
    for (int n = 0; n < downloads; ++n) {
        QByteArray log(bytes, '\0');
        for (int i = 0; i < bytes; ++i)
            log[i] = char((i * 7 + i / 251 + n) & 0xff);
        amp.state().files.insert(path, log);
        QObject receiver;
        QByteArray got;
        qint64 first = -1;
        bool failed = false;
        QObject::connect(&c, &client::fileReceived, &receiver, [&](QString, QByteArray data) {
            if (first < 0)
                first = clock.nsecsElapsed();
            got += data;
        });
        QObject::connect(&c, &client::fileDownloadFailed, &receiver, [&] { failed = true; });
        clock.start();
        c.downLoadFileFor(&receiver, path);
        if (!bench::waitFor(20000, [&] { return failed || got.size() >= bytes; }, 1)) {
            std::fprintf(stderr, "bench_renewal: download %d did not end\n", n + 1);
            return 1;
        }
        wholeMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        firstChunkMs.push_back(double(first) / 1e6);
        stored += !failed && got == log;
        // What the state read after a renewal brings back comes in after the
        // first chunk: counted with the connection it came on.
        bench::runFor(300);
    }

    std::printf("%d downloads of %d bytes in %d-byte chunks, %d stored exactly, %d connections\n", downloads, bytes,
                chunk, stored, int(relay.legs.size()));
    std::printf("ask to first chunk, the first download (no renewal): %.1f ms\n", firstChunkMs.front());
    const std::vector<double> later(firstChunkMs.begin() + 1, firstChunkMs.end());
    std::printf("ask to first chunk, with a renewal: median %.1f ms, 90th %.1f ms, max %.1f ms\n", median(later),
                bench::percentile(later, 0.9), *std::max_element(later.begin(), later.end()));
    const std::vector<double> laterWhole(wholeMs.begin() + 1, wholeMs.end());
    std::printf("ask to last chunk: the first %.1f ms, with a renewal median %.1f ms\n", wholeMs.front(),
                median(laterWhole));
    // A connection made anew: the second one is the first renewal, the
    // others alike.
    for (size_t i = 1; i < relay.legs.size() && i < 3; ++i) {
        const Leg &leg = *relay.legs[i];
        std::printf("connection %zu: client to amplifier %d frames, %lld bytes before the request "
                    "(%d frames, %lld bytes in all); amplifier to client %d frames, %lld bytes before the first chunk "
                    "(%d frames other than the answer in all)\n",
                    i + 1, leg.up.framesBefore, leg.up.bytesBefore, leg.up.framed, leg.up.framedBytes,
                    leg.down.framesBefore, leg.down.bytesBefore,
                    leg.down.framed - leg.down.frames.value(23) - leg.down.frames.value(25));
        QStringList up, down;
        for (auto it = leg.up.frames.constBegin(); it != leg.up.frames.constEnd(); ++it)
            up << QStringLiteral("%1x%2").arg(it.key()).arg(it.value());
        for (auto it = leg.down.frames.constBegin(); it != leg.down.frames.constEnd(); ++it)
            down << QStringLiteral("%1x%2").arg(it.key()).arg(it.value());
        std::printf("  up by code: %s\n  down by code: %s\n", qPrintable(up.join(' ')), qPrintable(down.join(' ')));
    }
    return stored == downloads ? 0 : 1;
}
