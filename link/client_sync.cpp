// Reconciliation after a state dump: either the project's values are pushed
// to the amplifier or the amplifier's values are adopted into the project,
// by sync mode, the just-discovered mark and whether the dump differed.
// After a connection made anew the state is asked again and only read.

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
    emit outputModeChanged();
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

    // A reconciliation by itself never marks the project as changed; from now
    // on program-side changes do.
    saveTimer->stop();
    connect(saveTimer, &QTimer::timeout, this, &client::saveSettings, Qt::UniqueConnection);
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

void client::syncRemoteToClient()
{
    if ((synced && !forceSync) || remoteStandby)
        return;

    switchOutputMode();

    const int outputs = qBound(0, numOutputs, int(kChannels));
    const int inputs = qBound(0, numInputs, int(kInputs));

    for (int ch = 0; ch < outputs; ++ch) {
        // A preset the program does not know is left to the amplifier whole.
        if (localPresetIndex[ch] == kDeadPreset)
            continue;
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
        if (index == kDeadPreset)
            continue;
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

    synced = true;
    forceSync = false;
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
    localVarnolithName = remoteVarnolithName;
    localPreAmpLowNoise = remotePreAmpLowNoise;
    emit preAmpInLowNoise(localPreAmpLowNoise);
    localStartupMode = remoteStartupMode;
    emit startupModeChanged(localStartupMode);

    const int outputs = qBound(0, numOutputs, int(kChannels));
    const int inputs = qBound(0, numInputs, int(kInputs));

    for (int ch = 0; ch < outputs; ++ch) {
        localChannelName[ch] = remoteChannelName[ch];
        localInputSource[ch] = remoteInputSource[ch];
        for (int in = 0; in < inputs; ++in)
            localActiveInputs[ch][in] = remoteActiveInputs[ch][in];

        localGain[ch] = remoteGain[ch];
        emit gainChanged(localGain[ch], ch);
        localMute[ch] = remoteMute[ch];
        emit muteChanged(localMute[ch], ch);
        localPolarity[ch] = remotePolarity[ch];
        emit polarityChanged(localPolarity[ch], ch);

        if (channelInGroup[ch]) {
            // A grouped channel's EQ follows its group, so the amplifier gets
            // the program's EQ instead.
            pushChannelEq(ch);
        } else {
            localEq[ch][0].setEnabled(remoteEq[ch][0].isEnabled());
            emit eqEnabledChanged(localEq[ch][0].isEnabled(), ch);
            for (int band = 0; band < kBands; ++band) {
                const Biquad &r = remoteEq[ch][band];
                Biquad &l = localEq[ch][band];
                l.setMuted(r.isMuted());
                l.setType(r.getType());
                l.setFreq(r.getFreq());
                l.setQ(r.getQ());
                l.setGain(r.getGain());
                emit syncEqParams(ch, band);
            }
        }

        localFirName[ch] = remoteFirName[ch];
        localFirCoeffs[ch] = remoteFirCoeffs[ch];
        emit channelFirCoeffsChanged(localFirCoeffs[ch], localFirName[ch], channelKey(ch));

        localDelay[ch] = remoteDelay[ch];
        emit delayChanged(localDelay[ch], ch);
        localDelayPower[ch] = remoteDelayPower[ch];
        emit delayPowerChanged(localDelayPower[ch], ch);

        localPresetIndex[ch] = remotePresetIndex[ch];
        localPresetOptions[ch] = remotePresetOptions[ch];
        adoptPresetRecord(ch);
        updatePresetOptionChoices(ch);
    }

    synced = true;
}
