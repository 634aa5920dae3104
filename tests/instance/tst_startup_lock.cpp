// The built program's single-instance lock whatever the timing: a start held
// (stopped) at each step of its lock while another start comes, continued or
// killed there, and an instance stopped in its clean end. Afterwards exactly
// one instance runs, a later start hands over to it, and its clean end leaves
// nothing in the test's IPC space.

#include "instance/instanceaddresses.h"
#include "instance/instancelock.h"
#include "instance/instanceuser.h"
#include "support/netns.h"
#include "support_instance.h"
#include "support_program.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <sys/shm.h>
#include <unistd.h>

Q_DECLARE_METATYPE(InstanceLock::Step)

namespace {

// Bounds every wait: a start takes what load makes it take, a regression
// fails instead of hanging.
constexpr int kWaitBoundMs = 120000;
// Bounds a row of several starts as a whole, well inside the test's time.
constexpr int kRowBoundMs = 90000;

using programsupport::programPath;

// One start of the program, told to stop at a step of its lock and to say
// each step; killed at once when it goes, its leftovers being what the test
// removes.
class Program : public programsupport::Program
{
public:
    Program(const QProcessEnvironment &env, const QString &holdAt,
            const programsupport::Start &how = programsupport::Start())
        : programsupport::Program(holding(env, holdAt), QStringList(), how)
    {
        waitMs = kWaitBoundMs;
    }
    ~Program()
    {
        if (!ended()) {
            signal(SIGKILL);
            process.waitForFinished(5000);
        }
    }
    // Stopped by itself at its step (after it said so).
    bool waitUntilStoppedAt(InstanceLock::Step step) { return waitUntilStoppedAt(InstanceLock::stepName(step)); }
    // ... or at a step of its start outside the lock ("BeforeKnock",
    // "BeforeListen", "Listening").
    bool waitUntilStoppedAt(const char *step)
    {
        const QString line = QStringLiteral("varnolith: instance lock at ") + QLatin1String(step);
        (void)QTest::qWaitFor([&] { return (saw(line) && stopped()) || ended(); }, waitMs);
        return !ended() && stopped();
    }
    bool stopped() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        // "pid (command) state ...": the command may hold blanks.
        return text.mid(text.lastIndexOf(')') + 2, 1) == "T";
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    // A start that handed over: ended with 0 after finding the instance.
    // One that shows a window of its own fails at once.
    bool handedOver()
    {
        return waitForEnd() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
            && saw("varnolith: second instance") && !saw("varnolith: first instance");
    }
    bool isInstance() const { return !ended() && saw("varnolith: first instance"); }

private:
    static QProcessEnvironment holding(QProcessEnvironment env, const QString &holdAt)
    {
        // Set, it also makes the start say each step of its lock.
        env.insert("VARNOLITH_HOLD_INSTANCE_LOCK", holdAt);
        return env;
    }
};

// Connections waiting in the backlog of the socket that listens at the
// address (ss lists a listening socket's backlog as its receive queue);
// 0 when nothing listens there.
int pendingConnections(const QString &address)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-x"), QStringLiteral("-l"), QStringLiteral("-H")});
    if (!ss.waitForFinished(kWaitBoundMs))
        return 0;
    for (const QString &line : QString::fromLocal8Bit(ss.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 2 && line.contains(QLatin1Char(' ') + address + QLatin1Char(' ')))
            return fields.at(2).toInt();
    }
    return 0;
}

// Runs a command as the user pastes it into a shell: its exit status.
int pasted(const QString &command)
{
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
}

} // namespace

class TestStartupLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void heldStart_data();
    void heldStart();
    void instanceStoppedInItsEnd();
    void silentInstance_data();
    void silentInstance();
    void keyFilesRemovedWhileRunning_data();
    void keyFilesRemovedWhileRunning();
    void startStoppedBeforeListening();
    void knockWhileInstanceEnds_data();
    void knockWhileInstanceEnds();
    void busyInstanceUnseen_data();
    void busyInstanceUnseen();
    void knockAfterTerminationSignal_data();
    void knockAfterTerminationSignal();
    void knockWhileInstanceQuits();
    void handOverAfterTakingLeavesInstanceLock();
    void holderNamedWithoutSessionBus_data();
    void holderNamedWithoutSessionBus();
    void startInOwnUserNamespace_data();
    void startInOwnUserNamespace();
    // The same beside an instance in namespaces of its own, as the demo is
    // (a function of its own: each has QtTest's five minutes).
    void startInOwnUserNamespaceBesideDemo_data() { startInOwnUserNamespace_data(); }
    void startInOwnUserNamespaceBesideDemo() { startInUserNamespaceBeside(true); }
    void restartListensWhereNothingListens_data();
    void restartListensWhereNothingListens();
    void signalTheMomentItListens_data();
    void signalTheMomentItListens();

private:
    // A start goes on until it is the instance or handed over, or until it
    // waits for the guard that a stopped start holds.
    bool waitUntilSettledOrWaiting(Program &program);
    // The instance, once ended as the desktop ends it, leaves nothing.
    void endCleanly(Program &instance);
    // What a later start says of a stopped process pid holding the lock
    // (the lock of the user the program takes itself for).
    QString stoppedHolderLine(qint64 pid, qint64 user = InstanceUser::userId()) const;
    void startInUserNamespaceBeside(bool demoLike);

    std::unique_ptr<QTemporaryDir> sandbox;
    QProcessEnvironment env;
    QStringList before;
};

