// The amplifier's messages: cut into frames, stored as device values and
// compared with the program values. On a running connection the amplifier's
// own changes of the values a channel strip or tile follows become the
// program values as well. A report is never echoed back.
//
// Everything here comes from the network: every frame is read bounded by its
// own size, and every channel, band, input and count is checked against the
// cache before anything is stored. A frame that fails is dropped whole; the
// frames around it are read normally.

#include "link/channelranges.h"
#include "link/client.h"
#include "link/firmwareversion.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

#include <climits>
#include <cmath>

Q_LOGGING_CATEGORY(lcClientMsg, "varnolith.client.messages")

namespace {
// Band types the EQ band record knows; anything else is taken as "Off".
constexpr int kBandTypeCount = 8;
constexpr int kBandTypeOff = 5;

float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// A pass of the reader handles at most this many frames and reads at most
// this many bytes, a slice at a time: whatever the chunk size, the window's
// thread turns between passes, and what waits stays in the socket's bounded
// buffer, where TCP holds a fast amplifier back.
constexpr int kFramesPerPass = 256;
constexpr qint64 kBytesPerRead = 64 * 1024;
constexpr qint64 kBytesPerPass = 256 * 1024;
} // namespace

void client::dataReceived()
{
    // A pass is queued already: these bytes are read in their turn.
    if (!readPassDue)
        readPass();
}

void client::readPass()
{
    int frames = 0;
    qint64 read = 0;
    for (;;) {
        frames += handleFrames(kFramesPerPass - frames);
        if (frames >= kFramesPerPass || read >= kBytesPerPass)
            break;
        // Everything whole taken so far is handled: the watchdog judges what
        // had arrived when it expired once all of it has been read.
        if (watchdogMark >= 0 && bytesTaken >= watchdogMark) {
            watchdogMark = -1;
            clientDisconnected();
            return;
        }
        const qint64 waiting = socket->isOpen() ? socket->bytesAvailable() : 0;
        // Nothing more buffered: readyRead comes with the next bytes.
        if (waiting <= 0)
            return;
        const QByteArray bytes = socket->read(qMin(waiting, kBytesPerRead));
        bytesTaken += bytes.size();
        read += bytes.size();
        frameReader.append(bytes);
    }
    scheduleReadPass();
}

void client::scheduleReadPass()
{
    // readyRead is not emitted again for bytes already buffered.
    if (readPassDue)
        return;
    readPassDue = true;
    QTimer::singleShot(0, this, [this] {
        readPassDue = false;
        readPass();
    });
}

void client::handleBytes(const QByteArray &bytes)
{
    frameReader.append(bytes);
    handleFrames(INT_MAX);
}

void client::takeWhatArrived()
{
    handleBytes(socket->isOpen() ? socket->readAll() : QByteArray());
}

int client::handleFrames(int most)
{
    bool differs = false;
    int handled = 0;
    while (handled < most) {
        wire::Frame frame;
        const auto result = frameReader.next(&frame);
        if (result == wire::FrameReader::NeedMore)
            break;
        ++handled;
        if (result == wire::FrameReader::Malformed) {
            qCWarning(lcClientMsg) << ipAddress << "dropped a frame too short to hold a code";
            continue;
        }
        if (!handleMessage(frame, &differs))
            qCWarning(lcClientMsg) << ipAddress << "dropped malformed message" << frame.code;
    }
    blockSize = frameReader.pendingSize();
    // Differences count only while a dump is being received.
    if (differs && syncing)
        mismatch = true;
    return handled;
}

bool client::presetUnknown(int ch) const
{
    return remotePresetIndex[ch] == kDeadPreset;
}

bool client::nearlyEqual(double d, double p)
{
    return std::fabs(d - p) <= std::fabs(d) * 1e-5;
}

double client::firmwareNumber(const QString &text)
{
    return firmwareversion::textNumber(text, firmwareversion::Precision::Double);
}

