// Commands the simulated amplifier receives: every frame is recorded, then
// read with bounded readers; a set command is echoed with the message the
// dump would send for it. Nothing a peer sends can take it down.

#include "sim/simamp.h"

#include <QtCore/QDataStream>
#include <QtCore/QTimer>
#include <QtCore/QtMath>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace simproto;

namespace {

// Upper bound on the coefficient count of a Fir command. It is tested before memory is reserved,
// and exactly 664 still passes.
constexpr int kMaxFirTaps = 664;
// Largest total an upload may announce. Since a chunk that takes the data past its own announced
// total ends the upload, this also bounds the buffer.
constexpr qint32 kMaxUploadBytes = 256 * 1024 * 1024;
// Limits for the half-step commands GainUp and GainDown. A Gain command is stored as sent if
// finite, so a step down from 20 gives 19.5 and lands on 6.
constexpr float kMinGain = -60.0f;
constexpr float kMaxGain = 6.0f;

// False for NaN as well as both infinities. Floats can be passed too, since widening to double
// keeps that property.
bool isFiniteValue(double v)
{
    return std::isfinite(v);
}

float defaultBandFreq(int band)
{
    static const float kFreq[kBands] = {120, 300, 440, 1250, 3400, 10000};
    return (band >= 0 && band < kBands) ? kFreq[band] : 300.0f;
}

// Pair arrangement of an output mode: 'S' single, 'W' 2-way, 'B' bridged.
QString arrangement(int mode)
{
    // The first letter belongs to channels 0 and 1, the second to channels 2 and 3, so a channel's
    // letter is at ch / 2. Mode 9 shares "WW" with mode 1, and callers that edit the letters
    // replace it with "SS" first.
    static const char *const kModes[] = {"SS", "WW", "WS", "SW", "WB", "BW", "BB", "SB", "BS", "WW"};
    return (mode >= 0 && mode <= 9) ? QString::fromLatin1(kModes[mode]) : QStringLiteral("SS");
}

// Reverse lookup of arrangement(). The search stops at 8 so that "WW" comes back as 1 and never as
// 9. Modes 0 to 8 cover all nine pairings of S, W and B, which leaves the final 0 for other
// strings.
int modeOf(const QString &arr)
{
    for (int mode = 0; mode <= 8; ++mode) {
        if (arrangement(mode) == arr)
            return mode;
    }
    return 0;
}

} // namespace

// Recording, logging and the signal come before the silence test, so a frame is visible to
// observers even when the amplifier does not react to it. Each case reads its arguments first and
// changes state only once the reader is still ok.
void SimAmp::handleFrame(qint32 code, const QByteArray &args)
{
    receivedFrames << Received {nowMs(), code, args};
    if (code != Cmd::Ping && code != Cmd::UploadChunk)
        log(QStringLiteral("<- %1").arg(describe(code, args)));
    emit frameReceived(code, args);
    // A silent connection changes no state either. With answerCommands off, Ping alone gets
    // through, and answerPings then decides about the reply.
    if (connectionSilent || (!answerCommands && code != Cmd::Ping))
        return;

    wire::ArgReader r(args);
    bool handled = true;
    switch (code) {
    case Cmd::Identify:
        send(messageFor(Msg::Identity));
        break;
    case Cmd::Ping:
        if (answerPings)
            send(messageFor(Msg::Pong));
        break;
    case Cmd::RequestDump:
        sendDump();
        break;
    case Cmd::RemoteController:
        ampState.remoteController = true;
        break;
    case Cmd::GetFirmwareVersions:
        sendFirmwareVersions();
        break;
    case Cmd::StatusUpdatesOn:
        startStreaming(true);
        // One status goes out at once, so the peer has values before the first streamed update.
        sendStatus();
        break;
    case Cmd::StatusUpdatesOff:
        startStreaming(false);
        break;
    case Cmd::DateTime: {
        // QDateTime at stream version 7: Julian day, ms since midnight, time spec.
        if (!r.canHold(1, 9)) {
            // Four bytes of Julian day, four of milliseconds and one of time spec make nine. A
            // shorter frame leaves the clock as it was.
            handled = false;
            break;
        }
        // Reads the raw arguments from the start, which works because r has only been asked about
        // its size and has consumed nothing.
        QDataStream in(args);
        in.setVersion(wire::kStreamVersion);
        QDateTime dt;
        in >> dt;
        ampState.clock = dt;
        break;
    }
    case Cmd::Standby: {
        const bool on = r.readBool();
        // The assignment inside the condition is intended: on a failed read, break leads to the
        // malformed count below with handled already false.
        if (!(handled = r.ok()))
            break;
        ampState.standby = on;
        report(Msg::Standby);
        break;
    }
    case Cmd::GetStandby:
        report(Msg::Standby);
        break;
    case Cmd::GetAmpStatus:
        report(Msg::AmpStatus);
        break;
    case Cmd::ResetAmpError:
        ++ampState.ampErrorResets;
        break;
    case Cmd::LogoBlink: {
        const bool on = r.readBool();
        if ((handled = r.ok()))
            ampState.logoBlinking = on;
        break;
    }
    case Cmd::DeviceName: {
        // Reported only in the identity and the scan reply; message 0 is
        // never sent unasked, since it would re-run the model check.
        const QString name = r.readString();
        if ((handled = r.ok()))
            ampState.name = name;
        break;
    }
    case Cmd::PreAmpLowNoise: {
        const bool on = r.readBool();
        if (!(handled = r.ok()))
            break;
        ampState.preAmpLowNoise = on;
        report(Msg::PreAmpLowNoise);
        break;
    }
    case Cmd::StartupMode: {
        const qint32 mode = r.readInt();
        if (!(handled = r.ok()))
            break;
        ampState.startupMode = mode;
        report(Msg::StartupMode);
        break;
    }
    case Cmd::PanicMute:
        // Each output gets its own Mute message, just as if the channels had been muted one by
        // one.
        for (int ch = 0; ch < ampState.outputs(); ++ch) {
            ampState.channels[ch].mute = true;
            report(Msg::Mute, ch);
        }
        break;
    case Cmd::Download: {
        const QString path = r.readString();
        // From here on handled tells only whether the arguments could be read. A missing file or a
        // refused upload is answered by the handler and does not count as malformed.
        if ((handled = r.ok()))
            handleDownload(path);
        break;
    }
    case Cmd::UploadInit: {
        const QString name = r.readString();
        if ((handled = r.ok()))
            handleUploadInit(name);
        break;
    }
    case Cmd::UploadChunk: {
        const qint32 total = r.readInt();
        const QByteArray chunk = r.readBytes();
        if ((handled = r.ok()))
            handleUploadChunk(total, chunk);
        break;
    }
    case Cmd::FirmwareUpdate: {
        const qint32 part = r.readInt();
        if ((handled = r.ok()))
            handleFirmwareUpdate(part);
        break;
    }
    default:
        // The reader is passed on untouched, so the channel is still the first value to be read.
        handled = handleParameterCommand(code, r);
        break;
    }
    // A malformed frame is counted and logged but gets no answer, and the connection stays up.
    if (!handled) {
        ++malformedSeen;
        log(QStringLiteral("ignored %1 (code %2): arguments unreadable or out of range")
                .arg(commandName(code), QString::number(code)));
    }
}

