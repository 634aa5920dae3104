#pragma once
// The built program, or a helper tool, started by a test as a real process:
// it goes with the test however the test ends, and its waits are bounded,
// so that a regression fails instead of hanging.

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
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
    int count(const char *line) const { return lines().count(QString::fromLatin1(line)); }
    bool saw(const char *line) const { return count(line) > 0; }

    // Until the line came the times given, or the program ended: whether
    // it came that often.
    bool waitFor(const char *line, int times = 1)
    {
        (void)QTest::qWaitFor([&] { return count(line) >= times || process.state() == QProcess::NotRunning; },
                              kWaitMs);
        return count(line) >= times;
    }
    // Until the program ended, or showed its window and so runs on: whether
    // it ended.
    bool waitForEnd()
    {
        (void)QTest::qWaitFor(
            [&] { return process.state() == QProcess::NotRunning || saw("varnolith: window shown"); }, kWaitMs);
        return process.state() == QProcess::NotRunning;
    }

    // Before the process: its end, in the destructor, still reads into it.
    QByteArray errors;
    ChildProcess process;
};

} // namespace programsupport
