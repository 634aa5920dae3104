// The outgoing half of the protocol and the operations through which the rest
// of the program reads and changes the program values.
//
// A set... operation stores, announces and sends its value, so a change made
// while the amplifier cannot be reached stays in the cache for the next
// push; inside a send batch the announcement waits until the batch's frames
// are out. A sync... operation stores a value only: a report, or a control
// that is still moving. Channel, band and input numbers outside the cache
// are ignored rather than written past it.

#include "link/client.h"
#include "link/firmwareversion.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>

namespace {
// Packs a frame code and any number of values into one wire frame. The C++ type of each argument
// picks the stream operator, so it is part of the protocol: callers cast numbers to qint32, while
// gains go out as float and delays as double. Changing an argument's type changes the bytes that
// are sent.
template <typename... Args>
QByteArray buildFrame(qint32 code, const Args &...args)
{
    // The fold streams the arguments strictly from left to right, so the order in the call is the
    // field order in the frame: buildFrame(6, ch, band, muted) writes channel, band, then the
    // flag.
    wire::FrameBuilder builder(code);
    (builder << ... << args);
    return builder.frame();
}
} // namespace

// Starting a timer that is already running restarts its interval, so a run of quick changes, such
// as a dragged control, leads to one timeout after the last of them.
void client::restartSaveTimer()
{
    saveTimer->start();
}

// -- requests and device commands --

void client::sendRemoteController()
{
    writeD1(wire::emptyFrame(3));
}

// Asks for the value that frame 6 sets. Several requests here use the code after that of the
// matching set frame: 16 and 17 for the name, 18 and 19 for gain, 22 and 23 for delay. The method
// returns nothing; it only sends the question.
void client::getEqBandMuteStatus(int ch, int band)
{
    if (validChannel(ch) && validBand(band))
        writeData(buildFrame(7, qint32(ch), qint32(band)));
}

void client::nwGetChannelName(int ch)
{
    if (validChannel(ch))
        writeData(buildFrame(17, qint32(ch)));
}

void client::getGainValue(int ch)
{
    if (validChannel(ch))
        writeData(buildFrame(19, qint32(ch)));
}

void client::getDelayPower(int ch)
{
    if (validChannel(ch))
        writeData(buildFrame(21, qint32(ch)));
}

void client::getDelay(int ch)
{
    if (validChannel(ch))
        writeData(buildFrame(23, qint32(ch)));
}

void client::setPanicMute()
{
    writeData(wire::emptyFrame(31));
}

// The request for mute is 32, not 31, although the set frame is 30: code 31 is taken by the panic
// mute, which carries no channel.
void client::getMuteStatus(int ch)
{
    if (validChannel(ch))
        writeData(buildFrame(32, qint32(ch)));
}

// Only sends the command. Neither of the flags behind isInStandby() is changed here, so a caller
// must not expect that getter to follow at once.
void client::setStdbyPower(bool standby)
{
    writeD1(buildFrame(33, standby));
}

void client::getStdbyPowerStatus()
{
    writeD0(wire::emptyFrame(34));
}

void client::setStatusUpdatesOn()
{
    writeD1(wire::emptyFrame(41));
}

void client::setStatusUpdatesOff()
{
    writeD1(wire::emptyFrame(42));
}

void client::getFirmwareVersions()
{
    writeD0(wire::emptyFrame(51));
}

// The signal follows as soon as the request has been handed over; it does not wait for, or depend
// on, an answer from the amplifier.
void client::resetAmpErrorState()
{
    writeD0(wire::emptyFrame(52));
    emit resetAmpError();
}

void client::getAmpStatus()
{
    writeD0(wire::emptyFrame(57));
}

// Sends a step, not a value, and leaves localGain as it is. getGain() therefore shows the old gain
// until setGainValue() or syncGainValue() stores a new one. chGainDown() works the same way.
void client::chGainUp(int ch)
{
    if (validChannel(ch))
        writeData(buildFrame(58, qint32(ch)));
}

void client::chGainDown(int ch)
{
    if (validChannel(ch))
        writeData(buildFrame(59, qint32(ch)));
}

