// Files that never repeat but look alike from answer to answer: each shape
// keeps what it says from one version to the next and nothing else, and an
// amplifier with a shaped file answers each request with the next version,
// cut as the shape says. Files whose own chunks repeat hold their first
// chunk again where they say, in any chunk size.

#include "support_wireclient.h"

#include "sim/simamp.h"
#include "sim/simfileshape.h"
#include "tests/support/netns.h"

#include <QtCore/QRegularExpression>

using namespace simproto;
using Kind = SimFileShape::Kind;

namespace {

// The file's chunks under the usual cut.
QList<QByteArray> chunksOf(const QByteArray &bytes, int chunk)
{
    QList<QByteArray> out;
    for (int at = 0; at < bytes.size(); at += chunk)
        out << bytes.mid(at, chunk);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(SimFileShape::Kind)

class TstSimFileShape : public QObject
{
    Q_OBJECT

private slots:
    void rewrittenKeepsOneChunk_data();
    void rewrittenKeepsOneChunk();
    void zerosBehindWhatIsWritten();
    void recutAddsUpAndDiffers();
    void firstChunkComesAgain_data();
    void firstChunkComesAgain();
    void ampAnswersEachRequestWithTheNextVersion();
};

void TstSimFileShape::rewrittenKeepsOneChunk_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("kept"); ///< the chunk every version shares
    QTest::newRow("keep-first") << Kind::KeepFirst << 327680 << 0;
    QTest::newRow("keep-last") << Kind::KeepLast << 327680 << 9;
    QTest::newRow("keep-last, short last chunk") << Kind::KeepLast << 324000 << 9;
    QTest::newRow("keep-middle") << Kind::KeepMiddle << 327680 << 5;
}

// Every version the same size, sharing the kept chunk with every other and
// no other chunk with any.
void TstSimFileShape::rewrittenKeepsOneChunk()
{
    QFETCH(Kind, kind);
    QFETCH(int, size);
    QFETCH(int, kept);
    SimFileShape shape;
    shape.kind = kind;
    shape.size = size;
    shape.seed = 7;
    QVERIFY(shape.cut(0).isEmpty());
    QList<QList<QByteArray>> versions;
    for (int n = 0; n < 6; ++n) {
        const QByteArray bytes = shape.version(n);
        QCOMPARE(bytes.size(), size);
        QCOMPARE(shape.version(n), bytes);
        versions << chunksOf(bytes, shape.chunk);
    }
    QCOMPARE(versions.first().size(), shape.chunks());
    QSet<QByteArray> all;
    for (const QList<QByteArray> &v : versions) {
        QCOMPARE(v.at(kept), versions.first().at(kept));
        for (int i = 0; i < v.size(); ++i) {
            if (i != kept)
                QVERIFY2(!all.contains(v.at(i)), "a chunk other than the kept one came again");
            all.insert(v.at(i));
        }
    }
    QCOMPARE(all.size(), 1 + 6 * (shape.chunks() - 1));
}

// The size stays; the written part grows with each version and stays as it
// was; zeros behind it.
void TstSimFileShape::zerosBehindWhatIsWritten()
{
    SimFileShape shape;
    shape.kind = Kind::Zeros;
    int written = 0;
    QByteArray before;
    for (int n = 0; n < 20; ++n) {
        const QByteArray bytes = shape.version(n);
        QCOMPARE(bytes.size(), shape.size);
        int end = bytes.size();
        while (end > 0 && bytes.at(end - 1) == '\0')
            --end;
        QVERIFY2(end > written, qPrintable(QStringLiteral("version %1 written up to %2").arg(n).arg(end)));
        QVERIFY(end < shape.size);
        QCOMPARE(bytes.left(written), before.left(written));
        written = end;
        before = bytes;
    }
    // Full, a ring log starts again from the front.
    QVERIFY(shape.version(20).count('\0') > shape.version(19).count('\0'));
}

// Unchanged bytes, other chunks every time; most of them chunks an earlier
// answer had too.
void TstSimFileShape::recutAddsUpAndDiffers()
{
    SimFileShape shape;
    shape.kind = Kind::Recut;
    QCOMPARE(shape.version(3), shape.version(0));
    QSet<QList<int>> cuts;
    for (int n = 0; n < 10; ++n) {
        const QList<int> cut = shape.cut(n);
        int sum = 0;
        int usual = 0;
        for (int bytes : cut) {
            QVERIFY(bytes >= 1 && bytes <= 60000);
            sum += bytes;
            usual += bytes == shape.chunk;
        }
        QCOMPARE(sum, shape.size);
        QVERIFY(cut.size() > shape.chunks());
        QVERIFY(usual >= shape.chunks() - 2);
        cuts.insert(cut);
    }
    QCOMPARE(cuts.size(), 10);
}

void TstSimFileShape::firstChunkComesAgain_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("again"); ///< the first chunk's next place (-1: somewhere)
    QTest::newRow("aba") << Kind::Aba << 10000 << 1000 << 9;
    QTest::newRow("aba, short last chunk") << Kind::Aba << 10500 << 1000 << 9;
    QTest::newRow("aba, 4-byte chunks") << Kind::Aba << 400 << 4 << 99;
    QTest::newRow("zeros-data-zeros") << Kind::ZerosDataZeros << 10000 << 1000 << 9;
    QTest::newRow("zeros-data-zeros, 16-byte chunks") << Kind::ZerosDataZeros << 1600 << 16 << 1;
    QTest::newRow("aab") << Kind::Aab << 10000 << 1000 << 1;
    QTest::newRow("first-at-middle") << Kind::FirstAtMiddle << 327680 << 32768 << 5;
    QTest::newRow("periodic, 1.25 MiB in 32 KiB chunks") << Kind::Periodic << 1310720 << 32768 << 31;
    for (int chunk : {1, 4, 16})
        QTest::addRow("text, %d-byte chunks", chunk) << Kind::Text << 324000 << chunk << -1;
}

