#pragma once
// One loudspeaker preset as a preset file (".pst", ".apst", "EMPTY.epst") and
// the system file carry it. The program interprets only the name, the next
// preset of a chain and the options; everything else is carried unchanged.
//
// Reading a preset file: open it read-only, make a QDataStream on it, set
// version 12, seek to 0 and read one record; check the stream's status, which
// is not Ok for a truncated or corrupt record (the target is then unchanged).

#include "link/biquad.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVector>

class QDataStream;

// A stage: three numbers, a band and an integer; carried, never evaluated.
class PresetChoiceStage
{
public:
    PresetChoiceStage() = default;

    float values[3] = {};
    Biquad band;
    qint32 value = 0;
};

// One choice of a preset option, shown by its name.
class PresetOptionChoice
{
public:
    PresetOptionChoice() = default;

    QString name;
    QVector<Biquad> bands;
    QVector<PresetChoiceStage> stages;
    qint32 value1 = 0;
    qint32 value2 = 0;
};

// One option of a preset, shown as one selector whose entries are the names
// of its choices; the amplifier is sent the chosen choice's position.
class PresetOption
{
public:
    PresetOption() = default;

    QString name;
    QVector<PresetOptionChoice> choices;
    qint32 value = 0;
};

class Preset
{
public:
    static constexpr int kBandCount = 17;
    static constexpr int kStageCount = 3;
    static constexpr int kExtraValueCount = 360;
    static constexpr int kFileStreamVersion = 12; ///< QDataStream::Qt_4_6

    // Limits the reader puts on counts and lengths, on top of the bytes left:
    // far above any real preset, far below what could exhaust memory.
    static constexpr quint32 kMaxOptions = 1024;
    static constexpr quint32 kMaxChoices = 1024;
    static constexpr quint32 kMaxChoiceBands = 4096;
    static constexpr quint32 kMaxChoiceStages = 1024;
    static constexpr quint32 kMaxMapEntries = 65536;
    static constexpr quint32 kMaxListValues = 1u << 20;
    static constexpr quint32 kMaxStringBytes = 1u << 24;

    Preset();

    // The record's own format version decides whether the extra data is
    // streamed: only for versions 2 to 20.
    static bool carriesExtraData(qint32 version) { return quint32(version) - 2u <= 18u; }

    qint32 version = 0;
    QString name;
    qint32 value1 = 0;
    QString nextPresetName; ///< next preset of a chain; empty ends the chain
    Biquad bands[kBandCount];
    PresetChoiceStage stages[kStageCount];
    qint32 value2 = 0;
    QVector<PresetOption> options;
    QString extraText;
    float extraValues[kExtraValueCount] = {};
    QMap<QString, QString> extraTexts;
    QMap<QString, QList<float>> extraLists;
};

// Both Preset operators switch the caller's stream to single precision and
// leave it so (the system file depends on it); the reader also sets stream
// version 12. The readers bound every count and length by the bytes left and
// by the limits above; on a truncated or corrupt record they set the stream's
// status (ReadPastEnd or ReadCorruptData) and leave the target unchanged.
QDataStream &operator<<(QDataStream &out, const Preset &preset);
QDataStream &operator>>(QDataStream &in, Preset &preset);
QDataStream &operator<<(QDataStream &out, const PresetOption &option);
QDataStream &operator>>(QDataStream &in, PresetOption &option);
QDataStream &operator<<(QDataStream &out, const PresetOptionChoice &choice);
QDataStream &operator>>(QDataStream &in, PresetOptionChoice &choice);
QDataStream &operator<<(QDataStream &out, const PresetChoiceStage &stage);
QDataStream &operator>>(QDataStream &in, PresetChoiceStage &stage);