QString TestStartupLock::stoppedHolderLine(qint64 pid, qint64 user) const
{
    return QStringLiteral("varnolith: the instance lock %1 is held by process %2 (varnolith), which is "
                          "stopped and does not listen for later starts (a start of the program stopped before it "
                          "listens, or an instance stopped in its end); this start cannot go on: let it go on "
                          "(kill -CONT %2) or end it (kill -9 %2), and start again")
        .arg(instancesupport::lockFile(env.value("TMPDIR"), user, QStringLiteral("qipc_sharedmemory_")))
        .arg(pid);
}

void TestStartupLock::initTestCase()
{
    REQUIRE_PRIVATE_NETNS();
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
}

void TestStartupLock::init()
{
    sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox->isValid());
    QCOMPARE(programsupport::sandboxEnvironment(sandbox->path(), &env), QString());
    before = instancesupport::ipcObjects();
}

void TestStartupLock::cleanup()
{
    // A failed row's programs are gone with their objects; what they left
    // must not meet the next row's key files (numbered from inodes, which
    // come again).
    for (const QString &object : instancesupport::ipcObjects()) {
        const QStringList fields = object.split(QLatin1Char(' '));
        if (!before.contains(object))
            instancesupport::removeById(fields.at(2).toInt(), fields.at(0) == QLatin1String("sem"));
    }
}

bool TestStartupLock::waitUntilSettledOrWaiting(Program &program)
{
    return QTest::qWaitFor(
        [&] {
            return program.ended() || program.saw("varnolith: window shown")
                || program.saw("varnolith: instance lock at WaitingForGuard");
        },
        kWaitBoundMs);
}