// Handles the commands whose first argument is a channel. False means unreadable or out of range
// and makes handleFrame count the frame; every such return comes before any state is changed or
// message sent.
bool SimAmp::handleParameterCommand(qint32 code, wire::ArgReader &r)
{
    // This list guards the channel read below and must match the second switch. A code missing
    // here is logged as unknown, and one listed here without a case below falls to its default and
    // counts as malformed.
    switch (code) {
    case Cmd::EqEnable: case Cmd::EqBandMute: case Cmd::GetEqBandMute: case Cmd::EqBandType:
    case Cmd::EqBandFreq: case Cmd::EqBandQ: case Cmd::EqBandGain: case Cmd::ChannelName:
    case Cmd::GetChannelName: case Cmd::Gain: case Cmd::GetGain: case Cmd::DelayPower:
    case Cmd::GetDelayPower: case Cmd::Delay: case Cmd::GetDelay: case Cmd::ActiveInput:
    case Cmd::InputSource: case Cmd::BridgeMode: case Cmd::Mute: case Cmd::GetMute:
    case Cmd::GetPreset: case Cmd::Preset: case Cmd::GetPresetOptions: case Cmd::PresetOption:
    case Cmd::Solo: case Cmd::Fir: case Cmd::GainUp: case Cmd::GainDown: case Cmd::Polarity:
    case Cmd::GetPolarity:
        break;
    default:
        log(QStringLiteral("unknown command code %1 ignored").arg(code));
        return true; // recorded; an unknown code is not a malformed frame
    }

    const qint32 ch = r.readInt();
    if (!r.ok() || !ampState.validChannel(ch))
        return false;
    // Valid for the rest of the call because the channel was checked just before and nothing below
    // resizes the channel list.
    SimChannel &c = ampState.channels[ch];

    // Band commands: channel, band, value.
    auto readBand = [&r]() -> int {
        // A bad band marks the reader as failed instead of returning early, so the caller's single
        // r.ok() test covers it. The result must not be used as an index before that test.
        const qint32 band = r.readInt();
        if (band < 0 || band >= kBands)
            r.fail();
        return band;
    };

    switch (code) {
    case Cmd::EqEnable: {
        const bool on = r.readBool();
        if (!r.ok())
            return false;
        c.eqEnabled = on;
        report(Msg::EqEnable, ch);
        return true;
    }
    case Cmd::EqBandMute: {
        const int band = readBand();
        const bool muted = r.readBool();
        if (!r.ok())
            return false;
        c.bands[band].muted = muted;
        report(Msg::EqBandMute, ch, band);
        return true;
    }
    case Cmd::GetEqBandMute: {
        const int band = readBand();
        if (!r.ok())
            return false;
        report(Msg::EqBandMute, ch, band);
        return true;
    }
    case Cmd::EqBandType: {
        const int band = readBand();
        const qint32 type = r.readInt();
        if (!r.ok() || type < 0 || type > 7)
            return false;
        // Type 5 is "Off". Band 3 going from 5 to 0 gets gain 0, q 1 and frequency 1250, while
        // going from 5 to 5 or between two other types keeps its values.
        SimBand &b = c.bands[band];
        // Leaving "Off" starts from the band's defaults, as the program assumes.
        if (b.type == 5 && type != 5) {
            b.gain = 0.0f;
            b.q = 1.0f;
            b.freq = defaultBandFreq(band);
        }
        b.type = type;
        report(Msg::EqBandType, ch, band);
        return true;
    }
    case Cmd::EqBandFreq: case Cmd::EqBandQ: case Cmd::EqBandGain: {
        const int band = readBand();
        const float v = r.readFloat();
        // The one check shared by the three values is finiteness. No range is applied to
        // frequency, Q or gain.
        if (!r.ok() || !isFiniteValue(v))
            return false;
        SimBand &b = c.bands[band];
        if (code == Cmd::EqBandFreq) {
            b.freq = v;
            report(Msg::EqBandFreq, ch, band);
        } else if (code == Cmd::EqBandQ) {
            b.q = v;
            report(Msg::EqBandQ, ch, band);
        } else {
            b.gain = v;
            report(Msg::EqBandGain, ch, band);
        }
        return true;
    }
    case Cmd::ChannelName: {
        const QString name = r.readString();
        if (!r.ok())
            return false;
        c.name = name;
        report(Msg::ChannelName, ch);
        return true;
    }
    case Cmd::GetChannelName:
        report(Msg::ChannelName, ch);
        return true;
    case Cmd::Gain: {
        const float gain = r.readFloat();
        if (!r.ok() || !isFiniteValue(gain))
            return false;
        c.gain = gain;
        report(Msg::Gain, ch);
        return true;
    }
    case Cmd::GetGain:
        report(Msg::Gain, ch);
        return true;
    case Cmd::GainUp:
    case Cmd::GainDown:
        // The step is added before the clamp, so 5.8 up gives 6.3 and is stored as 6. The report
        // follows even at a limit where nothing changed.
        c.gain = qBound(kMinGain, c.gain + (code == Cmd::GainUp ? 0.5f : -0.5f), kMaxGain);
        report(Msg::Gain, ch);
        return true;
    case Cmd::DelayPower: {
        const bool on = r.readBool();
        if (!r.ok())
            return false;
        c.delayOn = on;
        report(Msg::DelayPower, ch);
        return true;
    }
    case Cmd::GetDelayPower:
        report(Msg::DelayPower, ch);
        return true;
    case Cmd::Delay: {
        const double delay = r.readDouble();
        // The finiteness test is needed beside the sign test, because NaN < 0 is false and would
        // let NaN through.
        if (!r.ok() || !isFiniteValue(delay) || delay < 0)
            return false;
        c.delay = delay;
        report(Msg::Delay, ch);
        return true;
    }
    case Cmd::GetDelay:
        report(Msg::Delay, ch);
        return true;
    case Cmd::ActiveInput: {
        const qint32 input = r.readInt();
        const bool routed = r.readBool();
        // The input indexes the channel's own list, so that list's size is the limit rather than a
        // constant.
        if (!r.ok() || input < 0 || input >= c.activeInputs.size())
            return false;
        c.activeInputs[input] = routed;
        report(Msg::ActiveInputs, ch);
        return true;
    }
    case Cmd::InputSource: {
        const qint32 source = r.readInt();
        if (!r.ok())
            return false;
        c.inputSource = source;
        report(Msg::InputSource, ch);
        return true;
    }
    case Cmd::BridgeMode: {
        const bool bridged = r.readBool();
        // Pairs are addressed by their lead channel, 0 or 2. Channels 1 and 3 are refused although
        // they are valid elsewhere.
        if (!r.ok() || (ch != 0 && ch != 2))
            return false;
        followBridge(ch, bridged);
        // Sent without a channel because one mode number describes both pairs.
        report(Msg::OutputMode);
        return true;
    }
    case Cmd::Mute: {
        const bool muted = r.readBool();
        if (!r.ok())
            return false;
        c.mute = muted;
        report(Msg::Mute, ch);
        return true;
    }
    case Cmd::GetMute:
        report(Msg::Mute, ch);
        return true;
    case Cmd::Polarity: {
        const bool reversed = r.readBool();
        if (!r.ok())
            return false;
        c.polarity = reversed;
        report(Msg::Polarity, ch);
        return true;
    }
    // Sends two messages for one request.
    case Cmd::GetPolarity:
        // One request for both polarity and EQ enable.
        report(Msg::Polarity, ch);
        report(Msg::EqEnable, ch);
        return true;
    case Cmd::GetPreset:
        report(Msg::Preset, ch);
        return true;
    case Cmd::Preset: {
        const qint32 index = r.readInt();
        const QString name = r.readString();
        if (!r.ok())
            return false;
        // Either sign is enough: index 4 with the name "empty" clears the preset just as index -1
        // does. Both fields are then set together, so -1 and "EMPTY" always appear as a pair here.
        const bool empty = index == -1 || name.compare(QLatin1String("EMPTY"), Qt::CaseInsensitive) == 0;
        c.presetIndex = empty ? -1 : index;
        c.presetName = empty ? QStringLiteral("EMPTY") : name;
        // Options belong to the preset being replaced, so they must go before PresetOptions is
        // reported below.
        c.presetOptions.clear();
        c.optionChoices.clear();
        // An empty preset on the lead of a 2-way pair splits the pair.
        if (empty && (ch == 0 || ch == 2)) {
            // Example: in mode 1, "WW", clearing channel 2 gives "WS", which is mode 2. A bridged
            // pair keeps its B, and mode 9 loses both pairs at once and becomes mode 0.
            QString arr = arrangement(ampState.outputMode);
            if (ampState.outputMode == 9)
                arr = QStringLiteral("SS");
            else if (arr.at(ch / 2) == QLatin1Char('W'))
                arr[ch / 2] = QLatin1Char('S');
            const int mode = modeOf(arr);
            // A mode message goes out only on a real change, and ahead of the preset messages for
            // the channel.
            if (mode != ampState.outputMode) {
                ampState.outputMode = mode;
                report(Msg::OutputMode);
            }
        }
        report(Msg::Preset, ch);
        report(Msg::PresetOptions, ch);
        return true;
    }
    case Cmd::GetPresetOptions:
        report(Msg::PresetOptions, ch);
        return true;
    case Cmd::PresetOption: {
        const qint32 option = r.readInt();
        const qint32 choice = r.readInt();
        // The limit of 64 also bounds the padding loop below, so one frame cannot grow the list
        // without end.
        if (!r.ok() || option < 0 || option >= 64 || choice < 0)
            return false;
        c.optionChoices[option] = choice;
        // Pads with empty names so that the index exists: option 2 on an empty list grows it to
        // three entries, the last of which is then filled.
        while (c.presetOptions.size() <= option)
            c.presetOptions << QString();
        c.presetOptions[option] = QStringLiteral("choice %1").arg(choice);
        report(Msg::PresetOptions, ch);
        return true;
    }
    case Cmd::Solo: {
        const bool solo = r.readBool();
        if (!r.ok())
            return false;
        // Stored without any message back, unlike the other set commands here.
        c.solo = solo;
        return true;
    }
    case Cmd::Fir: {
        const QString name = r.readString();
        const qint32 n = r.readInt();
        // The order matters: the count is bounded first, then checked against the bytes present,
        // and only then used to reserve memory. 664 taps need 2656 bytes. A count of 0 is accepted
        // and stores an empty filter.
        if (!r.ok() || n < 0 || n > kMaxFirTaps || !r.canHold(n, 4))
            return false;
        QList<float> coeffs;
        coeffs.reserve(n);
        for (int i = 0; i < n; ++i)
            coeffs << r.readFloat();
        if (!r.ok())
            return false;
        // Name and coefficients are replaced together after the last read, so a short frame cannot
        // leave half a filter behind.
        c.firName = name;
        c.firCoeffs = coeffs;
        report(Msg::Fir, ch);
        return true;
    }
    default:
        return false;
    }
}

