/*
 * Moves program values between a live client and the plain record that the system file stores.
 * Both directions walk the channels, with inputs and EQ bands nested inside, and clamp the counts
 * to the client's fixed arrays before indexing them. Taking copies whatever the client holds,
 * while filling is selective: the format version decides which fields are stored. Filling ends by
 * marking the values as the project's, so that call has to follow the copying.
 */
#include "files/systemfileaccess.h"

#include "link/client.h"

#include <QtCore/QtGlobal>

systemfile::DeviceRecord systemFileAccess::take(client *c)
{
    systemfile::DeviceRecord d;
    d.model = c->getUnitType();
    d.address = c->getIpAdd();
    d.outputMode = c->getOutputModus();
    d.inputs = qBound(0, c->numInputs, int(client::kInputs));
    // A negative count becomes 0 and yields a record without channels; a count above the client's
    // slots is cut to them, so the loops below stay inside its arrays.
    d.channels.resize(qBound(0, c->numOutputs, int(client::kChannels)));
    for (int ch = 0; ch < d.channels.size(); ++ch) {
        systemfile::ChannelRecord &r = d.channels[ch];
        r.name = c->localChannelName[ch];
        r.inputSource = c->localInputSource[ch];
        r.activeInputs.resize(d.inputs);
        for (int in = 0; in < d.inputs; ++in)
            r.activeInputs[in] = c->localActiveInputs[ch][in];
        r.gain = c->localGain[ch];
        r.mute = c->localMute[ch];
        r.delayOn = c->localDelayPower[ch];
        r.delay = c->localDelay[ch];
        for (int band = 0; band < systemfile::kBands; ++band)
            r.bands[band] = c->localEq[ch][band];
        r.polarity = c->localPolarity[ch];
        r.firCoeffs = c->localFirCoeffs[ch];
        r.firName = c->localFirName[ch];
        r.preset = c->localPresets[ch];
        r.presetIndex = c->localPresetIndex[ch];
        r.optionChoices = c->presetOptionChoices[ch];
        r.optionTexts = c->localPresetOptions[ch];
    }
    d.name = c->localVarnolithName;
    d.preAmpLowNoise = c->localPreAmpLowNoise;
    d.startupMode = c->localStartupMode;
    return d;
}

// Model, address and output mode are not applied here, so the caller has to set them on the client
// itself.
void systemFileAccess::fill(client *c, const systemfile::DeviceRecord &d, int version)
{
    // The reader bounds both counts; the client's slots bound them again.
    const int outputs = qMin(d.channels.size(), int(client::kChannels));
    const int inputs = qBound(0, int(d.inputs), int(client::kInputs));
    c->numOutputs = outputs;
    c->numInputs = inputs;
    for (int ch = 0; ch < outputs; ++ch) {
        const systemfile::ChannelRecord &r = d.channels.at(ch);
        c->localChannelName[ch] = r.name;
        c->localInputSource[ch] = r.inputSource;
        // A flag list shorter than the input count reads as false for the missing entries.
        for (int in = 0; in < inputs; ++in)
            c->localActiveInputs[ch][in] = r.activeInputs.value(in, false);
        c->localGain[ch] = r.gain;
        c->localMute[ch] = r.mute;
        // Version 11 (text "1.1") fails this test and keeps the client's delay; version 12 passes.
        if (systemfile::hasDelay(version)) {
            c->localDelayPower[ch] = r.delayOn;
            c->localDelay[ch] = r.delay;
        }
        for (int band = 0; band < systemfile::kBands; ++band) {
            // The band mute is not part of the record.
            Biquad &target = c->localEq[ch][band];
            // Saved first because the assignment below replaces the whole band, its mute included.
            const bool muted = target.muted;
            target = r.bands[band];
            target.muted = muted;
        }
        if (systemfile::hasPolarityAndFir(version)) {
            c->localPolarity[ch] = r.polarity;
            c->localFirCoeffs[ch] = r.firCoeffs;
            c->localFirName[ch] = r.firName;
        }
        c->localPresets[ch] = r.preset;
        c->localPresetIndex[ch] = r.presetIndex;
        c->presetOptionChoices[ch].clear();
        c->localPresetOptions[ch] = r.optionTexts;
        c->solo[ch] = false;
    }
    c->localVarnolithName = d.name;
    if (systemfile::hasDeviceModes(version)) {
        c->localPreAmpLowNoise = d.preAmpLowNoise;
        c->localStartupMode = d.startupMode;
    }
    // The file's values are the project's, to be sent until the amplifier
    // reports them back, on every channel.
    c->projectSetsEverything();
}
