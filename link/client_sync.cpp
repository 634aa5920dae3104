// Reconciliation after a state dump: either the project's values are pushed
// to the amplifier or the amplifier's values are adopted into the project,
// by sync mode, the just-discovered mark and whether the dump differed.
// After a connection made anew the state is asked again and only read.

#include "link/channelranges.h"
#include "link/client.h"
#include "link/localfile.h"
#include "link/prompt.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QTimer>

#include <utility>

void client::setSyncMode(int mode)
{
    syncMode = mode;
}

int client::getSyncMode()
{
    return syncMode;
}

void client::setClientDiscovered()
{
    discovered = true;
}

void client::setForceSync()
{
    forceSync = true;
}

void client::syncClientToRemote()
{
    // One dump at a time; the request bypasses writeData so that it also
    // reaches an amplifier in standby.
    if (syncing)
        return;
    syncing = true;
    dumpEnded = false;
    mismatch = false;
    writeD1(wire::emptyFrame(2));
}

void client::rereadState()
{
    // A decision still due reconciles as after a first connection; the
    // amplifier is read again once it has run.
    if (syncing) {
        rereadDue = true;
        return;
    }
    rereading = true;
    writeD1(wire::emptyFrame(2));
}

void client::adoptReportedOutputMode()
{
    if (remoteOutputMode == localOutputMode)
        return;
    setOutputModus(remoteOutputMode);
    tookFromAmplifier();
    emit outputModeChanged();
}

namespace {

// A band's values as the commands set them one by one.
bool sameBandValues(const Biquad &a, const Biquad &b)
{
    return a.isMuted() == b.isMuted() && a.getType() == b.getType() && a.getFreq() == b.getFreq()
        && a.getQ() == b.getQ() && a.getGain() == b.getGain();
}

void setBandValues(Biquad &to, const Biquad &from)
{
    to.setMuted(from.isMuted());
    to.setType(from.getType());
    to.setFreq(from.getFreq());
    to.setQ(from.getQ());
    to.setGain(from.getGain());
}

} // namespace

void client::tookFromAmplifier()
{
    tookValues = true;
    // A decision restarts the timer at its end, once it knows what it took.
    if (marksProject && !syncDeciding)
        restartSaveTimer();
}

void client::projectSetsEverything()
{
    const int outputs = qBound(0, numOutputs, int(kChannels));
    const int inputs = qBound(0, numInputs, int(kInputs));
    for (int ch = 0; ch < outputs; ++ch) {
        for (Setting s : {Setting::Name, Setting::InputSource, Setting::Gain, Setting::Polarity, Setting::EqEnable,
                          Setting::DelayPower, Setting::Delay, Setting::Mute, Setting::Fir})
            projectSets(s, ch);
        for (int in = 0; in < inputs; ++in)
            projectSets(Setting::Routing, ch, in);
        for (int band = 0; band < kBands; ++band) {
            for (Setting s : {Setting::BandMute, Setting::BandType, Setting::BandFreq, Setting::BandQ, Setting::BandGain})
                projectSets(s, ch, band);
        }
    }
}

bool client::askAdoptDeviceValues()
{
    prompt::Request r;
    r.parent = this;
    r.icon = QMessageBox::Warning;
    r.title = QStringLiteral("Varnolith");
    // One-pass arg: a device name holding "%2" must not swallow the address.
    r.text = tr("<p>project device parameters differ from online device</p>"
                "<p><strong>(%2 - %1)</font></strong><p>select a synchronization action</p>"
                "<p>note: EQ settings from channels in groups are always synced to the group settings</p>")
                 .arg(localVarnolithName, ipAddress);
    // No reject or escape button: only the two choices close the box.
    r.buttons = QMessageBox::NoButton;
    r.customButtons = QStringList{tr("device to Varnolith"), tr("Varnolith to device")};
    r.customButtonMinimumSize = QSize(140, 23);
    return prompt::ask(r) == prompt::customButton(0);
}