// Rewrites one letter of the arrangement and looks the mode up again. In mode 1, "WW", bridging
// channel 2 gives "WB", mode 4; releasing it gives "WS", mode 2, so the earlier 2-way setting does
// not come back. The caller must pass 0 or 2 and send the report.
void SimAmp::followBridge(int ch, bool bridged)
{
    // Only the pair's arrangement changes; the other pair keeps its own.
    QString arr = arrangement(ampState.outputMode);
    // Mode 9 is taken as two single pairs before the edit, so even a release that finds no B turns
    // it into mode 0.
    if (ampState.outputMode == 9)
        arr = QStringLiteral("SS");
    const int pair = ch / 2;
    if (bridged)
        arr[pair] = QLatin1Char('B');
    else if (arr.at(pair) == QLatin1Char('B'))
        arr[pair] = QLatin1Char('S');
    ampState.outputMode = modeOf(arr);
    ampState.channels[ch].bridged = bridged;
}

namespace {

// An answer of more chunks goes out in slices (SimAmp::pumpOutbox).
constexpr int kChunksAtOnce = 1024;

} // namespace

// Answers a path ending in a slash with the files directly below it and an end mark, and any other
// path with a single file. sendFile picks one of three routes: held until a step call, queued in
// the outbox, or sent at once.
void SimAmp::handleDownload(const QString &path)
{
    // The file table is only looked up, never touched on disk.
    // Stepping side by side holds single files only: a directory's end mark
    // follows its files. One at a time, a directory is held file by file.
    const bool directory = path.endsWith(QLatin1Char('/'));
    // Stepping must be on in any case. A directory is then held only with serialDownloads or
    // steppedDirectories set, a single file always.
    const bool hold = steppedDownloads && (serialDownloads || steppedDirectories || !directory);
    // Every request uses up a number, whether it is held or not. The entries of one directory
    // share it, which lets the step and drop calls address them as a unit.
    const quint64 answer = ++lastAnswer;
    QList<int> cut;
    // A path with a shape gets new content on each request: the current version is put in the file
    // table before the lookup below, and the counter then moves on for the next request.
    if (shapes.contains(path)) {
        auto &shape = shapes[path];
        ampState.files.insert(path, shape.first.version(shape.second));
        cut = shape.first.cut(shape.second);
        ++shape.second;
    }
    auto sendFile = [this, hold, answer, &cut](const QString &name, QByteArray data, qint64 total) {
        // The extra bytes come on top of the announced total, so the peer receives more than it
        // was told. Empty files and the failure answer, with totals of 0 and -1, get none.
        if (total >= 1)
            data += QByteArray(downloadExtra, 'x');
        // An estimate from the first chunk size alone; a cut list is not considered. With chunks
        // of 1000 bytes, 1024999 bytes still go out at once and 1025000 go to the outbox. qMax
        // keeps the divisor above zero.
        if (hold || data.size() / qMax(1, chunkBytesAt(0)) > kChunksAtOnce) {
            HeldDownload d {connectionGeneration, name, data, total, 0, answer, false};
            d.cut = cut;
            if (hold) {
                held.append(d);
                return;
            }
            outbox.append({Outgoing::File, QByteArray(), d});
            if (!outboxTimer->isActive())
                outboxTimer->start(0);
            return;
        }
        int pos = 0;
        int at = 0;
        // The body runs once even without data, so an empty file or a failure still produces its
        // one frame.
        do {
            // When the cut list runs out, the rest goes in one piece: cuts of 100 and 50 on 400
            // bytes give 100, 50 and 250.
            const int bytes = cut.isEmpty() ? chunkBytesAt(pos) : cut.value(at++, qMax(1, int(data.size()) - pos));
            wire::FrameBuilder f(Msg::FileChunk);
            f << name << total << data.mid(pos, bytes);
            send(f.frame());
            pos += bytes;
        } while (pos < data.size());
    };
    auto bareName = [](const QString &p) { return p.section(QLatin1Char('/'), -1); };

    if (path.endsWith(QLatin1Char('/'))) {
        QList<QPair<QString, QByteArray>> listed;
        for (auto it = ampState.files.constBegin(); it != ampState.files.constEnd(); ++it) {
            // For "/a/", the key "/a/x" leaves "x" and is listed, while "/a/b/y" leaves "b/y" and
            // is skipped. Subdirectories are therefore not descended into.
            const QString rest = it.key().mid(path.size());
            if (!it.key().startsWith(path) || rest.isEmpty() || rest.contains(QLatin1Char('/')))
                continue;
            listed.append({rest, it.value()});
        }
        // A set fault replaces the whole answer: nothing is held and no end mark follows.
        if (directoryFault != DirectoryFault::None) {
            sendDirectoryHalf(listed);
            return;
        }
        for (const auto &file : qAsConst(listed))
            sendFile(file.first, file.second, file.second.size());
        // The held end mark takes its place behind the files under the same number, so that it
        // comes up after them.
        if (hold)
            held.append({connectionGeneration, QString(), QByteArray(), 0, 0, answer, true});
        else
            report(Msg::DirectoryDone);
        log(QStringLiteral("download of directory %1: %2 files").arg(path, QString::number(listed.size())));
        return;
    }
    const auto it = ampState.files.constFind(path);
    // This log is generated only if the table has no entry of that path, so a stored file takes
    // precedence.
    if (it == ampState.files.constEnd() && path == QLatin1String("/logs/gig.log")) {
        const QByteArray gig = gigLog();
        emit fileAnswered(path, gig);
        sendFile(bareName(path), gig, gig.size());
        log(QStringLiteral("download of %1: %2 bytes").arg(path, QString::number(gig.size())));
        return;
    }
    if (it == ampState.files.constEnd()) {
        // A total below 1 tells the program the download failed.
        sendFile(bareName(path), QByteArray(), -1);
        log(QStringLiteral("download of %1: no such file").arg(path));
        return;
    }
    // Observers get the full content before any chunk leaves, without the extra bytes sendFile may
    // add.
    emit fileAnswered(path, it.value());
    sendFile(bareName(path), it.value(), it.value().size());
    log(QStringLiteral("download of %1: %2 bytes").arg(path, QString::number(it.value().size())));
}

