#pragma once
// Update packs, the firmware index and version texts. Everything here treats
// its input as untrusted: names from a server or an archive never reach a
// path unchecked, and archive members are taken out only after the whole
// archive has been looked at.

#include <QtCore/QString>

class QUrl;

namespace firmwarepack {

constexpr qint64 kMaxIndexBytes = 1 << 20;         ///< firmware index file
constexpr qint64 kMaxInfoBytes = 1 << 20;          ///< "updateInfo.txt"
constexpr qint64 kMaxPackageBytes = 256LL << 20;   ///< "updatePackage.tgz" (uploads carry a qint32 size)
constexpr qint64 kMaxDownloadBytes = 512LL << 20;  ///< any one download

// The caps the download queue applies while bytes arrive; tests lower them.
inline qint64 indexDownloadCap = kMaxIndexBytes;
inline qint64 downloadCap = kMaxDownloadBytes;

// How long one download may run from its request to its last byte, however
// steadily its bytes come: the transfer time-out counts only silence, so a
// server sending a byte now and then would otherwise hold the queue for ever.
constexpr int kIndexDeadlineMs = 2 * 60 * 1000;     ///< the index: at most kMaxIndexBytes
constexpr int kDownloadDeadlineMs = 30 * 60 * 1000; ///< a pack: 300 KB/s brings kMaxDownloadBytes
// The deadlines the download queue applies; tests lower them.
inline int indexDownloadDeadlineMs = kIndexDeadlineMs;
inline int downloadDeadlineMs = kDownloadDeadlineMs;

extern const char *const kInfoFile;    ///< "updateInfo.txt"
extern const char *const kPackageFile; ///< "updatePackage.tgz"
extern const char *const kIndexFile;   ///< "firmwareUpdateIndex.txt"

// The local name of a download: the last component of the URL's decoded
// path, or "download" when that is empty or not a safe name.
QString downloadFileName(const QUrl &url);

// Only HTTPS addresses with a host are fetched.
bool isFetchable(const QUrl &url);

// family_update_version_complete.zip, letter case counting.
bool isPackName(const QString &fileName);

// The checks of a pack's file name: 0 when usable, -1 fewer than four "_"
// fields, -2 an unknown family, -3 a version that is not a positive integer.
int checkPackName(const QString &fileName, QString *family = nullptr, int *version = nullptr);

// The version field (third "_" field) of a file name; 0 when there is none
// or it is not a positive integer.
int packVersion(const QString &fileName);

// Whole-archive check: it opens, and no member is absolute, climbs out with
// "..", or is a symbolic link.
bool isSafeArchive(const QString &zipPath);

// Takes one member out of an archive to dest (replacing it) when the member
// is a plain file of at most maxBytes; returns dest, or an empty text.
QString extractMember(const QString &zipPath, const QString &member, const QString &dest, qint64 maxBytes);

// Puts the folder staged in place of target. A target already there is
// moved aside first and put back when the staged folder cannot move in, so
// the installed folder stays until the new one is in place.
bool replaceFolder(const QString &staged, const QString &target);

// Renames a folder; tests replace it to make a swap fail.
extern bool (*renameFolder)(const QString &from, const QString &to);

// A firmware package: not empty, at most kMaxPackageBytes, gzip magic.
bool isFirmwarePackage(const QByteArray &data);

// A version word as hundredths: read as float, times 100, truncated (so both
// sides of the check compare alike); 0 for anything that is not a number.
int versionHundredths(const QString &word);

// A device's version text ("v 1.40") by its second word; 0 without one.
int deviceVersionHundredths(const QString &text);

// The device family of a unit type ("torvanel", "marshane"), or empty when
// the model has no remote update path.
QString familyOfUnitType(const QString &unitType);

} // namespace firmwarepack
