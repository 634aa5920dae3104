#pragma once
// The built program, or a helper tool, started by a test as a real process:
// it goes with the test however the test ends, and its waits are bounded,
// so that a regression fails instead of hanging.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QtTest>

#include <csignal>

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace programsupport {

// How long a start, a window, a trace or an end may take under a loaded
// sanitizer build: well past what load makes of seconds, and far below the
// test's own timeout.
constexpr int kWaitMs = 90000;

// The program beside the test in the build tree, unless VARNOLITH_BINARY
// names another.
inline QString programPath()
{
    if (qEnvironmentVariableIsSet("VARNOLITH_BINARY"))
        return qEnvironmentVariable("VARNOLITH_BINARY");
#ifdef VARNOLITH_BINARY
    return QStringLiteral(VARNOLITH_BINARY);
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../app/varnolith");
#endif
}

// Folders of their own for the program's starts under root (tmp, config,
// data, cache and a private run), and the environment that points them
// there: offscreen, tracing the instance, the splash held on, no download.
// Empty when the folders were made; else why not.
inline QString sandboxEnvironment(const QString &root, QProcessEnvironment *env)
{
    for (const char *dir : {"tmp", "config", "data", "cache", "run"}) {
        if (!QDir(root).mkpath(QLatin1String(dir)))
            return QStringLiteral("cannot make ") + root + QLatin1Char('/') + QLatin1String(dir);
    }
    if (!QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QStringLiteral("cannot make ") + root + QStringLiteral("/run private");
    *env = QProcessEnvironment::systemEnvironment();
    env->insert("HOME", root);
    env->insert("TMPDIR", root + "/tmp");
    env->insert("XDG_CONFIG_HOME", root + "/config");
    env->insert("XDG_DATA_HOME", root + "/data");
    env->insert("XDG_CACHE_HOME", root + "/cache");
    env->insert("XDG_RUNTIME_DIR", root + "/run");
    env->insert("QT_QPA_PLATFORM", "offscreen");
    env->insert("VARNOLITH_TRACE_INSTANCE", "1");
    env->insert("VARNOLITH_SPLASH_PASSES", "1000");
    env->insert("VARNOLITH_FIRMWARE_INDEX_URL", QString()); // no download at all
    return QString();
}

// A process that goes with the test, however the test ends; ended as the
// desktop ends it (TERM, then KILL) when this object goes first.
class ChildProcess : public QProcess
{
public:
    // The exit status of a process that could not become the user asked.
    static constexpr int kNoSwitch = 126;
    // Run as this user (needs root).
    int uid = -1;
    // Run without root's right to read and write any file, as an
    // operator's program runs (for a run as root in a namespace).
    bool withoutFileRights = false;

    ~ChildProcess() override
    {
        if (state() != NotRunning) {
            terminate();
            if (!waitForFinished(10000)) {
                kill();
                waitForFinished(5000);
            }
        }
    }

protected:
    void setupChildProcess() override
    {
        if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid_t(uid)) != 0))
            ::_exit(kNoSwitch);
        // After the switch, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (withoutFileRights) {
            // Out of the bounding set, so that the exec does not give them back.
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0);
        }
    }
};

// How a Program starts, besides its environment and arguments.
struct Start
{
    int uid = -1; ///< as ChildProcess::uid
    bool withoutFileRights = false; ///< as ChildProcess::withoutFileRights
    QStringList launcher; ///< a command that starts it, its path following
    QString path; ///< another build of the program than programPath()
};

// The program, started at once, with its standard error collected.
class Program
{
public:
    explicit Program(const QProcessEnvironment &env, const QStringList &arguments = QStringList(),
                     const Start &how = Start())
    {
        process.uid = how.uid;
        process.withoutFileRights = how.withoutFileRights;
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
        const QString path = how.path.isEmpty() ? programPath() : how.path;
        if (how.launcher.isEmpty())
            process.start(path, arguments);
        else
            process.start(how.launcher.constFirst(), how.launcher.mid(1) + QStringList(path) + arguments);
    }

    QStringList lines() const { return QString::fromLocal8Bit(errors).split(QLatin1Char('\n')); }
    // The program's own lines, without the toolkit's warnings.
    QStringList ownLines() const { return lines().filter(QRegularExpression(QStringLiteral("^varnolith: "))); }
    int count(const char *line) const { return count(QString::fromLatin1(line)); }
    int count(const QString &line) const { return lines().count(line); }
    bool saw(const char *line) const { return count(line) > 0; }
    bool saw(const QString &line) const { return count(line) > 0; }
    bool ended() const { return process.state() == QProcess::NotRunning; }

    // Until the line came the times given, or the program ended: whether
    // it came that often.
    bool waitFor(const QString &line, int times = 1)
    {
        (void)QTest::qWaitFor([&] { return count(line) >= times || ended(); }, waitMs);
        return count(line) >= times;
    }
    bool waitFor(const char *line, int times = 1) { return waitFor(QString::fromLatin1(line), times); }
    // Until the program ended, or showed its window and so runs on: whether
    // it ended.
    bool waitForEnd()
    {
        (void)QTest::qWaitFor([&] { return ended() || saw("varnolith: window shown"); }, waitMs);
        return ended();
    }
    // Until the program ended, window or not: whether it did.
    bool waitUntilEnded()
    {
        (void)QTest::qWaitFor([&] { return ended(); }, waitMs);
        return ended();
    }
    // Ends it as Ctrl+C or a TERM would: whether it ended with status 0.
    bool endCleanly()
    {
        process.terminate();
        return waitUntilEnded() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // The bound of each wait above.
    int waitMs = kWaitMs;

    // Before the process: its end, in the destructor, still reads into it.
    QByteArray errors;
    ChildProcess process;
};

} // namespace programsupport