// One call is one step: with serialDownloads the first held entry advances by one chunk or end
// mark, otherwise each held transfer advances by one chunk.
void SimAmp::stepDownloads()
{
    // Nothing of a transfer goes onto a later connection.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [this](const HeldDownload &d) { return d.generation != connectionGeneration; }),
               held.end());
    if (serialDownloads && !held.isEmpty() && held.first().endMark) {
        held.removeFirst();
        report(Msg::DirectoryDone);
        return;
    }
    if (serialDownloads && !held.isEmpty()) {
        // The entry is taken out while it is sent and goes back to the head if bytes remain, so a
        // file is finished before the next one starts.
        HeldDownload d = held.takeFirst();
        sendHeldChunk(d);
        if (d.sent < d.data.size())
            held.prepend(d);
        return;
    }
    // Emptying the list first lets unfinished transfers be appended in their old order. If B of A,
    // B and C ends in this step, A and C remain.
    const QList<HeldDownload> streams = std::exchange(held, {});
    for (HeldDownload d : streams) {
        sendHeldChunk(d);
        if (d.sent < d.data.size())
            held.append(d);
    }
}

// A single chunk ignores all size settings, a cut list comes next, and the general chunk sizes are
// the fallback. Past the end of the cut list the remainder is one chunk.
int SimAmp::chunkBytesOf(const HeldDownload &d) const
{
    if (d.single)
        return int(d.data.size());
    if (!d.cut.isEmpty())
        return d.cut.value(d.cutAt, qMax(1, int(d.data.size()) - d.sent));
    return chunkBytesAt(d.sent);
}