bool client::handleMessage(const wire::Frame &frame, bool *differs)
{
    wire::ArgReader in(frame.args);
    const qint32 code = frame.code;
    switch (code) {
    case 0: {
        const QString name = in.readString();
        const QString model = in.readString();
        const QString mac = in.readString();
        if (!in.ok())
            return false;
        remoteVarnolithName = name;
        remoteUnitType = model;
        macAddress = mac;
        if (!verifyPending) {
            verifyPending = true;
            // A check scheduled for a connection since closed never runs.
            QTimer::singleShot(verifyDelayMs, this, [this, socketNumber = socketGeneration] {
                if (socketNumber == socketGeneration)
                    verifyUnit();
            });
        }
        return true;
    }
    case 1:
        resetConnectionTimer();
        return true;
    case 2: case 3: case 4: case 5: case 6: case 7:
        return handleEqMessage(code, in, differs);
    case 8: case 9: case 10: case 11: case 12: case 13: case 15: case 24: case 26: case 31:
        return handleChannelMessage(code, in, differs);
    case 16: case 17: case 18: case 19: case 20: case 21: case 22:
    case 23: case 25: case 27: case 28: case 29: case 30:
        return handleDeviceMessage(code, in, differs);
    case 200: case 201: case 202: case 203:
        return handleStatusMessage(code, in);
    default:
        // Unknown codes are skipped by their size (already consumed).
        qCDebug(lcClientMsg) << ipAddress << "skipped unknown message" << code;
        return true;
    }
}

bool client::handleEqMessage(qint32 code, wire::ArgReader &in, bool *differs)
{
    const int ch = in.readInt();
    const int band = code == 2 ? 0 : in.readInt();
    bool flag = false;
    int type = 0;
    float value = 0;
    if (code == 2 || code == 3)
        flag = in.readBool();
    else if (code == 4)
        type = in.readInt();
    else
        value = in.readFloat();
    if (!in.ok() || !validChannel(ch) || !validBand(band))
        return false;

    Biquad &remote = remoteEq[ch][band];
    Biquad &local = localEq[ch][band];
    bool same = true;
    bool changed = false;
    Setting setting = Setting::EqEnable;
    switch (code) {
    case 2:
        changed = flag != remote.isEnabled();
        remote.setEnabled(flag);
        same = flag == local.isEnabled();
        break;
    case 3:
        setting = Setting::BandMute;
        changed = flag != remote.isMuted();
        remote.setMuted(flag);
        same = flag == local.isMuted();
        break;
    case 4:
        setting = Setting::BandType;
        if (type < 0 || type >= kBandTypeCount)
            type = kBandTypeOff;
        changed = type != remote.getType();
        remote.setType(type);
        same = type == local.getType();
        break;
    case 5:
        setting = Setting::BandFreq;
        changed = value != remote.getFreq();
        remote.setFreq(value);
        same = nearlyEqual(value, local.getFreq());
        break;
    case 6:
        setting = Setting::BandQ;
        changed = value != remote.getQ();
        remote.setQ(value);
        same = nearlyEqual(value, local.getQ());
        break;
    case 7:
        setting = Setting::BandGain;
        changed = value != remote.getGain();
        remote.setGain(value);
        same = nearlyEqual(value, local.getGain());
        break;
    }
    const int sub = code == 2 ? 0 : band;
    // A grouped channel's EQ follows its group.
    if (same)
        confirmed(setting, ch, sub);
    else if (!channelInGroup[ch] && !leftToAmplifier(setting, ch, sub))
        *differs = true;
    if (announces(changed)) {
        if (code == 2) {
            // The program follows the enable as an open strip takes it; a
            // grouped channel's EQ follows its group instead, and the
            // amplifier is given the group's back.
            if (channelInGroup[ch]) {
                // Unless it answers a switch of ours still on its way,
                // which sets the group's anyway.
                if (!same && !awaitsConfirmation(Setting::EqEnable, ch))
                    restoreGroupEqEnable(ch);
            } else {
                takeEqEnable(ch, flag);
                confirmed(setting, ch);
            }
            emit eqEnabledChanged(local.isEnabled(), ch);
        } else {
            emit syncEqParams(ch, band);
        }
    }
    return true;
}