void client::getPolarityReversedStatus(int ch)
{
    if (validChannel(ch))
        writeData(buildFrame(61, qint32(ch)));
}

void client::getEqEnableStatus(int ch)
{
    // The amplifier has one request for polarity and EQ enable.
    getPolarityReversedStatus(ch);
}

void client::initFileUpload(QString fileName)
{
    writeD0(buildFrame(63, fileName));
}

// Sends the computer's clock in local time, read at the moment the frame is built.
void client::sendDateTime()
{
    writeD1(buildFrame(68, QDateTime::currentDateTime()));
}

void client::switchStandbyState(bool standby)
{
    setStdbyPower(standby);
}

// -- set and sync operations --

void client::setEqEnable(int ch, bool enable)
{
    if (!validChannel(ch))
        return;
    // The frame has one switch per channel, but each band holds its own flag, so all of them are
    // set together. Readers of the channel's state look at band 0.
    for (int band = 0; band < kBands; ++band)
        localEq[ch][band].setEnabled(enable);
    projectSets(Setting::EqEnable, ch);
    // Inside a send batch this lambda runs after the method has returned, so it must capture ch by
    // value; a reference would dangle. The other announcements follow the same rule.
    announce([this, ch] { emit localUserEqChanged(ch, 0); });
    const QByteArray frame = buildFrame(4, qint32(ch), enable);
    restartSaveTimer();
    writeData(frame);
}

// Band 0 stands for the whole channel here, because getEqEnable() and restoreGroupEqEnable() read
// the flag from it.
void client::syncEqEnable(int ch, bool enable)
{
    if (validChannel(ch))
        localEq[ch][0].setEnabled(enable);
}

// Sends the cached EQ switch to the amplifier again, leaving the cache unchanged. The caller must
// pass a valid channel, since ch indexes localEq without a check.
void client::restoreGroupEqEnable(int ch)
{
    // Not a change of the project's: no save timer, no announcement. Once
    // per report that differs; the amplifier's answer then matches. Until it
    // does, reports that differ send nothing more: a peer that reports
    // without reading cannot make the program write without end.
    const bool enabled = localEq[ch][0].isEnabled();
    // A result above zero counts as sent. Only then is projectSets() called, whereas the set
    // operations call it before writing and whatever the write returns.
    const bool sent = writeData(buildFrame(4, qint32(ch), enabled)) > 0;
    if (sent)
        projectSets(Setting::EqEnable, ch);
    // The device's state is worded as the opposite of the cached one, so this holds only when the
    // two differ. With ch 2 and the cache on, a sent frame gives "EQ of channel 3 was switched off
    // on the device: switched on again"; an unsent one says "to be switched on again".
    addStatusMessage(QStringLiteral("EQ of channel %1 was switched %2 on the device: %3 %4 again, as its group has it")
                         .arg(QString::number(ch + 1), enabled ? QStringLiteral("off") : QStringLiteral("on"),
                              sent ? QStringLiteral("switched") : QStringLiteral("to be switched"),
                              enabled ? QStringLiteral("on") : QStringLiteral("off")));
}

void client::setEqBandMuteStatus(int ch, int band, bool muted)
{
    if (!validChannel(ch) || !validBand(band))
        return;
    localEq[ch][band].setMuted(muted);
    projectSets(Setting::BandMute, ch, band);
    // The signal names only channel and band, so a receiver has to fetch the changed values
    // itself, for instance through getUserEq().
    announce([this, ch, band] { emit localUserEqChanged(ch, band); });
    const QByteArray frame = buildFrame(6, qint32(ch), qint32(band), muted);
    restartSaveTimer();
    writeData(frame);
}

// Frame 8 carries the type alone; frequency, Q and gain have frames of their own, 10, 12 and 14.
// The band number is also passed to the Biquad, along with the type.
void client::setEqBandType(int ch, int band, int type)
{
    if (!validChannel(ch) || !validBand(band))
        return;
    localEq[ch][band].setTypeWithDefaults(type, band);
    projectSets(Setting::BandType, ch, band);
    announce([this, ch, band] { emit localUserEqChanged(ch, band); });
    const QByteArray frame = buildFrame(8, qint32(ch), qint32(band), qint32(type));
    restartSaveTimer();
    writeData(frame);
}