// Size of the chunk that starts at the given offset. The sizes in chunkSizes repeat in a cycle:
// with 100 and 200, offset 0 gives 100, offset 100 gives 200 and offset 300 gives 100 again. They
// must add up to more than zero, or the walk would not reach the offset.
int SimAmp::chunkBytesAt(int sent) const
{
    if (!chunkSizes.isEmpty()) {
        int at = 0;
        for (int i = 0;; ++i) {
            const int bytes = chunkSizes.at(i % chunkSizes.size());
            if (at >= sent)
                return bytes;
            at += bytes;
        }
    }
    // firstChunk applies to offset 0 alone and is capped by downloadChunk: 10 and 1000 give one
    // chunk of 10, then chunks of 1000.
    return sent == 0 && firstChunk > 0 ? qMin(firstChunk, downloadChunk) : downloadChunk;
}

void SimAmp::sendHeldChunk(HeldDownload &d)
{
    send(chunkFrame(d));
}

// Builds the next frame and moves the transfer forward in the same call, so the caller must keep
// the changed entry or the chunk is sent again.
QByteArray SimAmp::chunkFrame(HeldDownload &d)
{
    wire::FrameBuilder f(Msg::FileChunk);
    const int bytes = chunkBytesOf(d);
    f << d.name << d.total << d.data.mid(d.sent, bytes);
    // Counts at least one byte, so that an empty file is past its end after its single frame and
    // is not held again.
    d.sent += qMax(1, bytes);
    ++d.cutAt;
    // An endless answer starts its file again rather than ending.
    if (d.endless && d.sent >= d.data.size()) {
        // The frame is already built, so the new name counts from the next chunk. Numbering starts
        // from the saved first name, giving "a", "a-1", "a-2" rather than "a-1-2".
        d.sent = 0;
        d.cutAt = 0;
        if (d.endlessName.isEmpty())
            d.endlessName = d.name;
        d.name = QStringLiteral("%1-%2").arg(d.endlessName).arg(++d.rounds);
    }
    return f.frame();
}

