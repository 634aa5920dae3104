#include "link/localfile.h"

#include "link/preset.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

bool mayOpen(const QString &path)
{
    const QFileInfo info(path);
    return !info.exists() || info.isFile();
}

QString notRegularFileText(const QString &path)
{
    return QCoreApplication::translate("localfile", "%1 is not a regular file and cannot be opened.")
        .arg(QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName());
}

bool openRegularFile(QFile &file, const QString &path, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    // Checked before anything is opened: even a non-blocking open of a pipe
    // would count as its reader.
    if (!mayOpen(path)) {
        why = notRegularFileText(path);
        return false;
    }
#ifdef Q_OS_UNIX
    // Opened without blocking and checked again on what was opened, so a
    // pipe swapped in after the check cannot hold the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = qt_error_string(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = notRegularFileText(path);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    // Not closed here on failure: the file may own it already, and a second
    // close could end a descriptor another thread has just been given.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        why = file.errorString();
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return false;
    }
    return true;
#endif
}

bool readPresetFile(const QString &path, Preset *preset)
{
    QFile file;
    if (!openRegularFile(file, path))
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