bool client::handleChannelMessage(qint32 code, wire::ArgReader &in, bool *differs)
{
    const int ch = in.readInt();
    if (!in.ok() || !validChannel(ch))
        return false;
    // A report that matches the program value confirms it; one that differs
    // counts for the dump, unless the amplifier leads the channel and the
    // project has nothing there still to send.
    const auto compare = [&](Setting setting, bool same, int sub = 0) {
        if (same)
            confirmed(setting, ch, sub);
        else if (!leftToAmplifier(setting, ch, sub))
            *differs = true;
    };

    switch (code) {
    case 8: {
        const QString name = in.readString();
        if (!in.ok())
            return false;
        const bool changed = name != remoteChannelName[ch];
        remoteChannelName[ch] = name;
        // No exemption: a name differs on any channel.
        if (name == localChannelName[ch])
            confirmed(Setting::Name, ch);
        else
            *differs = true;
        if (announces(changed))
            emit channelNameChanged(name);
        return true;
    }
    case 9: {
        const float gain = in.readFloat();
        if (!in.ok())
            return false;
        const bool changed = gain != remoteGain[ch];
        remoteGain[ch] = gain;
        compare(Setting::Gain, nearlyEqual(gain, localGain[ch]));
        if (announces(changed)) {
            followReport(&localGain[ch], gain, channelranges::kMinGain, channelranges::kMaxGain);
            if (nearlyEqual(gain, localGain[ch]))
                confirmed(Setting::Gain, ch);
            emit gainChanged(localGain[ch], ch);
        }
        return true;
    }
    case 10: {
        const bool on = in.readBool();
        if (!in.ok())
            return false;
        const bool changed = on != remoteDelayPower[ch];
        remoteDelayPower[ch] = on;
        compare(Setting::DelayPower, on == localDelayPower[ch]);
        if (announces(changed))
            emit delayPowerChanged(on, ch);
        return true;
    }
    case 11: {
        const double delay = in.readDouble();
        if (!in.ok())
            return false;
        const bool changed = delay != remoteDelay[ch];
        remoteDelay[ch] = delay;
        compare(Setting::Delay, nearlyEqual(delay, localDelay[ch]));
        if (announces(changed)) {
            followReport(&localDelay[ch], delay, 0.0, channelranges::kMaxDelay);
            if (nearlyEqual(delay, localDelay[ch]))
                confirmed(Setting::Delay, ch);
            emit delayChanged(localDelay[ch], ch);
        }
        return true;
    }
    case 12: {
        const int inputs = qBound(0, numInputs, int(kInputs));
        bool routed[kInputs] = {};
        for (int i = 0; i < inputs; ++i)
            routed[i] = in.readBool();
        if (!in.ok())
            return false;
        for (int i = 0; i < inputs; ++i) {
            remoteActiveInputs[ch][i] = routed[i];
            compare(Setting::Routing, routed[i] == localActiveInputs[ch][i], i);
        }
        return true;
    }
    case 13: {
        const int source = in.readInt();
        if (!in.ok())
            return false;
        remoteInputSource[ch] = source;
        compare(Setting::InputSource, source == localInputSource[ch]);
        return true;
    }
    case 15: {
        const bool muted = in.readBool();
        if (!in.ok())
            return false;
        const bool changed = muted != remoteMute[ch];
        remoteMute[ch] = muted;
        compare(Setting::Mute, muted == localMute[ch]);
        if (announces(changed)) {
            take(&localMute[ch], muted);
            confirmed(Setting::Mute, ch);
            emit muteChanged(muted, ch);
        }
        return true;
    }
    case 24: {
        const QString name = in.readString();
        const QList<float> coeffs = in.readFloatList();
        if (!in.ok())
            return false;
        const bool changed = name != remoteFirName[ch] || coeffs != remoteFirCoeffs[ch];
        remoteFirName[ch] = name;
        remoteFirCoeffs[ch] = coeffs;
        // Only the name is compared; a grouped channel's FIR follows its group.
        if (name == localFirName[ch] && coeffs == localFirCoeffs[ch])
            confirmed(Setting::Fir, ch);
        if (name != localFirName[ch] && !channelInGroup[ch] && !leftToAmplifier(Setting::Fir, ch))
            *differs = true;
        if (announces(changed))
            emit channelFirCoeffsChanged(coeffs, name, channelKey(ch));
        return true;
    }
    case 26: {
        const bool reversed = in.readBool();
        if (!in.ok())
            return false;
        const bool changed = reversed != remotePolarity[ch];
        remotePolarity[ch] = reversed;
        compare(Setting::Polarity, reversed == localPolarity[ch]);
        if (announces(changed)) {
            take(&localPolarity[ch], reversed);
            confirmed(Setting::Polarity, ch);
            emit polarityChanged(reversed, ch);
        }
        return true;
    }
    case 31: {
        const float rate = in.readFloat();
        if (!in.ok())
            return false;
        const bool changed = rate != inputSampleRate[ch];
        inputSampleRate[ch] = rate;
        if (announces(changed, true))
            emit srcSampleRateChanged(this, ch);
        return true;
    }
    }
    return false;
}

