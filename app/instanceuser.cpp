/*
 * Works out which user outside the current user namespace the process's effective user id stands
 * for. The kernel's id map and overflow id are read as text, and a separate parser turns them into
 * one id or a reason for failing. The lookup runs once per process; later calls get the stored
 * result, so a later change of the effective id goes unnoticed.
 */
#include "app/instanceuser.h"

#include <QtCore/QList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A small file of the kernel's, read whole (an id map holds a few hundred
// lines at most). False, with *error, when it cannot be read.
bool readKernelFile(const char *path, QByteArray *text, QString *error)
{
    text->clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    bool read = fd >= 0;
    char chunk[4096];
    while (read && text->size() <= (1 << 16)) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        // A signal can interrupt the read before any byte arrives; that is retried, not reported
        // as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero bytes mark the end of the file and count as success; a negative count is a
            // failure.
            read = got == 0;
            break;
        }
        text->append(chunk, int(got));
    }
    if (!read)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return read;
}

} // namespace

// Writes *userId only on success and *why, which may be null, only on failure. Without a readable
// map the own id is taken unchanged, unless it equals the overflow id.
bool InstanceUser::userFromIdMap(const QByteArray &idMap, bool mapRead, uint ownId, uint overflowId, uint *userId,
                                 QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Every id there is: 0 to 2^32 - 2 (the last is no id).
    constexpr quint64 kAllIds = 0xffffffffu;
    quint64 outside = ownId;
    quint64 mapped = 0;
    if (mapRead) {
        bool found = false;
        for (const QByteArray &line : idMap.split('\n')) {
            const QByteArray fields = line.simplified();
            if (fields.isEmpty())
                continue;
            const QList<QByteArray> numbers = fields.split(' ');
            bool ok[3] = {false, false, false};
            const quint64 first = numbers.value(0).toULongLong(&ok[0]);
            const quint64 lower = numbers.value(1).toULongLong(&ok[1]);
            const quint64 count = numbers.value(2).toULongLong(&ok[2]);
            if (numbers.size() != 3 || !ok[0] || !ok[1] || !ok[2] || count == 0 || first + count > kAllIds
                || lower + count > kAllIds)
                return fail(QStringLiteral("the user namespace's id map does not read: \"%1\"")
                                .arg(QString::fromLatin1(fields.left(80))));
            mapped += count;
            if (ownId >= first && ownId - first < count) {
                // With own id 1000 and the line "0 100000 65536", the outside id is 100000 + (1000
                // - 0) = 101000.
                outside = lower + (ownId - first);
                found = true;
            }
        }
        if (!found)
            return fail(QStringLiteral("user id %1 stands for no user outside this user namespace").arg(ownId));
    }
    // Only a namespace that maps every id shows no other user by that id.
    if (ownId == overflowId && (!mapRead || mapped < kAllIds))
        return fail(QStringLiteral("user id %1 is also the id shown for every user this user namespace does not map")
                        .arg(ownId));
    *userId = uint(outside);
    return true;
}

qint64 InstanceUser::userId(QString *why)
{
    struct User
    {
        qint64 id = -1;
        QString why;
    };
    static const User user = [] {
        User found;
        QByteArray map;
        QString mapError;
        const bool mapRead = readKernelFile("/proc/self/uid_map", &map, &mapError);
        QByteArray overflowText;
        QString ignored;
        bool overflowRead = readKernelFile("/proc/sys/kernel/overflowuid", &overflowText, &ignored);
        // This conversion decides alone whether the default applies: a file that cannot be opened
        // leaves the text empty, which is no number either.
        uint overflow = overflowText.trimmed().toUInt(&overflowRead);
        if (!overflowRead)
            overflow = 65534; // the kernel's default
        uint id = 0;
        if (userFromIdMap(map, mapRead, ::geteuid(), overflow, &id, &found.why))
            found.id = id;
        else if (!mapRead)
            found.why += QStringLiteral(", and /proc/self/uid_map cannot be read (%1)").arg(mapError);
        return found;
    }();
    if (why)
        *why = user.why;
    // Stays -1 when the user cannot be told; the signed 64-bit type keeps that apart from every
    // real id.
    return user.id;
}
