#pragma once
// The local preset library: where it lies, how its preset list is built, the
// version numbers that decide a download, and the staging of a library
// downloaded from an amplifier.
//
// A preset's index on the amplifier is its position in the sorted preset
// list, so a library with one file missing or short sends wrong presets to
// loudspeakers. A download is therefore written into a staging folder, every
// file the amplifier announced is tracked, and the library folder is swapped
// only when every file arrived complete; the old library is moved aside and
// put back if the swap fails.

#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

class Preset;
class QTimer;

namespace presetlibrary {

QString libraryFolder(const QString &dataDir); ///< dataDir + "/presets/"
QString stagingFolder(const QString &dataDir); ///< dataDir + "/presets_new/"
QString backupFolder(const QString &dataDir);  ///< the old library during a swap

// Names of the "*.pst" files of a library folder (any case, hidden files
// left out), sorted by character code, with ".pst" (exact case) removed:
// an entry's position is the preset index the amplifier knows.
QStringList presetList(const QString &folder);

// Hundredths of the second space-separated word of a version text such as
// "v 1.33" (133); 0 when there is no such word or it is no number.
int versionNumber(const QString &text);

} // namespace presetlibrary

class PresetLibraryStaging : public QObject
{
    Q_OBJECT
public:
    // Far above a real library, far below what could fill a disk.
    static constexpr int kMaxFileBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxLibraryBytes = qint64(1) << 30;
    static constexpr int kMaxFiles = 20000;
    // The download's patience: nothing of it for this long ends it (tests
    // shorten it).
    static int idleTimeoutMs;
    // Renames a folder; tests replace it to make a swap fail.
    static bool (*renameFolder)(const QString &from, const QString &to);

    explicit PresetLibraryStaging(const QString &dataDir, QObject *parent = nullptr);
    ~PresetLibraryStaging() override;

    // A fresh, empty staging folder; false (see error()) when it cannot be made.
    bool begin();
    // One chunk of the amplifier's directory download: the file's name, the
    // bytes and the file's total size. Files come one after another. After a
    // fault the rest of the download is dropped and install() refuses.
    void addChunk(const QString &name, const QByteArray &data, int size);
    // Checks that every announced file is complete, then swaps the staging
    // folder in for the library folder. False (see error()) leaves the
    // installed library as it was.
    bool install();
    // Closes the open file and removes the staging folder.
    void discard();
    // The download is not stalled yet: stalled() is due ms from now instead.
    void waitLonger(int ms);

    bool failed() const { return !errorText.isEmpty(); }
    QString error() const { return errorText; }
    int fileCount() const { return announcedFiles.size(); }

signals:
    // idleTimeoutMs since begin() (or the time waitLonger() gave) ran out:
    // the owner judges by how long the download has gone without progress,
    // and ends it or waits longer.
    void stalled();

private:
    void fail(const QString &reason);
    bool openFile(const QString &name, int size);
    void closeFile();
    bool swapFolders();

    QString dataFolder;
    QFile stagedFile;
    QString currentName; ///< name of the file being written; empty between files
    int currentSize = 0;
    qint64 currentReceived = 0;
    QMap<QString, qint64> announcedFiles; ///< every announced file and its size
    qint64 totalBytes = 0;
    QString errorText;
    QTimer *idleTimer = nullptr;
};