void client::syncDoneReceviedHandler()
{
    // The question runs a nested event loop; a second end of dump arriving
    // meanwhile must not start a second decision on top of this one.
    if (syncDeciding)
        return;
    QScopedValueRollback<bool> deciding(syncDeciding, true);
    tookValues = false;
    // What a device just taken from the discovered list brings is its entry
    // into the project, not a change of it.
    const bool entering = syncMode == 1 && discovered;

    if (syncMode == 1) {
        if (discovered) {
            adoptReportedOutputMode();
            syncMode = 0;
            discovered = false;
            syncClientToLocalParams();
        } else if (mismatch) {
            if (askAdoptDeviceValues()) {
                adoptReportedOutputMode();
                syncClientToLocalParams();
            } else {
                syncMode = 0;
                emit syncModeChanged();
                syncRemoteToClient();
            }
        } else {
            adoptReportedOutputMode();
            syncClientToLocalParams();
        }
    } else {
        syncRemoteToClient();
    }

    // A push by itself never marks the project as changed; from now on
    // program-side changes do, and so do values taken from the amplifier.
    saveTimer->stop();
    connect(saveTimer, &QTimer::timeout, this, &client::saveSettings, Qt::UniqueConnection);
    marksProject = true;
    if (std::exchange(tookValues, false) && !entering)
        restartSaveTimer();
    emit syncFromAmpDone();
    syncing = false;
    if (std::exchange(rereadDue, false) && online)
        rereadState();
}

void client::pushChannelEq(int ch)
{
    setEqEnable(ch, localEq[ch][0].isEnabled());
    for (int band = 0; band < kBands; ++band) {
        // Take the band's values first: setting the type of an "Off" band
        // resets its frequency, Q and gain to the defaults.
        const Biquad b = localEq[ch][band];
        setEqBandMuteStatus(ch, band, b.isMuted());
        setEqBandType(ch, band, b.getType());
        setEqBandFreq(ch, band, b.getFreq());
        setEqBandQ(ch, band, b.getQ());
        setEqBandGain(ch, band, b.getGain());
    }
}

void client::settleLeftBand(int ch, int band)
{
    // Taken first: setting the type of an "Off" band resets the others.
    const Biquad program = localEq[ch][band];
    const Biquad &reported = remoteEq[ch][band];
    Biquad target = program;
    const auto own = [&](Setting s) { return awaitsConfirmation(s, ch, band) || !deviceValuesKnown; };
    if (!own(Setting::BandMute))
        target.setMuted(reported.isMuted());
    if (!own(Setting::BandType))
        target.setType(reported.getType());
    if (!own(Setting::BandFreq))
        target.setFreq(reported.getFreq());
    if (!own(Setting::BandQ))
        target.setQ(reported.getQ());
    if (!own(Setting::BandGain))
        target.setGain(reported.getGain());
    if (awaitsConfirmation(Setting::BandMute, ch, band))
        setEqBandMuteStatus(ch, band, target.isMuted());
    if (awaitsConfirmation(Setting::BandType, ch, band))
        setEqBandType(ch, band, target.getType());
    if (awaitsConfirmation(Setting::BandFreq, ch, band))
        setEqBandFreq(ch, band, target.getFreq());
    if (awaitsConfirmation(Setting::BandQ, ch, band))
        setEqBandQ(ch, band, target.getQ());
    if (awaitsConfirmation(Setting::BandGain, ch, band))
        setEqBandGain(ch, band, target.getGain());
    setBandValues(localEq[ch][band], target);
    if (!sameBandValues(program, target)) {
        tookFromAmplifier();
        emit syncEqParams(ch, band);
    }
}

// A channel whose preset the amplifier keeps to itself is led by the
// amplifier: what the project set there and the amplifier has not confirmed
// goes out, in the push's order; everything else is taken from the state the
// amplifier reported (once one has been read), as its reports on a running
// connection are. Its preset and options are never touched.
void client::settleLeftChannel(int ch, int inputs)
{
    const auto settle = [&](Setting s, int sub, auto send, auto follow) {
        if (awaitsConfirmation(s, ch, sub))
            send();
        else if (deviceValuesKnown)
            follow();
    };
    settle(Setting::Name, 0, [&] { setChannelName(ch, localChannelName[ch]); },
           [&] { take(&localChannelName[ch], remoteChannelName[ch]); });
    settle(Setting::InputSource, 0, [&] { setInputSource(ch, localInputSource[ch]); },
           [&] { take(&localInputSource[ch], remoteInputSource[ch]); });
    for (int in = 0; in < inputs; ++in) {
        settle(Setting::Routing, in, [&] { setActiveInputs(ch, in, localActiveInputs[ch][in]); },
               [&] { take(&localActiveInputs[ch][in], remoteActiveInputs[ch][in]); });
    }
    settle(Setting::Gain, 0, [&] { setGainValue(ch, localGain[ch]); }, [&] {
        if (followReport(&localGain[ch], remoteGain[ch], channelranges::kMinGain, channelranges::kMaxGain))
            emit gainChanged(localGain[ch], ch);
    });
    settle(Setting::Polarity, 0, [&] { setPolarityReversedState(ch, localPolarity[ch]); }, [&] {
        if (take(&localPolarity[ch], remotePolarity[ch]))
            emit polarityChanged(localPolarity[ch], ch);
    });
    if (channelInGroup[ch]) {
        // A grouped channel's EQ is its group's.
        pushChannelEq(ch);
    } else {
        settle(Setting::EqEnable, 0, [&] { setEqEnable(ch, localEq[ch][0].isEnabled()); }, [&] {
            if (takeEqEnable(ch, remoteEq[ch][0].isEnabled()))
                emit eqEnabledChanged(localEq[ch][0].isEnabled(), ch);
        });
        for (int band = 0; band < kBands; ++band)
            settleLeftBand(ch, band);
    }
    settle(Setting::DelayPower, 0, [&] { setDelayPower(ch, localDelayPower[ch]); }, [&] {
        if (take(&localDelayPower[ch], remoteDelayPower[ch]))
            emit delayPowerChanged(localDelayPower[ch], ch);
    });
    settle(Setting::Delay, 0, [&] { setDelay(ch, localDelay[ch]); }, [&] {
        if (followReport(&localDelay[ch], remoteDelay[ch], 0.0, channelranges::kMaxDelay))
            emit delayChanged(localDelay[ch], ch);
    });
}

