#include "link/localfile.h"

#include "link/preset.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

namespace localfile {

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    // Lone surrogates and non-characters would be written as "?", so two
    // names could land on one file.
    for (int i = 0; i < name.size(); ++i) {
        uint point = name.at(i).unicode();
        if (QChar::isHighSurrogate(point) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            ++i;
        }
        if (QChar::isSurrogate(point) || QChar::isNonCharacter(point))
            return false;
    }
    // Only a name the file system hands back unchanged.
    return QFile::decodeName(QFile::encodeName(name)) == name;
}

bool readPresetFile(const QString &path, Preset *preset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    in.setVersion(Preset::kFileStreamVersion);
    Preset read;
    in >> read;
    if (in.status() != QDataStream::Ok)
        return false;
    *preset = read;
    return true;
}

} // namespace localfile