void client::setEqBandFreq(int ch, int band, float freq)
{
    if (!validChannel(ch) || !validBand(band))
        return;
    localEq[ch][band].setFreq(freq);
    projectSets(Setting::BandFreq, ch, band);
    announce([this, ch, band] { emit localUserEqChanged(ch, band); });
    // The frame takes the argument itself, not a value read back from the Biquad, and so is
    // unaffected by anything a receiver of the announcement does to the cache.
    const QByteArray frame = buildFrame(10, qint32(ch), qint32(band), freq);
    restartSaveTimer();
    writeData(frame);
}

void client::setEqBandQ(int ch, int band, float q)
{
    if (!validChannel(ch) || !validBand(band))
        return;
    localEq[ch][band].setQ(q);
    projectSets(Setting::BandQ, ch, band);
    announce([this, ch, band] { emit localUserEqChanged(ch, band); });
    const QByteArray frame = buildFrame(12, qint32(ch), qint32(band), q);
    restartSaveTimer();
    writeData(frame);
}

void client::setEqBandGain(int ch, int band, float gain)
{
    if (!validChannel(ch) || !validBand(band))
        return;
    localEq[ch][band].setGain(gain);
    projectSets(Setting::BandGain, ch, band);
    announce([this, ch, band] { emit localUserEqChanged(ch, band); });
    const QByteArray frame = buildFrame(14, qint32(ch), qint32(band), gain);
    restartSaveTimer();
    writeData(frame);
}

void client::setChannelName(int ch, QString name)
{
    if (!validChannel(ch))
        return;
    // The name reaches every channel this one leads in the output mode.
    const int role = getOuputModeAtCh(ch);
    // The role is used as the number of channels to name, starting at ch. With ch 2 and a role of
    // 2, channels 2 and 3 are stored and each gets its own frame. A role of 0 stores and sends
    // nothing, and validChannel() ends the loop if the span would run past the last channel.
    for (int i = 0; i < role && validChannel(ch + i); ++i) {
        localChannelName[ch + i] = name;
        projectSets(Setting::Name, ch + i);
        writeData(buildFrame(16, qint32(ch + i), name));
    }
}

void client::setGainValue(int ch, float gain)
{
    if (!validChannel(ch))
        return;
    localGain[ch] = gain;
    projectSets(Setting::Gain, ch);
    // The gain is captured by value, so a delayed signal reports what this call set even if
    // localGain has changed in the meantime.
    announce([this, gain, ch] { emit localGainChanged(gain, ch); });
    const QByteArray frame = buildFrame(18, qint32(ch), gain);
    restartSaveTimer();
    writeData(frame);
}

// Sends nothing, so a gain reported by the amplifier is not echoed back to it as a command.
void client::syncGainValue(int ch, float gain)
{
    if (validChannel(ch))
        localGain[ch] = gain;
}

// No signal is emitted for this switch; a view that shows it has to read getDelayPowerState().
void client::setDelayPower(int ch, bool on)
{
    if (!validChannel(ch))
        return;
    localDelayPower[ch] = on;
    projectSets(Setting::DelayPower, ch);
    const QByteArray frame = buildFrame(20, qint32(ch), on);
    restartSaveTimer();
    writeData(frame);
}

void client::setDelay(int ch, double delay)
{
    if (!validChannel(ch))
        return;
    localDelay[ch] = delay;
    projectSets(Setting::Delay, ch);
    announce([this, delay, ch] { emit localDelayChanged(delay, ch); });
    const QByteArray frame = buildFrame(22, qint32(ch), delay);
    restartSaveTimer();
    writeData(frame);
}

void client::syncDelayValue(int ch, double delay)
{
    if (validChannel(ch))
        localDelay[ch] = delay;
}

// Routing is one flag per channel and input pair, so several inputs can feed a channel and each
// frame changes just one of them. Both indexes are checked because both address the array.
void client::setActiveInputs(int ch, int input, bool routed)
{
    if (!validChannel(ch) || !validInput(input))
        return;
    localActiveInputs[ch][input] = routed;
    projectSets(Setting::Routing, ch, input);
    writeData(buildFrame(24, qint32(ch), qint32(input), routed));
}

