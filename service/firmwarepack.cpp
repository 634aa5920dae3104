/*
 * Judges update packs by name, version and archive contents, and swaps an unpacked folder in for
 * an installed one. The checks keep no state and report failure through their return value: false,
 * 0, an empty text or a negative code. extractMember looks only at the member it is asked for, so
 * the rest of an archive is judged by isSafeArchive alone. replaceFolder works by renames, so that
 * a failed swap can be taken back.
 */
#include "service/firmwarepack.h"

#include "link/firmwareversion.h"
#include "link/localfile.h"

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfileinfo.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QtMath>

namespace firmwarepack {

const char *const kInfoFile = "updateInfo.txt";
const char *const kPackageFile = "updatePackage.tgz";
const char *const kIndexFile = "firmwareUpdateIndex.txt";

namespace {

constexpr int kMaxNameLength = 200; ///< leaves room for a temporary suffix

bool hasControlCharacter(const QString &text)
{
    // Format characters count too: a right-to-left override, for one, makes a name display
    // differently from what it is.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// An archive member name that stays inside the folder it would be extracted to.
bool isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || hasControlCharacter(name))
        return false;
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false; // a drive letter
    // Split at both separators whatever the platform, so "a\..\b" is refused everywhere. Only a
    // whole ".." component counts: "a..b" passes.
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !parts.contains(QStringLiteral(".."));
}

bool renameWithQDir(const QString &from, const QString &to)
{
    return QDir().rename(from, to);
}

} // namespace

// replaceFolder makes its three renames through this pointer, the one that puts the old folder
// back included.
bool (*renameFolder)(const QString &, const QString &) = renameWithQDir;

QString downloadFileName(const QUrl &url)
{
    // Decoded before the cut, so an encoded slash separates as well: "/a%2Fb.zip" gives "b.zip".
    // Without any slash lastIndexOf is -1 and the whole path is the name.
    const QString path = url.path(QUrl::FullyDecoded);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return localfile::isPlainFileName(name) && name.size() <= kMaxNameLength ? name : QStringLiteral("download");
}

bool isFetchable(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool isPackName(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("\\A.*_update_.*_complete\\.zip\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(fileName).hasMatch();
}

int packVersion(const QString &fileName)
{
    const QString field = fileName.section(QLatin1Char('_'), 2, 2);
    // Nine digits at most keep toInt below the int limit, so the conversion cannot overflow.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,9}\\z"));
    if (!digits.match(field).hasMatch())
        return 0;
    return field.toInt();
}

// The checks run in the order of their codes, and the out parameters are written only on success.
// "torvanel_update_140_complete.zip" gives family "torvanel" and version 140; "torvanel_140.zip"
// has two fields and gives -1.
int checkPackName(const QString &fileName, QString *family, int *version)
{
    const QStringList fields = fileName.split(QLatin1Char('_'));
    if (fields.size() < 4)
        return -1;
    if (fields.at(0) != QLatin1String("torvanel") && fields.at(0) != QLatin1String("marshane"))
        return -2;
    const int v = packVersion(fileName);
    if (v <= 0)
        return -3;
    if (family)
        *family = fields.at(0);
    if (version)
        *version = v;
    return 0;
}

bool isSafeArchive(const QString &zipPath)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    bool safe = true;
    int entries = 0;
    for (bool more = zip.goToFirstFile(); more && safe; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return false;
        safe = isSafeEntryName(info.name) && !info.isSymbolicLink();
        ++entries;
    }
    // The loop ends alike after the last entry and on a read error; only the error code tells them
    // apart. It is read before close(), which sets it anew.
    const bool readable = zip.getZipError() == UNZ_OK;
    zip.close();
    return safe && readable && entries > 0;
}

QString extractMember(const QString &zipPath, const QString &member, const QString &dest, qint64 maxBytes)
{
    {
        // The block closes this handle before JlCompress opens the archive again by its path.
        QuaZip zip(zipPath);
        if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(member, QuaZip::csSensitive))
            return QString();
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info) || info.isSymbolicLink() || info.name != member
            || info.uncompressedSize > quint64(maxBytes))
            return QString();
    }
    // Never write through whatever lies at the target already.
    QFile::remove(dest);
    const QString extracted = JlCompress::extractFile(zipPath, member, dest);
    // The size checked above is only what the archive states, so the file written is measured as
    // well, and removed if it is too large or not a plain file.
    const QFileInfo result(dest);
    if (extracted.isEmpty() || result.isSymLink() || !result.isFile() || result.size() > maxBytes) {
        QFile::remove(dest);
        return QString();
    }
    return dest;
}

bool replaceFolder(const QString &staged, const QString &target)
{
    const QString folder = QDir::cleanPath(target);
    const QFileInfo info(folder);
    // Hidden, so a start-up never takes it for an installed folder.
    const QString aside = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".old");
    // A folder left over from an earlier swap would make the rename below fail. If it cannot be
    // removed, neither the staged folder nor the target has been moved yet.
    QDir oldAside(aside);
    if (oldAside.exists() && !oldAside.removeRecursively())
        return false;
    const bool hadTarget = info.isDir();
    if (hadTarget && !renameFolder(folder, aside))
        return false;
    if (!renameFolder(QDir::cleanPath(staged), folder)) {
        if (hadTarget && !renameFolder(aside, folder))
            qWarning("The previous %s could not be put back; it is in %s", qPrintable(folder), qPrintable(aside));
        return false;
    }
    // The new folder is in place by now, so a failed clean-up does not fail the swap; the next
    // call removes what is left.
    if (hadTarget)
        QDir(aside).removeRecursively();
    return true;
}

bool isFirmwarePackage(const QByteArray &data)
{
    // The size is tested before at() reads two bytes. Without the cast to quint8 a signed char
    // would hold 0x8b as -117 and never match.
    return data.size() >= 2 && data.size() <= kMaxPackageBytes && quint8(data.at(0)) == 0x1f
           && quint8(data.at(1)) == 0x8b;
}

int versionHundredths(const QString &word)
{
    return firmwareversion::hundredths(word, firmwareversion::kFirmwareCheck);
}

int deviceVersionHundredths(const QString &text)
{
    return firmwareversion::textHundredths(text, firmwareversion::kFirmwareCheck);
}

// The whole text must match, letter case included. The results are the same words checkPackName
// takes as a pack's family.
QString familyOfUnitType(const QString &unitType)
{
    if (unitType == QLatin1String("KRV Torvanel 3") || unitType == QLatin1String("KRV Torvanel 10"))
        return QStringLiteral("torvanel");
    if (unitType == QLatin1String("Marshane"))
        return QStringLiteral("marshane");
    return QString();
}

} // namespace firmwarepack
