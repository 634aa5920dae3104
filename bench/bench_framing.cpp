// What the download framing keeps and costs per client: answers of one log
// fed chunk by chunk into DownloadFraming, as a client on one connection
// would (an amplifier that never sends anything twice), the heap in use
// after each answer and the time per chunk. 1-byte chunks are a hostile
// amplifier's worst case for what is kept per chunk; 32 KiB chunks are an
// amplifier that behaves.
//   bench_framing [--bytes N] [--chunk B] [--answers K]
// No network: it needs no private namespace.

#include "link/downloadframing.h"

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
    // The log grows by a byte from one answer to the next: no chunk of one
    // answer is a chunk of another.
    QByteArray log;
    log.reserve(int(bytes) + answers);
    const double before = heapKiB();
    double peak = 0;
    qint64 chunks = 0;
    qint64 nanos = 0;
    int stored = 0;
    DownloadFraming framing;
    QElapsedTimer clock;
    for (int a = 0; a < answers; ++a) {
        const qint64 total = bytes + a;
        log.resize(int(total));
        // Its first byte comes once: a chunk like the first one again would
        // be a copy of the answer inside it.
        log[0] = char(0xff);
        for (qint64 i = 1; i < total; ++i)
            log[int(i)] = char((i * 131 + i / 251 + a * 17) % 255);
        framing.begin(QStringLiteral("/logs/gig.log"));
        framing.requested();
        DownloadFraming::Verdict last = DownloadFraming::Verdict::Taken;
        clock.start();
        for (qint64 at = 0; at < total && last == DownloadFraming::Verdict::Taken; at += chunk) {
            const int size = int(qMin<qint64>(chunk, total - at));
            last = framing.chunk(name, total, QByteArray(log.constData() + at, size));
            // Now and then, what is held while the answer runs.
            if (++chunks % 65536 == 0) {
                nanos += clock.nsecsElapsed();
                peak = qMax(peak, heapKiB() - before);
                clock.start();
            }
        }
        nanos += clock.nsecsElapsed();
        stored += last == DownloadFraming::Verdict::Complete;
        if (framing.running())
            framing.end();
        const double held = heapKiB() - before;
        peak = qMax(peak, held);
        std::printf("answer %d: %s, framing holds %.1f KiB after it\n", a + 1,
                    last == DownloadFraming::Verdict::Complete ? "complete" : "not complete", held);
    }
    std::printf("%d answers of %lld bytes in %d-byte chunks: %d complete; held at most %.1f KiB, "
                "%.1f ns per chunk\n",
                answers, bytes, chunk, stored, peak, double(nanos) / double(qMax<qint64>(1, chunks)));
    return 0;
}
