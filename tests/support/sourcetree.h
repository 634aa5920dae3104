#pragma once
// The project's own sources, for the tests that read the tree itself (the
// forms' colours, the includes against the layout).

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

namespace sourcetree {

// The top-level folders of root, without the build trees made inside it.
inline QFileInfoList folders(const QString &root)
{
    QFileInfoList out;
    for (const QFileInfo &folder : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!QFileInfo::exists(QDir(folder.filePath()).filePath(QStringLiteral("CMakeCache.txt"))))
            out << folder;
    }
    return out;
}

// The files below folder whose names match the patterns, sorted.
inline QStringList files(const QString &folder, const QStringList &patterns)
{
    QStringList out;
    QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

} // namespace sourcetree