bool client::handleDeviceMessage(qint32 code, wire::ArgReader &in, bool *differs)
{
    switch (code) {
    case 16: {
        const bool standby = in.readBool();
        if (!in.ok())
            return false;
        if (announces(standby != remoteStandby, true))
            handleStandbyReport(standby);
        return true;
    }
    case 17: {
        const int ch = in.readInt();
        const int index = in.readInt();
        const QString name = in.readString();
        if (!in.ok() || !validChannel(ch))
            return false;
        handlePresetReport(ch, index, name, differs);
        return true;
    }
    case 18: {
        const int ch = in.readInt();
        const QStringList options = in.readStringList();
        if (!in.ok() || !validChannel(ch))
            return false;
        remotePresetOptions[ch] = options;
        if (options != localPresetOptions[ch] && !presetUnknown(ch))
            *differs = true;
        return true;
    }
    case 19: {
        const int mode = in.readInt();
        if (!in.ok())
            return false;
        remoteOutputMode = mode;
        if (mode != localOutputMode)
            *differs = true;
        return true;
    }
    case 20: {
        const bool lowNoise = in.readBool();
        if (!in.ok())
            return false;
        const bool changed = lowNoise != remotePreAmpLowNoise;
        remotePreAmpLowNoise = lowNoise;
        if (lowNoise != localPreAmpLowNoise)
            *differs = true;
        if (announces(changed, true))
            emit preAmpInLowNoise(lowNoise);
        return true;
    }
    case 21: {
        const int part = in.readInt();
        const QString text = in.readString();
        if (!in.ok())
            return false;
        handleFirmwareText(part, text);
        return true;
    }
    case 22:
        // A reading after a renewal ends without a decision.
        if (rereading) {
            rereading = false;
            return true;
        }
        dumpEnded = true;
        deviceValuesKnown = true;
        QTimer::singleShot(syncDoneDelayMs, this, &client::syncDoneReceviedHandler);
        return true;
    case 23:
        return takeFileChunk(in);
    case 25:
        takeDirectoryEnd();
        return true;
    case 27:
    case 28: {
        const QString name = in.readString();
        const int number = in.readInt();
        if (!in.ok())
            return false;
        uploadAnswerDueMs = -1;
        if (code == 27)
            emit uploadCompleted(name, number);
        else
            emit uploadFailed(name, number);
        return true;
    }
    case 29: {
        const int part = in.readInt();
        if (!in.ok())
            return false;
        handleFirmwarePartDone(part);
        return true;
    }
    case 30: {
        const int mode = in.readInt();
        if (!in.ok())
            return false;
        const bool changed = mode != remoteStartupMode;
        remoteStartupMode = mode;
        if (mode != localStartupMode)
            *differs = true;
        if (announces(changed, true))
            emit startupModeChanged(mode);
        return true;
    }
    }
    return false;
}

bool client::handleStatusMessage(qint32 code, wire::ArgReader &in)
{
    switch (code) {
    case 200: {
        const int n = in.readInt();
        if (!in.ok() || n < 0 || n > kChannels || !in.canHold(qint64(n) * 5, 4))
            return false;
        float *const targets[5] = {channelInputMeter, channelOutputMeter, channelLimitMeter,
                                   channelClipMeter, channelCurrent};
        for (float *target : targets) {
            for (int i = 0; i < n; ++i)
                target[i] = finiteOrZero(in.readFloat());
        }
        QTimer::singleShot(0, this, &client::dspDataUpdate);
        return true;
    }
    case 201: {
        int blocks[3][kChannels] = {};
        const int limits[3] = {kChannels, kSmps, kFans};
        int counts[3] = {};
        for (int b = 0; b < 3; ++b) {
            counts[b] = in.readInt();
            if (!in.ok() || counts[b] < 0 || counts[b] > limits[b] || !in.canHold(counts[b], 4))
                return false;
            for (int i = 0; i < counts[b]; ++i)
                blocks[b][i] = in.readInt();
        }
        const int mains = in.readInt();
        if (!in.ok())
            return false;
        std::copy(blocks[0], blocks[0] + counts[0], channelTemperature);
        std::copy(blocks[1], blocks[1] + counts[1], smpsTemperature);
        std::copy(blocks[2], blocks[2] + counts[2], fanSpeed);
        mainsVoltage = mains;
        QTimer::singleShot(0, this, &client::ampDataUpdate);
        return true;
    }
    case 202: {
        const int n = in.readInt();
        if (!in.ok() || !in.canHold(n, 1))
            return false;
        QByteArray bytes;
        bytes.reserve(n);
        for (int i = 0; i < n; ++i)
            bytes.append(char(in.readInt8()));
        statusBytes = bytes;
        emit ampStatusUpdate();
        // Front firmware up to 1.31 reports an I2C lock-up only as a
        // 19-byte status record.
        if (firmwareNumber(frontFirmware) * 100 + 0.5 <= 132 && statusBytes.size() == 19)
            emit i2cBusError();
        return true;
    }
    case 203:
        emit i2cBusError();
        return true;
    }
    return false;
}

