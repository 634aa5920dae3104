// Channel presets, preset option choices and FIR filters: the program's copy
// of them and the commands that carry them to the amplifier. Preset data
// itself never travels; the amplifier gets an identifier and a name.

#include "link/client.h"

#include <QtCore/QDebug>

namespace {
const QString kNoFir = QStringLiteral("impulse_empty");
}

void client::setPresetFileList(QStringList list)
{
    presetFileList = list;
}

Preset *client::getChannelPreset(int ch)
{
    return validChannel(ch) ? &localPresets[ch] : nullptr;
}

int client::getChannelPresetIndex(int ch)
{
    return validChannel(ch) ? localPresetIndex[ch] : -1;
}

QString client::getChannelPresetName(int ch)
{
    return validChannel(ch) ? localPresets[ch].name : QString();
}

void client::setChannelPreset(int ch, int index, Preset preset)
{
    if (!validChannel(ch))
        return;
    localPresetIndex[ch] = index;
    localPresets[ch] = preset;
    resetFirFilter(ch);
    // The empty preset goes out only through setEmptyPreset, and a preset the
    // program does not know never goes back to the amplifier.
    if (index == -1 || index == kDeadPreset)
        return;
    writeData((wire::FrameBuilder(36) << qint32(ch) << qint32(index) << localPresets[ch].name).frame());
}

void client::setEmptyPreset(int channel)
{
    if (!validChannel(channel))
        return;
    writeData((wire::FrameBuilder(36) << qint32(channel) << qint32(-1) << QStringLiteral("EMPTY")).frame());
}

void client::getPresetOnChannel(int ch)
{
    writeData((wire::FrameBuilder(35) << qint32(ch)).frame());
}

void client::getPresetOptionsOnChannel(int ch)
{
    writeData((wire::FrameBuilder(37) << qint32(ch)).frame());
}

QStringList client::getChannelPresetOptionsString(int ch)
{
    return validChannel(ch) ? localPresetOptions[ch] : QStringList();
}

void client::setChannelPresetOptionsString(int ch, QStringList options)
{
    if (validChannel(ch))
        localPresetOptions[ch] = options;
}

void client::setChannelPresetOption(int ch, int option, int choice)
{
    if (!validChannel(ch))
        return;
    presetOptionChoices[ch].insert(option, choice);
    writeData((wire::FrameBuilder(38) << qint32(ch) << qint32(option) << qint32(choice)).frame());
}

void client::updatePresetOptionChoices(int channel)
{
    if (!validChannel(channel))
        return;
    // Nothing is cleared and the loops never stop early: the last match in
    // loop order wins, and an option no text names keeps its entry.
    const QVector<PresetOption> &options = localPresets[channel].options;
    QMap<int, int> &choices = presetOptionChoices[channel];
    for (const QString &text : qAsConst(localPresetOptions[channel])) {
        for (int o = 0; o < options.size(); ++o) {
            const QVector<PresetOptionChoice> &list = options.at(o).choices;
            for (int c = 0; c < list.size(); ++c) {
                if (list.at(c).name == text)
                    choices.insert(o, c);
            }
        }
    }
}

void client::setFirCoeffs(int channel, QList<float> coeffs, QString name)
{
    if (!validChannel(channel))
        return;
    // The amplifier holds at most kMaxFirCoeffs taps in pairs; anything else
    // would be a filter the operator did not mean.
    if (coeffs.size() > kMaxFirCoeffs || coeffs.size() % 2 != 0) {
        qWarning("client: FIR filter \"%s\" with %d coefficients refused (at most %d, even count)",
                 qUtf8Printable(name), int(coeffs.size()), kMaxFirCoeffs);
        return;
    }
    localFirName[channel] = name;
    localFirCoeffs[channel] = coeffs;
    projectSets(Setting::Fir, channel);
    emit localFirFilterChanged(channel);

    wire::FrameBuilder frame(56);
    frame << qint32(channel) << name << qint32(coeffs.size());
    for (float c : qAsConst(coeffs))
        frame << c;
    restartSaveTimer();
    writeData(frame.frame());
}

void client::syncFirCoeffs(int channel, QList<float> coeffs, QString name)
{
    if (!validChannel(channel))
        return;
    localFirName[channel] = name;
    localFirCoeffs[channel] = coeffs;
}

QList<float> client::getFirCoeffs(int channel)
{
    return validChannel(channel) ? localFirCoeffs[channel] : QList<float>();
}

void client::resetFirFilter(int channel)
{
    // Before the first completed synchronisation the cache may still hold what
    // the project wants; only a synchronised channel loses its filter.
    if (!synced || !validChannel(channel))
        return;
    localFirName[channel] = kNoFir;
    localFirCoeffs[channel].clear();
    emit channelFirCoeffsChanged(QList<float>(), kNoFir, channelKey(channel));
    emit localFirFilterChanged(channel);
}
