// What the client does with the amplifier's live reports: smoothed meters
// and load impedance, clearing on standby and connection changes, and the
// status record decoded into operation-log lines and ampError().

#include "link/client.h"

namespace {

// Position is the bit number in the first status byte of an amp channel, so bit 5 reads as
// "Overload". Reordering or inserting an entry would relabel faults in the log.
const char *const kAmpFaultsLow[8] = {
    "DC Error",        "V+ Overvoltage", "V- Overvoltage",  "V+ Undervoltage",
    "V- Undervoltage", "Overload",       "Frequency Error", "Amp Fail",
};
// Indexed the same way by the channel's second byte, where only bits 0 to 5 have a text.
const char *const kAmpFaultsHigh[6] = {
    "VDR Over", "VDR Under", "Amp Ready", "Over Temp", "SIS Error", "Short circuit",
};
const char *const kMainsFaults[5] = {
    "Voltage out of window", "No AC or out of range", "AC Overvoltage",
    "Mains fault during startup", "Restart attempt",
};
// Indexed by the two-bit supply status, 0 to 3; entry 0 also serves as the text logged when a
// supply comes back.
const char *const kSmpsStatusTexts[4] = {"OK", "Disabled", "Failed", "Disabled (fault detected)"};

// Thresholds below which there is no usable signal for an impedance.
constexpr float kMinOutputMean = 0.001f;
constexpr float kMinCurrentMean = 0.0005f;
// Reported in place of a quotient when either mean is too small, and fed into the smoothed
// impedance as well.
constexpr float kNoLoadImpedance = 40.0f;

bool bit(quint8 byte, int n)
{
    return (byte >> n) & 1;
}

} // namespace

QString client::getDspFw()
{
    return dspFirmware;
}

QString client::getFrontFw()
{
    return frontFirmware;
}

QString client::getMainCntrFw()
{
    return mainControllerFirmware;
}

QString client::getPresetFw()
{
    return presetLibraryVersion;
}

float client::getVoltageConvertFactor()
{
    return voltageFactor;
}

// An invalid channel reads as 0, which a caller cannot tell from a silent one; the other channel
// getters do the same.
float client::getChannelInputMeter(int ch)
{
    return validChannel(ch) ? channelInputMeter[ch] : 0;
}

float client::getChannelInputMeterMean(int ch)
{
    return validChannel(ch) ? channelInputMeterMean[ch] : 0;
}

float client::getChannelOutputMeter(int ch)
{
    return validChannel(ch) ? channelOutputMeter[ch] : 0;
}

float client::getChannelOutputMeterMean(int ch)
{
    return validChannel(ch) ? channelOutputMeterMean[ch] : 0;
}

float client::getChannelCurrent(int ch)
{
    return validChannel(ch) ? channelCurrent[ch] : 0;
}

float client::getChannelCurrentMean(int ch)
{
    return validChannel(ch) ? channelCurrentMean[ch] : 0;
}

float client::getChannelImpedance(int ch)
{
    return validChannel(ch) ? channelImpedance[ch] : 0;
}

float client::getChannelImpedanceMean(int ch)
{
    return validChannel(ch) ? channelImpedanceMean[ch] : 0;
}

float client::getChannelLimitMeter(int ch)
{
    return validChannel(ch) ? channelLimitMeter[ch] : 0;
}

float client::getChannelClipMeter(int ch)
{
    return validChannel(ch) ? channelClipMeter[ch] : 0;
}

int client::getChannelTemp(int ch)
{
    return validChannel(ch) ? channelTemperature[ch] : 0;
}

int client::getSmpsTemp(int smps)
{
    return smps >= 0 && smps < kSmps ? smpsTemperature[smps] : 0;
}

int client::getFanSpeed(int fC)
{
    return fC >= 0 && fC < kFans ? fanSpeed[fC] : 0;
}

int client::getMainsVoltage()
{
    return mainsVoltage;
}

