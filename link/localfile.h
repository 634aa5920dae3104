#pragma once
// Local files named by what an amplifier, a server or a file hands us.

#include <QtCore/QString>

class Preset;
class QFile;

namespace localfile {

// A bare file name that stays inside the folder it is joined to: not empty,
// not "." or "..", no separator or drive colon, no control or format
// character, no lone surrogate or non-character, and written to and read back
// from the file system unchanged.
bool isPlainFileName(const QString &name);

// Whether a path the operator chose, or one in the data folder, may be opened
// for reading: a regular file (after symbolic links), or nothing at all (the
// open then says what is missing). A named pipe would block the open until a
// writer came, a device may never end, and a folder is no file.
bool mayOpen(const QString &path);

// The operator's message for a path refused by mayOpen().
QString notRegularFileText(const QString &path);

// Opens path read-only into file, only when it is a regular file; else false
// with the operator's message in *error (when given). It never blocks: a
// pipe put in the file's place after a check is refused too. Opened from the
// checked descriptor, the file has no name afterwards: keep the path.
bool openRegularFile(QFile &file, const QString &path, QString *error = nullptr);

// Reads one preset record from a file; false (and *preset unchanged) when the
// file cannot be opened, is no regular file or holds no complete record.
bool readPresetFile(const QString &path, Preset *preset);

} // namespace localfile
