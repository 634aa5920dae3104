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
    return true;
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