// The same bytes at every request; its first chunk under the usual cut
// comes again further on.
void TstSimFileShape::firstChunkComesAgain()
{
    QFETCH(Kind, kind);
    QFETCH(int, size);
    QFETCH(int, chunk);
    QFETCH(int, again);
    SimFileShape shape;
    shape.kind = kind;
    shape.size = size;
    shape.chunk = chunk;
    shape.seed = 7; // a text log whose first minute has a line start on a 16-byte boundary
    const QByteArray bytes = shape.version(0);
    QCOMPARE(bytes.size(), size);
    QCOMPARE(shape.version(3), bytes);
    QVERIFY(shape.cut(1).isEmpty());
    const QList<QByteArray> chunks = chunksOf(bytes, chunk);
    const int next = chunks.indexOf(chunks.first(), 1);
    QVERIFY2(next > 0, "the first chunk never comes again");
    if (again >= 0)
        QCOMPARE(next, again);
    if (kind == Kind::Text) {
        const QRegularExpression line(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d [A-Za-z ]+:( -?\\d+\\.\\d dB){4}$"));
        const QList<QByteArray> lines = bytes.split('\n');
        for (int i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(line.match(QString::fromLatin1(lines.at(i))).hasMatch(), lines.at(i).constData());
    }
}

// Over the wire, answers sent whole at once: request n gets version n in the
// shape's cut; the file table holds what was answered last.
void TstSimFileShape::ampAnswersEachRequestWithTheNextVersion()
{
    REQUIRE_PRIVATE_NETNS();
    for (Kind kind : {Kind::KeepFirst, Kind::Recut}) {
        SimAmp::Config config;
        config.address = QStringLiteral("127.0.0.%1").arg(kind == Kind::KeepFirst ? 41 : 42);
        config.udp = false;
        SimAmp amp(config);
        QVERIFY(amp.start());
        SimFileShape shape;
        shape.kind = kind;
        shape.size = 100;
        shape.chunk = 16;
        amp.setDownloadChunkSize(16);
        const QString path = QStringLiteral("/logs/gig.log");
        amp.setFileShape(path, shape);
        QList<QByteArray> answered;
        connect(&amp, &SimAmp::fileAnswered, this, [&](const QString &p, const QByteArray &b) {
            QCOMPARE(p, path);
            answered << b;
        });
        WireClient peer;
        QVERIFY(peer.connectTo(amp.address()));
        for (int n = 0; n < 3; ++n) {
            const int before = peer.count(Msg::FileChunk);
            peer.send(command(Cmd::Download, path));
            const QList<int> cut = shape.cut(n);
            const int chunks = cut.isEmpty() ? shape.chunks() : int(cut.size());
            QVERIFY(peer.waitFor(Msg::FileChunk, before + chunks, 5000));
            QCOMPARE(answered.size(), n + 1);
            QCOMPARE(answered.last(), shape.version(n));
            QCOMPARE(amp.state().files.value(path), shape.version(n));
            QByteArray got;
            QList<int> sizes;
            int seen = 0;
            for (const wire::Frame &f : peer.frames) {
                if (f.code != Msg::FileChunk || seen++ < before)
                    continue;
                wire::ArgReader r(f.args);
                QCOMPARE(r.readString(), QStringLiteral("gig.log"));
                QCOMPARE(r.readInt64(), qint64(100));
                const QByteArray bytes = r.readBytes();
                got += bytes;
                sizes << int(bytes.size());
            }
            QCOMPARE(got, shape.version(n));
            if (!cut.isEmpty())
                QCOMPARE(sizes, cut);
            else
                QCOMPARE(sizes, (QList<int> {16, 16, 16, 16, 16, 16, 4}));
        }
    }
}

QTEST_MAIN(TstSimFileShape)
#include "tst_simfileshape.moc"
