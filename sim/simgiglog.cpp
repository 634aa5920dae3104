/*
 * Writes a text log of seven-line reports whose values are recomputed from the show functions, a
 * seed and a show time instead of being collected as they occur. start() and report() append to
 * one buffer, while contents() puts the earlier show in front of it on the first read after a
 * start. Both kinds of report go through appendReport(), and bound() follows each growth of the
 * buffer to keep it within the byte limit.
 */
#include "sim/simgiglog.h"

#include "sim/simshow.h"
#include "sim/simstate.h"

#include <QtCore/QVector>

#include <cmath>

namespace {

constexpr qint64 kSampleMs = 100;     ///< the meters' pace: what a report sums up
constexpr double kSilenceDb = -90.0;  ///< a muted output or an amplifier in standby
constexpr double kCurrentScale = 49.0; ///< amperes per unit of the meters' current value

QByteArray number(double v)
{
    return QByteArray::number(v, 'f', 1);
}

// Full scale 1.0 gives 0.0 and 0.5 gives -6.0. Zero and negative values skip the logarithm and
// give the floor of -90.0.
QByteArray dB(double linear)
{
    return number(linear > 0.0 ? qMax(kSilenceDb, 20.0 * std::log10(linear)) : kSilenceDb);
}

QByteArray stamp(const QDateTime &at)
{
    return at.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")).toLatin1();
}

QByteArray temperature(int degrees)
{
    return QByteArray::number(degrees) + ",0C";
}

} // namespace

SimGigLog::SimGigLog(int maxBytes)
    : byteLimit(qMax(1024, maxBytes))
{
}

void SimGigLog::start(const QDateTime &at)
{
    // A restart goes on with the same log.
    if (!startedAt.isValid()) {
        // The first start alone fixes where the earlier show ends and asks for it to be written;
        // later starts add only their line.
        startedAt = at;
        historyWritten = false;
    }
    const QByteArray when = stamp(at);
    text += when + " startup at " + when + '\n';
    bound();
}

void SimGigLog::report(const QDateTime &at, qint64 showMs, const SimState &state, quint32 seed)
{
    appendReport(text, at, showMs, state, seed, true);
    bound();
}

QByteArray SimGigLog::contents(const SimState &state, quint32 seed)
{
    // State and seed shape the history only on this first read; later calls return the buffer as
    // it is. For a start at 20:00 the earlier show runs from 16:30 to 19:30, which makes 10800 /
    // 10 = 1080 reports.
    if (!historyWritten && startedAt.isValid()) {
        historyWritten = true;
        // The earlier show: its own start-up, then reports from its first
        // minute on, ending a while before this start.
        QByteArray history;
        const QDateTime showEnd = startedAt.addSecs(-60 * kHistoryGapMinutes);
        const qint64 seconds = 3600 * kHistoryHours;
        const QDateTime showStart = showEnd.addSecs(-seconds);
        const QByteArray when = stamp(showStart);
        history += when + " startup at " + when + '\n';
        for (qint64 s = kReportSeconds; s <= seconds; s += kReportSeconds)
            appendReport(history, showStart.addSecs(s), s * 1000, state, seed, false);
        text.prepend(history);
        // The history sits at the front, so it is the first to go when the log is over its limit.
        bound();
    }
    return text;
}