// Only the channel is checked; the source number is stored and sent as given.
void client::setInputSource(int ch, int source)
{
    if (!validChannel(ch))
        return;
    localInputSource[ch] = source;
    projectSets(Setting::InputSource, ch);
    writeData(buildFrame(26, qint32(ch), qint32(source)));
}

void client::setMuteState(int ch, bool muted)
{
    if (!validChannel(ch))
        return;
    localMute[ch] = muted;
    projectSets(Setting::Mute, ch);
    announce([this, muted, ch] { emit localMuteChanged(muted, ch); });
    const QByteArray frame = buildFrame(30, qint32(ch), muted);
    restartSaveTimer();
    writeData(frame);
}

void client::syncMuteState(int ch, bool muted)
{
    if (validChannel(ch))
        localMute[ch] = muted;
}

void client::setPolarityReversedState(int ch, bool reversed)
{
    if (!validChannel(ch))
        return;
    localPolarity[ch] = reversed;
    projectSets(Setting::Polarity, ch);
    announce([this, reversed, ch] { emit localPolarityChanged(reversed, ch); });
    const QByteArray frame = buildFrame(60, qint32(ch), reversed);
    restartSaveTimer();
    writeData(frame);
}

void client::syncPolarityReversedState(int ch, bool reversed)
{
    if (validChannel(ch))
        localPolarity[ch] = reversed;
}

void client::setVarnolithName(QString name)
{
    localVarnolithName = name;
    writeData(buildFrame(43, name));
}

void client::setPreAmpInLowNoise(bool lowNoise)
{
    localPreAmpLowNoise = lowNoise;
    // Emitted directly rather than through announce(), so receivers hear of it before the frame is
    // written, even inside a send batch. The startup mode does the same.
    emit localPreAmpInLowNoise(lowNoise);
    writeData(buildFrame(50, lowNoise));
}

void client::setDeviceStartupMode(int startupMode)
{
    localStartupMode = startupMode;
    emit localStartupModeChanged(startupMode);
    writeData(buildFrame(67, qint32(startupMode)));
}

// Counts the open requests. Two calls with true give 2; the first false leaves 1 and the logo
// keeps blinking, the second gives 0 and stops it. Each request therefore needs exactly one
// release.
void client::setLogoBlinking(bool blink)
{
    // Several views may ask for blinking at once; the logo stops with the
    // last release.
    blinkCount += blink ? 1 : -1;
    if (blinkCount > 0) {
        sendLogoBlinkState(true);
    } else {
        // A release without a request would leave the count at -1, and the next request would only
        // bring it to 0 and not start the blinking. Resetting to 0 prevents that.
        blinkCount = 0;
        sendLogoBlinkState(false);
    }
}

// Writes only when the state changes, so nested blink requests cause one frame. blinkState records
// what was last asked for, not what the amplifier confirmed.
void client::sendLogoBlinkState(bool blink)
{
    if (blink == blinkState)
        return;
    blinkState = blink;
    writeD1(buildFrame(44, blink));
}

void client::channelSolo(int ch, bool on)
{
    if (!validChannel(ch))
        return;
    // Stored before the firmware checks, so the wish is kept even when no frame can be sent. An
    // empty version text means the command is held back.
    solo[ch] = on;
    if (frontFirmware.isEmpty())
        return;
    // Front firmware before 1.29 does not know the solo command.
    if (firmwareversion::textHundredths(frontFirmware, firmwareversion::kSoloCommand) < 129)
        return;
    writeData(buildFrame(53, qint32(ch), solo[ch]));
}

// -- value getters --

bool client::getMuteState(int ch)
{
    return validChannel(ch) && localMute[ch];
}

bool client::getPolarityReversedState(int ch)
{
    return validChannel(ch) && localPolarity[ch];
}

// A channel outside the cache reads as -60, not as 0, which would be an ordinary gain value.
float client::getGain(int ch)
{
    return validChannel(ch) ? localGain[ch] : -60.0f;
}

double client::getDelayValue(int ch)
{
    return validChannel(ch) ? localDelay[ch] : 0.0;
}

