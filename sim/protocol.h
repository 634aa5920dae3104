#pragma once
// Codes of the amplifier control protocol and the discovery datagrams, as the
// simulated amplifier speaks them. Tests write simproto::Msg::Gain rather
// than 9. Command codes (program to amplifier) and message codes (amplifier
// to program) are two separate numberings: command 18 sets a gain, message 9
// reports one.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace simproto {

constexpr quint16 kTcpPort = 49152;
constexpr quint16 kScanPort = 35454;     ///< scan requests, replies, boot announcements
constexpr quint16 kIdentifyPort = 35455; ///< "Varnolith,identifyOn" / "Varnolith,identifyOff"

constexpr int kMaxChannels = 16;
constexpr int kBands = 6;

// Commands the amplifier receives.
namespace Cmd {
enum : qint32 {
    Identify = 0,
    Ping = 1,
    RequestDump = 2,
    RemoteController = 3,
    EqEnable = 4,
    EqBandMute = 6,
    GetEqBandMute = 7,
    EqBandType = 8,
    EqBandFreq = 10,
    EqBandQ = 12,
    EqBandGain = 14,
    ChannelName = 16,
    GetChannelName = 17,
    Gain = 18,
    GetGain = 19,
    DelayPower = 20,
    GetDelayPower = 21,
    Delay = 22,
    GetDelay = 23,
    ActiveInput = 24,
    InputSource = 26,
    BridgeMode = 29,
    Mute = 30,
    PanicMute = 31,
    GetMute = 32,
    Standby = 33,
    GetStandby = 34,
    GetPreset = 35,
    Preset = 36,
    GetPresetOptions = 37,
    PresetOption = 38,
    StatusUpdatesOn = 41,
    StatusUpdatesOff = 42,
    DeviceName = 43,
    LogoBlink = 44,
    PreAmpLowNoise = 50,
    GetFirmwareVersions = 51,
    ResetAmpError = 52,
    Solo = 53,
    Download = 54,
    Fir = 56,
    GetAmpStatus = 57,
    GainUp = 58,
    GainDown = 59,
    Polarity = 60,
    GetPolarity = 61, ///< also the EQ-enable request: both are answered
    UploadInit = 63,
    UploadChunk = 64,
    FirmwareUpdate = 65, ///< part numbering: 0 preset library, 1 main, 2 DSP, 3 front
    StartupMode = 67,
    DateTime = 68,
};
}

// Messages the amplifier sends.
namespace Msg {
enum : qint32 {
    Identity = 0, ///< device name, model, MAC
    Pong = 1,
    EqEnable = 2,
    EqBandMute = 3,
    EqBandType = 4,
    EqBandFreq = 5,
    EqBandQ = 6,
    EqBandGain = 7,
    ChannelName = 8,
    Gain = 9,
    DelayPower = 10,
    Delay = 11,
    ActiveInputs = 12,
    InputSource = 13,
    Mute = 15,
    Standby = 16,
    Preset = 17,
    PresetOptions = 18,
    OutputMode = 19,
    PreAmpLowNoise = 20,
    FirmwareVersion = 21, ///< part numbering: 0 main, 1 front, 2 DSP, 3 preset library
    DumpEnd = 22,
    FileChunk = 23,
    Fir = 24,
    DirectoryDone = 25,
    Polarity = 26,
    UploadCompleted = 27,
    UploadFailed = 28,
    FirmwarePartDone = 29, ///< same part numbering as FirmwareVersion
    StartupMode = 30,
    InputSampleRate = 31,
    Meters = 200,
    AmpData = 201,
    AmpStatus = 202,
    I2cError = 203,
};
}

// Firmware parts in message numbering (messages 21 and 29).
namespace FwPart {
enum : int { Main = 0, Front = 1, Dsp = 2, PresetLibrary = 3 };
}

// Command 65 numbers the parts differently from messages 21 and 29.
int firmwarePartFromCommand(int commandPart); ///< -1 for an unknown part

// The bytes of a discovery datagram the amplifier sends (scan reply, boot
// announcement, addendum): its text in UTF-8, the encoding the program reads,
// so a name such as "B\u00fchne" arrives as written.
QByteArray datagramBytes(const QString &text);

QString commandName(qint32 code);
QString messageName(qint32 code);

// The ten output modes as pair arrangements, used to follow bridge commands.
bool modeBridged(int mode, int pair); ///< pair 0 = channels 0-1, 1 = channels 2-3

} // namespace simproto
