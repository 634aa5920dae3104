// The downloads' random search (bench/downloadsearch.h): per mix of how the
// amplifier answers, SEEDS runs of MINUTES virtual minutes each, and what the
// operator got: logs stored, wrong (stored but not one whole answer), failed,
// the longest run of failures, the longest a download went without progress
// of its own; libraries installed whole, failed (the installed one kept),
// wrong, and foreign files in an installed library; downloads whose answer
// arrived whole while they ran and of those the ones not stored (lost), for
// logs and libraries; connections per download.
//   bench_downloads [--seeds 40] [--first-seed 1] [--minutes 30] [--mix TEXT] [--part K/N]
// Runs inside the private network namespace (scripts/bench.sh).

#include "bench/benchsupport.h"
#include "bench/downloadsearch.h"

#include <QtCore/QCommandLineParser>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace downloadsearch;

int main(int argc, char **argv)
{
    // The libraries it links want a toolkit; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seedsOption(QStringLiteral("seeds"), QStringLiteral("Runs per mix."), QStringLiteral("n"), QStringLiteral("40"));
    const QCommandLineOption firstOption(QStringLiteral("first-seed"), QStringLiteral("First seed."), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption minutesOption(QStringLiteral("minutes"), QStringLiteral("Virtual minutes a run."), QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption mixOption(QStringLiteral("mix"), QStringLiteral("Only mixes whose name holds this text."), QStringLiteral("text"));
    const QCommandLineOption partOption(QStringLiteral("part"), QStringLiteral("Only every N-th mix from the K-th on (0 first), to run the parts side by side."), QStringLiteral("K/N"));
    parser.addOptions({seedsOption, firstOption, minutesOption, mixOption, partOption});
    parser.process(app);
    if (!bench::insidePrivateNetns("bench_downloads"))
        return 2;
    const int seeds = qMax(1, parser.value(seedsOption).toInt());
    const int first = parser.value(firstOption).toInt();
    const int minutes = qMax(1, parser.value(minutesOption).toInt());
    useQuickReconnection();

    std::printf("downloads: %d seeds x %d virtual minutes a mix; %s;\n%s;\n%s;\n%s;\n%s;\n%s\n", seeds, minutes,
                kFaultMix, kResendMix, kOldRepeatMix, kEchoMix, kEchoesMix, kHostileMix);
    std::printf("%-80s %6s %6s %5s %6s %4s %7s %7s %4s | %4s %5s %4s %5s %7s %7s %4s | %5s %8s %6s\n", "mix", "logs",
                "stored", "wrong", "failed", "run", "wait s", "arrived", "lost", "libs", "whole", "fail", "wrong",
                "foreign", "arrived", "lost", "conns", "conns/dl", "real s");
    const int part = parser.value(partOption).section(QLatin1Char('/'), 0, 0).toInt();
    const int parts = qMax(1, parser.value(partOption).section(QLatin1Char('/'), 1, 1).toInt());
    // Side by side, each part takes amplifier addresses of its own.
    int ampId = 2 + (part % parts) * (248 / parts);
    const int firstId = ampId;
    const int lastId = firstId + 248 / parts - 1;
    bool broke = false;
    const QList<Mix> mixes = allMixes();
    for (int index = 0; index < mixes.size(); ++index) {
        const Mix &mix = mixes.at(index);
        if (parser.isSet(mixOption) && !mix.name.contains(parser.value(mixOption)))
            continue;
        if (index % parts != part % parts)
            continue;
        QElapsedTimer clock;
        clock.start();
        Figures total;
        for (int seed = first; seed < first + seeds; ++seed) {
            const Figures f = runSeed(mix, seed, minutes, ampId);
            ampId = ampId >= lastId ? firstId : ampId + 1;
            if (!f.failure.isEmpty()) {
                std::fprintf(stderr, "%s, seed %d: %s\n", qPrintable(mix.name), seed, qPrintable(f.failure));
                broke = true;
            }
            if (f.wrong + f.librariesWrong + f.foreignFiles + f.logsLost + f.librariesLost > 0)
                std::fprintf(stderr,
                             "%s, seed %d: %d wrong logs, %d wrong libraries, %d foreign files, %d logs and %d "
                             "libraries arrived whole but lost\n",
                             qPrintable(mix.name), seed, f.wrong, f.librariesWrong, f.foreignFiles, f.logsLost,
                             f.librariesLost);
            total.add(f);
        }
        std::printf("%-80s %6d %6d %5d %6d %4d %7.1f %7d %4d | %4d %5d %4d %5d %7d %7d %4d | %5d %8.2f %6.1f\n",
                    qPrintable(mix.name), total.logs, total.stored, total.wrong, total.failed, total.longestFailureRun,
                    total.longestWaitMs / 1000.0, total.logsArrived, total.logsLost, total.libraries,
                    total.librariesWhole, total.librariesFailed, total.librariesWrong, total.foreignFiles,
                    total.librariesArrived, total.librariesLost, total.connections, total.connectionsPerDownload(),
                    clock.elapsed() / 1000.0);
        std::fflush(stdout);
    }
    return broke ? 1 : 0;
}