// Skips entries of earlier connections without removing them, as the step calls do. End marks are
// counted too.
int SimAmp::heldDownloads() const
{
    return int(std::count_if(held.begin(), held.end(),
                             [this](const HeldDownload &d) { return d.generation == connectionGeneration; }));
}

// Advances one chosen answer by a single chunk or its end mark and leaves the others where they
// are. False means that nothing of that number is held on this connection.
bool SimAmp::stepAnswer(quint64 answer)
{
    held.erase(std::remove_if(held.begin(), held.end(),
                              [this](const HeldDownload &d) { return d.generation != connectionGeneration; }),
               held.end());
    for (int i = 0; i < held.size(); ++i) {
        if (held.at(i).answer != answer)
            continue;
        if (held.at(i).endMark) {
            held.removeAt(i);
            report(Msg::DirectoryDone);
            return true;
        }
        // Put back at the same index if unfinished, which keeps the files of a directory in order
        // and ahead of their end mark.
        HeldDownload d = held.takeAt(i);
        sendHeldChunk(d);
        if (d.sent < d.data.size())
            held.insert(i, d);
        return true;
    }
    return false;
}

// Removes files and end mark alike without telling the peer. A number that is not held changes
// nothing.
void SimAmp::dropHeldAnswer(quint64 answer)
{
    held.erase(std::remove_if(held.begin(), held.end(), [answer](const HeldDownload &d) { return d.answer == answer; }),
               held.end());
}

// Duplicates what is still held of an answer, end mark included, under a new number, and returns
// that number or 0 if there was nothing to copy. Files already sent in full are no longer held and
// so are missing from the copy.
quint64 SimAmp::copyHeldAnswer(quint64 answer, bool otherBytes)
{
    int last = -1;
    QList<HeldDownload> copies;
    for (int i = 0; i < held.size(); ++i) {
        if (held.at(i).answer == answer && held.at(i).generation == connectionGeneration) {
            copies.append(held.at(i));
            last = i;
        }
    }
    if (copies.isEmpty())
        return 0;
    const quint64 copy = ++lastAnswer;
    for (HeldDownload &d : copies) {
        // The copy starts each file from its first byte, however far the original has got.
        d.answer = copy;
        d.sent = 0;
        d.cutAt = 0;
        // Changes the content but not the length, so the announced total still fits. "Abc" becomes
        // "abc"; data that lower-casing leaves alone has bit 0x20 flipped in each byte, so "abc"
        // becomes "ABC".
        if (otherBytes) {
            const QByteArray lower = d.data.toLower();
            if (lower != d.data) {
                d.data = lower;
            } else {
                for (char &c : d.data)
                    c = char(c ^ 0x20);
            }
        }
        // Copies follow the last entry of the original in the same order, so the original comes
        // first in serial stepping.
        held.insert(++last, d);
    }
    return copy;
}

// Rewinds the first file of the answer that is still held and sends nothing itself; the next step
// begins that file anew. False if no file is left, even when the end mark still waits.
bool SimAmp::restartHeldAnswer(quint64 answer)
{
    for (HeldDownload &d : held) {
        if (d.answer == answer && !d.endMark && d.generation == connectionGeneration) {
            d.sent = 0;
            d.cutAt = 0;
            return true;
        }
    }
    return false;
}

// Marks the last held file, so the files before it still end normally and chunkFrame then restarts
// this one again and again. Without a held file nothing changes, and a waiting end mark stays.
void SimAmp::setHeldAnswerEndless(quint64 answer)
{
    int last = -1;
    for (int i = 0; i < held.size(); ++i) {
        if (held.at(i).answer == answer && !held.at(i).endMark)
            last = i;
    }
    if (last < 0)
        return;
    held[last].endless = true;
    // Its end mark never comes.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [answer](const HeldDownload &d) { return d.answer == answer && d.endMark; }),
               held.end());
}

// Places a rewound copy right behind the original under the same number, so a directory delivers
// the file twice before its end mark. Returning after the first match matters, as the loop would
// otherwise meet its own copy and go on duplicating.
void SimAmp::repeatHeldFile(quint64 answer, const QString &name)
{
    for (int i = 0; i < held.size(); ++i) {
        if (held.at(i).answer == answer && !held.at(i).endMark && held.at(i).name == name) {
            HeldDownload again = held.at(i);
            again.sent = 0;
            again.cutAt = 0;
            held.insert(i + 1, again);
            return;
        }
    }
}

// Holds one frame with all the given bytes, whatever the chunk settings and even with stepping
// off. The total is announced as passed in and need not match the byte count.
quint64 SimAmp::holdChunk(const QString &name, qint64 total, const QByteArray &bytes)
{
    const quint64 answer = ++lastAnswer;
    HeldDownload d {connectionGeneration, name, bytes, total, 0, answer, false};
    d.single = true;
    held.append(d);
    return answer;
}