void TestStartupLock::endCleanly(Program &instance)
{
    const qint64 uid = InstanceUser::userId();
    const QString tmp = env.value("TMPDIR");
    QVERIFY2(instance.endCleanly(), instance.errors.constData());
    QCOMPARE(instancesupport::ipcObjects(), before);
    QVERIFY(!QFileInfo::exists(instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_systemsem_"))));
    QVERIFY(!QFileInfo::exists(instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_sharedmemory_"))));
}

void TestStartupLock::heldStart_data()
{
    using Step = InstanceLock::Step;
    QTest::addColumn<QString>("scene");
    QTest::addColumn<Step>("step");
    // The first start stopped at a step while a second one comes, then
    // continued.
    for (Step step : {Step::GuardFileOpened, Step::GuardLocked, Step::SemaphoreFileReady, Step::SemaphoreMade,
                      Step::SemaphoreTaken, Step::SegmentMade, Step::SegmentAttached})
        QTest::newRow(QByteArray("continued at ") + InstanceLock::stepName(step)) << "continued" << step;
    // ... killed there (SIGKILL, or a Ctrl+C before the program's handler).
    for (Step step : {Step::GuardLocked, Step::SemaphoreMade, Step::SemaphoreTaken, Step::SegmentMade,
                      Step::SegmentAttached})
        QTest::newRow(QByteArray("killed at ") + InstanceLock::stepName(step)) << "killed" << step;
    // A later start told to stop at a step while an instance runs: it asks
    // the instance first and hands over before it looks at the lock.
    for (Step step : {Step::GuardFileOpened, Step::GuardLocked, Step::SemaphoreFileReady, Step::SemaphoreTaken})
        QTest::newRow(QByteArray("beside instance at ") + InstanceLock::stepName(step)) << "beside instance" << step;
}

void TestStartupLock::heldStart()
{
    QFETCH(QString, scene);
    QFETCH(InstanceLock::Step, step);
    const QString name = QLatin1String(InstanceLock::stepName(step));

    std::unique_ptr<Program> instance;
    if (scene == QLatin1String("beside instance")) {
        instance = std::make_unique<Program>(env, QStringLiteral("nowhere"));
        QVERIFY2(instance->waitFor("varnolith: window shown"), instance->errors.constData());
    }
    Program held(env, name);
    if (instance) {
        QVERIFY2(held.handedOver(), held.errors.constData());
        QVERIFY2(!held.saw(QStringLiteral("varnolith: instance lock at ") + name), held.errors.constData());
        Program later(env, QStringLiteral("nowhere"));
        QVERIFY2(later.handedOver(), later.errors.constData());
        QTRY_COMPARE_WITH_TIMEOUT(instance->count("varnolith: showUp"), 2, kWaitBoundMs);
        QVERIFY(instance->isInstance());
        endCleanly(*instance);
        return;
    }
    QVERIFY2(held.waitUntilStoppedAt(step), held.errors.constData());

    Program second(env, QStringLiteral("nowhere"));
    if (scene == QLatin1String("killed")) {
        // What the killed start left serves the next one: it neither waits
        // nor is refused, and a later start hands over to it.
        held.signal(SIGKILL);
        QVERIFY(held.waitUntilEnded());
        QVERIFY2(second.waitFor("varnolith: window shown"), second.errors.constData());
        QVERIFY(second.isInstance());
        Program later(env, QStringLiteral("nowhere"));
        QVERIFY2(later.handedOver(), later.errors.constData());
        QTRY_COMPARE_WITH_TIMEOUT(second.count("varnolith: showUp"), 1, kWaitBoundMs);
        endCleanly(second);
        return;
    }
    QVERIFY2(waitUntilSettledOrWaiting(second), second.errors.constData());
    held.signal(SIGCONT);
    // One of the two is the instance, the other hands over to it.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return (held.saw("varnolith: window shown") || held.ended())
                && (second.saw("varnolith: window shown") || second.ended());
        },
        kWaitBoundMs));
    Program &first = held.isInstance() ? held : second;
    Program &other = held.isInstance() ? second : held;
    QVERIFY2(first.isInstance(), (held.errors + second.errors).constData());
    QVERIFY2(other.handedOver(), other.errors.constData());
    Program later(env, QStringLiteral("nowhere"));
    QVERIFY2(later.handedOver(), later.errors.constData());
    QTRY_COMPARE_WITH_TIMEOUT(first.count("varnolith: showUp"), 2, kWaitBoundMs);
    endCleanly(first);
}

void TestStartupLock::instanceStoppedInItsEnd()
{
    // Killed in its clean end after its semaphore went, the instance leaves
    // key files the next start uses, and nothing that outlives that one's
    // end.
    Program first(env, QStringLiteral("SemaphoreRemoved"));
    QVERIFY2(first.waitFor("varnolith: window shown"), first.errors.constData());
    first.signal(SIGTERM);
    QVERIFY2(first.waitUntilStoppedAt(InstanceLock::Step::SemaphoreRemoved), first.errors.constData());
    first.signal(SIGKILL);
    QVERIFY(first.waitUntilEnded());
    Program next(env, QStringLiteral("nowhere"));
    QVERIFY2(next.waitFor("varnolith: window shown"), next.errors.constData());
    QVERIFY(next.isInstance());
    Program later(env, QStringLiteral("nowhere"));
    QVERIFY2(later.handedOver(), later.errors.constData());
    endCleanly(next);
}

void TestStartupLock::silentInstance_data()
{
    QTest::addColumn<QString>("holdAt"); ///< where the instance holds itself; "nowhere": it is stopped by hand
    QTest::newRow("stopped (Ctrl+Z)") << "nowhere";
    QTest::newRow("held in its end") << QString::fromLatin1(InstanceLock::stepName(InstanceLock::Step::ReleaseLocked));
}

void TestStartupLock::silentInstance()
{
    // The kernel takes a knock into a stopped listener's backlog: the start
    // must not take that for a hand-over, nor wait for ever.
    QFETCH(QString, holdAt);
    Program instance(env, holdAt);
    QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());
    const QString address = instance.lines().filter(QStringLiteral("varnolith: listening at ")).value(0).mid(24);
    QVERIFY(!address.isEmpty());
    if (holdAt == QLatin1String("nowhere")) {
        instance.signal(SIGSTOP);
        QTRY_VERIFY_WITH_TIMEOUT(instance.stopped(), kWaitBoundMs);
    } else {
        instance.signal(SIGTERM);
        QVERIFY2(instance.waitUntilStoppedAt(InstanceLock::Step::ReleaseLocked), instance.errors.constData());
    }

    Program later(env, QStringLiteral("nowhere"));
    QVERIFY(later.waitUntilEnded());
    QCOMPARE(later.process.exitCode(), 1);
    const qint64 pid = instance.process.processId();
    // Stopped, it took the knock and stays silent; stopped in its end, it
    // no longer listens, and holds the lock.
    const QString said = holdAt == QLatin1String("nowhere")
        ? QStringLiteral("varnolith: the instance does not answer (stopped or ending): process %1 took the knock at %2 "
                         "but neither answered nor closed it within %3 s; its window was not raised: if it is "
                         "stopped, continue it (kill -CONT %1); else start again once it has ended")
              .arg(pid)
              .arg(address)
              .arg(InstanceAddresses::kAnswerMs / 1000)
        : QStringLiteral("varnolith: the instance lock %1 is held by process %2 (varnolith), which is stopped and does "
                         "not listen for later starts (a start of the program stopped before it listens, or an "
                         "instance stopped in its end); this start cannot go on: let it go on (kill -CONT %2) or end "
                         "it (kill -9 %2), and start again")
              .arg(instancesupport::lockFile(env.value("TMPDIR"), InstanceUser::userId(),
                                             QStringLiteral("qipc_sharedmemory_")))
              .arg(pid);
    QVERIFY2(later.saw(said), later.errors.constData());
    QVERIFY(!later.saw("varnolith: first instance"));

    // Continued as the line says, the instance goes on (or ends) as before;
    // nothing is left.
    QCOMPARE(pasted(QStringLiteral("kill -CONT %1").arg(pid)), 0);
    if (holdAt == QLatin1String("nowhere")) {
        QVERIFY(instance.waitFor("varnolith: showUp"));
        endCleanly(instance);
    } else {
        QVERIFY(instance.waitUntilEnded());
        QCOMPARE(instance.process.exitCode(), 0);
        QCOMPARE(instancesupport::ipcObjects(), before);
    }
}

void TestStartupLock::startStoppedBeforeListening()
{
    // A start holds the lock but was stopped before it listens: a later
    // start names it as a start, with its process, and what lets it go on;
    // pasted as printed, that command lets it become the instance.
    Program held(env, QStringLiteral("BeforeListen"));
    QVERIFY2(held.waitUntilStoppedAt("BeforeListen"), held.errors.constData());
    Program later(env, QStringLiteral("nowhere"));
    QVERIFY2(later.waitUntilEnded(), later.errors.constData());
    QCOMPARE(later.process.exitCode(), 1);
    const qint64 pid = held.process.processId();
    const QString said = stoppedHolderLine(pid);
    QVERIFY2(later.saw(said), later.errors.constData());
    QCOMPARE(pasted(QStringLiteral("kill -CONT %1").arg(pid)), 0);
    QVERIFY2(held.waitFor("varnolith: window shown"), held.errors.constData());
    Program next(env, QStringLiteral("nowhere"));
    QVERIFY2(next.handedOver(), next.errors.constData());
    endCleanly(held);
}

