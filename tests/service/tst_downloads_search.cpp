// The downloads' random search, short and with fixed seeds: against an
// amplifier with faults on 40 % of its answers, in every mix of how it
// answers, no stored log is other than one whole answer, no installed
// library is other than the amplifier's (no foreign file in it), and every
// answer that arrived whole while its download ran was stored (or
// installed). bench_downloads runs the long form.

#include "bench/downloadsearch.h"
#include "support/netns.h"

#include <QtTest/QtTest>

using namespace downloadsearch;

class TestDownloadsSearch : public QObject
{
    Q_OBJECT

private slots:
    void init() { REQUIRE_PRIVATE_NETNS(); }
    void nothingWrongStored_data();
    void nothingWrongStored();
};

void TestDownloadsSearch::nothingWrongStored_data()
{
    QTest::addColumn<int>("mix");
    const QList<Mix> mixes = allMixes();
    for (int i = 0; i < mixes.size(); ++i)
        QTest::newRow(qPrintable(mixes.at(i).name)) << i;
}

void TestDownloadsSearch::nothingWrongStored()
{
    QFETCH(int, mix);
    useQuickReconnection();
    const Mix m = allMixes().at(mix);
    Figures total;
    int ampId = 20;
    // Seeds at which earlier designs stored wrong files in several mixes.
    // A log of more than 65,536 chunks takes long to send: fewer minutes;
    // so do logs of small chunks. Ten minutes meet each shape of the later
    // mixes many times over.
    const bool later = m.repeatsItsFirstChunk() || m.echoes || m.echoesAgain || m.hostile;
    const int minutes = m.chunksPerStep != 1 ? 5 : later ? 10 : 30;
    for (int seed = 21; seed <= 22; ++seed) {
        const Figures f = runSeed(m, seed, minutes, ampId++);
        QVERIFY2(f.failure.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(f.failure)));
        QVERIFY2(f.wrong == 0 && f.librariesWrong == 0 && f.foreignFiles == 0,
                 qPrintable(QStringLiteral("seed %1: %2 wrong logs of %3 stored, %4 wrong libraries, %5 foreign files")
                                .arg(seed).arg(f.wrong).arg(f.stored).arg(f.librariesWrong).arg(f.foreignFiles)));
        QVERIFY2(f.logsLost == 0 && f.librariesLost == 0,
                 qPrintable(QStringLiteral("seed %1: %2 of %3 logs and %4 of %5 libraries arrived whole, not stored")
                                .arg(seed).arg(f.logsLost).arg(f.logsArrived).arg(f.librariesLost)
                                .arg(f.librariesArrived)));
        total.add(f);
    }
    QVERIFY(total.stored > 0);
    QVERIFY(total.logsArrived > 0);
    QVERIFY(!m.library || total.librariesWhole > 0);
    qInfo("%d logs: %d stored, %d failed; %d libraries: %d whole, %d failed; %.2f connections a download", total.logs,
          total.stored, total.failed, total.libraries, total.librariesWhole, total.librariesFailed,
          total.connectionsPerDownload());
}

QTEST_MAIN(TestDownloadsSearch)
#include "tst_downloads_search.moc"
