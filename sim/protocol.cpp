/*
 * Translates the protocol's numbers into other numberings, flags and readable text. The functions
 * are plain lookups or conversions without shared state, so they can be called in any order.
 * SimAmp asks modeBridged() when it is built and when its output mode is changed on the amplifier,
 * and sends its discovery texts through datagramBytes(). Input that a table does not know gives a
 * neutral result: -1, false or an "unknown" text.
 */
#include "sim/protocol.h"

namespace simproto {

// Turns the part number of command 65 into the one that messages 21 and 29 use: 0 becomes 3, 1
// becomes 0, 2 stays 2 and 3 becomes 1. Because the DSP has the same number on both sides, a test
// with that part alone would not notice a forgotten conversion. Check for -1 before using the
// result as an index.
int firmwarePartFromCommand(int commandPart)
{
    switch (commandPart) {
    case 0: return FwPart::PresetLibrary;
    case 1: return FwPart::Main;
    case 2: return FwPart::Dsp;
    case 3: return FwPart::Front;
    default: return -1;
    }
}

// Mode 4 bridges only channels 2-3, mode 5 only channels 0-1, and mode 6 both pairs; 7 gives the
// same answer as 4, and 8 the same as 5. Every other mode, unknown ones included, counts as not
// bridged. SimAmp stores the answer on the first channel of the pair, which is channel 0 or 2.
bool modeBridged(int mode, int pair)
{
    // Modes 4..8 bridge one or both pairs; see the output-mode table.
    switch (mode) {
    case 4: return pair == 1;
    case 5: return pair == 0;
    case 6: return true;
    case 7: return pair == 1;
    case 8: return pair == 0;
    default: return false;
    }
}

QByteArray datagramBytes(const QString &text)
{
    return text.toUtf8();
}

// Only for codes going from the program to the amplifier. The same number means something else in
// the other direction: 18 is "gain" here but "preset options" in messageName(). A new code in Cmd
// needs its own case here, or it is reported as unknown.
QString commandName(qint32 code)
{
    switch (code) {
    case Cmd::Identify: return QStringLiteral("identify");
    case Cmd::Ping: return QStringLiteral("ping");
    case Cmd::RequestDump: return QStringLiteral("request dump");
    case Cmd::RemoteController: return QStringLiteral("remote controller");
    case Cmd::EqEnable: return QStringLiteral("EQ enable");
    case Cmd::EqBandMute: return QStringLiteral("EQ band mute");
    case Cmd::GetEqBandMute: return QStringLiteral("get EQ band mute");
    case Cmd::EqBandType: return QStringLiteral("EQ band type");
    case Cmd::EqBandFreq: return QStringLiteral("EQ band frequency");
    case Cmd::EqBandQ: return QStringLiteral("EQ band Q");
    case Cmd::EqBandGain: return QStringLiteral("EQ band gain");
    case Cmd::ChannelName: return QStringLiteral("channel name");
    case Cmd::GetChannelName: return QStringLiteral("get channel name");
    case Cmd::Gain: return QStringLiteral("gain");
    case Cmd::GetGain: return QStringLiteral("get gain");
    case Cmd::DelayPower: return QStringLiteral("delay on");
    case Cmd::GetDelayPower: return QStringLiteral("get delay on");
    case Cmd::Delay: return QStringLiteral("delay");
    case Cmd::GetDelay: return QStringLiteral("get delay");
    case Cmd::ActiveInput: return QStringLiteral("active input");
    case Cmd::InputSource: return QStringLiteral("input source");
    case Cmd::BridgeMode: return QStringLiteral("bridge");
    case Cmd::Mute: return QStringLiteral("mute");
    case Cmd::PanicMute: return QStringLiteral("panic mute");
    case Cmd::GetMute: return QStringLiteral("get mute");
    case Cmd::Standby: return QStringLiteral("standby");
    case Cmd::GetStandby: return QStringLiteral("get standby");
    case Cmd::GetPreset: return QStringLiteral("get preset");
    case Cmd::Preset: return QStringLiteral("preset");
    case Cmd::GetPresetOptions: return QStringLiteral("get preset options");
    case Cmd::PresetOption: return QStringLiteral("preset option");
    case Cmd::StatusUpdatesOn: return QStringLiteral("status updates on");
    case Cmd::StatusUpdatesOff: return QStringLiteral("status updates off");
    case Cmd::DeviceName: return QStringLiteral("device name");
    case Cmd::LogoBlink: return QStringLiteral("logo blink");
    case Cmd::PreAmpLowNoise: return QStringLiteral("pre-amp low noise");
    case Cmd::GetFirmwareVersions: return QStringLiteral("get firmware versions");
    case Cmd::ResetAmpError: return QStringLiteral("reset amp error");
    case Cmd::Solo: return QStringLiteral("solo");
    case Cmd::Download: return QStringLiteral("download");
    case Cmd::Fir: return QStringLiteral("FIR");
    case Cmd::GetAmpStatus: return QStringLiteral("get amp status");
    case Cmd::GainUp: return QStringLiteral("gain up");
    case Cmd::GainDown: return QStringLiteral("gain down");
    case Cmd::Polarity: return QStringLiteral("polarity");
    // The text names two things because this one request is answered with both.
    case Cmd::GetPolarity: return QStringLiteral("get polarity / EQ enable");
    case Cmd::UploadInit: return QStringLiteral("upload start");
    case Cmd::UploadChunk: return QStringLiteral("upload chunk");
    // The part number that comes with this command follows the command numbering and needs
    // firmwarePartFromCommand() before it is compared with a FwPart value.
    case Cmd::FirmwareUpdate: return QStringLiteral("firmware update");
    case Cmd::StartupMode: return QStringLiteral("power-up mode");
    case Cmd::DateTime: return QStringLiteral("date and time");
    // The numbering has gaps, such as 5 and 9, and they end up here. The text does not contain the
    // code, so a caller that wants to show it has to add it.
    default: return QStringLiteral("unknown command");
    }
}

// The counterpart for codes that the amplifier sends. It needs its own table because the two
// numberings overlap: message 9 is "gain", while command 9 does not exist.
QString messageName(qint32 code)
{
    switch (code) {
    case Msg::Identity: return QStringLiteral("identity");
    case Msg::Pong: return QStringLiteral("ping reply");
    case Msg::EqEnable: return QStringLiteral("EQ enable");
    case Msg::EqBandMute: return QStringLiteral("EQ band mute");
    case Msg::EqBandType: return QStringLiteral("EQ band type");
    case Msg::EqBandFreq: return QStringLiteral("EQ band frequency");
    case Msg::EqBandQ: return QStringLiteral("EQ band Q");
    case Msg::EqBandGain: return QStringLiteral("EQ band gain");
    case Msg::ChannelName: return QStringLiteral("channel name");
    case Msg::Gain: return QStringLiteral("gain");
    case Msg::DelayPower: return QStringLiteral("delay on");
    case Msg::Delay: return QStringLiteral("delay");
    case Msg::ActiveInputs: return QStringLiteral("active inputs");
    case Msg::InputSource: return QStringLiteral("input source");
    case Msg::Mute: return QStringLiteral("mute");
    case Msg::Standby: return QStringLiteral("standby");
    case Msg::Preset: return QStringLiteral("preset");
    case Msg::PresetOptions: return QStringLiteral("preset options");
    case Msg::OutputMode: return QStringLiteral("output mode");
    case Msg::PreAmpLowNoise: return QStringLiteral("pre-amp low noise");
    // The part number in this message is already a FwPart value and must not be converted.
    case Msg::FirmwareVersion: return QStringLiteral("firmware version");
    case Msg::DumpEnd: return QStringLiteral("end of dump");
    case Msg::FileChunk: return QStringLiteral("file chunk");
    case Msg::Fir: return QStringLiteral("FIR");
    case Msg::DirectoryDone: return QStringLiteral("directory done");
    case Msg::Polarity: return QStringLiteral("polarity");
    case Msg::UploadCompleted: return QStringLiteral("upload completed");
    case Msg::UploadFailed: return QStringLiteral("upload failed");
    case Msg::FirmwarePartDone: return QStringLiteral("firmware part done");
    case Msg::StartupMode: return QStringLiteral("power-up mode");
    case Msg::InputSampleRate: return QStringLiteral("input sample rate");
    case Msg::Meters: return QStringLiteral("meters");
    case Msg::AmpData: return QStringLiteral("amp data");
    case Msg::AmpStatus: return QStringLiteral("amp status");
    case Msg::I2cError: return QStringLiteral("I2C error");
    default: return QStringLiteral("unknown message");
    }
}

} // namespace simproto