void TestStartupLock::knockWhileInstanceEnds_data()
{
    QTest::addColumn<bool>("heldInItsEnd"); ///< the instance stops in its end until the later start has knocked
    QTest::addColumn<bool>("heldBeforeKnock"); ///< the later start is held before its knock until the instance ends
    QTest::newRow("held before its knock, instance held in its end") << true << true;
    QTest::newRow("held before its knock, instance ending freely") << false << true;
    QTest::newRow("knocking while the instance is held in its end") << true << false;
}

void TestStartupLock::knockWhileInstanceEnds()
{
    // A later start knocks while the instance is told to end. An ending
    // instance no longer listens, so the start becomes the instance, or is
    // refused with why; it never ends with 0 as if it had handed over while
    // nothing runs.
    QFETCH(bool, heldInItsEnd);
    QFETCH(bool, heldBeforeKnock);
    Program instance(env, heldInItsEnd ? QStringLiteral("ReleaseLocked") : QStringLiteral("nowhere"));
    QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());
    const QString address = instance.lines().filter(QStringLiteral("varnolith: listening at ")).value(0).mid(24);
    QVERIFY(!address.isEmpty());
    std::unique_ptr<Program> later;
    if (heldBeforeKnock) {
        later = std::make_unique<Program>(env, QStringLiteral("BeforeKnock"));
        QVERIFY2(later->waitUntilStoppedAt("BeforeKnock"), later->errors.constData());
    }
    instance.signal(SIGTERM);
    if (heldInItsEnd)
        QVERIFY2(instance.waitUntilStoppedAt(InstanceLock::Step::ReleaseLocked), instance.errors.constData());
    else if (heldBeforeKnock)
        // Its knock lands while the instance ends: a knock before the TERM
        // is handled finds a running instance, whose hand-over is right.
        QVERIFY2(instance.waitFor("varnolith: stopped listening"), instance.errors.constData());
    if (heldBeforeKnock) {
        later->signal(SIGCONT);
    } else {
        // Let go once its knock waits where the instance listened, if it
        // still listens there.
        later = std::make_unique<Program>(env, QStringLiteral("nowhere"));
        QVERIFY(QTest::qWaitFor([&] { return later->ended() || pendingConnections(address) > 0; }, kWaitBoundMs));
    }
    if (heldInItsEnd)
        instance.signal(SIGCONT);
    QVERIFY2(instance.waitUntilEnded(), instance.errors.constData());
    QCOMPARE(instance.process.exitCode(), 0);
    later->waitForEnd();
    QVERIFY2(!later->saw("varnolith: second instance"), later->errors.constData());
    if (later->ended()) {
        QCOMPARE(later->process.exitCode(), 1);
        QVERIFY2(later->ownLines().filter(QStringLiteral("this start cannot go on")).size() == 1,
                 later->errors.constData());
        return;
    }
    QVERIFY2(later->isInstance(), later->errors.constData());
    Program next(env, QStringLiteral("nowhere"));
    QVERIFY2(next.handedOver(), next.errors.constData());
    endCleanly(*later);
}

void TestStartupLock::knockAfterTerminationSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("TERM") << int(SIGTERM);
    QTest::newRow("INT (Ctrl+C)") << int(SIGINT);
}

void TestStartupLock::knockAfterTerminationSignal()
{
    // The instance is told to end, and a later start held before its knock
    // is let go at once: its knock may be taken before the instance's event
    // loop handled the signal. The instance is ending from the moment the
    // signal arrived: the start becomes the instance, or is refused saying
    // why; it never ends with 0 as if it had handed over while nothing runs.
    QFETCH(int, signalNumber);
    constexpr int kRounds = 10;
    int instances = 0;
    QStringList refusals;
    for (int round = 1; round <= kRounds; ++round) {
        Program instance(env, QStringLiteral("nowhere"));
        QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());
        Program later(env, QStringLiteral("BeforeKnock"));
        QVERIFY2(later.waitUntilStoppedAt("BeforeKnock"), later.errors.constData());
        instance.signal(signalNumber);
        later.signal(SIGCONT);
        QVERIFY2(instance.waitUntilEnded(), instance.errors.constData());
        QCOMPARE(instance.process.exitCode(), 0);
        later.waitForEnd();
        QVERIFY2(!later.saw("varnolith: second instance"),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromLocal8Bit(later.errors))));
        QVERIFY(instance.count("varnolith: showUp") == 0);
        if (later.ended()) {
            QCOMPARE(later.process.exitCode(), 1);
            const QStringList said = later.ownLines().filter(QStringLiteral("start again"));
            QVERIFY2(said.size() == 1, later.errors.constData());
            refusals << said;
            continue;
        }
        QVERIFY2(later.isInstance(), later.errors.constData());
        ++instances;
        endCleanly(later);
    }
    qInfo("%d of %d later starts became the instance; refused: %s", instances, kRounds,
          qPrintable(refusals.join(QStringLiteral(" | "))));
}

