#pragma once
// A preset library of our own making for the simulated amplifier: preset
// files written with the program's own Preset record code, the empty preset
// "EMPTY.epst" and a "libraryVersion" file, served from "/presets/" by the
// directory download.

#include "link/preset.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

struct SimState;

namespace simpresets {

using OptionSpec = QPair<QString, QStringList>; ///< option name, choice names

// An option whose choices have the given names.
PresetOption makeOption(const QString &name, const QStringList &choices);

// A record with a name, the file name of the next chain member ("" ends the
// chain) and options.
Preset makePreset(const QString &name, const QString &next = QString(),
                  const QList<OptionSpec> &options = QList<OptionSpec>());

// The record as a library file holds it.
QByteArray presetFileBytes(const Preset &preset);

// A few presets: single ones, one with options, and a two-member chain.
QList<Preset> demoPresets();

// Replaces the amplifier's "/presets/" files by the presets ("<name>.pst"),
// "EMPTY.epst" and "libraryVersion" ("library:<number>"), and makes the
// amplifier report versionText (such as "v 1.50") as its library version.
void serveLibrary(SimState &state, const QString &versionText, const QList<Preset> &presets);

} // namespace simpresets
