/*
 * Receives a preset library chunk by chunk into a staging folder and exchanges it for the
 * installed one by renaming folders. begin() prepares the folder and starts the timer, addChunk()
 * opens, fills and closes one file at a time, and install() compares the files on disk with their
 * announced sizes before swapFolders() renames anything. The first fault stays in errorText; from
 * then on further chunks are dropped and install() discards the staging folder. The free functions
 * give the folder paths, the sorted preset names and the version number.
 */
#include "files/presetlibrary.h"

#include "link/firmwareversion.h"
#include "link/localfile.h"
#include "link/preset.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <algorithm>
#include <cmath>

namespace presetlibrary {

QString libraryFolder(const QString &dataDir)
{
    return dataDir + QStringLiteral("/presets/");
}

QString stagingFolder(const QString &dataDir)
{
    return dataDir + QStringLiteral("/presets_new/");
}

QString backupFolder(const QString &dataDir)
{
    return dataDir + QStringLiteral("/presets_old/");
}

QStringList presetList(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QStringList() << QStringLiteral("*.pst"), QDir::Files, QDir::NoSort);
    // QString's operator< compares UTF-16 code units: upper case before lower.
    std::sort(names.begin(), names.end());
    // The suffix goes only after sorting, because it takes part in the order: "A-1.pst" comes
    // before "A.pst" since '-' (0x2D) is below '.' (0x2E), while the bare names would sort the
    // other way round. Swapping the two steps would shift preset indexes.
    for (QString &name : names)
        name.remove(QStringLiteral(".pst"), Qt::CaseSensitive);
    return names;
}

int versionNumber(const QString &text)
{
    return firmwareversion::textHundredths(text, firmwareversion::kLibraryDownload);
}

} // namespace presetlibrary

namespace {

// A name from the amplifier as it may appear in a message: printable, short.
QString shown(const QString &name)
{
    QString s = name.left(80);
    for (QChar &c : s) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return s;
}

bool renameWithQDir(const QString &from, const QString &to)
{
    return QDir().rename(from, to);
}

// Folder paths without their trailing "/", as rename() wants them.
QString bare(const QString &folder)
{
    return QDir::cleanPath(folder);
}

} // namespace

int PresetLibraryStaging::idleTimeoutMs = 30000;
bool (*PresetLibraryStaging::renameFolder)(const QString &, const QString &) = renameWithQDir;

PresetLibraryStaging::PresetLibraryStaging(const QString &dataDir, QObject *parent)
    : QObject(parent)
    , dataFolder(dataDir)
    , idleTimer(new QTimer(this))
{
    // Single shot: stalled() comes once per start, so an owner that goes on waiting has to call
    // waitLonger() each time.
    idleTimer->setSingleShot(true);
    connect(idleTimer, &QTimer::timeout, this, &PresetLibraryStaging::stalled);
}

PresetLibraryStaging::~PresetLibraryStaging()
{
    closeFile();
}

bool PresetLibraryStaging::begin()
{
    const QString staging = presetlibrary::stagingFolder(dataFolder);
    QDir old(staging);
    // Leftovers must go first: install() checks only the announced files, but the swap moves the
    // whole folder, so a stray old preset would enter the new library and shift the indexes.
    // errorText, announcedFiles and totalBytes are not reset here, so one object serves one
    // download.
    if (old.exists() && !old.removeRecursively()) {
        fail(tr("the old staging folder %1 cannot be removed").arg(bare(staging)));
        return false;
    }
    if (!QDir().mkpath(staging)) {
        fail(tr("the staging folder %1 cannot be created").arg(bare(staging)));
        return false;
    }
    idleTimer->start(idleTimeoutMs);
    return true;
}

// A 10-byte file sent as 6 and 4 bytes is opened by the first chunk and closed by the second,
// which clears currentName so that the next chunk opens another file. An empty file needs one
// chunk with no data and size 0, which opens and closes it in the same call.
void PresetLibraryStaging::addChunk(const QString &name, const QByteArray &data, int size)
{
    // No timer is restarted for a chunk: stalled() asks its owner to judge
    // by the download's own silence.
    if (failed())
        return;
    if (currentName.isEmpty()) {
        if (!openFile(name, size))
            return;
    } else if (name != currentName || size != currentSize) {
        // Files must not interleave: a chunk of another file means the
        // current one will never be complete.
        fail(tr("%1 was interrupted by %2").arg(shown(currentName), shown(name)));
        return;
    }
    if (currentReceived + data.size() > currentSize) {
        fail(tr("%1 is longer than announced").arg(shown(currentName)));
        return;
    }
    if (!data.isEmpty() && stagedFile.write(data) != data.size()) {
        fail(tr("%1 cannot be written: %2").arg(shown(currentName), stagedFile.errorString()));
        return;
    }
    currentReceived += data.size();
    if (currentReceived < currentSize)
        return;
    // Closing flushes; a failed flush is a file that was not written.
    stagedFile.close();
    if (stagedFile.error() != QFileDevice::NoError) {
        fail(tr("%1 cannot be written: %2").arg(shown(currentName), stagedFile.errorString()));
        return;
    }
    currentName.clear();
}

