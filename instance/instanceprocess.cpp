/*
 * Answers questions about another process from the kernel's per-process text files under the
 * folder that procRoot() names. A query that looks at a process first wants a positive pid and a
 * /proc of this PID namespace, as the same number could mean another process elsewhere. Only the
 * root and that check are kept; the rest is read anew at each call, so two calls in a row may
 * differ.
 */
#include "instance/instanceprocess.h"

#include <QtCore/QFile>

#include <climits>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

QByteArray InstanceProcess::procRoot()
{
    // Read once, at the first call: setting the variable later changes nothing.
    static const QByteArray root = qEnvironmentVariableIsSet("VARNOLITH_PROC_ROOT")
        ? qgetenv("VARNOLITH_PROC_ROOT")
        : QByteArray("/proc");
    return root;
}

bool InstanceProcess::procUsable()
{
    static const bool usable = [] {
        // readlink() adds no terminating zero, so the text is built from the returned length.
        char target[32] = {};
        const ssize_t length = ::readlink((procRoot() + "/self").constData(), target, sizeof(target) - 1);
        return length > 0 && QByteArray(target, int(length)) == QByteArray::number(qint64(::getpid()));
    }();
    return usable;
}

namespace {

// The fields of /proc/<pid>/stat after "pid (command) ": the command may
// hold blanks and brackets. Empty when it cannot be read.
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QString::fromLocal8Bit(InstanceProcess::procRoot()) + QStringLiteral("/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.read(4096);
    // The last bracket ends the command, whatever it holds: "12 (a) b) S 1" gives "S", "1", so the
    // state is at index 0.
    const int end = text.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : text.mid(end + 2).split(' ');
}

} // namespace

InstanceProcess::State InstanceProcess::state(qint64 pid)
{
    if (pid <= 0 || !procUsable())
        return State::Unseen;
    const QList<QByteArray> fields = statFields(pid);
    if (fields.isEmpty())
        return State::Gone;
    const char state = fields.first().isEmpty() ? 'X' : fields.first().at(0);
    if (state == 'T' || state == 't')
        return State::Stopped;
    // Any other letter, such as S or D for a sleeping process, counts as running.
    return QByteArray("ZXx").contains(state) ? State::Gone : State::Running;
}

QString InstanceProcess::commandOf(qint64 pid)
{
    if (pid <= 0 || !procUsable())
        return QString();
    QFile comm(QString::fromLocal8Bit(procRoot()) + QStringLiteral("/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.read(256).trimmed());
}

qint64 InstanceProcess::ownerOf(qint64 pid)
{
    struct stat info;
    const QByteArray proc = procRoot() + '/' + QByteArray::number(pid);
    return pid > 0 && procUsable() && ::stat(proc.constData(), &info) == 0 ? qint64(info.st_uid) : -1;
}

bool InstanceProcess::calledAsThisProgram(qint64 pid)
{
    const QString command = commandOf(pid);
    const QString own = commandOf(::getpid());
    // A name that cannot be read counts as a match, so a pid of -1 gives true: callers check the
    // pid themselves.
    return command.isEmpty() || own.isEmpty() || command == own;
}

InstanceProcess::Attachment InstanceProcess::attachment(qint64 pid, int segment)
{
    if (pid <= 0 || segment < 0)
        return Attachment::Detached;
    if (!procUsable())
        return Attachment::Unreadable;
    QFile maps(QString::fromLocal8Bit(procRoot()) + QStringLiteral("/%1/maps").arg(pid));
    // A process that ended has nothing attached; one that still exists merely hides its map.
    if (!maps.open(QIODevice::ReadOnly))
        return state(pid) == State::Gone ? Attachment::Detached : Attachment::Unreadable;
    // "start-end perms offset dev inode /SYSV<key> (deleted)": a segment's
    // inode is its id. Line by line (the kernel gives the file no size),
    // each bounded.
    const QByteArray id = QByteArray::number(segment);
    for (QByteArray line; !(line = maps.readLine(4096)).isEmpty();) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The name is checked too, as a mapped file may have the segment's number as its inode.
        // Anonymous mappings have no sixth field.
        if (fields.size() > 5 && fields.at(4) == id && fields.at(5).startsWith("/SYSV"))
            return Attachment::Attached;
    }
    return Attachment::Detached;
}

qint64 InstanceProcess::startedAt(qint64 pid)
{
    if (pid <= 0 || !procUsable())
        return -1;
    // The start is the 22nd field (the 20th after the command), in clock
    // ticks since boot.
    bool ok = false;
    // A missing field comes back empty and fails the conversion, which ends in -1.
    const qulonglong ticks = statFields(pid).value(19).toULongLong(&ok);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec boot {};
    timespec wall {};
    if (!ok || perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0
        || ::clock_gettime(CLOCK_REALTIME, &wall) != 0)
        return -1;
    // Wall time less uptime is the moment of boot: at 1000000 with 5000 s up, 30000 ticks at 100 a
    // second give 995300. Whole seconds only, so it can be off by about one.
    return qint64(wall.tv_sec) - qint64(boot.tv_sec) + qint64(ticks / qulonglong(perSecond));
}
