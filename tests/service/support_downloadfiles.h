#pragma once
// What the download rows compare: the files of a folder, and where the
// program installs its preset library in the test locations.

#include "files/presetlibrary.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QStandardPaths>

namespace dlfiles {

inline QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
}

inline QString libraryFolder()
{
    return presetlibrary::libraryFolder(dataDir());
}

// Every file of a folder and its bytes.
inline QMap<QString, QByteArray> folderFiles(const QString &folder)
{
    QMap<QString, QByteArray> out;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile f(dir.filePath(name));
        out.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    return out;
}

} // namespace dlfiles
