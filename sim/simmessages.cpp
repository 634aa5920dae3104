// Messages the simulated amplifier sends: the state dump, its single
// reports, firmware versions and the live streams after command 41.

#include "sim/simamp.h"
#include "sim/simshow.h"

#include <QtCore/QTimer>

using namespace simproto;

// Builds one frame for a code from the present state and sends nothing itself. The order and the
// integer casts of the streamed fields make up the message layout, so changing either changes what
// the receiver reads. ch and band matter only to the codes that use them.
QByteArray SimAmp::messageFor(qint32 code, int ch, int band) const
{
    // A channel that is not there (injections) reports the defaults.
    static const SimChannel kNoChannel;
    const SimChannel &c = ampState.validChannel(ch) ? ampState.channels.at(ch) : kNoChannel;
    // A band out of range gives default values even on a valid channel. The frame still carries
    // the ch and band that were asked for; only the values are replaced.
    const SimBand &b = (band >= 0 && band < kBands) ? c.bands[band] : kNoChannel.bands[0];

    wire::FrameBuilder f(code);
    switch (code) {
    case Msg::Identity:
        // A claimed model changes only what is announced here; sendMeters() goes on choosing its
        // current factor by the real model.
        f << ampState.name << (claimedModel.isEmpty() ? ampState.model : claimedModel) << ampState.mac;
        break;
    case Msg::Pong:
    case Msg::DumpEnd:
    case Msg::DirectoryDone:
    case Msg::I2cError:
        break;
    case Msg::EqEnable: f << qint32(ch) << c.eqEnabled; break;
    case Msg::EqBandMute: f << qint32(ch) << qint32(band) << b.muted; break;
    case Msg::EqBandType: f << qint32(ch) << qint32(band) << qint32(b.type); break;
    case Msg::EqBandFreq: f << qint32(ch) << qint32(band) << b.freq; break;
    case Msg::EqBandQ: f << qint32(ch) << qint32(band) << b.q; break;
    case Msg::EqBandGain: f << qint32(ch) << qint32(band) << b.gain; break;
    case Msg::ChannelName: f << qint32(ch) << c.name; break;
    case Msg::Gain: f << qint32(ch) << c.gain; break;
    case Msg::DelayPower: f << qint32(ch) << c.delayOn; break;
    case Msg::Delay: f << qint32(ch) << c.delay; break;
    case Msg::ActiveInputs: {
        f << qint32(ch);
        // The program reads as many flags as it believes the amplifier has inputs.
        for (int i = 0; i < ampState.inputs; ++i)
            f << (i < c.activeInputs.size() && c.activeInputs.at(i));
        break;
    }
    case Msg::InputSource: f << qint32(ch) << qint32(c.inputSource); break;
    case Msg::Mute: f << qint32(ch) << c.mute; break;
    case Msg::Standby: f << ampState.standby; break;
    case Msg::Preset: f << qint32(ch) << qint32(c.presetIndex) << c.presetName; break;
    case Msg::PresetOptions: f << qint32(ch) << c.presetOptions; break;
    case Msg::OutputMode: f << qint32(ampState.outputMode); break;
    case Msg::PreAmpLowNoise: f << ampState.preAmpLowNoise; break;
    case Msg::FirmwareVersion: {
        // ch is the part here (message numbering).
        const QString text = (ch >= 0 && ch < 4) ? ampState.firmware[ch] : QStringLiteral("v 0.0");
        f << qint32(ch) << text;
        break;
    }
    case Msg::Fir: {
        // The count goes ahead of the coefficients, so a channel without a filter sends 0 and
        // nothing after it.
        f << qint32(ch) << c.firName << quint32(c.firCoeffs.size());
        for (float v : c.firCoeffs)
            f << v;
        break;
    }
    case Msg::Polarity: f << qint32(ch) << c.polarity; break;
    case Msg::StartupMode: f << qint32(ampState.startupMode); break;
    case Msg::InputSampleRate: f << qint32(ch) << c.inputSampleRate; break;
    case Msg::FirmwarePartDone: f << qint32(ch); break;
    case Msg::AmpData: {
        // The show's values now, or the alarming ones of a switched fault.
        const qint64 now = nowMs();
        f << qint32(ampState.channelTemps.size());
        for (int i = 0; i < ampState.channelTemps.size(); ++i)
            f << qint32(ampState.overheating ? 92 + i % 4 : simshow::channelTemp(ampState.channelTemps.at(i), now, i));
        f << qint32(ampState.smpsTemps.size());
        for (int i = 0; i < ampState.smpsTemps.size(); ++i)
            f << qint32(ampState.overheating ? 95 : simshow::smpsTemp(ampState.smpsTemps.at(i), now, i));
        f << qint32(ampState.fanSpeeds.size());
        for (int i = 0; i < ampState.fanSpeeds.size(); ++i)
            f << qint32(ampState.fanFailure ? 0 : simshow::fanSpeed(ampState.fanSpeeds.at(i), now, i));
        f << qint32(ampState.mainsFault ? 87 : simshow::mains(ampState.mainsVoltage, now));
        break;
    }
    case Msg::AmpStatus: {
        // The faults are worked into a copy, so the stored bytes stay as they were and the normal
        // status returns once a fault is switched off.
        QByteArray bytes = ampState.statusBytes;
        // Index 12 is the highest one touched, so a shorter status goes out without any fault
        // marks.
        if (bytes.size() >= 13) {
            for (int amp = 0; amp < 4 && ampState.overheating; ++amp)
                bytes[2 * amp + 1] = char(bytes.at(2 * amp + 1) | 0x08); // "Over Temp"
            if (ampState.fanFailure)
                bytes[10] = bytes[11] = 0;
            if (ampState.mainsFault)
                bytes[12] = char(bytes.at(12) | 0x01); // "Voltage out of window"
        }
        f << qint32(bytes.size());
        for (char v : bytes)
            f << qint8(v);
        break;
    }
    default:
        break; // a code without arguments of its own
    }
    return f.frame();
}

