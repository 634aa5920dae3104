#pragma once
// The stream part of a system file (".stm"): the header, one record per
// project amplifier with every program value of its channels, and the framed
// group-tree document. Plain records and their writer and reader; no window,
// no client: the main window copies between these records and the project.
//
// Layout: a Qt data stream of version 15, big-endian, double precision at the
// start. The Preset stream operators switch the stream to single precision at
// the first preset record and leave it so, on writing and on reading alike,
// so every float and double from that record on takes 4 bytes instead of 8.
//
// The reader trusts nothing: every count and length is checked against the
// bytes left before it is used, channel counts are at most 16 and FIR filters
// at most 664 taps in pairs. A file that fails any check is refused whole.

#include "link/biquad.h"
#include "link/preset.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

class QDataStream;
class QIODevice;

namespace systemfile {

constexpr int kStreamVersion = 15;  ///< QDataStream::Qt_5_2
constexpr int kFormatVersion = 16;  ///< the number of kVersionText
constexpr int kMaxChannels = 16;    ///< output channels of a device record
constexpr int kMaxInputs = 16;      ///< input channels of a device record
constexpr int kBands = 6;           ///< user EQ bands of a channel
constexpr int kMaxFirCoeffs = 664;  ///< taps of a FIR filter; the count is even

QByteArray magic();       ///< "Varnolith stm"
QByteArray versionText(); ///< "1.6"

// The fields a format version carries beyond those of "1.0".
inline bool hasDelay(int version) { return version > 11; }
inline bool hasPolarityAndFir(int version) { return version > 13; }
inline bool hasDeviceModes(int version) { return version > 15; }

struct ChannelRecord
{
    QString name = QStringLiteral("ch_name");
    qint32 inputSource = 0;        ///< 0 analog, 1 digital
    QVector<bool> activeInputs;    ///< one flag per input of the device
    float gain = -60;              ///< dB
    bool mute = true;
    bool delayOn = false;
    double delay = 0;              ///< samples at 96000 Hz
    Biquad bands[kBands];
    bool polarity = false;         ///< true: reversed
    QList<float> firCoeffs;
    QString firName = QStringLiteral("impulse_empty");
    Preset preset;
    qint32 presetIndex = -1;       ///< -1 EMPTY, 0xdead unknown, else a library preset
    QMap<qint32, qint32> optionChoices; ///< option to choice; read and not used
    QStringList optionTexts;
};

struct DeviceRecord
{
    QString model;
    QString address;               ///< dotted IPv4
    qint32 outputMode = 0;
    qint32 inputs = 0;             ///< the outputs are channels.size()
    QVector<ChannelRecord> channels;
    QString name = QStringLiteral("no_name");
    bool preAmpLowNoise = false;
    qint32 startupMode = 0;        ///< 0 on, 1 standby, 2 previous
};

struct Project
{
    QVector<DeviceRecord> devices;
    QByteArray treeDocument;       ///< UTF-8 group-tree document
};

enum class Status {
    Ok,
    WrongFormat,   ///< bad magic, or a damaged or truncated body
    TooNew,        ///< format version above ours
    NotCompatible, ///< format version 0 or below, or not a number
};

// The number of a version text: the text as a single-precision number, times
// ten, plus 0.5, truncated ("1.6" gives 16); 0 for a text that is no number.
int versionNumber(const QByteArray &text);
Status checkVersion(int number);

// Writes the whole file: header, device records, framed tree document.
// The stream must be fresh (version 15, double precision).
void write(QDataStream &out, const Project &project);
// The whole file as bytes, written on a fresh stream.
QByteArray toBytes(const Project &project);

// Reads and checks the magic; false for anything else, a short file included.
bool readMagic(QDataStream &in);
// Reads the version block; false when the stream has no complete block.
bool readVersionText(QDataStream &in, QByteArray *text);
// Reads everything after the version block into project. False (and the
// stream's status set) for a damaged or truncated body; project is then
// left as it was.
bool readBody(QDataStream &in, int version, Project *project);

// A whole file from a device: magic, version, body.
Status read(QIODevice *device, Project *project, int *version = nullptr);

} // namespace systemfile