bool client::getSmpsPower(int smps)
{
    return smps >= 0 && smps < kSmps && smpsOn[smps];
}

// An index out of range gives 0, the same value as a supply that is OK, while getSmpsPower answers
// false for it.
int client::getSmpsStatus(int smps)
{
    return smps >= 0 && smps < kSmps ? smpsStatus[smps] : 0;
}

QVector<QString> client::getStatusMessages()
{
    return statusMessages;
}

// Each mean moves towards the newest reading by its weight: with weight 0.25, a mean of 2 and a
// reading of 4 give 2 * 0.75 + 4 * 0.25 = 2.5. Impedance comes from the means just updated, not
// from the raw readings, so the order inside the channel loop matters.
void client::processDspMeterData()
{
    // Double precision arithmetic, float storage.
    const double meterWeight = meterSmoothing;
    const double currentWeight = currentSmoothing;
    const double impedanceWeight = impedanceSmoothing;
    // Rounded to float before use, unlike the other keep factors, so folding it into the formula
    // below can change the last digits.
    const double impedanceKeep = float(1.0 - impedanceWeight);

    // The count is clamped to the array size; a negative one becomes 0 and the loop does not run.
    const int inputs = qBound(0, numInputs, int(kInputs));
    for (int i = 0; i < inputs; ++i)
        channelInputMeterMean[i] =
            float(double(channelInputMeterMean[i]) * (1.0 - meterWeight) + double(channelInputMeter[i]) * meterWeight);

    const int outputs = qBound(0, numOutputs, int(kChannels));
    for (int ch = 0; ch < outputs; ++ch) {
        channelOutputMeterMean[ch] = float(double(channelOutputMeterMean[ch]) * (1.0 - meterWeight)
                                           + double(channelOutputMeter[ch]) * meterWeight);
        channelCurrentMean[ch] = float(double(channelCurrentMean[ch]) * (1.0 - currentWeight)
                                       + double(channelCurrent[ch]) * currentWeight);
        // Both means must reach their threshold, which also rules out a division by zero. With
        // means of 8 and 2 and a currentFactor of 1, the result is 8 / 2 / 0.6, about 6.67.
        if (channelOutputMeterMean[ch] >= kMinOutputMean && channelCurrentMean[ch] >= kMinCurrentMean)
            channelImpedance[ch] = float(double(channelOutputMeterMean[ch]) / double(channelCurrentMean[ch])
                                         * double(currentFactor) / 0.6);
        else
            channelImpedance[ch] = kNoLoadImpedance;
        channelImpedanceMean[ch] = float(impedanceKeep * double(channelImpedanceMean[ch])
                                         + double(channelImpedance[ch]) * impedanceWeight);
    }
}

// The argument is ignored, so entering and leaving standby clear the same values.
void client::standbyHandler(bool)
{
    // The limit meters keep their last values; everything live starts over.
    for (int i = 0; i < kChannels; ++i) {
        channelInputMeter[i] = channelInputMeterMean[i] = 0;
        channelOutputMeter[i] = channelOutputMeterMean[i] = 0;
        channelClipMeter[i] = 0;
        channelCurrent[i] = channelCurrentMean[i] = 0;
        channelImpedance[i] = 0;
        // Smoothing restarts from 100, not 0: with an impedance weight of 0.1 and no load, the
        // next mean is 100 * 0.9 + 40 * 0.1 = 94.
        channelImpedanceMean[i] = 100;
        channelTemperature[i] = 0;
    }
    for (int i = 0; i < kSmps; ++i)
        smpsTemperature[i] = 0;
    fanSpeed[0] = 0;
    mainsVoltage = 0;
    emit dspDataUpdate();
    emit ampDataUpdate();
}