// Gives 4 general frames, 13 + 5 * kBands for each output, and the end message. DumpEnd has to
// stay last, because sendDump() takes the last frame for the end.
QList<QByteArray> SimAmp::dumpFrames() const
{
    QList<QByteArray> out;
    // Standby first: the program sends no parameter before it knows it.
    out << messageFor(Msg::Standby) << messageFor(Msg::OutputMode) << messageFor(Msg::PreAmpLowNoise)
        << messageFor(Msg::StartupMode);
    for (int ch = 0; ch < ampState.outputs(); ++ch) {
        for (qint32 code : {Msg::ChannelName, Msg::Preset, Msg::PresetOptions, Msg::Mute, Msg::Polarity,
                            Msg::Gain, Msg::DelayPower, Msg::Delay, Msg::InputSource, Msg::ActiveInputs,
                            Msg::EqEnable})
            out << messageFor(code, ch);
        for (int band = 0; band < kBands; ++band) {
            for (qint32 code : {Msg::EqBandType, Msg::EqBandFreq, Msg::EqBandQ, Msg::EqBandGain, Msg::EqBandMute})
                out << messageFor(code, ch, band);
        }
        out << messageFor(Msg::Fir, ch) << messageFor(Msg::InputSampleRate, ch);
    }
    out << messageFor(Msg::DumpEnd);
    return out;
}