void TestStartupLock::knockWhileInstanceQuits()
{
    // Held after its quit began and before its end lets go of anything: it
    // no longer listens, so a later start is not left waiting for an
    // answer; it names the stopped holder of the lock.
    Program instance(env, QStringLiteral("AboutToQuit"));
    QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());
    instance.signal(SIGTERM);
    QVERIFY2(instance.waitUntilStoppedAt("AboutToQuit"), instance.errors.constData());
    QVERIFY(instance.saw("varnolith: stopped listening"));

    Program later(env, QStringLiteral("nowhere"));
    QVERIFY(later.waitUntilEnded());
    QCOMPARE(later.process.exitCode(), 1);
    const qint64 pid = instance.process.processId();
    const QString said = stoppedHolderLine(pid);
    QVERIFY2(later.saw(said), later.errors.constData());
    instance.signal(SIGCONT);
    QVERIFY(instance.waitUntilEnded());
    QCOMPARE(instance.process.exitCode(), 0);
    QCOMPARE(instance.count("varnolith: showUp"), 0);
    QCOMPARE(instancesupport::ipcObjects(), before);
}

void TestStartupLock::busyInstanceUnseen_data()
{
    QTest::addColumn<QStringList>("launcher"); ///< how the later start is started
    QTest::addColumn<bool>("noProc");          ///< it is told that /proc is missing
    // Its /proc (the system's) shows another PID namespace than its own, and
    // the instance's process is not visible from its namespace at all.
    QTest::newRow("/proc of another PID namespace")
        << QStringList{QStringLiteral("unshare"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                       QStringLiteral("--kill-child")}
        << false;
    QTest::newRow("no /proc") << QStringList() << true;
}

void TestStartupLock::busyInstanceUnseen()
{
    // The instance takes the knock and does not answer within the short
    // wait; the later start cannot see whether it runs or is stopped, so it
    // waits on as for a busy one, and hands over once it answers.
    QFETCH(QStringList, launcher);
    QFETCH(bool, noProc);
    if (!launcher.isEmpty() && QProcess::execute(launcher.constFirst(), launcher.mid(1) + QStringList{"true"}) != 0)
        QSKIP("cannot make a PID namespace here (unshare --pid needs root or a user namespace of its own)");
    Program instance(env, QStringLiteral("nowhere"));
    QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());
    instance.signal(SIGSTOP);
    QTRY_VERIFY_WITH_TIMEOUT(instance.stopped(), kWaitBoundMs);

    QProcessEnvironment laterEnv = env;
    if (noProc)
        laterEnv.insert("VARNOLITH_PROC_ROOT", sandbox->filePath(QStringLiteral("no-proc")));
    programsupport::Start how;
    how.launcher = launcher;
    programsupport::Program later(laterEnv, QStringList(), how);
    later.waitMs = kWaitBoundMs;
    QVERIFY2(later.waitFor("varnolith: waiting on for a listener whose state cannot be seen"), later.errors.constData());
    instance.signal(SIGCONT);
    QVERIFY2(later.waitUntilEnded(), later.errors.constData());
    QCOMPARE(later.process.exitCode(), 0);
    QVERIFY2(later.saw("varnolith: second instance"), later.errors.constData());
    QVERIFY(instance.waitFor("varnolith: showUp"));
    endCleanly(instance);
}

void TestStartupLock::handOverAfterTakingLeavesInstanceLock()
{
    // The instance's segment key file is removed while it starts, before it
    // listens; a later start finds nobody, takes a lock of its own beside
    // the instance's semaphore, then finds the instance by its answer. It
    // hands over and takes away only what it made: the instance's semaphore
    // and its key file stay.
    const qint64 uid = InstanceUser::userId();
    const QString tmp = env.value("TMPDIR");
    const QString semaphoreFile = instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_systemsem_"));
    Program instance(env, QStringLiteral("BeforeListen"));
    QVERIFY2(instance.waitUntilStoppedAt("BeforeListen"), instance.errors.constData());
    QVERIFY(QFile::remove(instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_sharedmemory_"))));
    const key_t semaphore = instancesupport::lockKey(semaphoreFile);
    QVERIFY(instancesupport::semaphoreExists(semaphore));

    Program later(env, QStringLiteral("SegmentAttached"));
    QVERIFY2(later.waitUntilStoppedAt(InstanceLock::Step::SegmentAttached), later.errors.constData());
    instance.signal(SIGCONT);
    QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());
    later.signal(SIGCONT);
    QVERIFY2(later.handedOver(), later.errors.constData());
    QVERIFY(instance.waitFor("varnolith: showUp"));
    QVERIFY(QFileInfo::exists(semaphoreFile));
    QCOMPARE(instancesupport::lockKey(semaphoreFile), semaphore);
    QVERIFY(instancesupport::semaphoreExists(semaphore));
    endCleanly(instance);
}

void TestStartupLock::keyFilesRemovedWhileRunning_data()
{
    QTest::addColumn<QStringList>("removed"); ///< key file prefixes
    QTest::addColumn<bool>("abstract");       ///< the instance listens at the abstract name
    const QStringList both{"qipc_sharedmemory_", "qipc_systemsem_"};
    QTest::newRow("both key files") << both << false;
    QTest::newRow("the segment's key file") << QStringList{"qipc_sharedmemory_"} << false;
    QTest::newRow("both, instance at the abstract name") << both << true;
}

void TestStartupLock::keyFilesRemovedWhileRunning()
{
    // Removed by hand (or by another user who may remove files in a shared
    // temp folder): the next start takes a lock of its own, finds the
    // instance by its answer and hands over; it leaves the instance's socket
    // and takes away what it made.
    QFETCH(QStringList, removed);
    QFETCH(bool, abstract);
    const qint64 uid = InstanceUser::userId();
    const QString tmp = env.value("TMPDIR");
    if (abstract) {
        // A runtime folder that is no folder takes no socket.
        const QString notAFolder = sandbox->filePath(QStringLiteral("run-file"));
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        env.insert("XDG_RUNTIME_DIR", notAFolder);
    }
    // Bounded as a whole, so that a broken hand-over fails this row instead
    // of the test's time running out.
    const QDeadlineTimer row(kRowBoundMs);
    const auto left = [&row] { return int(qMax<qint64>(1, row.remainingTime())); };
    Program instance(env, QStringLiteral("nowhere"));
    instance.waitMs = left();
    QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());
    QCOMPARE(instance.lines().filter(QRegularExpression(QStringLiteral("^varnolith: listening at @"))).size(),
             abstract ? 1 : 0);
    for (const QString &prefix : removed)
        QVERIFY(QFile::remove(instancesupport::lockFile(tmp, uid, prefix)));

    for (int knocks = 1; knocks <= 2; ++knocks) {
        Program later(env, QStringLiteral("nowhere"));
        later.waitMs = left();
        QVERIFY2(later.handedOver(), later.errors.constData());
        QTRY_COMPARE_WITH_TIMEOUT(instance.count("varnolith: showUp"), knocks, left());
        for (const QString &prefix : removed)
            QVERIFY(!QFileInfo::exists(instancesupport::lockFile(tmp, uid, prefix)));
    }
    QVERIFY(instance.isInstance());
    instance.waitMs = left();
    endCleanly(instance);
}