// The mute and the FIR filter of such a channel, where the push sends them.
void client::settleLeftChannelEnd(int ch)
{
    if (awaitsConfirmation(Setting::Mute, ch))
        setMuteState(ch, localMute[ch]);
    else if (deviceValuesKnown && take(&localMute[ch], remoteMute[ch]))
        emit muteChanged(localMute[ch], ch);
    if (awaitsConfirmation(Setting::Fir, ch)) {
        setFirCoeffs(ch, localFirCoeffs[ch], localFirName[ch]);
    } else if (deviceValuesKnown && !channelInGroup[ch]) {
        const bool name = take(&localFirName[ch], remoteFirName[ch]);
        if (take(&localFirCoeffs[ch], remoteFirCoeffs[ch]) || name)
            emit channelFirCoeffsChanged(localFirCoeffs[ch], localFirName[ch], channelKey(ch));
    }
}

void client::syncRemoteToClient()
{
    if ((synced && !forceSync) || remoteStandby)
        return;
    // In step only if all of it went into a live connection.
    const quint64 refusedBefore = refusedWrites;

    switchOutputMode();

    const int outputs = qBound(0, numOutputs, int(kChannels));
    const int inputs = qBound(0, numInputs, int(kInputs));

    for (int ch = 0; ch < outputs; ++ch) {
        if (localPresetIndex[ch] == kDeadPreset) {
            settleLeftChannel(ch, inputs);
            continue;
        }
        setChannelName(ch, localChannelName[ch]);
        setInputSource(ch, localInputSource[ch]);
        for (int in = 0; in < inputs; ++in)
            setActiveInputs(ch, in, localActiveInputs[ch][in]);
        setGainValue(ch, localGain[ch]);
        setPolarityReversedState(ch, localPolarity[ch]);
        pushChannelEq(ch);
        setDelayPower(ch, localDelayPower[ch]);
        setDelay(ch, localDelay[ch]);
    }

    for (int ch = 0; ch < outputs; ++ch) {
        const int index = localPresetIndex[ch];
        if (index == kDeadPreset) {
            settleLeftChannelEnd(ch);
            continue;
        }
        if (index == -1) {
            setEmptyPreset(ch);
            setMuteState(ch, localMute[ch]);
            continue;
        }
        if (remotePresetName[ch].compare(localPresets[ch].name, Qt::CaseInsensitive) != 0)
            setChannelPreset(ch, index, Preset(localPresets[ch]));
        updatePresetOptionChoices(ch);
        // Options 0 up to the highest one in the map; one the map skips is
        // sent as choice 0 and kept so. (Counting up to the growing map size
        // comes to the same, but would never end on a negative option.)
        const int lastOption = presetOptionChoices[ch].isEmpty() ? -1 : presetOptionChoices[ch].lastKey();
        for (int option = 0; option <= lastOption; ++option)
            setChannelPresetOption(ch, option, presetOptionChoices[ch].value(option, 0));
        setMuteState(ch, localMute[ch]);
        // Read after the preset step, which may have dropped the filter.
        setFirCoeffs(ch, localFirCoeffs[ch], localFirName[ch]);
    }

    if (localVarnolithName.compare(QLatin1String("no_name"), Qt::CaseInsensitive) == 0
        && !remoteVarnolithName.isEmpty())
        localVarnolithName = remoteVarnolithName;
    else
        setVarnolithName(localVarnolithName);

    setPreAmpInLowNoise(localPreAmpLowNoise);
    setDeviceStartupMode(localStartupMode);

    // What was refused (off line, standby, a connection that went) is sent
    // by the next push: the client is not in step, and a forced push stays due.
    if (refusedWrites == refusedBefore) {
        synced = true;
        forceSync = false;
    }
}

