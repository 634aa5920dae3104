#pragma once
// Everything a simulated amplifier holds. Plain values: tests read and change
// them directly through SimAmp::state(); changing a value there sends
// nothing (use the SimAmp "on the amplifier" calls for that).

#include "sim/protocol.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

struct SimBand
{
    int type = 2;         ///< 0 to 7; 5 is "Off"
    float freq = 1000.0f; ///< Hz
    float q = 1.0f;
    float gain = 0.0f; ///< dB
    bool muted = false;
};

struct SimChannel
{
    QString name;
    bool mute = false;
    bool polarity = false; ///< reversed
    float gain = 0.0f;     ///< dB
    bool delayOn = false;
    double delay = 0.0; ///< samples at 96000 Hz
    int inputSource = 0; ///< 0 analog, 1 digital
    QVector<bool> activeInputs; ///< one per input
    bool eqEnabled = true;
    SimBand bands[simproto::kBands];
    int presetIndex = -1;
    QString presetName = QStringLiteral("EMPTY");
    QStringList presetOptions;  ///< option texts as message 18 reports them
    QMap<int, int> optionChoices; ///< option -> choice, from command 38
    QString firName = QStringLiteral("impulse_empty");
    QList<float> firCoeffs;
    float inputSampleRate = 96.0f; ///< kHz
    bool solo = false;
    bool bridged = false; ///< meaningful on channels 0 and 2
};

struct SimState
{
    QString model;
    QString name;
    QString mac;
    int inputs = 4;
    int outputMode = 0; ///< 0 to 9
    bool standby = false;
    bool preAmpLowNoise = false;
    int startupMode = 0;
    QString firmware[4]; ///< message numbering: 0 main, 1 front, 2 DSP, 3 preset library
    QList<int> firmwareReplyOrder {0, 1, 2, 3}; ///< parts in the order command 51 answers them
    QString firmwareAfterUpdate[4]; ///< text a part reports once installed; empty keeps the old text
    QList<int> installedParts;      ///< message numbering, in installation order

    QVector<SimChannel> channels; ///< the output channels; their count is the output count

    bool logoBlinking = false;   ///< command 44
    bool identifying = false;    ///< "Varnolith,identifyOn" over UDP
    bool remoteController = false; ///< command 3 seen
    bool statusUpdates = false;  ///< between commands 41 and 42
    int ampErrorResets = 0;      ///< command 52 count
    QDateTime clock;             ///< last date and time of command 68 (invalid until then)

    QMap<QString, QByteArray> files;   ///< download table: absolute path -> contents
    QMap<QString, QByteArray> uploads; ///< completed uploads: file name -> bytes

    // Live values streamed after command 41. The temperatures, fan speeds and
    // mains are resting values: the show (sim/simshow.h) moves them a little.
    QByteArray statusBytes;      ///< message 202; 18 bytes, no fault bit set, fans turning
    QList<int> channelTemps;     ///< message 201, one per output, degrees C
    QList<int> smpsTemps {38, 39};
    QList<int> fanSpeeds {1200, 1250}; ///< rpm
    int mainsVoltage = 115;      ///< half the mains voltage, as the amplifier reports it (230 V)

    // Faults of the live values (SimAmp::setOverheating() and the like); each
    // stays until switched back.
    bool overheating = false;  ///< channels over 90 C, supplies 95 C, "Over Temp" on every amp channel
    bool fanFailure = false;   ///< fans stopped: 0 rpm and both fan bytes 0
    bool mainsFault = false;   ///< mains at 174 V and "Voltage out of window"
    int clippingChannel = -1;  ///< this channel is driven into hard clipping (-1: none)

    int outputs() const { return channels.size(); }
    bool validChannel(int ch) const { return ch >= 0 && ch < channels.size(); }
    // Resizes the channel and input tables (outputs and inputs clamped to 0..16).
    void setCounts(int outputs, int inputs);
};