// Sends the dump frame by frame and emits dumpSent() only after the last one; a lost client or
// either of the two faults returns early without the signal.
void SimAmp::sendDump()
{
    const QList<QByteArray> frames = dumpFrames();
    int sent = 0;
    for (const QByteArray &frame : frames) {
        if (!clientSocket)
            return;
        // Compares addresses, not contents. This works because the loop runs over the const list
        // itself by reference.
        const bool isEnd = (&frame == &frames.last());
        if (isEnd && !sendDumpEnd) {
            log(QStringLiteral("fault: dump left without its end"));
            return;
        }
        // A negative value switches this fault off. With 3, three frames go out and the end marker
        // takes the place of the fourth; with 0 it comes before any frame. Resetting to -1 makes
        // it happen once. A value not below the number of frames is never reached and stays set.
        if (dropAfterDump >= 0 && sent == dropAfterDump) {
            log(QStringLiteral("fault: connection ends after %1 dump messages").arg(sent));
            dropAfterDump = -1;
            sendEndMarker();
            return;
        }
        send(frame);
        ++sent;
    }
    log(QStringLiteral("sent the state dump (%1 messages)").arg(sent));
    emit dumpSent();
}

void SimAmp::sendFirmwareVersions()
{
    // The state decides which parts are sent and in what order; a part listed twice is sent twice.
    for (int part : ampState.firmwareReplyOrder)
        send(messageFor(Msg::FirmwareVersion, part));
}

void SimAmp::startStreaming(bool on)
{
    ampState.statusUpdates = on;
    if (!on) {
        meterTimer->stop();
        statusTimer->stop();
        return;
    }
    // Starting a running timer restarts it with the present interval, so a repeated request does
    // not double the stream. The minimum of 1 ms matters because a zero interval would fire on
    // every pass of the event loop.
    meterTimer->start(qMax(1, settings.meterIntervalMs));
    statusTimer->start(qMax(1, settings.statusIntervalMs));
}

// Computes one set of meter values for the present moment and sends it. In standby the loop is
// skipped, but a frame still goes out, with zero levels and currents and no reduction.
void SimAmp::sendMeters()
{
    if (!connectedClient())
        return;
    const int n = qBound(0, qMax(ampState.inputs, ampState.outputs()), kMaxChannels);
    const float currentFactor = (ampState.model == QLatin1String("KRV Torvanel 10")) ? 2.65f : 1.0f;
    const qint64 now = nowMs();
    // The seed comes from the device, so each reading continues the same show instead of starting
    // another.
    const quint32 seed = quint32(deviceId());
    QVector<float> in(n, 0.0f), out(n, 0.0f), limit(n, simshow::kNoReduction), clip(n, simshow::kNoReduction),
        current(n, 0.0f);
    for (int i = 0; i < n && !ampState.standby; ++i) {
        float level = simshow::level(seed, now, i);
        const bool muted = ampState.validChannel(i) && ampState.channels.at(i).mute;
        if (ampState.validChannel(i) && !muted) {
            simshow::Reduction r = simshow::reduction(seed, now, i, ampState.outputs());
            if (i == ampState.clippingChannel)
                r = {0.3f, 0.25f};
            limit[i] = r.limit;
            clip[i] = r.clip;
            // A clipping channel must also look loud, so its level is raised to the hot level, or
            // to 0.98 on the channel with the switched fault. The raised level counts for input,
            // output and current.
            if (r.clip < simshow::kNoReduction)
                level = qMax(level, i == ampState.clippingChannel ? 0.98f : simshow::kHotLevel);
        }
        in[i] = level;
        // A mute silences the output and, through it, the current, while the input goes on showing
        // the signal.
        out[i] = muted ? 0.0f : level;
        // A current that makes the program compute an 8 ohm load.
        current[i] = out[i] * currentFactor / (0.6f * 8.0f);
    }
    wire::FrameBuilder f(Msg::Meters);
    f << qint32(n);
    // The values go out array by array, not channel by channel: one count n, then 5 * n floats in
    // this order.
    for (const QVector<float> *v : {&in, &out, &limit, &clip, &current}) {
        for (float x : *v)
            f << x;
    }
    send(f.frame());
}

void SimAmp::sendStatus()
{
    if (!connectedClient())
        return;
    report(Msg::AmpData);
    report(Msg::AmpStatus);
}