void client::adoptPresetRecord(int ch)
{
    const QString name = remotePresetName[ch];
    const bool isEmptyName = name == QLatin1String("empty");
    // The name comes from the amplifier and becomes part of a local path.
    if (localfile::isPlainFileName(name)) {
        const QString base = dataLocation + QStringLiteral("/presets/") + name;
        if (localfile::readPresetFile(base + QStringLiteral(".pst"), &localPresets[ch]))
            return;
        if (localfile::readPresetFile(base + QStringLiteral(".apst"), &localPresets[ch])) {
            localPresetIndex[ch] = remotePresetIndex[ch] = isEmptyName ? -1 : int(kDeadPreset);
            if (ch > 0)
                localChannelName[ch] = remoteChannelName[ch - 1];
            return;
        }
    }
    if (isEmptyName) {
        remotePresetName[ch] = QStringLiteral("EMPTY");
        localPresetIndex[ch] = remotePresetIndex[ch] = -1;
    }
}

void client::syncClientToLocalParams()
{
    const quint64 refusedBefore = refusedWrites;
    // The program takes what the amplifier holds: nothing of the project's
    // own is left to send.
    unconfirmed.clear();
    take(&localVarnolithName, remoteVarnolithName);
    take(&localPreAmpLowNoise, remotePreAmpLowNoise);
    emit preAmpInLowNoise(localPreAmpLowNoise);
    take(&localStartupMode, remoteStartupMode);
    emit startupModeChanged(localStartupMode);

    const int outputs = qBound(0, numOutputs, int(kChannels));
    const int inputs = qBound(0, numInputs, int(kInputs));

    for (int ch = 0; ch < outputs; ++ch) {
        take(&localChannelName[ch], remoteChannelName[ch]);
        take(&localInputSource[ch], remoteInputSource[ch]);
        for (int in = 0; in < inputs; ++in)
            take(&localActiveInputs[ch][in], remoteActiveInputs[ch][in]);

        // Within the controls' ranges; a report that is no number is not taken.
        followReport(&localGain[ch], remoteGain[ch], channelranges::kMinGain, channelranges::kMaxGain);
        emit gainChanged(localGain[ch], ch);
        take(&localMute[ch], remoteMute[ch]);
        emit muteChanged(localMute[ch], ch);
        take(&localPolarity[ch], remotePolarity[ch]);
        emit polarityChanged(localPolarity[ch], ch);

        if (channelInGroup[ch]) {
            // A grouped channel's EQ follows its group, so the amplifier gets
            // the program's EQ instead.
            pushChannelEq(ch);
        } else {
            takeEqEnable(ch, remoteEq[ch][0].isEnabled());
            emit eqEnabledChanged(localEq[ch][0].isEnabled(), ch);
            for (int band = 0; band < kBands; ++band) {
                const Biquad &r = remoteEq[ch][band];
                Biquad &l = localEq[ch][band];
                if (!sameBandValues(l, r))
                    tookFromAmplifier();
                setBandValues(l, r);
                emit syncEqParams(ch, band);
            }
        }

        take(&localFirName[ch], remoteFirName[ch]);
        take(&localFirCoeffs[ch], remoteFirCoeffs[ch]);
        emit channelFirCoeffsChanged(localFirCoeffs[ch], localFirName[ch], channelKey(ch));

        followReport(&localDelay[ch], remoteDelay[ch], 0.0, channelranges::kMaxDelay);
        emit delayChanged(localDelay[ch], ch);
        take(&localDelayPower[ch], remoteDelayPower[ch]);
        emit delayPowerChanged(localDelayPower[ch], ch);

        take(&localPresetIndex[ch], remotePresetIndex[ch]);
        take(&localPresetOptions[ch], remotePresetOptions[ch]);
        adoptPresetRecord(ch);
        updatePresetOptionChoices(ch);
    }

    // In step unless a grouped channel's EQ could not be sent.
    if (refusedWrites == refusedBefore)
        synced = true;
}