// Writes into the given buffer, so the running log and the history share one format. With live
// false, standby, mutes and faults are ignored, as they belong to the present and not to the
// earlier show. state.channels must hold an entry for each output counted here.
void SimGigLog::appendReport(QByteArray &out, const QDateTime &at, qint64 showMs, const SimState &state,
                             quint32 seed, bool live) const
{
    const int inputs = qBound(0, state.inputs, 16);
    const int outputs = qBound(0, state.outputs(), 16);
    const int n = qMax(inputs, outputs);
    const bool silent = live && state.standby;
    const double currentFactor = state.model == QLatin1String("KRV Torvanel 10") ? 2.65 : 1.0;

    // The loudest moment, the deepest reduction and the mean current of the
    // interval, from the values the meters showed during it.
    QVector<double> peak(n, 0.0), limit(n, simshow::kNoReduction), clip(n, simshow::kNoReduction), current(n, 0.0);
    const qint64 samples = qint64(kReportSeconds) * 1000 / kSampleMs;
    for (int ch = 0; ch < n && !silent; ++ch) {
        const bool muted = live && ch < outputs && state.channels.at(ch).mute;
        double sum = 0.0;
        for (qint64 k = 0; k < samples; ++k) {
            // Samples run backwards from showMs: 100 of them, 100 ms apart. The report at 10000 ms
            // covers 100 to 10000 ms, so the next one shares no sample with it.
            const qint64 ms = showMs - k * kSampleMs;
            double level = simshow::level(seed, ms, ch);
            if (ch < outputs && !muted) {
                simshow::Reduction r = simshow::reduction(seed, ms, ch, outputs);
                if (live && ch == state.clippingChannel)
                    r = {0.3f, 0.25f};
                limit[ch] = qMin(limit[ch], double(r.limit));
                clip[ch] = qMin(clip[ch], double(r.clip));
                if (r.clip < simshow::kNoReduction)
                    level = qMax(level, double(simshow::kHotLevel));
                sum += level;
            }
            // The peak is also taken for a muted channel, whose input still shows a level; its
            // output is set to the floor below, and its current stays 0 because nothing was added
            // to the sum.
            peak[ch] = qMax(peak[ch], level);
        }
        // A mean level of 0.48 with factor 1.0 gives 0.48 / 4.8 * 49 = 4.9 A.
        current[ch] = sum / double(samples) * currentFactor / (0.6 * 8.0) * kCurrentScale;
    }

    const QByteArray when = stamp(at);
    QByteArray in, outLevels, amps, limits, clips, ampTemps, smps;
    for (int ch = 0; ch < inputs; ++ch)
        in += ' ' + dB(peak[ch]) + " dB";
    for (int ch = 0; ch < outputs; ++ch) {
        const bool muted = live && state.channels.at(ch).mute;
        outLevels += ' ' + (muted ? number(kSilenceDb) : dB(peak[ch])) + " dB";
        amps += ' ' + number(current[ch]) + " A";
        limits += ' ' + dB(limit[ch]) + " dB";
        clips += ' ' + dB(clip[ch]) + " dB";
    }
    const qint64 ms = showMs;
    const bool hot = live && state.overheating;
    for (int ch = 0; ch < state.channelTemps.size() && ch < outputs; ++ch)
        ampTemps += ' ' + temperature(hot ? 92 + ch % 4 : simshow::channelTemp(state.channelTemps.at(ch), ms, ch));
    // Four supply fields, then the mains in volts (the status reports half of it).
    for (int i = 0; i < 4; ++i) {
        // A supply the state does not have is written as 0, so the mains value stays the fifth
        // field.
        const int t = i < state.smpsTemps.size() ? (hot ? 95 : simshow::smpsTemp(state.smpsTemps.at(i), ms, i)) : 0;
        smps += ' ' + temperature(t);
    }
    const double halfMains = live && state.mainsFault ? 87.0 : double(simshow::mains(state.mainsVoltage, ms));
    smps += ' ' + number(2.0 * halfMains) + " V";

    out += when + " Input:" + in + '\n';
    out += when + " Output:" + outLevels + '\n';
    out += when + " Current:" + amps + '\n';
    out += when + " Limit:" + limits + '\n';
    out += when + " Clip:" + clips + '\n';
    out += when + " Amp temp:" + ampTemps + '\n';
    out += when + " SMPS temp:" + smps + '\n';
}

void SimGigLog::bound()
{
    if (text.size() <= byteLimit)
        return;
    // Down to three quarters at once, at a line start, so trimming is rare.
    const int cut = text.indexOf('\n', text.size() - byteLimit * 3 / 4 - 1);
    text.remove(0, cut < 0 ? text.size() : cut + 1);
}
