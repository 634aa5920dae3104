#pragma once
// Local files named by what an amplifier, a server or a file hands us.

#include <QtCore/QString>

class Preset;

namespace localfile {

// A bare file name that stays inside the folder it is joined to: not empty,
// not "." or "..", no separator or drive colon, no control or format
// character, no lone surrogate or non-character, and written to and read back
// from the file system unchanged.
bool isPlainFileName(const QString &name);

// Reads one preset record from a file; false (and *preset unchanged) when the
// file cannot be opened or holds no complete record.
bool readPresetFile(const QString &path, Preset *preset);

} // namespace localfile
