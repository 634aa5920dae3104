// What the download framing keeps and costs per client: answers of one log
// (time-stamped text lines, which repeat themselves as logs do) fed chunk by
// chunk into DownloadFraming, as a client on one connection would, each
// held at its total and then settled; the heap it holds while the answer
// runs and while it settles, and the time per chunk. 1-byte chunks are a
// hostile amplifier's worst case for what is kept per chunk; 32 KiB chunks
// are an amplifier that behaves.
//   bench_framing [--bytes N] [--chunk B] [--answers K]
// No network: it needs no private namespace.

#include "link/downloadframing.h"
#include "sim/simfileshape.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QString>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the program's heap holds now, large blocks (mapped on their own)
// included.
double heapKiB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    qint64 bytes = 300000;
    int chunk = 1;
    int answers = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bytes"))
            bytes = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--chunk"))
            chunk = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--answers"))
            answers = std::atoi(argv[i + 1]);
    }
    if (bytes < 1 || chunk < 1 || answers < 1 || bytes + answers > DownloadFraming::kLargestFile) {
        std::fprintf(stderr, "bench_framing: --bytes 1..%lld, --chunk and --answers positive\n",
                     DownloadFraming::kLargestFile);
        return 2;
    }
    const QString name = QStringLiteral("gig.log");
    double peak = 0;
    qint64 chunks = 0;
    qint64 nanos = 0;
    int stored = 0;
    DownloadFraming framing;
    QElapsedTimer clock;
    for (int a = 0; a < answers; ++a) {
        const qint64 total = bytes + a;
        // The log grows by a byte from one answer to the next, its lines
        // written anew each time.
        const QByteArray log = simTextLog(int(total), quint32(a));
        const double logKiB = heapKiB();
        framing.begin(QStringLiteral("/logs/gig.log"));
        framing.requested();
        DownloadFraming::Verdict last = DownloadFraming::Verdict::Taken;
        qint64 now = 0;
        clock.start();
        for (qint64 at = 0; at < total && last == DownloadFraming::Verdict::Taken; at += chunk) {
            const int size = int(qMin<qint64>(chunk, total - at));
            last = framing.chunk(name, total, QByteArray(log.constData() + at, size), ++now);
            // Now and then, what is held while the answer runs.
            if (++chunks % 4096 == 0) {
                nanos += clock.nsecsElapsed();
                peak = qMax(peak, heapKiB() - logKiB);
                clock.start();
            }
        }
        nanos += clock.nsecsElapsed();
        // Whole, it waits for its settle: what is kept for it is held now.
        const double held = heapKiB() - logKiB;
        peak = qMax(peak, held);
        if (last == DownloadFraming::Verdict::Held)
            last = framing.settle(now + framing.settleMs());
        stored += last == DownloadFraming::Verdict::Complete;
        if (framing.running())
            framing.end();
        std::printf("answer %d: %s, framing held %.1f KiB while it settled, %.1f KiB after it\n", a + 1,
                    last == DownloadFraming::Verdict::Complete ? "complete" : "not complete", held,
                    heapKiB() - logKiB);
    }
    std::printf("%d answers of %lld bytes in %d-byte chunks: %d complete; held at most %.1f KiB, "
                "%.1f ns per chunk\n",
                answers, bytes, chunk, stored, peak, double(nanos) / double(qMax<qint64>(1, chunks)));
    return 0;
}