bool client::announces(bool changed, bool always) const
{
    if (syncing)
        return always;
    return changed || !rereading;
}

template <typename T>
bool client::followReport(T *program, T reported, T lowest, T highest)
{
    // A value that is no number is the amplifier's fault: the program keeps
    // its own rather than store or later send it.
    if (!std::isfinite(reported)) {
        qCWarning(lcClientMsg) << ipAddress << "kept the program value over a report that is no number";
        return false;
    }
    return take(program, qBound(lowest, reported, highest));
}

// Gains are floats, delays doubles; the synchronisation takes them too.
template bool client::followReport<float>(float *, float, float, float);
template bool client::followReport<double>(double *, double, double, double);

bool client::takeEqEnable(int ch, bool enabled)
{
    if (localEq[ch][0].isEnabled() == enabled)
        return false;
    localEq[ch][0].setEnabled(enabled);
    tookFromAmplifier();
    return true;
}

void client::handleStandbyReport(bool standby)
{
    remoteStandby = standby;
    if (standby != previousStandby && !standby) {
        // Leaving standby: push the project, or read the amplifier again.
        if (syncMode == 0)
            QTimer::singleShot(standbyLeaveDelayMs, this, &client::syncRemoteToClient);
        else
            QTimer::singleShot(standbyLeaveDelayMs, this, &client::syncClientToRemote);
    }
    previousStandby = standby;
    const int supplies = qBound(0, numSmps, int(kSmps));
    for (int i = 0; i < supplies; ++i)
        smpsOn[i] = !standby;
    addStatusMessage(standby ? QStringLiteral("device off") : QStringLiteral("device on"));
    emit standbyChanged(remoteStandby);
}

void client::handlePresetReport(int ch, int index, QString name, bool *differs)
{
    if (name.compare(QLatin1String("empty"), Qt::CaseInsensitive) == 0) {
        name = QStringLiteral("EMPTY");
        index = -1;
    } else if (index < 0) {
        index = kDeadPreset;
    }
    const bool changed = index != remotePresetIndex[ch] || name != remotePresetName[ch];
    remotePresetIndex[ch] = index;
    remotePresetName[ch] = name;
    if (index != localPresetIndex[ch])
        *differs = true;
    if (!announces(changed, true))
        return;
    const bool otherName = name.compare(localPresets[ch].name, Qt::CaseInsensitive) != 0;
    emit verifyPreset(ch, otherName && !syncing);
    emit presetChange(ch, index, name);
}

void client::handleFirmwareText(int part, const QString &text)
{
    switch (part) {
    case 0:
        mainControllerFirmware = text;
        break;
    case 1:
        frontFirmware = text;
        break;
    case 2:
        dspFirmware = text;
        break;
    case 3:
        presetLibraryVersion = text;
        emit presetVersionRead();
        break;
    default:
        break;
    }
    // The front controller answers late after a start: ask again once.
    if (frontFirmware == QLatin1String("v 0.0") && !firmwareRetryTimer->isActive())
        firmwareRetryTimer->start(firmwareRetryDelayMs);
    else
        emit firmwareVersionsRead();
}

void client::handleFirmwarePartDone(int part)
{
    switch (part) {
    case 0:
        needMainContrFwUpdate = false;
        break;
    case 1:
        needFrontFwUpdate = false;
        break;
    case 2:
        needDspFwUpdate = false;
        break;
    case 3:
        needPresetFwUpdate = false;
        break;
    default:
        break;
    }
    // Only an update the operator started goes on: a stray report must not
    // start installing parts the version check merely marked.
    if (firmwareUpdateStep == 0)
        return;
    if (needMainContrFwUpdate || needFrontFwUpdate || needDspFwUpdate || needPresetFwUpdate) {
        QTimer::singleShot(firmwareStepDelayMs, this, &client::runFirmwareUpdate);
        return;
    }
    firmwareUpdateStep = 0;
    setStatusUpdatesOn();
    emit firmwareUpdateComplete(this, 0);
}
