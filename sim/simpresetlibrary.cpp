/*
 * Builds preset records, turns them into file bytes and places them in the simulated amplifier's
 * file table. makePreset() and makeOption() fill the records, presetFileBytes() serialises them,
 * and serveLibrary() swaps the whole preset folder and sets the matching version text in the
 * state.
 */
#include "sim/simpresetlibrary.h"

#include "sim/protocol.h"
#include "sim/simstate.h"

#include <QtCore/QDataStream>

namespace simpresets {

namespace {
const QString kFolder = QStringLiteral("/presets/");
}

PresetOption makeOption(const QString &name, const QStringList &choices)
{
    PresetOption option;
    option.name = name;
    for (const QString &choiceName : choices) {
        PresetOptionChoice choice;
        choice.name = choiceName;
        option.choices.append(choice);
    }
    return option;
}

Preset makePreset(const QString &name, const QString &next, const QList<OptionSpec> &options)
{
    Preset p;
    p.version = 1;
    p.name = name;
    p.nextPresetName = next;
    for (const OptionSpec &spec : options)
        p.options.append(makeOption(spec.first, spec.second));
    return p;
}

QByteArray presetFileBytes(const Preset &preset)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version has to be set before the record is written; otherwise the bytes would
    // follow the default of the Qt version in use.
    out.setVersion(Preset::kFileStreamVersion);
    out << preset;
    return bytes;
}

QList<Preset> demoPresets()
{
    return {
        makePreset(QStringLiteral("SIM-12 fullrange"), QString(),
                   {{QStringLiteral("mounting"), {QStringLiteral("flown"), QStringLiteral("ground")}},
                    {QStringLiteral("voicing"), {QStringLiteral("flat"), QStringLiteral("speech"), QStringLiteral("music")}}}),
        makePreset(QStringLiteral("SIM-15 monitor")),
        makePreset(QStringLiteral("SIM-2W LF"), QStringLiteral("SIM-2W HF.pst")),
        makePreset(QStringLiteral("SIM-2W HF")),
        makePreset(QStringLiteral("SIM-sub cardioid")),
    };
}

void serveLibrary(SimState &state, const QString &versionText, const QList<Preset> &presets)
{
    // Clears the folder first, so presets of an earlier library do not linger; files elsewhere
    // stay. erase() returns the following entry, so only the other branch advances.
    for (auto it = state.files.begin(); it != state.files.end();) {
        if (it.key().startsWith(kFolder))
            it = state.files.erase(it);
        else
            ++it;
    }
    for (const Preset &p : presets)
        state.files.insert(kFolder + p.name + QStringLiteral(".pst"), presetFileBytes(p));
    state.files.insert(kFolder + QStringLiteral("EMPTY.epst"), presetFileBytes(makePreset(QStringLiteral("EMPTY"))));
    // Takes the second space-separated word: "v 1.50" gives "library:1.50". A text without a space
    // leaves the number empty.
    const QString number = versionText.section(QLatin1Char(' '), 1, 1);
    state.files.insert(kFolder + QStringLiteral("libraryVersion"), QStringLiteral("library:%1\n").arg(number).toUtf8());
    state.firmware[simproto::FwPart::PresetLibrary] = versionText;
}

} // namespace simpresets