// Decodes one record by fixed positions: bytes 0 to 7 amp channels, 8 and 9 supplies, 10 and 11
// fans, 12 mains, 15 I2C, 16 and 17 flags. Only the supplies are compared with earlier state; any
// other fault is passed to addStatusMessage again for each record that carries it.
void client::processAmpStatus()
{
    // A short record would read missing bytes as faults (a zero fan byte is
    // a fan error): such a record is not decoded at all.
    if (statusBytes.size() < kStatusRecordBytes)
        return;
    const auto byteAt = [this](int i) { return quint8(statusBytes.at(i)); };
    bool fault = false;

    // Channels count from 1 for the log text; k = 3 reads bytes 4 and 5.
    for (int k = 1; k <= 4; ++k) {
        const quint8 low = byteAt(2 * (k - 1));
        const quint8 high = byteAt(2 * (k - 1) + 1);
        const QString prefix = QStringLiteral("Error on amp channel %1: ").arg(k);
        for (int b = 0; b < 8; ++b) {
            if (bit(low, b)) {
                addStatusMessage(prefix + QLatin1String(kAmpFaultsLow[b]));
                fault = true;
            }
        }
        for (int b = 0; b < 6; ++b) {
            if (bit(high, b)) {
                addStatusMessage(prefix + QLatin1String(kAmpFaultsHigh[b]));
                fault = true;
            }
        }
    }

    for (int s = 0; s < 2; ++s) {
        const quint8 byte = byteAt(8 + s);
        // Rebuilt from bits 0 and 1 alone, so the value stays within the four status texts
        // whatever the higher bits hold.
        smpsStatus[s] = 0;
        if (bit(byte, 0))
            smpsStatus[s] += 1;
        if (bit(byte, 1))
            smpsStatus[s] += 2;
        if (smpsStatus[s] != 0) {
            // Remembers the failure so that the loop below can report the recovery once.
            smpsOn[s] = false;
            fault = true;
        }
    }
    for (int s = 0; s < 2; ++s) {
        const QString smps = QStringLiteral("SMPS%1").arg(s + 1);
        if (smpsStatus[s] != 0) {
            addStatusMessage(smps + QStringLiteral(" error: ") + QLatin1String(kSmpsStatusTexts[smpsStatus[s]]));
        } else if (!smpsOn[s]) {
            // Set before the next record arrives, so a healthy supply logs "OK" only on its
            // return. A recovery does not count as a fault and raises no ampError() by itself.
            smpsOn[s] = true;
            addStatusMessage(smps + QStringLiteral(": ") + QLatin1String(kSmpsStatusTexts[0]));
        }
    }

    if (byteAt(10) == 0) {
        addStatusMessage(QStringLiteral("Fan 1 error"));
        fault = true;
    }
    if (byteAt(11) == 0) {
        addStatusMessage(QStringLiteral("Fan 2 error"));
        fault = true;
    }

    for (int b = 0; b < 5; ++b) {
        if (bit(byteAt(12), b)) {
            addStatusMessage(QStringLiteral("Mains error: ") + QLatin1String(kMainsFaults[b]));
            fault = true;
        }
    }

    for (int b = 0; b < 4; ++b) {
        if (bit(byteAt(15), b)) {
            addStatusMessage(QStringLiteral("I2C error communicating with amp %1").arg(b + 1));
            fault = true;
        }
    }

    // Any nonzero byte counts as set, not just 1.
    const bool temperatureShutdown = byteAt(16) != 0;
    const bool acReset = byteAt(17) != 0;
    if (temperatureShutdown)
        addStatusMessage(QStringLiteral("Temperature error, power supplies shut down"));
    if (acReset) {
        addStatusMessage(QStringLiteral("AC reset occurred"));
        // Runs after the supply loops and overrides their result, so a clean record that follows
        // logs no recovery line.
        smpsOn[0] = smpsOn[1] = true;
    }

    // Emitted at most once per record, however many faults it holds, and after the supply state is
    // updated.
    if (temperatureShutdown || acReset || fault)
        emit ampError();
}

// Independent of the status record: it logs and signals without touching the supply state.
void client::processI2cBusError()
{
    addStatusMessage(QStringLiteral("I2C bus locked up: clk low. Reset amp with PowerCon"));
    emit ampError();
}