bool PresetLibraryStaging::openFile(const QString &name, int size)
{
    if (!localfile::isPlainFileName(name)) {
        fail(tr("the file name \"%1\" is refused").arg(shown(name)));
        return false;
    }
    if (size < 0 || size > kMaxFileBytes) {
        fail(tr("%1 is too large (%2 bytes)").arg(shown(name), QString::number(size)));
        return false;
    }
    if (announcedFiles.contains(name)) {
        fail(tr("%1 was sent twice").arg(shown(name)));
        return false;
    }
    // Judged by the announced size, before a byte is written. The sum is a qint64 and size is at
    // most kMaxFileBytes here, so it cannot overflow.
    if (announcedFiles.size() >= kMaxFiles || totalBytes + size > kMaxLibraryBytes) {
        fail(tr("the library is too large"));
        return false;
    }
    announcedFiles.insert(name, size);
    totalBytes += size;
    stagedFile.setFileName(presetlibrary::stagingFolder(dataFolder) + name);
    if (!stagedFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(tr("%1 cannot be written: %2").arg(shown(name), stagedFile.errorString()));
        return false;
    }
    currentName = name;
    currentSize = size;
    currentReceived = 0;
    return true;
}

void PresetLibraryStaging::closeFile()
{
    if (stagedFile.isOpen())
        stagedFile.close();
    currentName.clear();
}

void PresetLibraryStaging::fail(const QString &reason)
{
    // Only the first reason is kept, as later ones tend to follow from it. Callers build the text
    // before closeFile() clears currentName.
    if (errorText.isEmpty())
        errorText = reason;
    closeFile();
}

void PresetLibraryStaging::discard()
{
    // The file is closed before the removal because some platforms refuse to delete an open one.
    idleTimer->stop();
    closeFile();
    QDir(presetlibrary::stagingFolder(dataFolder)).removeRecursively();
}

void PresetLibraryStaging::waitLonger(int ms)
{
    // Zero or a negative time still leads to stalled(), from the event loop a millisecond later.
    idleTimer->start(qMax(1, ms));
}

bool PresetLibraryStaging::install()
{
    idleTimer->stop();
    // A name still set means that the last file never reached its announced size.
    if (!failed() && !currentName.isEmpty())
        fail(tr("%1 is incomplete: %2 of %3 bytes").arg(shown(currentName), QString::number(currentReceived),
                                                                   QString::number(currentSize)));
    if (!failed() && announcedFiles.isEmpty())
        fail(tr("the amplifier sent no files"));
    const QString staging = presetlibrary::stagingFolder(dataFolder);
    for (auto it = announcedFiles.constBegin(); it != announcedFiles.constEnd() && !failed(); ++it) {
        const QFileInfo info(staging + it.key());
        if (!info.isFile() || info.size() != it.value())
            fail(tr("%1 is missing or incomplete").arg(shown(it.key())));
    }
    // After an earlier fault swapFolders() is not called, so the installed library is not touched.
    // After a successful swap there is no staging folder left to discard.
    if (failed() || !swapFolders()) {
        discard();
        return false;
    }
    return true;
}

bool PresetLibraryStaging::swapFolders()
{
    const QString library = bare(presetlibrary::libraryFolder(dataFolder));
    const QString staging = bare(presetlibrary::stagingFolder(dataFolder));
    const QString backup = bare(presetlibrary::backupFolder(dataFolder));

    // The backup name must be free before the library can be renamed to it.
    QDir oldBackup(backup);
    if (oldBackup.exists() && !oldBackup.removeRecursively()) {
        fail(tr("the folder %1 cannot be removed").arg(backup));
        return false;
    }
    const bool hadLibrary = QFileInfo(library).isDir();
    if (hadLibrary && !renameFolder(library, backup)) {
        fail(tr("the installed library cannot be moved aside"));
        return false;
    }
    if (!renameFolder(staging, library)) {
        fail(tr("the new library cannot be moved into %1").arg(library));
        // The old library goes back under its own name. If that fails too, its place is appended
        // to errorText directly, since fail() would ignore a second reason.
        if (hadLibrary && !renameFolder(backup, library))
            errorText += tr("; the previous library is in %1").arg(backup);
        return false;
    }
    // The result does not matter: the new library is in place, and the next swap removes a
    // leftover backup first.
    if (hadLibrary)
        QDir(backup).removeRecursively();
    return true;
}