void TestStartupLock::holderNamedWithoutSessionBus_data()
{
    QTest::addColumn<QString>("holder"); ///< how the instance holds the lock without answering
    QTest::newRow("stopped in its end") << "stopped in its end";
    QTest::newRow("stopped, its socket file removed") << "socket file removed";
    // Told to end while its splash is up, slow in its end: it answers
    // "ending" for as long as the splash stays (far past a start's 60 s).
    QTest::newRow("ending, its splash still up") << "ending";
}

void TestStartupLock::holderNamedWithoutSessionBus()
{
    // With no session bus named (su -, ssh, xvfb-run), the toolkit forks a
    // child at start that inherits the lock's segment and goes. A later
    // start names the instance's own process as the holder, with the
    // commands that work on it, never that child's.
    QFETCH(QString, holder);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("needs Xvfb (scripts/install-deps.sh installs it)");
    instancesupport::VirtualScreen screen;
    const QString noScreen = screen.start(kWaitBoundMs);
    QVERIFY2(noScreen.isEmpty(), qPrintable(noScreen));
    QProcessEnvironment onScreen = env;
    onScreen.insert("QT_QPA_PLATFORM", "xcb");
    onScreen.insert("DISPLAY", screen.name());
    onScreen.remove("DBUS_SESSION_BUS_ADDRESS");
    // The bus at XDG_RUNTIME_DIR/bus would be taken instead of the launcher.
    QVERIFY(!QFileInfo::exists(env.value("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));
    const bool inItsEnd = holder == QLatin1String("stopped in its end");
    const bool ending = holder == QLatin1String("ending");
    if (ending) {
        onScreen.insert("VARNOLITH_SPLASH_PASSES", "2000000000");
        onScreen.insert("VARNOLITH_SLOW_END", "1");
    }
    Program instance(onScreen, inItsEnd ? QStringLiteral("AboutToQuit") : QStringLiteral("nowhere"));
    const auto listening = [&instance] {
        return !instance.lines().filter(QStringLiteral("varnolith: listening at ")).isEmpty();
    };
    QVERIFY2(QTest::qWaitFor([&] { return listening() || instance.ended(); }, kWaitBoundMs) && listening(),
             instance.errors.constData());
    const qint64 pid = instance.process.processId();
    const QString segmentFile =
        instancesupport::lockFile(env.value("TMPDIR"), InstanceUser::userId(), QStringLiteral("qipc_sharedmemory_"));
    const auto segment = [&segmentFile] {
        shmid_ds info {};
        const int id = ::shmget(instancesupport::lockKey(segmentFile), 0, 0);
        return id >= 0 && ::shmctl(id, IPC_STAT, &info) == 0 ? info : shmid_ds {};
    };
    QCOMPARE(qint64(segment().shm_cpid), pid);
    // Its window is built (in the splash, when that stays up) once the
    // child has come and gone.
    const bool forked = QTest::qWaitFor([&] { return segment().shm_lpid != pid || instance.ended(); }, kWaitBoundMs);
    QVERIFY2(forked && !instance.ended(), "the toolkit forked no child at start: this row shows nothing");
    if (!ending)
        QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());

    if (ending) {
        instance.signal(SIGTERM);
    } else if (inItsEnd) {
        instance.signal(SIGTERM);
        QVERIFY2(instance.waitUntilStoppedAt("AboutToQuit"), instance.errors.constData());
    } else {
        const QString address = instance.lines().filter(QStringLiteral("varnolith: listening at ")).value(0).mid(24);
        QVERIFY2(address.startsWith(QLatin1Char('/')), qPrintable(address));
        instance.signal(SIGSTOP);
        QTRY_VERIFY_WITH_TIMEOUT(instance.stopped(), kWaitBoundMs);
        QVERIFY(QFile::remove(address));
    }
    Program later(env, QStringLiteral("nowhere"));
    QVERIFY(later.waitUntilEnded());
    if (ending) {
        QCOMPARE(later.process.exitCode(), 1);
        const QString said = QStringLiteral("varnolith: the instance is ending, but its process %1 still holds the "
                                            "instance lock %2 after %3 s; its window was not raised: start again once "
                                            "it has ended, or end it (kill %1)")
                                 .arg(pid)
                                 .arg(segmentFile)
                                 .arg(InstanceAddresses::kBusyAnswerMs / 1000);
        // Its knocks were told "ending" thousands of times: the refusal alone.
        QVERIFY2(later.saw(said), qPrintable(later.ownLines().filter(QStringLiteral("start again")).join('\n')));
        QCOMPARE(instance.count("varnolith: showUp"), 0);
        return;
    }
    QCOMPARE(later.process.exitCode(), 1);
    QVERIFY2(later.saw(stoppedHolderLine(pid)), later.errors.constData());

    // Continued as the line says, it goes on, and its end leaves nothing.
    QCOMPARE(pasted(QStringLiteral("kill -CONT %1").arg(pid)), 0);
    if (inItsEnd) {
        QVERIFY(instance.waitUntilEnded());
        QCOMPARE(instance.process.exitCode(), 0);
        QCOMPARE(instancesupport::ipcObjects(), before);
        return;
    }
    QVERIFY2(instance.endCleanly(), instance.errors.constData());
    QCOMPARE(instancesupport::ipcObjects(), before);
}

void TestStartupLock::startInOwnUserNamespace_data()
{
    QTest::addColumn<QString>("scene"); ///< how the instance is found
    for (const char *scene : {"stopped at its abstract name", "stopped, its socket file removed", "stopped in its end",
                              "running at its abstract name"})
        QTest::newRow(scene) << QString::fromLatin1(scene);
}

void TestStartupLock::startInOwnUserNamespace()
{
    // Run as a user, the test is root of a user namespace already: a nested
    // one maps its root to that root, not to the user the machine knows,
    // and so keys another user's lock.
    if (InstanceUser::userId() != qint64(::geteuid()))
        QSKIP("run in a user namespace already, the test cannot start the program outside a nested one");
    startInUserNamespaceBeside(false);
}

void TestStartupLock::startInUserNamespaceBeside(bool demoLike)
{
    // A start through scripts/netns.sh, in user and network namespaces of its
    // own, shares the instance's lock but reaches neither its abstract name
    // nor a socket file that was removed; the kernel shows it the instance's
    // state and name, not its memory map. It is answered as a start beside
    // the instance is, naming the stopped process, not after the long wait
    // for a holder that cannot be seen.
    QFETCH(QString, scene);
    const bool atAbstractName = scene.endsWith(QLatin1String("abstract name"));
    const bool inItsEnd = scene == QLatin1String("stopped in its end");
    const bool running = scene.startsWith(QLatin1String("running"));
    if (atAbstractName) {
        // A runtime folder that is no folder takes no socket.
        const QString notAFolder = sandbox->filePath(QStringLiteral("run-file"));
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        env.insert("XDG_RUNTIME_DIR", notAFolder);
    }
    env.remove("VARNOLITH_NETNS_OTHER_USERS"); // a user namespace, as root too
    programsupport::Start throughNetns;
    throughNetns.launcher = QStringList{QStringLiteral("bash"), QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/netns.sh")};
    Program first(env, inItsEnd ? QStringLiteral("AboutToQuit") : QStringLiteral("nowhere"),
                  demoLike ? throughNetns : programsupport::Start());
    QVERIFY2(first.waitFor("varnolith: window shown"), first.errors.constData());
    const QString address = first.lines().filter(QStringLiteral("varnolith: listening at ")).value(0).mid(24);
    QVERIFY2(address.startsWith(atAbstractName ? QLatin1Char('@') : QLatin1Char('/')), qPrintable(address));
    if (inItsEnd) {
        first.signal(SIGTERM);
        QVERIFY2(first.waitUntilStoppedAt("AboutToQuit"), first.errors.constData());
    } else if (!running) {
        first.signal(SIGSTOP);
        QTRY_VERIFY_WITH_TIMEOUT(first.stopped(), kWaitBoundMs);
    }
    if (scene.contains(QLatin1String("socket file removed")))
        QVERIFY(QFile::remove(address));

    programsupport::Program later(env, QStringList(), throughNetns);
    later.waitMs = kWaitBoundMs;
    QVERIFY2(later.waitUntilEnded(), later.errors.constData());
    if (later.errors.contains("Cannot make the private network namespace"))
        QSKIP(qPrintable(QString::fromLocal8Bit(later.errors).trimmed()));
    QCOMPARE(later.process.exitCode(), 1);
    QVERIFY2(!later.saw("varnolith: first instance") && !later.errors.contains("cannot be seen"),
             later.errors.constData());
    const qint64 pid = first.process.processId();
    if (running) {
        const QStringList said =
            later.ownLines().filter(QStringLiteral("varnolith: another instance is running but does not answer at "));
        QVERIFY2(said.size() == 1 && said.constFirst().contains(address), later.errors.constData());
        QCOMPARE(first.count("varnolith: showUp"), 0);
        endCleanly(first);
        return;
    }
    // Two user namespaces nested side by side in the test's map their root
    // to the test's user: the program takes itself for that one.
    QVERIFY2(later.saw(stoppedHolderLine(pid, demoLike ? qint64(::geteuid()) : InstanceUser::userId())),
             later.errors.constData());

    // Continued as the line says, the instance goes on (or ends); nothing
    // is left.
    QCOMPARE(pasted(QStringLiteral("kill -CONT %1").arg(pid)), 0);
    if (inItsEnd) {
        QVERIFY(first.waitUntilEnded());
        QCOMPARE(first.process.exitCode(), 0);
        QCOMPARE(instancesupport::ipcObjects(), before);
        return;
    }
    endCleanly(first);
}

void TestStartupLock::restartListensWhereNothingListens_data()
{
    QTest::addColumn<int>("signalNumber"); ///< sent to an instance in its splash; 0: a closer ends instead
    QTest::newRow("TERM during the splash") << int(SIGTERM);
    QTest::newRow("INT during the splash") << int(SIGINT);
    // A process of this user (not the program) held the socket path and
    // closed the start's knock, and ended before the start listens.
    QTest::newRow("a closer gone before the start listens") << 0;
}

void TestStartupLock::restartListensWhereNothingListens()
{
    // A start that met an ending instance (or another closer) at the socket
    // path listens there once nothing does any more: a start from another
    // network namespace (as scripts/netns.sh makes it), which reaches only
    // the path, then hands over to it.
    QFETCH(int, signalNumber);
    const QStringList addresses = instancesupport::addressesFor(env);
    QCOMPARE(addresses.size(), 2);
    const QString listening = QStringLiteral("varnolith: listening at ") + addresses.at(0);
    // Run as a user, the test is root of a user namespace already: the
    // start gets a network namespace of its own in the test's.
    QProcessEnvironment elsewhere = env;
    elsewhere.insert("VARNOLITH_NETNS_OTHER_USERS", "1");
    programsupport::Start throughNetns;
    throughNetns.launcher = QStringList{QStringLiteral("bash"), QStringLiteral(VARNOLITH_SOURCE_DIR "/scripts/netns.sh")};
    // Each round the knocks of the start meet the ending instance at
    // another moment of its end.
    const int rounds = signalNumber ? 3 : 1;
    for (int round = 1; round <= rounds; ++round) {
        std::unique_ptr<Program> restart;
        if (signalNumber) {
            QProcessEnvironment splashing = env;
            splashing.insert("VARNOLITH_SPLASH_PASSES", "500000");
            Program ending(splashing, QStringLiteral("nowhere"));
            QVERIFY2(ending.waitFor(listening), ending.errors.constData());
            ending.signal(signalNumber);
            restart = std::make_unique<Program>(env, QStringLiteral("nowhere"));
            QVERIFY2(ending.waitUntilEnded(), ending.errors.constData());
            QCOMPARE(ending.process.exitCode(), 0);
            QVERIFY2(restart->waitFor("varnolith: window shown"), restart->errors.constData());
        } else {
            auto closer = std::make_unique<instancesupport::AbstractListener>();
            const QString refused = closer->listen(QFile::encodeName(addresses.at(0)));
            QVERIFY2(refused.isEmpty(), qPrintable(refused));
            restart = std::make_unique<Program>(env, QStringLiteral("BeforeListen"));
            QVERIFY2(restart->waitUntilStoppedAt("BeforeListen"), restart->errors.constData());
            QVERIFY2(restart->saw("varnolith: knock closed without the answer"), restart->errors.constData());
            closer.reset(); // killed: its socket file stays
            QVERIFY(QFileInfo::exists(addresses.at(0)));
            restart->signal(SIGCONT);
            QVERIFY2(restart->waitFor("varnolith: window shown"), restart->errors.constData());
        }
        QVERIFY2(restart->isInstance() && restart->saw(listening),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromLocal8Bit(restart->errors))));

        programsupport::Program fromElsewhere(elsewhere, QStringList(), throughNetns);
        fromElsewhere.waitMs = kWaitBoundMs;
        QVERIFY2(fromElsewhere.waitForEnd(), fromElsewhere.errors.constData());
        if (fromElsewhere.errors.contains("Cannot make the private network namespace"))
            QSKIP(qPrintable(QString::fromLocal8Bit(fromElsewhere.errors).trimmed()));
        QVERIFY2(fromElsewhere.process.exitCode() == 0 && fromElsewhere.saw("varnolith: second instance"),
                 fromElsewhere.errors.constData());
        QTRY_COMPARE_WITH_TIMEOUT(restart->count("varnolith: showUp"), 1, kWaitBoundMs);
        endCleanly(*restart);
    }
}

void TestStartupLock::signalTheMomentItListens_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("TERM") << int(SIGTERM);
    QTest::newRow("INT (Ctrl+C)") << int(SIGINT);
}

