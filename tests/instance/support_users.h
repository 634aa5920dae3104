#pragma once
// Starts of the program as other users of the machine (the tests run as
// root): the user's start, a temp folder several users share as /tmp, and
// the program where those users can run it.

#include "support_program.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPair>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace userssupport {

using programsupport::programPath;
using programsupport::Start;

// A start as the user (-1: this test's own), through the launcher when one
// is given, of the program at path (programPath() when empty).
inline Start startAs(int uid, const QStringList &launcher = QStringList(), const QString &path = QString())
{
    Start how;
    how.uid = uid;
    how.launcher = launcher;
    how.path = path;
    return how;
}

inline QString segmentKey(uid_t uid)
{
    return QStringLiteral("Dorvik AudioVarnolith-%1").arg(uid);
}

// Releases the instance segment of a user's killed program, as a later start
// would; it outlives the temp folder where its key file lives.
inline void releaseSegment(const QString &tempFolder, uid_t uid)
{
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tempFolder.toLocal8Bit());
    QSharedMemory segment(segmentKey(uid));
    if (segment.attach(QSharedMemory::ReadOnly))
        segment.detach();
    qputenv("TMPDIR", tmp);
}

// A temp folder in base for several users, sticky as /tmp is (base open to
// them); empty when it cannot be made.
inline QString sharedTempFolder(const QTemporaryDir &base)
{
    const QString shared = base.filePath(QStringLiteral("tmp"));
    const bool made = base.isValid()
        && QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadOther | QFile::ExeOther)
        && QDir().mkdir(shared) && ::chmod(QFile::encodeName(shared).constData(), 01777) == 0;
    return made ? shared : QString();
}

inline const char kCannotSwitch[] =
    "cannot switch to another user here (not root, or root of a user namespace that maps no other user)";

// Tried in a child that becomes the user: whether it can, and then reach
// each file with the access asked (access() modes). Empty when all of it
// works; kCannotSwitch, or which file it cannot reach and why.
inline QString userCan(uid_t uid, const QList<QPair<QString, int>> &files = {})
{
    std::vector<QByteArray> paths;
    for (const auto &file : files)
        paths.push_back(QFile::encodeName(file.first));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return QStringLiteral("pipe");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return QStringLiteral("fork");
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on. Reports the failed
        // step (-1: the switch) and its errno.
        ::close(report[0]);
        int failed[2] = {-1, 0};
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid_t(uid)) == 0 && ::setuid(uid) == 0) {
            for (failed[0] = 0; failed[0] < int(paths.size()); ++failed[0]) {
                if (::access(paths[size_t(failed[0])].constData(), files.at(failed[0]).second) != 0)
                    break;
            }
        }
        failed[1] = errno;
        ::_exit(failed[0] == int(paths.size()) || ::write(report[1], failed, sizeof(failed)) != sizeof(failed)
                    ? 0
                    : 1);
    }
    ::close(report[1]);
    int failed[2] = {0, 0};
    ssize_t got;
    while ((got = ::read(report[0], failed, sizeof(failed))) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != ssize_t(sizeof(failed)))
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString() : QStringLiteral("the child ended");
    if (failed[0] < 0)
        return QString::fromLatin1(kCannotSwitch);
    return QStringLiteral("%1 (%2)").arg(files.at(failed[0]).first, QString::fromLocal8Bit(std::strerror(failed[1])));
}

// The program, and scripts/netns.sh that the demo starts it through, where
// the users can run them: where they are, or else copies in folder (one
// those users can enter), since a clone in a closed home (Debian's /root is
// 0700) is out of their reach. Empty when they can, else why not.
inline QString programForUsers(std::initializer_list<uid_t> uids, const QString &folder, QString *program,
                        QString *netns)
{
    const auto reach = [&uids](const QString &binary, const QString &script) {
        for (const uid_t uid : uids) {
            const QString unreached = userCan(uid, {{binary, X_OK}, {script, R_OK}});
            if (!unreached.isEmpty())
                return unreached;
        }
        return QString();
    };
    *program = programPath();
    *netns = QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/netns.sh");
    const QString unreached = reach(*program, *netns);
    if (unreached.isEmpty() || unreached == QLatin1String(kCannotSwitch))
        return unreached;
    const QString binaryCopy = folder + QStringLiteral("/varnolith");
    const QString scriptCopy = folder + QStringLiteral("/netns.sh");
    // A hard link where the build is on the same file system and open to
    // others, else a copy opened to them (the build's own stays as it is).
    const QFile::Permissions open = QFile::ReadOther | QFile::ExeOther;
    for (const auto &[from, to] : {std::pair{*program, binaryCopy}, std::pair{*netns, scriptCopy}}) {
        if (QFileInfo::exists(to))
            continue;
        if ((QFile::permissions(from) & open) == open
            && ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
            continue;
        if (!QFile::copy(from, to) || !QFile::setPermissions(to, QFile::permissions(to) | open))
            return QStringLiteral("cannot copy %1 to %2").arg(from, to);
    }
    const QString copyUnreached = reach(binaryCopy, scriptCopy);
    if (!copyUnreached.isEmpty())
        return QStringLiteral("another user can run neither the program nor a copy here: %1; %2")
            .arg(unreached, copyUnreached);
    *program = binaryCopy;
    *netns = scriptCopy;
    return QString();
}

// A folder in /tmp for the users given: a temp folder in it they share as
// /tmp is, and the program and scripts/netns.sh where they can run them.
struct UsersFolder
{
    explicit UsersFolder(std::initializer_list<uid_t> uids)
        : base(QStringLiteral("/tmp/vr-XXXXXX")), shared(sharedTempFolder(base))
    {
        if (!shared.isEmpty())
            unreached = programForUsers(uids, base.path(), &binary, &netns);
    }
    QTemporaryDir base;
    QString shared; ///< empty when it could not be made
    QString binary;
    QString netns;
    QString unreached; ///< why the users cannot run the program here, if they cannot
};

// A home of the user's own with settings, data, cache and runtime folders
// (the runtime folder as scripts/run.sh makes one), and the temp folder
// shared with others. False when the folders cannot be made.
inline bool userEnvironment(const QProcessEnvironment &env, const QTemporaryDir &base, const QString &shared, uid_t uid,
                            QProcessEnvironment *userEnv)
{
    const QString home = base.filePath(QStringLiteral("home%1").arg(uid));
    for (const char *dir : {"", "/config", "/data", "/cache", "/run"}) {
        const QString folder = home + QLatin1String(dir);
        if (!QDir().mkpath(folder) || ::chown(QFile::encodeName(folder).constData(), uid, gid_t(uid)) != 0)
            return false;
    }
    if (!QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    *userEnv = env;
    userEnv->insert("HOME", home);
    userEnv->insert("TMPDIR", shared);
    userEnv->insert("XDG_CONFIG_HOME", home + "/config");
    userEnv->insert("XDG_DATA_HOME", home + "/data");
    userEnv->insert("XDG_CACHE_HOME", home + "/cache");
    userEnv->insert("XDG_RUNTIME_DIR", home + "/run");
    return true;
}

} // namespace userssupport
