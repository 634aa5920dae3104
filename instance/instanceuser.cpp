/*
 * Turns a user id as seen inside this process's user namespace into the id that stands for it
 * outside. machineId() gathers the id map and the overflow id from the kernel, and userFromIdMap()
 * decides on those values alone, without touching the system. userId() keeps the answer for the
 * effective user, while describe() asks again at each call and adds the account's name.
 */
#include "instance/instanceuser.h"

#include <QtCore/QList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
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
    // The size is checked before each read, so the text stays within 65536 + 4096 bytes.
    while (read && text->size() <= (1 << 16)) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero bytes is the regular end of the file; a negative count is an error and leaves
            // errno for the message below.
            read = got == 0;
            break;
        }
        text->append(chunk, int(got));
    }
    if (!read)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    // Closed only after the message is made, since close() may change errno.
    if (fd >= 0)
        ::close(fd);
    return read;
}

} // namespace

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
    // Without a map this stays the answer: the id stands for itself.
    quint64 outside = ownId;
    quint64 mapped = 0;
    if (mapRead) {
        bool found = false;
        // The loop goes on after a match: the total of mapped ids is needed below, and a malformed
        // line anywhere makes the whole map fail.
        for (const QByteArray &line : idMap.split('\n')) {
            const QByteArray fields = line.simplified();
            if (fields.isEmpty())
                continue;
            const QList<QByteArray> numbers = fields.split(' ');
            bool ok[3] = {false, false, false};
            const quint64 first = numbers.value(0).toULongLong(&ok[0]);
            const quint64 lower = numbers.value(1).toULongLong(&ok[1]);
            const quint64 count = numbers.value(2).toULongLong(&ok[2]);
            // Compared so that no sum can pass 2^64 and come round small.
            if (numbers.size() != 3 || !ok[0] || !ok[1] || !ok[2] || count == 0 || count > kAllIds
                || first > kAllIds - count || lower > kAllIds - count)
                return fail(QStringLiteral("the user namespace's id map does not read: \"%1\"")
                                .arg(QString::fromLatin1(fields.left(80))));
            mapped += count;
            // With the line "0 1001 1", id 0 becomes 1001 and id 1 is not found. The first
            // comparison must come first, as the unsigned difference would wrap round for a
            // smaller id.
            if (ownId >= first && ownId - first < count) {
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

qint64 InstanceUser::machineId(uint id, QString *why)
{
    QByteArray map;
    QString mapError;
    const bool mapRead = readKernelFile("/proc/self/uid_map", &map, &mapError);
    const uint overflow = overflowId();
    uint outside = 0;
    QString reason;
    if (userFromIdMap(map, mapRead, id, overflow, &outside, &reason))
        return outside;
    // Reached without a map only when the id is the overflow id, so the text also says why no map
    // could settle it.
    if (!mapRead)
        reason += QStringLiteral(", and /proc/self/uid_map cannot be read (%1)").arg(mapError);
    if (why)
        *why = reason;
    return -1;
}

uint InstanceUser::overflowId()
{
    QByteArray text;
    QString ignored;
    bool number = false;
    // A file that cannot be read or holds no number leaves the flag false, and the default is
    // used.
    const uint id = readKernelFile("/proc/sys/kernel/overflowuid", &text, &ignored) ? text.trimmed().toUInt(&number) : 0;
    return number ? id : 65534; // the kernel's default
}

qint64 InstanceUser::userId(QString *why)
{
    struct User
    {
        qint64 id = -1;
        QString why;
    };
    // The effective user at the first call counts for the whole run; the reason is kept with it,
    // so later callers get it too.
    static const User user = [] {
        User found;
        found.id = machineId(::geteuid(), &found.why);
        return found;
    }();
    if (why)
        *why = user.why;
    return user.id;
}

QString InstanceUser::describe(uint id)
{
    const qint64 outside = machineId(id);
    if (outside < 0)
        return QString();
    // The name is looked up by the outside id, in the user database this process sees. The entry
    // belongs to the C library and a later lookup may overwrite it, so the name is copied at once.
    const passwd *entry = ::getpwuid(uid_t(outside));
    if (!entry)
        return QStringLiteral("user %1").arg(outside);
    return QStringLiteral("user %1 (%2)").arg(QString::fromLocal8Bit(entry->pw_name)).arg(outside);
}