// A snapshot for this connection that moves nothing. The last field is the piece the next step
// would send, worked out with the same chunkBytesOf; end marks show up with an empty name.
QList<SimAmp::HeldTransfer> SimAmp::heldTransfers() const
{
    QList<HeldTransfer> out;
    for (const HeldDownload &d : held) {
        if (d.generation == connectionGeneration)
            out.append({d.answer, d.endMark ? QString() : d.name, d.sent, int(d.data.size()),
                        d.data.mid(d.sent, chunkBytesOf(d))});
    }
    return out;
}

void SimAmp::dropFirstHeldAnswer()
{
    if (held.isEmpty())
        return;
    // Copied before the erase, because the entry it comes from is removed. The first entry counts
    // even if it belongs to an earlier connection.
    const quint64 answer = held.first().answer;
    held.erase(std::remove_if(held.begin(), held.end(), [answer](const HeldDownload &d) { return d.answer == answer; }),
               held.end());
}

// A new upload replaces a running one, which is logged but not answered. The total of -1 means not
// yet known; the first chunk sets it.
void SimAmp::handleUploadInit(const QString &name)
{
    if (uploadActive)
        log(QStringLiteral("upload of %1 abandoned for a new one").arg(uploadName));
    uploadActive = true;
    uploadName = name;
    uploadData.clear();
    uploadTotal = -1;
    uploadChunks = 0;
}

// Collects chunks silently until the data reaches the announced total, then answers once. Each
// failure ends the upload, so chunks that arrive later are answered as not started.
void SimAmp::handleUploadChunk(qint32 total, const QByteArray &chunk)
{
    auto fail = [this](const QString &why, qint32 value) {
        log(QStringLiteral("upload of %1 failed: %2").arg(uploadName, why));
        wire::FrameBuilder f(Msg::UploadFailed);
        f << uploadName << value;
        send(f.frame());
        emit uploadFailedSent(uploadName);
        uploadActive = false;
        uploadData.clear();
    };
    if (!uploadActive) {
        // Clears the name left from an earlier upload, so the failure is not reported under it.
        uploadName.clear();
        fail(QStringLiteral("chunk without a started upload"), -1);
        return;
    }
    // The total is repeated in each chunk and must not change: 1000 followed by 1200 fails. Zero
    // and negative totals are refused as well.
    if (total <= 0 || total > kMaxUploadBytes || (uploadTotal >= 0 && total != uploadTotal)) {
        fail(QStringLiteral("bad total %1").arg(total), -1);
        return;
    }
    uploadTotal = total;
    uploadData += chunk;
    ++uploadChunks;
    // Tested before completion, so the last chunk can trigger it too and the upload is then not
    // stored. Resetting it to -1 makes the fault happen once; 0 acts like 1.
    if (dropAfterUpload >= 0 && uploadChunks >= dropAfterUpload) {
        log(QStringLiteral("fault: connection ends after %1 upload chunks").arg(uploadChunks));
        dropAfterUpload = -1;
        uploadActive = false;
        sendEndMarker();
        return;
    }
    if (uploadData.size() > total) {
        fail(QStringLiteral("more bytes than announced"), total);
        return;
    }
    if (uploadData.size() < total)
        return;
    // The switch takes effect once all bytes have arrived, so the peer sees its complete upload
    // refused.
    if (failUploads) {
        fail(QStringLiteral("fault switch"), total);
        return;
    }
    ampState.uploads.insert(uploadName, uploadData);
    log(QStringLiteral("upload of %1 stored: %2 bytes in %3 chunks").arg(uploadName, QString::number(total), QString::number(uploadChunks)));
    wire::FrameBuilder f(Msg::UploadCompleted);
    f << uploadName << total;
    // Holding delays the answer alone; the file is already stored. The connection number is kept
    // with the frame to show where it belongs.
    if (holdUploadAnswers) {
        heldUploadAnswer = f.frame();
        heldUploadAnswerConnection = connectionGeneration;
    } else {
        send(f.frame());
    }
    uploadActive = false;
    // The copy lets the upload be closed and its buffer emptied before the signal goes out with
    // the data.
    const QByteArray data = uploadData;
    uploadData.clear();
    emit uploadStored(uploadName, data);
}

void SimAmp::handleFirmwareUpdate(int commandPart)
{
    const int part = firmwarePartFromCommand(commandPart);
    if (part < 0) {
        log(QStringLiteral("firmware update of unknown part %1 ignored").arg(commandPart));
        return;
    }
    // Without an answer there is no installation either: the installed parts and versions stay as
    // they were.
    if (!answerFirmware) {
        log(QStringLiteral("fault: firmware part %1 never confirmed").arg(part));
        return;
    }
    // Remembered so that the timer can tell whether the peer that asked is still connected. The
    // part is installed and signalled either way; only the confirmation is left out on a later
    // connection.
    const quint64 generation = connectionGeneration;
    QTimer::singleShot(firmwareInstallMs, this, [this, part, generation] {
        ampState.installedParts << part;
        // An empty entry means that the update leaves the version text unchanged.
        if (!ampState.firmwareAfterUpdate[part].isEmpty())
            ampState.firmware[part] = ampState.firmwareAfterUpdate[part];
        emit firmwarePartInstalled(part);
        if (generation != connectionGeneration)
            return;
        // firmwareAnswerPart, when not negative, replaces the part named in the confirmation but
        // not the one installed.
        report(Msg::FirmwarePartDone, firmwareAnswerPart >= 0 ? firmwareAnswerPart : part);
    });
}

