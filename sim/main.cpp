// varnolith-ampsim: one or several simulated amplifiers on the command line,
// each on its own 127.0.0.N, logging their start and connections to stdout
// (with --verbose also every command they receive).

#include "link/terminationsignals.h"
#include "sim/simamp.h"
#include "sim/simanswerpacer.h"
#include "sim/simpresetlibrary.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The i-th value of a repeatable option; the last one given serves the rest.
QString nth(const QStringList &values, int i, const QString &fallback)
{
    // With two values given, index 0 takes the first, and indexes 1, 2 and 3 all take the second.
    // No value at all gives the fallback.
    if (values.isEmpty())
        return fallback;
    return values.at(qMin(i, values.size() - 1));
}

// Reads a comma-separated list of integers. "3,2,1,0" gives those four numbers in that order,
// blanks around a number are allowed, and empty parts are skipped, so "3,,2" gives 3 and 2. One
// part that is not a number discards the whole list and clears *ok; an empty text gives an empty
// list with *ok still true.
QList<int> parseOrder(const QString &text, bool *ok)
{
    QList<int> order;
    *ok = true;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool good = false;
        const int v = part.trimmed().toInt(&good);
        if (!good) {
            *ok = false;
            return {};
        }
        order << v;
    }
    return order;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnolith-ampsim"));
    // Line buffering makes each log line appear at once even when stdout is a pipe or a file,
    // where the C library would otherwise collect whole blocks.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulated Dorvik Audio amplifiers for Varnolith. Each --address starts one amplifier\n"
        "(TCP 49152, scan replies, identify); model, name, counts and output mode may be given\n"
        "once for all or once per address, in the same order."));
    p.addHelpOption();
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Address of one amplifier (repeatable; default 127.0.0.11)."), QStringLiteral("ADDR"));
    const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("\"KRV Torvanel 3\" (default) or \"KRV Torvanel 10\" (repeatable)."), QStringLiteral("MODEL"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Device name (repeatable; default \"sim amp N\")."), QStringLiteral("NAME"));
    const QCommandLineOption outputs(QStringLiteral("outputs"), QStringLiteral("Output channels, 0 to 16 (repeatable; default 4)."), QStringLiteral("N"));
    const QCommandLineOption inputs(QStringLiteral("inputs"), QStringLiteral("Input channels, 0 to 16 (repeatable; default 4)."), QStringLiteral("N"));
    const QCommandLineOption mode(QStringLiteral("output-mode"), QStringLiteral("Output mode 0 to 9 (repeatable; default 0)."), QStringLiteral("N"));
    const QCommandLineOption mainFw(QStringLiteral("main-fw"), QStringLiteral("Main controller firmware text (default \"v 1.40\")."), QStringLiteral("TEXT"));
    const QCommandLineOption frontFw(QStringLiteral("front-fw"), QStringLiteral("Front firmware text."), QStringLiteral("TEXT"));
    const QCommandLineOption dspFw(QStringLiteral("dsp-fw"), QStringLiteral("DSP firmware text."), QStringLiteral("TEXT"));
    const QCommandLineOption presetLib(QStringLiteral("preset-lib"), QStringLiteral("Preset library version text."), QStringLiteral("TEXT"));
    const QCommandLineOption fwOrder(QStringLiteral("firmware-order"), QStringLiteral("Order of the firmware replies, e.g. 3,2,1,0 (0 main, 1 front, 2 DSP, 3 library)."), QStringLiteral("LIST"));
    const QCommandLineOption standby(QStringLiteral("standby"), QStringLiteral("Start in standby."));
    const QCommandLineOption meterMs(QStringLiteral("meter-ms"), QStringLiteral("Interval of the meter message 200 (default 100)."), QStringLiteral("MS"));
    const QCommandLineOption statusMs(QStringLiteral("status-ms"), QStringLiteral("Interval of the messages 201 and 202 (default 1000)."), QStringLiteral("MS"));
    const QCommandLineOption noUdp(QStringLiteral("no-udp"), QStringLiteral("Do not answer discovery scans or identify datagrams."));
    const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("Serve a local file for download under an amplifier path, e.g. /logs/error.log=./error.log (repeatable). Without one, /logs/gig.log is the amplifier's own log of its show."), QStringLiteral("PATH=LOCAL"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Log every command received, too."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Log only start-up and connection events (the default)."));
    const QCommandLineOption answers(QStringLiteral("answers"), QStringLiteral("File answers paced chunk by chunk: \"threaded\" (each on its own, side by side) or \"in-order\" (one at a time). Default: each sent whole at once."), QStringLiteral("HOW"));
    const QCommandLineOption chunkGap(QStringLiteral("chunk-gap-ms"), QStringLiteral("With --answers: time between a file answer's chunks (default 300)."), QStringLiteral("MS"));
    const QCommandLineOption resendLast(QStringLiteral("resend-last-ms"), QStringLiteral("With --answers: every answer's last chunk once more this long after the answer, once the next request came, e.g. 300,1500."), QStringLiteral("LIST"));
    const QCommandLineOption answerFault(QStringLiteral("answer-fault"), QStringLiteral("With --answers: what every file answer does wrong, e.g. \"echo last 500 echo last 1500\" (its last chunk once more 0.5 s and 1.5 s after it), \"echo middle 500\", \"twice\" (sent again once it ended), \"beside\" (sent twice side by side), \"mixed\" (interleaved with its lower-case copy), \"restart 3\" (started again after 3 chunks), \"recopy\" (sent again once it ended, in chunks half as long), \"double 30\" (its 30th chunk twice in a row), \"stale 40\" (chunk 40 of the answer before it first)."), QStringLiteral("WORDS"));
    const QCommandLineOption logShape(QStringLiteral("log-shape"), QStringLiteral("/logs/gig.log is a file of --log-bytes: keep-first, keep-last or keep-middle (rewritten before each request but for that chunk), zeros (pre-allocated, the written part grows), recut (unchanged, each answer cut into other chunks) or unchanged; or one whose chunks repeat: aba (its first chunk again at its end), zeros-data-zeros, aab (a zero-filled head), first-at-middle, periodic (one 31-byte line over and over) or text (time-stamped lines)."), QStringLiteral("SHAPE"));
    const QCommandLineOption logBytes(QStringLiteral("log-bytes"), QStringLiteral("With --log-shape: the log's size (default 327680)."), QStringLiteral("N"));
    const QCommandLineOption chunkBytes(QStringLiteral("chunk-bytes"), QStringLiteral("Bytes per file chunk, 1 to 60000 (default 32768)."), QStringLiteral("N"));
    p.addOptions({address, model, name, outputs, inputs, mode, mainFw, frontFw, dspFw, presetLib, fwOrder, standby,
                  meterMs, statusMs, noUdp, file, verbose, quiet, answers, chunkGap, resendLast, answerFault, logShape,
                  logBytes, chunkBytes});
    // process() ends the program itself for --help and for unknown options, so the code below only
    // sees a command line that parsed.
    p.process(app);
    terminationsignals::quitOnTermination(&app);

    QTextStream err(stderr);
    // Returns the exit code 2, so that main can report a bad option and leave with a single return
    // statement.
    auto fail = [&err](const QString &text) {
        err << "varnolith-ampsim: " << text << "\n";
        err.flush();
        return 2;
    };
    // Reads the i-th value of an option and checks it against lo and hi. The fallback goes through
    // the same path as text. With two --outputs values, 2 and 8, three amplifiers get 2, 8 and 8.
    // An out-of-range number is still returned, so the caller has to test *ok before it uses the
    // result.
    auto intOption = [&p](const QCommandLineOption &o, int i, int fallback, int lo, int hi, bool *ok) {
        const QString text = nth(p.values(o), i, QString::number(fallback));
        const int v = text.toInt(ok);
        if (*ok && (v < lo || v > hi))
            *ok = false;
        return v;
    };

    // The files are read into memory once, here, and every amplifier is given the same set. A
    // local file that changes later is not read again. A later --file for the same path replaces
    // the earlier entry, the built-in error log included.
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("/logs/error.log"), QByteArrayLiteral("simulated amplifier: no errors recorded\n"));
    for (const QString &spec : p.values(file)) {
        // The split is at the first '=', so the local name may contain more of them. A position of
        // 0 would mean an empty amplifier path and is refused like a missing '='.
        const int eq = spec.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail(QStringLiteral("--file wants PATH=LOCAL, got \"%1\"").arg(spec));
        QFile f(spec.mid(eq + 1));
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
        files.insert(spec.left(eq), f.readAll());
    }

    // The number of addresses decides how many amplifiers are started; the other repeatable
    // options only follow it.
    QStringList addresses = p.values(address);
    if (addresses.isEmpty())
        addresses << QStringLiteral("127.0.0.11");

    const QString answerWay = p.value(answers);
    if (!answerWay.isEmpty() && answerWay != QLatin1String("threaded") && answerWay != QLatin1String("in-order"))
        return fail(QStringLiteral("--answers wants threaded or in-order"));
    // Starts true because toInt() runs only when the option was given. A given but unreadable
    // value is then refused instead of turning into the default.
    bool gapOk = true;
    const int gapMs = p.isSet(chunkGap) ? p.value(chunkGap).toInt(&gapOk) : 300;
    if (!gapOk || gapMs < 0 || gapMs > 3600000)
        return fail(QStringLiteral("--chunk-gap-ms wants a number of milliseconds"));
    QList<qint64> resendMs;
    if (p.isSet(resendLast)) {
        bool ok = true;
        for (int ms : parseOrder(p.value(resendLast), &ok)) {
            if (!ok || ms < 0)
                break;
            resendMs << ms;
        }
        if (!ok || resendMs.isEmpty())
            return fail(QStringLiteral("--resend-last-ms wants milliseconds separated by commas"));
    }

    bool chunkOk = true;
    // The same bounds that SimAmp::setDownloadChunkSize() applies. There a value outside them is
    // silently moved to the nearest bound; here the user is told.
    const int chunk = p.isSet(chunkBytes) ? p.value(chunkBytes).toInt(&chunkOk) : 32768;
    if (!chunkOk || chunk < 1 || chunk > 60000)
        return fail(QStringLiteral("--chunk-bytes wants 1 to 60000"));
    SimFileShape shape;
    shape.chunk = chunk;
    if (p.isSet(logShape) && !SimFileShape::parse(p.value(logShape), &shape.kind))
        return fail(QStringLiteral("--log-shape wants keep-first, keep-last, keep-middle, zeros, recut, unchanged, aba, "
                                   "zeros-data-zeros, aab, first-at-middle, periodic or text"));
    bool sizeOk = true;
    // Without --log-bytes the shape keeps its own default size. The upper limit of 256 MiB is the
    // 268435456 named in the message.
    shape.size = p.isSet(logBytes) ? p.value(logBytes).toInt(&sizeOk) : shape.size;
    if (!sizeOk || shape.size < 1 || shape.size > 256 * 1024 * 1024)
        return fail(QStringLiteral("--log-bytes wants 1 to 268435456"));

    QTextStream out(stdout);
    const bool isQuiet = !p.isSet(verbose);
    // The order of these declarations matters at exit. Locals are destroyed in reverse, so the
    // pacers go before the amplifiers they point to, and the output stream, which the log handlers
    // use by reference, goes after both.
    std::vector<std::unique_ptr<SimAmp>> amps;
    std::vector<std::unique_ptr<SimAnswerPacer>> pacers;
    QElapsedTimer clock;
    clock.start();
    QTimer paceTimer;
    for (int i = 0; i < addresses.size(); ++i) {
        SimAmp::Config c;
        c.address = addresses.at(i);
        const QString id = c.address.section(QLatin1Char('.'), -1);
        c.model = nth(p.values(model), i, c.model);
        c.name = nth(p.values(name), i, QStringLiteral("sim amp %1").arg(id));
        c.mac = QStringLiteral("00:11:22:33:44:%1").arg(id.toInt() & 0xff, 2, 16, QLatin1Char('0'));
        bool ok = true;
        c.outputs = intOption(outputs, i, 4, 0, 16, &ok);
        if (!ok)
            return fail(QStringLiteral("--outputs wants 0 to 16"));
        c.inputs = intOption(inputs, i, 4, 0, 16, &ok);
        if (!ok)
            return fail(QStringLiteral("--inputs wants 0 to 16"));
        c.outputMode = intOption(mode, i, 0, 0, 9, &ok);
        if (!ok)
            return fail(QStringLiteral("--output-mode wants 0 to 9"));
        // The fixed index 0 makes this one setting for all amplifiers, as with the status interval
        // below. If the option is repeated, the first value counts.
        c.meterIntervalMs = intOption(meterMs, 0, 100, 1, 3600000, &ok);
        if (!ok)
            return fail(QStringLiteral("--meter-ms wants a positive number"));
        c.statusIntervalMs = intOption(statusMs, 0, 1000, 1, 3600000, &ok);
        if (!ok)
            return fail(QStringLiteral("--status-ms wants a positive number"));
        // An option that is absent or empty leaves the default from SimAmp::Config in place, here
        // and in the three lines below.
        c.mainFirmware = p.value(mainFw).isEmpty() ? c.mainFirmware : p.value(mainFw);
        c.frontFirmware = p.value(frontFw).isEmpty() ? c.frontFirmware : p.value(frontFw);
        c.dspFirmware = p.value(dspFw).isEmpty() ? c.dspFirmware : p.value(dspFw);
        c.presetLibrary = p.value(presetLib).isEmpty() ? c.presetLibrary : p.value(presetLib);
        if (p.isSet(fwOrder)) {
            c.firmwareReplyOrder = parseOrder(p.value(fwOrder), &ok);
            if (!ok)
                return fail(QStringLiteral("--firmware-order wants numbers separated by commas"));
        }
        c.standby = p.isSet(standby);
        c.udp = !p.isSet(noUdp);

        auto amp = std::make_unique<SimAmp>(c);
        // The files are put in place before start(), so the first controller to connect already
        // finds them.
        amp->state().files = files;
        // Without preset files of its own, the amplifier serves the demo library.
        if (std::none_of(files.keyBegin(), files.keyEnd(),
                         [](const QString &path) { return path.startsWith(QLatin1String("/presets/")); }))
            simpresets::serveLibrary(amp->state(), c.presetLibrary, simpresets::demoPresets());
        // Connected before start(), so that the "listening" line and any start-up error are
        // printed too. SimAmp::log() puts "[address] " in front of each line; one whose text
        // begins with "<- " therefore contains "] <- ", and that is what the quiet mode leaves
        // out.
        QObject::connect(amp.get(), &SimAmp::logLine, &app, [&out, isQuiet](const QString &line) {
            if (isQuiet && line.contains(QLatin1String("] <- ")))
                return;
            out << line << "\n";
            out.flush();
        });
        amp->setDownloadChunkSize(chunk);
        if (p.isSet(logShape)) {
            SimFileShape own = shape;
            own.seed = quint32(id.toInt());
            amp->setFileShape(QStringLiteral("/logs/gig.log"), own);
        }
        QString error;
        // One amplifier that cannot start ends the whole program; those already started are shut
        // down by their destructors. The reason appears in the log on stdout and again on stderr.
        if (!amp->start(&error))
            return fail(error);
        // Without --answers no pacer is made. The values of --chunk-gap-ms and --resend-last-ms
        // are then still checked but have no effect.
        if (!answerWay.isEmpty()) {
            amp->setSteppedDownloads(true);
            amp->setSerialDownloads(answerWay == QLatin1String("in-order"));
            amp->setSteppedDirectories(true);
            auto pacer = std::make_unique<SimAnswerPacer>(amp.get());
            pacer->threaded = answerWay == QLatin1String("threaded");
            pacer->chunkGapMs = gapMs;
            pacer->resendLastMs = resendMs;
            const QString fault = p.value(answerFault);
            // Both arguments are ignored, so every file answer gets the same fault words. The text
            // is captured by value because the local variable ends with this pass of the loop.
            pacer->faultOf = [fault](const QString &, int) { return fault; };
            pacers.push_back(std::move(pacer));
        }
        // Moving the unique_ptr leaves the amplifier where it is in memory, so the plain pointer
        // that its pacer holds stays valid.
        amps.push_back(std::move(amp));
    }
    // The pacers run on the wall clock here, looked at every 10 ms.
    QObject::connect(&paceTimer, &QTimer::timeout, &app, [&] {
        // One time reading serves the whole tick, so all pacers are judged against the same
        // moment.
        const qint64 now = clock.elapsed();
        for (const auto &pacer : pacers) {
            pacer->noteRequests(now);
            // Catches up on everything that is due. With a gap of 0 ms a pacer could have work due
            // again and again, so 1000 steps a tick is the limit; what is left waits for the next
            // tick and the event loop gets its turn in between.
            for (int step = 0; step < 1000; ++step) {
                const qint64 due = pacer->nextDueMs();
                // A negative due time means that nothing is waiting.
                if (due < 0 || due > now)
                    break;
                pacer->act(now);
            }
        }
    });
    if (!pacers.empty())
        paceTimer.start(10);
    return app.exec();
}