void TestStartupLock::signalTheMomentItListens()
{
    // The signal comes as the start begins to listen, before its event loop
    // is set up to quit on it: the start still ends through its end, with
    // status 0, showing no window, and leaves neither its socket file nor
    // its lock; the next start becomes the instance.
    QFETCH(int, signalNumber);
    const QString socketFile = instancesupport::addressesFor(env).value(0);
    Program held(env, QStringLiteral("Listening"));
    QVERIFY2(held.waitUntilStoppedAt("Listening"), held.errors.constData());
    QVERIFY(QFileInfo::exists(socketFile));
    held.signal(signalNumber);
    held.signal(SIGCONT);
    QVERIFY2(held.waitUntilEnded(), held.errors.constData());
    QCOMPARE(held.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(held.process.exitCode(), 0);
    QVERIFY2(!held.saw("varnolith: window shown"), held.errors.constData());
    QVERIFY(!QFileInfo::exists(socketFile));
    QCOMPARE(instancesupport::ipcObjects(), before);
    Program next(env, QStringLiteral("nowhere"));
    QVERIFY2(next.waitFor("varnolith: window shown") && next.isInstance(), next.errors.constData());
    endCleanly(next);
}

QTEST_GUILESS_MAIN(TestStartupLock)
#include "tst_startup_lock.moc"