bool client::getDelayPowerState(int ch)
{
    return validChannel(ch) && localDelayPower[ch];
}

bool client::getEqEnable(int ch)
{
    return validChannel(ch) && localEq[ch][0].isEnabled();
}

// Returns a pointer into the cache, which the client keeps owning, or null for a bad channel or
// band. Changes made through it skip projectSets(), the announcement and the frame; use the
// setEqBand... methods when the amplifier must follow.
Biquad *client::getUserEq(int ch, int band)
{
    return validChannel(ch) && validBand(band) ? &localEq[ch][band] : nullptr;
}

int client::getInputSource(int ch)
{
    return validChannel(ch) ? localInputSource[ch] : 0;
}

bool client::getActiveInputs(int ch, int input)
{
    return validChannel(ch) && validInput(input) && localActiveInputs[ch][input];
}

float client::getChannelSrcInputSampleRate(int channel)
{
    return validChannel(channel) ? inputSampleRate[channel] : 0.0f;
}

QString client::getChannelName(int ch)
{
    return validChannel(ch) ? localChannelName[ch] : QString();
}

QString client::getFirCoeffsName(int channel)
{
    return validChannel(channel) ? localFirName[channel] : QString();
}

QString client::getVarnolithName()
{
    return localVarnolithName;
}

bool client::getPreAmpInLowNoise()
{
    return localPreAmpLowNoise;
}

int client::getDeviceStartupMode()
{
    return localStartupMode;
}

// remoteStandby is used only while online; otherwise offlineStandby decides, whatever the
// amplifier last reported.
bool client::isInStandby()
{
    // An amplifier that is not on-line counts as being in standby.
    return online ? remoteStandby : offlineStandby;
}

// -- accessors --

void client::setNumChannelOutputs(int n)
{
    // Caps the count at the size of the cache, so loops up to numOutputs stay within the channel
    // arrays. The setters for inputs, power supplies and fans cap theirs in the same way.
    numOutputs = qMin(n, int(kChannels));
}

int client::getNumChannelOutputs()
{
    return numOutputs;
}

void client::setNumChannelInputs(int n)
{
    numInputs = qMin(n, int(kInputs));
}

int client::getNumChannelInputs()
{
    return numInputs;
}

void client::setNumSmps(int n)
{
    numSmps = qMin(n, int(kSmps));
}

int client::getNumSmps()
{
    return numSmps;
}

void client::setNumFanControllers(int n)
{
    numFans = qMin(n, int(kFans));
}

int client::getNumFanControllers()
{
    return numFans;
}

void client::setMatchIndex(int index)
{
    matchIndex = index;
}

int client::getMatchIndex()
{
    return matchIndex;
}

void client::setUnitType(QString type)
{
    unitType = type;
}

// A type held in remoteUnitType wins over the one given to setUnitType(), so this getter may
// return something other than what was last set.
QString client::getUnitType()
{
    return remoteUnitType.isEmpty() ? unitType : remoteUnitType;
}

QString client::getMacAdd()
{
    return macAddress;
}

// A plain flag, not a count: adding a channel twice is undone by a single removal.
void client::channelAddedToGroup(int channel)
{
    if (validChannel(channel))
        channelInGroup[channel] = true;
}

void client::channelRemovedFromGroup(int channel)
{
    if (validChannel(channel))
        channelInGroup[channel] = false;
}

// Only records the need; nothing is started from here. The four update flags are independent, so
// each has to be set and cleared by itself.
void client::setNeedFrontFwUpdate(bool need)
{
    needFrontFwUpdate = need;
}

void client::setNeedDspFwUpdate(bool need)
{
    needDspFwUpdate = need;
}

void client::setNeedPresetFwUpdate(bool need)
{
    needPresetFwUpdate = need;
}

void client::setNeedMainContrFwUpdate(bool need)
{
    needMainContrFwUpdate = need;
}

bool client::needsFrontFwUpdate()
{
    return needFrontFwUpdate;
}

bool client::needsDspFwUpdate()
{
    return needDspFwUpdate;
}

bool client::needsPresetFwUpdate()
{
    return needPresetFwUpdate;
}

bool client::needsMainContrFwUpdate()
{
    return needMainContrFwUpdate;
}