// Turns a frame into one log line using a reader of its own, so the command's later read is
// unaffected. A layout must list the arguments in wire order, as each letter consumes its bytes;
// "iif" reads channel, band and value.
QString SimAmp::describe(qint32 code, const QByteArray &args) const
{
    // Layout letters: i int, b bool, f float, d double, s string, F float
    // list, B byte array (length only).
    static const QHash<qint32, const char *> kLayouts {
        {Cmd::EqEnable, "ib"}, {Cmd::EqBandMute, "iib"}, {Cmd::GetEqBandMute, "ii"},
        {Cmd::EqBandType, "iii"}, {Cmd::EqBandFreq, "iif"}, {Cmd::EqBandQ, "iif"},
        {Cmd::EqBandGain, "iif"}, {Cmd::ChannelName, "is"}, {Cmd::GetChannelName, "i"},
        {Cmd::Gain, "if"}, {Cmd::GetGain, "i"}, {Cmd::DelayPower, "ib"}, {Cmd::GetDelayPower, "i"},
        {Cmd::Delay, "id"}, {Cmd::GetDelay, "i"}, {Cmd::ActiveInput, "iib"}, {Cmd::InputSource, "ii"},
        {Cmd::BridgeMode, "ib"}, {Cmd::Mute, "ib"}, {Cmd::GetMute, "i"}, {Cmd::Standby, "b"},
        {Cmd::GetPreset, "i"}, {Cmd::Preset, "iis"}, {Cmd::GetPresetOptions, "i"},
        {Cmd::PresetOption, "iii"}, {Cmd::DeviceName, "s"}, {Cmd::LogoBlink, "b"},
        {Cmd::PreAmpLowNoise, "b"}, {Cmd::Solo, "ib"}, {Cmd::Download, "s"}, {Cmd::Fir, "isF"},
        {Cmd::GainUp, "i"}, {Cmd::GainDown, "i"}, {Cmd::Polarity, "ib"}, {Cmd::GetPolarity, "i"},
        {Cmd::UploadInit, "s"}, {Cmd::UploadChunk, "iB"}, {Cmd::FirmwareUpdate, "i"},
        {Cmd::StartupMode, "i"},
    };
    QString text = QStringLiteral("%1 %2").arg(code).arg(commandName(code));
    if (code == Cmd::DateTime) {
        QDataStream in(args);
        in.setVersion(wire::kStreamVersion);
        QDateTime dt;
        // With fewer than nine bytes the date stays default-constructed and prints as invalid.
        if (args.size() >= 9)
            in >> dt;
        return text + QStringLiteral(" (%1)").arg(dt.isValid() ? dt.toString(Qt::ISODate) : QStringLiteral("invalid"));
    }
    const char *layout = kLayouts.value(code, nullptr);
    // Codes without a layout show just their byte count, and nothing more if they carry no
    // arguments.
    if (!layout) {
        if (!args.isEmpty())
            text += QStringLiteral(" [%1 bytes]").arg(args.size());
        return text;
    }
    wire::ArgReader r(args);
    QStringList parts;
    for (const char *p = layout; *p; ++p) {
        switch (*p) {
        case 'i': parts << QString::number(r.readInt()); break;
        case 'b': parts << (r.readBool() ? QStringLiteral("true") : QStringLiteral("false")); break;
        case 'f': parts << QString::number(r.readFloat()); break;
        case 'd': parts << QString::number(r.readDouble()); break;
        // Only the log text is cut to 64 characters; the command itself still gets the whole
        // string.
        case 's': parts << QLatin1Char('"') + r.readString().left(64) + QLatin1Char('"'); break;
        case 'F': parts << QStringLiteral("%1 coefficients").arg(r.readFloatList().size()); break;
        case 'B': parts << QStringLiteral("%1 bytes").arg(r.readBytes().size()); break;
        }
    }
    // After a failed read the collected parts may hold values that were never in the frame, so
    // they are dropped as a whole.
    if (!r.ok())
        return text + QStringLiteral(" (unreadable arguments, %1 bytes)").arg(args.size());
    return text + QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Sends about half of a directory's bytes and stops without an end mark. With files of 100 and 300
// bytes the budget is 200: the first goes whole, then 100 bytes of the second. Frames are sent
// directly, past the held list and the outbox, and an empty list sends nothing.
void SimAmp::sendDirectoryHalf(const QList<QPair<QString, QByteArray>> &files)
{
    qint64 total = 0;
    for (const auto &file : files)
        total += file.second.size();
    // Whole files up to half the bytes, then the first piece of the next one.
    qint64 left = total / 2;
    for (const auto &file : files) {
        const QByteArray &data = file.second;
        const bool whole = data.size() <= left;
        wire::FrameBuilder f(Msg::FileChunk);
        // The announced size is the full one even for a cut piece, which is how the peer can tell
        // that bytes are missing. At least one byte is sent when the budget is used up.
        f << file.first << qint64(data.size()) << (whole ? data : data.left(int(qMax<qint64>(1, left))));
        send(f.frame());
        if (whole) {
            left -= data.size();
            continue;
        }
        // This fault adds an explicit failure, a total of -1, for the file just begun. Any other
        // fault simply falls quiet here.
        if (directoryFault == DirectoryFault::FailHalfway) {
            wire::FrameBuilder failed(Msg::FileChunk);
            failed << file.first << qint64(-1) << QByteArray();
            send(failed.frame());
        }
        log(QStringLiteral("directory download cut off in %1").arg(file.first));
        return;
    }
}
