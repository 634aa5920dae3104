// The single-instance lock in-process, in the test's own IPC namespace and
// temp folders: one holder at a time whatever the interleaving (a start held
// at each step while another runs, starts racing in threads), a start that
// does not take it never touches the holder's objects, a killed instance's
// segment is cleared only when asked, and the holder leaves nothing at its
// end.

#include "instance/instanceguard.h"
#include "instance/instancelock.h"
#include "instance/instanceprocess.h"
#include "support_instance.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

Q_DECLARE_METATYPE(InstanceLock::Outcome)
Q_DECLARE_METATYPE(InstanceLock::Failure)
Q_DECLARE_METATYPE(InstanceLock::Step)

namespace {

const QString kKey = QStringLiteral("Dorvik AudioVarnolith-test");

// What the temp folder and the IPC space hold: key files with their inodes,
// and the objects.
QStringList state(const QString &folder)
{
    QStringList found = instancesupport::ipcObjects();
    const QStringList files = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : files) {
        struct stat info;
        ::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &info);
        found << QStringLiteral("%1 %2 %3").arg(name).arg(quint64(info.st_ino)).arg(info.st_mode, 0, 8);
    }
    return found;
}

// What is wrong with the holder's objects, empty when nothing: both key
// files there, the semaphore under the guard's the one it took, the segment
// under the segment's the one it attached, attached once.
QString holderFault(const InstanceLock &holder)
{
    const key_t semaphoreKey = instancesupport::lockKey(holder.semaphoreKeyFile());
    const key_t segmentKey = instancesupport::lockKey(holder.segmentFile());
    if (semaphoreKey == -1 || segmentKey == -1)
        return QStringLiteral("a key file is gone");
    const int semaphore = ::semget(semaphoreKey, 0, 0);
    if (semaphore != holder.semaphore())
        return QStringLiteral("semaphore %1 under the key, the holder took %2").arg(semaphore).arg(holder.semaphore());
    const int segment = ::shmget(segmentKey, 0, 0);
    shmid_ds info {};
    if (segment != holder.segmentObject() || ::shmctl(segment, IPC_STAT, &info) != 0)
        return QStringLiteral("segment %1 under the key, the holder made %2").arg(segment).arg(holder.segmentObject());
    if (info.shm_nattch != 1)
        return QStringLiteral("the segment is attached %1 times").arg(info.shm_nattch);
    return QString();
}

bool taken(InstanceLock::Outcome outcome)
{
    return outcome == InstanceLock::Outcome::Taken || outcome == InstanceLock::Outcome::TakenStale
        || outcome == InstanceLock::Outcome::TakenAnew;
}

// Holds one start at a step of its lock until let go; notes which starts
// wait for the guard. Every wait is bounded: a start that never gets there
// fails the test instead of hanging it.
class StepHold
{
public:
    explicit StepHold(const InstanceLock *who = nullptr, InstanceLock::Step step = InstanceLock::Step::GuardLocked)
        : who(who)
        , step(step)
    {
        current = this;
        InstanceLock::stepHook = &StepHold::hook;
    }
    ~StepHold()
    {
        letGo();
        InstanceLock::stepHook = nullptr;
        current = nullptr;
    }

    // Until cond() holds; cond runs with the hold's state locked and may
    // ask at() and waitsForGuard().
    template<typename Cond>
    bool waitFor(Cond cond, int seconds = 30)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), cond);
    }
    bool at() const { return reached; }
    bool waitsForGuard(const InstanceLock *start) const { return waiting.count(start) > 0; }
    void letGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        changed.notify_all();
    }
    // Something changed that a waitFor() condition reads.
    void poke()
    {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }

private:
    static void hook(const InstanceLock &lock, InstanceLock::Step at)
    {
        StepHold *hold = current;
        std::unique_lock<std::mutex> guard(hold->mutex);
        if (at == InstanceLock::Step::WaitingForGuard)
            hold->waiting.insert(&lock);
        if (&lock == hold->who && at == hold->step) {
            hold->reached = true;
            hold->changed.notify_all();
            hold->changed.wait_for(guard, std::chrono::seconds(60), [hold] { return hold->go; });
        }
        hold->changed.notify_all();
    }

    static StepHold *current;
    const InstanceLock *who;
    InstanceLock::Step step;
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool go = false;
    std::set<const InstanceLock *> waiting;
};
StepHold *StepHold::current = nullptr;

// A start on a thread of its own.
class Start
{
public:
    explicit Start(InstanceLock &lock, StepHold &hold, bool clearStale = true)
        : thread([&lock, &hold, clearStale, this] {
            result = lock.take(clearStale);
            finished = true;
            hold.poke();
        })
    {
    }
    ~Start()
    {
        if (thread.joinable())
            thread.join();
    }
    InstanceLock::Outcome outcome()
    {
        if (thread.joinable())
            thread.join();
        return result;
    }
    std::atomic<bool> finished {false};

private:
    InstanceLock::Outcome result = InstanceLock::Outcome::Refused;
    std::thread thread;
};


// Another user of the test's own, as a process that makes or takes what a
// row asks under the lock's key file and keeps it until this object goes.
// Empty start() when it did; kCannotSwitch when this process cannot become
// another user (it needs root outside a user namespace).
constexpr uid_t kOther = 65533;
const char kCannotSwitch[] =
    "cannot switch to another user here (not root, or root of a user namespace that maps no other user)";

class OtherUser
{
public:
    enum Do { MakeFile = 1, Flock = 2, AttachSegment = 4 };
    OtherUser() = default;
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;
    ~OtherUser()
    {
        if (hold >= 0)
            ::close(hold); // it ends
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        instancesupport::removeById(segment, false);
    }

    QString start(const QString &file, int what)
    {
        const QByteArray path = QFile::encodeName(file);
        int report[2];
        int wait[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0)
            return QStringLiteral("pipe");
        pid = ::fork();
        if (pid < 0)
            return QStringLiteral("fork");
        if (pid == 0) {
            // Only async-signal-safe calls (and ftok) from here on.
            ::close(report[0]);
            ::close(wait[1]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            char status = 'r';
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0)
                status = 'u';
            if (status == 'r' && (what & MakeFile)) {
                const int made = ::open(path.constData(), O_CREAT | O_EXCL | O_RDWR, 0644);
                status = made >= 0 && ::close(made) == 0 ? 'r' : 'm';
            }
            const int fd = status == 'r' && (what & Flock) ? ::open(path.constData(), O_RDONLY) : -1;
            if (status == 'r' && (what & Flock) && (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0))
                status = 'f';
            if (status == 'r' && (what & AttachSegment)) {
                const int id = ::shmget(::ftok(path.constData(), 'Q'), 1, 0600 | IPC_CREAT | IPC_EXCL);
                if (id < 0 || ::shmat(id, nullptr, SHM_RDONLY) == reinterpret_cast<void *>(-1))
                    status = 's';
            }
            if (::write(report[1], &status, 1) != 1 || status != 'r')
                ::_exit(1);
            char end;
            while (::read(wait[0], &end, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(wait[0]);
        hold = wait[1];
        char status = 0;
        while (::read(report[0], &status, 1) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        if (what & AttachSegment)
            segment = ::shmget(instancesupport::lockKey(file), 0, 0);
        switch (status) {
        case 'r':
            return QString();
        case 'u':
            return QString::fromLatin1(kCannotSwitch);
        default:
            return QStringLiteral("the other user could not do it (%1)").arg(QLatin1Char(status));
        }
    }
    qint64 id() const { return pid; }

private:
    pid_t pid = -1;
    int hold = -1;
    int segment = -1;
};

// Processes around a segment, as the toolkit's session bus launcher (a
// child that inherits the holder's segment and goes) or a holder's own
// children leave them; each killed and reaped when this object goes.
class Attachers
{
public:
    Attachers() = default;
    Attachers(const Attachers &) = delete;
    Attachers &operator=(const Attachers &) = delete;
    ~Attachers()
    {
        for (const pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (orphan > 0)
            ::kill(orphan, SIGKILL);
        instancesupport::removeById(made, false);
    }

    // A child of this process that ends at once (it attached the segment
    // by inheritance and detaches it as it goes).
    bool forkGone()
    {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        return child > 0 && ::waitpid(child, nullptr, 0) == child;
    }
    // A child that stays, the segment attached by inheritance.
    bool forkStaying()
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return false;
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::alarm(600); // a bound, should this test die first
            (void)::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char status = 0;
        const bool started = child > 0 && ::read(ready[0], &status, 1) == 1;
        ::close(ready[0]);
        if (child > 0)
            pids << child;
        return started;
    }
    // A child that makes and attaches the segment under the key, called
    // command; with leaveChild, it forks a child of its own that keeps the
    // segment attached and then ends itself.
    bool make(key_t key, const char *command, bool leaveChild)
    {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return false;
        const pid_t maker = ::fork();
        if (maker == 0) {
            // Only async-signal-safe calls from here on.
            ::prctl(PR_SET_NAME, command, 0, 0, 0);
            const int id = ::shmget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
            if (id < 0 || ::shmat(id, nullptr, SHM_RDONLY) == reinterpret_cast<void *>(-1))
                ::_exit(1);
            pid_t kept = 0;
            ::alarm(600); // a bound: the orphan outlives any death signal
            if (leaveChild && (kept = ::fork()) == 0) {
                ::alarm(600);
                for (;;)
                    ::pause();
            }
            (void)::write(report[1], &kept, sizeof(kept));
            if (leaveChild)
                ::_exit(0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        pid_t kept = -1;
        const bool made = maker > 0 && ::read(report[0], &kept, sizeof(kept)) == ssize_t(sizeof(kept));
        ::close(report[0]);
        if (maker > 0 && leaveChild)
            ::waitpid(maker, nullptr, 0);
        else if (maker > 0)
            pids << maker;
        orphan = kept;
        this->made = ::shmget(key, 0, 0);
        return made;
    }
    pid_t maker() const { return pids.value(0, -1); }

private:
    QList<pid_t> pids;
    pid_t orphan = -1;
    int made = -1;
};

} // namespace

class TestInstanceLock : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void oneHolderAtATime();
    void killedInstanceClearedOnlyWhenAsked();
    void lockThatStaysLocked_data();
    void lockThatStaysLocked();
    void semaphoreNeverUsed_data();
    void semaphoreNeverUsed();
    // Before the races, which make many files aside.
    void asideNamesInTheWay_data();
    void asideNamesInTheWay();
    void simultaneousStartsMakeOneHolder();
    void startHeldAtEachStep_data();
    void startHeldAtEachStep();
    void startsRacingInThreads_data();
    void startsRacingInThreads();
    void keyFileInTheWay_data();
    void keyFileInTheWay();
    void anotherUsersLockIsNeverOurs_data();
    void anotherUsersLockIsNeverOurs();
    void holderIsAProcessHoldingIt_data();
    void holderIsAProcessHoldingIt();
    void processStartOnTheWallClock();
    void heldInFolderTakesOnlyAnotherLock_data();
    void heldInFolderTakesOnlyAnotherLock();

private:
    bool shareTempFolder();
    std::unique_ptr<QTemporaryDir> temp;
};

// The test's temp folder where another user reaches it, shared as /tmp is.
bool TestInstanceLock::shareTempFolder()
{
    temp = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vr-XXXXXX"));
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    return temp->isValid() && ::chmod(QFile::encodeName(temp->path()).constData(), 01777) == 0;
}

void TestInstanceLock::init()
{
    // A temp folder of each test's own, made in the test's: the key files
    // go there.
    static const QByteArray testTemp = qgetenv("TMPDIR");
    temp.reset();
    qputenv("TMPDIR", testTemp);
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
}

void TestInstanceLock::oneHolderAtATime()
{
    const QStringList empty = state(temp->path());
    InstanceLock first(kKey);
    QCOMPARE(first.take(), InstanceLock::Outcome::Taken);
    const key_t semaphore = instancesupport::lockKey(first.semaphoreKeyFile());
    const key_t segment = instancesupport::lockKey(first.segmentFile());
    QVERIFY(instancesupport::semaphoreExists(semaphore));
    QVERIFY(instancesupport::segmentExists(segment));
    const QStringList held = state(temp->path());

    // A later start finds it held and leaves everything as it was, also
    // with the semaphore or the key files gone (a start of an earlier
    // version could remove them): what it makes for its attempt it removes.
    InstanceLock later(kKey);
    QCOMPARE(later.take(), InstanceLock::Outcome::Held);
    QCOMPARE(state(temp->path()), held);
    QVERIFY(::unlink(QFile::encodeName(first.semaphoreKeyFile()).constData()) == 0);
    const QStringList withoutFile = state(temp->path());
    QCOMPARE(later.take(), InstanceLock::Outcome::Held);
    QCOMPARE(state(temp->path()), withoutFile);
    QVERIFY(later.heldByLiveInstance());

    first.release();
    QCOMPARE(state(temp->path()), empty);
    QVERIFY(!later.heldByLiveInstance());
    QCOMPARE(later.take(), InstanceLock::Outcome::Taken);
    later.release();
    QCOMPARE(state(temp->path()), empty);
}

void TestInstanceLock::killedInstanceClearedOnlyWhenAsked()
{
    // A killed instance leaves its segment (no longer attached), its
    // semaphore and key files.
    const QStringList empty = state(temp->path());
    InstanceLock names(kKey);
    for (const QString &file : {names.semaphoreKeyFile(), names.segmentFile()}) {
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    const int semaphore = ::semget(instancesupport::lockKey(names.semaphoreKeyFile()), 1, 0600 | IPC_CREAT);
    const int segment = ::shmget(instancesupport::lockKey(names.segmentFile()), 1, 0600 | IPC_CREAT);
    QVERIFY(semaphore >= 0 && segment >= 0);
    // Taken and given back, as the kernel does for a killed holder.
    QCOMPARE(::semctl(semaphore, 0, SETVAL, 1), 0);
    sembuf takeAndGive[2] = {{0, -1, 0}, {0, 1, 0}};
    QCOMPARE(::semop(semaphore, takeAndGive, 2), 0);
    const QStringList left = state(temp->path());

    InstanceLock next(kKey);
    QCOMPARE(next.take(false), InstanceLock::Outcome::Stale);
    QCOMPARE(state(temp->path()), left);
    QVERIFY(!next.heldByLiveInstance());
    QCOMPARE(next.take(true), InstanceLock::Outcome::TakenStale);
    // What it took over goes at its end too.
    next.release();
    QCOMPARE(state(temp->path()), empty);
}

void TestInstanceLock::lockThatStaysLocked_data()
{
    QTest::addColumn<bool>("semaphore"); ///< else the guard's flock
    // An earlier build's start stopped while it held the semaphore.
    QTest::newRow("semaphore") << true;
    // A start of this build stopped in the guard (a flock on the segment's
    // key file).
    QTest::newRow("guard") << false;
}

void TestInstanceLock::lockThatStaysLocked()
{
    // With no instance running, a later start waits a while, then names the
    // process that holds it and changes nothing.
    QFETCH(bool, semaphore);
    InstanceLock names(kKey);
    const QString lockedFile = semaphore ? names.semaphoreKeyFile() : names.segmentFile();
    QFile made(lockedFile);
    QVERIFY(made.open(QIODevice::WriteOnly));
    int id = -1;
    const auto remove = qScopeGuard([&id] { ::semctl(id, 0, IPC_RMID); });
    if (semaphore) {
        id = ::semget(instancesupport::lockKey(lockedFile), 1, 0600 | IPC_CREAT);
        QVERIFY(id >= 0);
        QCOMPARE(::semctl(id, 0, SETVAL, 1), 0);
        sembuf takeIt {0, -1, 0};
        QCOMPARE(::semop(id, &takeIt, 1), 0);
    } else {
        QCOMPARE(::flock(made.handle(), LOCK_EX), 0);
    }
    const QStringList before = state(temp->path());
    const int wait = InstanceLock::lockWaitMs;
    InstanceLock::lockWaitMs = 100;
    InstanceLock later(kKey);
    const InstanceLock::Outcome outcome = later.take();
    InstanceLock::lockWaitMs = wait;
    QCOMPARE(outcome, InstanceLock::Outcome::Refused);
    QCOMPARE(later.failure(), InstanceLock::Failure::StaysLocked);
    QCOMPARE(later.failedFile(), lockedFile);
    QCOMPARE(later.lockerPid(), qint64(::getpid()));
    QCOMPARE(later.lockerName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15));
    QCOMPARE(state(temp->path()), before);
}

void TestInstanceLock::semaphoreNeverUsed_data()
{
    QTest::addColumn<int>("value");
    // Its maker was killed before it gave it a value, or (an earlier build)
    // after that but before it took it: nobody holds it.
    QTest::newRow("no value") << 0;
    QTest::newRow("value, never taken") << 1;
}

void TestInstanceLock::semaphoreNeverUsed()
{
    // The next start does not wait for it: it makes a new one and runs, and
    // leaves nothing at its end.
    QFETCH(int, value);
    const QStringList empty = state(temp->path());
    InstanceLock names(kKey);
    QFile made(names.semaphoreKeyFile());
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    const int id = ::semget(instancesupport::lockKey(names.semaphoreKeyFile()), 1, 0600 | IPC_CREAT);
    QVERIFY(id >= 0);
    const auto remove = qScopeGuard([id] { ::semctl(id, 0, IPC_RMID); });
    QCOMPARE(::semctl(id, 0, SETVAL, value), 0);
    const int wait = InstanceLock::unusedWaitMs;
    InstanceLock::unusedWaitMs = 100;
    const auto restore = qScopeGuard([wait] { InstanceLock::unusedWaitMs = wait; });
    InstanceLock next(kKey);
    QCOMPARE(next.take(), InstanceLock::Outcome::Taken);
    QCOMPARE(holderFault(next), QString());
    next.release();
    QCOMPARE(state(temp->path()), empty);
}

void TestInstanceLock::simultaneousStartsMakeOneHolder()
{
    const QStringList empty = state(temp->path());
    constexpr int kStarts = 8;
    std::vector<std::unique_ptr<InstanceLock>> locks;
    for (int i = 0; i < kStarts; ++i)
        locks.push_back(std::make_unique<InstanceLock>(kKey));
    std::vector<InstanceLock::Outcome> outcomes(kStarts, InstanceLock::Outcome::Refused);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < kStarts) {
            }
            outcomes[size_t(i)] = locks[size_t(i)]->take();
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(int(std::count(outcomes.begin(), outcomes.end(), InstanceLock::Outcome::Taken)), 1);
    QCOMPARE(int(std::count(outcomes.begin(), outcomes.end(), InstanceLock::Outcome::Held)), kStarts - 1);
    // The holder's objects are still its own after the others gave up.
    const auto holder = std::find(outcomes.begin(), outcomes.end(), InstanceLock::Outcome::Taken) - outcomes.begin();
    QCOMPARE(holderFault(*locks[size_t(holder)]), QString());
    locks.clear(); // the holder releases
    QCOMPARE(state(temp->path()), empty);
}

void TestInstanceLock::startHeldAtEachStep_data()
{
    using Step = InstanceLock::Step;
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("scene");
    // The first start held at each step while a second one comes.
    for (Step step : {Step::GuardFileOpened, Step::GuardLocked, Step::SemaphoreFileReady, Step::SemaphoreMade,
                      Step::SemaphoreTaken, Step::SegmentMade, Step::SegmentAttached})
        QTest::newRow(QByteArray("first start at ") + InstanceLock::stepName(step)) << step << "first start";
    // A later start held while an instance runs: another later start finds
    // the instance at once, whatever the held one holds.
    for (Step step : {Step::GuardFileOpened, Step::GuardLocked, Step::SemaphoreFileReady, Step::SemaphoreTaken})
        QTest::newRow(QByteArray("beside instance at ") + InstanceLock::stepName(step)) << step << "beside instance";
    // The instance held in its clean end while a start comes.
    for (Step step : {Step::ReleaseLocked, Step::SemaphoreRemoved})
        QTest::newRow(QByteArray("instance ending at ") + InstanceLock::stepName(step)) << step << "instance ending";
}

void TestInstanceLock::startHeldAtEachStep()
{
    QFETCH(InstanceLock::Step, step);
    QFETCH(QString, scene);
    const QStringList empty = state(temp->path());
    // A start waits for the held one, never out (a fault makes it wait
    // this long and then fail).
    const int wait = InstanceLock::lockWaitMs;
    InstanceLock::lockWaitMs = 30000;
    const auto restore = qScopeGuard([wait] { InstanceLock::lockWaitMs = wait; });
    InstanceLock instance(kKey);
    InstanceLock held(kKey);
    InstanceLock other(kKey);
    const bool ending = scene == QLatin1String("instance ending");
    const bool running = scene == QLatin1String("beside instance");
    if (ending || running)
        QCOMPARE(instance.take(), InstanceLock::Outcome::Taken);

    InstanceLock *holder = nullptr;
    {
        StepHold hold(ending ? &instance : &held, step);
        std::thread end;
        std::unique_ptr<Start> first;
        std::unique_ptr<Start> second;
        // Whatever fails, the held start goes on before the threads are
        // joined.
        const auto joinEnd = qScopeGuard([&] {
            hold.letGo();
            if (end.joinable())
                end.join();
        });
        if (ending)
            end = std::thread([&] { instance.release(); });
        else
            first = std::make_unique<Start>(held, hold);
        QVERIFY2(hold.waitFor([&] { return hold.at(); }), "the start never came to its step");
        second = std::make_unique<Start>(other, hold);
        if (running) {
            QVERIFY(hold.waitFor([&] { return second->finished.load(); }));
            QCOMPARE(second->outcome(), InstanceLock::Outcome::Held);
            QCOMPARE(holderFault(instance), QString());
        } else {
            QVERIFY(hold.waitFor([&] { return second->finished || hold.waitsForGuard(&other); }));
        }
        hold.letGo();
        if (ending) {
            // It found the instance still attached (and would knock), or
            // came after its end; after the end it takes the lock.
            end.join();
            if (second->outcome() == InstanceLock::Outcome::Held)
                QCOMPARE(other.take(), InstanceLock::Outcome::Taken);
            else
                QVERIFY(taken(second->outcome()));
            holder = &other;
        } else if (running) {
            QCOMPARE(first->outcome(), InstanceLock::Outcome::Held);
            holder = &instance;
        } else {
            const InstanceLock::Outcome outcomes[] = {first->outcome(), second->outcome()};
            QCOMPARE(int(taken(outcomes[0])) + int(taken(outcomes[1])), 1);
            QVERIFY(outcomes[0] == InstanceLock::Outcome::Held || outcomes[1] == InstanceLock::Outcome::Held);
            holder = taken(outcomes[0]) ? &held : &other;
        }
    }
    // The holder's objects are its own, and a third start finds it and
    // leaves everything as it was.
    QCOMPARE(holderFault(*holder), QString());
    const QStringList holding = state(temp->path());
    InstanceLock third(kKey);
    QCOMPARE(third.take(), InstanceLock::Outcome::Held);
    QCOMPARE(state(temp->path()), holding);
    holder->release();
    QCOMPARE(state(temp->path()), empty);
}

void TestInstanceLock::startsRacingInThreads_data()
{
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("rounds");
    QTest::newRow("2 starts") << 2 << 1000;
    QTest::newRow("8 starts") << 8 << 300;
}

void TestInstanceLock::startsRacingInThreads()
{
    // Rounds of starts let go at once, each round ended by the holder: one
    // holder each round, its objects its own after the others gave up, and
    // nothing left after its end.
    QFETCH(int, starts);
    QFETCH(int, rounds);
    const QStringList empty = state(temp->path());
    int faults = 0;
    QString firstFault;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<InstanceLock>> locks;
        for (int i = 0; i < starts; ++i)
            locks.push_back(std::make_unique<InstanceLock>(kKey));
        std::vector<InstanceLock::Outcome> outcomes(size_t(starts), InstanceLock::Outcome::Refused);
        std::atomic<int> ready {0};
        std::vector<std::thread> threads;
        for (int i = 0; i < starts; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < starts) {
                }
                outcomes[size_t(i)] = locks[size_t(i)]->take();
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QString fault;
        const int holders = int(std::count_if(outcomes.begin(), outcomes.end(), taken));
        const int held = int(std::count(outcomes.begin(), outcomes.end(), InstanceLock::Outcome::Held));
        if (holders != 1 || held != starts - 1)
            fault = QStringLiteral("%1 holders, %2 found it held").arg(holders).arg(held);
        else
            fault = holderFault(*locks[size_t(std::find_if(outcomes.begin(), outcomes.end(), taken) - outcomes.begin())]);
        locks.clear();
        if (fault.isEmpty() && state(temp->path()) != empty)
            fault = QStringLiteral("left behind: ") + state(temp->path()).join(QStringLiteral(", "));
        if (!fault.isEmpty()) {
            if (!faults++)
                firstFault = QStringLiteral("round %1: %2").arg(round).arg(fault);
            // What a faulty round left must not fail the next ones.
            for (const QString &file : QDir(temp->path()).entryList(QDir::Files))
                QFile::remove(temp->filePath(file));
            for (const QString &object : instancesupport::ipcObjects()) {
                const QStringList fields = object.split(QLatin1Char(' '));
                instancesupport::removeById(fields.at(2).toInt(), fields.at(0) == QLatin1String("sem"));
            }
        }
    }
    QVERIFY2(faults == 0, qPrintable(QStringLiteral("%1 faulty rounds of %2; first: %3")
                                         .arg(faults).arg(rounds).arg(firstFault)));
}

void TestInstanceLock::keyFileInTheWay_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("segmentFile"); ///< else the semaphore's
    QTest::addColumn<InstanceLock::Outcome>("outcome");
    QTest::addColumn<InstanceLock::Failure>("failure");
    // This user's own link (pointing nowhere) gives way to a file.
    QTest::newRow("own link") << "own link" << false << InstanceLock::Outcome::Taken << InstanceLock::Failure::None;
    QTest::newRow("own link at the segment's") << "own link" << true << InstanceLock::Outcome::Taken
                                               << InstanceLock::Failure::None;
    // Another user's is named, never followed or replaced.
    QTest::newRow("another user's link") << "foreign link" << false << InstanceLock::Outcome::Refused
                                         << InstanceLock::Failure::ForeignKeyFile;
    QTest::newRow("another user's link at the segment's")
        << "foreign link" << true << InstanceLock::Outcome::Refused << InstanceLock::Failure::ForeignKeyFile;
    QTest::newRow("a folder of another user's") << "foreign folder" << false << InstanceLock::Outcome::Refused
                                                << InstanceLock::Failure::ForeignKeyFile;
}

void TestInstanceLock::keyFileInTheWay()
{
    QFETCH(QString, what);
    QFETCH(bool, segmentFile);
    QFETCH(InstanceLock::Outcome, outcome);
    QFETCH(InstanceLock::Failure, failure);
    const QStringList empty = state(temp->path());
    InstanceLock lock(kKey);
    const QString file = segmentFile ? lock.segmentFile() : lock.semaphoreKeyFile();
    const QByteArray path = QFile::encodeName(file);
    if (what.endsWith(QLatin1String("link")))
        QCOMPARE(::symlink(QFile::encodeName(temp->filePath(QStringLiteral("nowhere"))).constData(), path.constData()),
                 0);
    else
        QVERIFY(QDir().mkdir(file));
    if (what.startsWith(QLatin1String("foreign")) && ::lchown(path.constData(), 65533, 65533) != 0)
        QSKIP("cannot give a file to another user here (not root, or root of a user namespace)");
    const QStringList before = state(temp->path());

    QCOMPARE(lock.take(), outcome);
    QCOMPARE(lock.failure(), failure);
    if (outcome == InstanceLock::Outcome::Refused) {
        QCOMPARE(lock.failedFile(), file);
        QCOMPARE(lock.fileOwner(), qint64(65533));
        QCOMPARE(lock.fileKind(), what.endsWith(QLatin1String("link")) ? QStringLiteral("a link")
                                                                       : QStringLiteral("a folder"));
        QCOMPARE(state(temp->path()), before);
        return;
    }
    QVERIFY(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink());
    lock.release();
    QCOMPARE(state(temp->path()), empty);
}

void TestInstanceLock::anotherUsersLockIsNeverOurs_data()
{
    QTest::addColumn<bool>("segmentFile"); ///< else the semaphore's
    QTest::addColumn<int>("what");         ///< what the other user does (OtherUser::Do)
    QTest::addColumn<InstanceLock::Outcome>("outcome");
    QTest::addColumn<InstanceLock::Failure>("failure");
    using O = InstanceLock::Outcome;
    using F = InstanceLock::Failure;
    // A key file another user made before the start: that user could remove
    // it (and with it this user's lock) at any time. It is named, unused.
    QTest::newRow("another user's file at the segment's") << true << int(OtherUser::MakeFile) << O::Refused
                                                          << F::ForeignKeyFile;
    QTest::newRow("another user's file at the semaphore's") << false << int(OtherUser::MakeFile) << O::Refused
                                                            << F::ForeignKeyFile;
    // Another user's flock on this user's key file (open to others): named
    // with that user, never taken for a start of this user's.
    QTest::newRow("another user's flock") << true << int(OtherUser::Flock) << O::Refused << F::StaysLocked;
    QTest::newRow("another user's flock and attached segment")
        << true << int(OtherUser::Flock | OtherUser::AttachSegment) << O::Refused << F::StaysLocked;
    // Another user's segment under this user's own key file is no instance:
    // a new key file draws another number.
    QTest::newRow("another user's attached segment") << true << int(OtherUser::AttachSegment) << O::TakenAnew
                                                     << F::None;
}

void TestInstanceLock::anotherUsersLockIsNeverOurs()
{
    QFETCH(bool, segmentFile);
    QFETCH(int, what);
    QFETCH(InstanceLock::Outcome, outcome);
    QFETCH(InstanceLock::Failure, failure);
    QVERIFY(shareTempFolder());
    InstanceLock lock(kKey);
    const QString file = segmentFile ? lock.segmentFile() : lock.semaphoreKeyFile();
    if (!(what & OtherUser::MakeFile)) {
        // This user's own, open for others to read.
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        QVERIFY(made.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    }
    OtherUser other;
    const QString notDone = other.start(file, what);
    if (notDone == QLatin1String(kCannotSwitch))
        QSKIP(kCannotSwitch);
    QVERIFY2(notDone.isEmpty(), qPrintable(notDone));
    const QStringList before = state(temp->path());
    const int wait = InstanceLock::lockWaitMs;
    InstanceLock::lockWaitMs = 100;
    const auto restore = qScopeGuard([wait] { InstanceLock::lockWaitMs = wait; });

    QVERIFY(!lock.heldByLiveInstance());
    QCOMPARE(lock.take(), outcome);
    QCOMPARE(lock.failure(), failure);
    if (failure == InstanceLock::Failure::ForeignKeyFile) {
        QCOMPARE(lock.failedFile(), file);
        QCOMPARE(lock.fileOwner(), qint64(kOther));
        QCOMPARE(lock.fileKind(), QStringLiteral("a file"));
    } else if (failure == InstanceLock::Failure::StaysLocked) {
        QCOMPARE(lock.lockerPid(), other.id());
        QCOMPARE(lock.lockerOwner(), qint64(kOther));
    }
    if (outcome == InstanceLock::Outcome::Refused) {
        QCOMPARE(state(temp->path()), before);
        return;
    }
    QCOMPARE(holderFault(lock), QString());
    lock.release();
}

void TestInstanceLock::asideNamesInTheWay_data()
{
    QTest::addColumn<bool>("unnamed"); ///< else the way of file systems without unnamed files
    QTest::addColumn<bool>("foreign"); ///< another user's names, else this user's left by killed starts
    for (const bool unnamed : {true, false}) {
        for (const bool foreign : {true, false})
            QTest::newRow(QByteArray(unnamed ? "unnamed file, " : "named aside, ")
                          + (foreign ? "another user's names" : "this user's stale names"))
                << unnamed << foreign;
    }
}

void TestInstanceLock::asideNamesInTheWay()
{
    // Files at the names a start could compute for its key file's way into
    // place (its PID and a count) never keep it from the lock.
    QFETCH(bool, unnamed);
    QFETCH(bool, foreign);
    QVERIFY(shareTempFolder());
    InstanceLock lock(kKey);
    const QByteArray name = QFile::encodeName(lock.segmentFile());
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    constexpr int kNames = 2000;
    for (int count = 1; count <= kNames; ++count) {
        const QByteArray aside = name + ".new" + pid + '-' + QByteArray::number(count);
        const int fd = ::open(aside.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const bool given = !foreign || ::fchown(fd, kOther, kOther) == 0;
        ::close(fd);
        if (!given)
            QSKIP("cannot give a file to another user here (not root, or root of a user namespace)");
    }
    const QStringList before = state(temp->path());
    InstanceGuard::unnamedFiles = unnamed;
    const auto restore = qScopeGuard([] { InstanceGuard::unnamedFiles = true; });
    QCOMPARE(lock.take(), InstanceLock::Outcome::Taken);
    QCOMPARE(holderFault(lock), QString());
    InstanceLock later(kKey);
    QCOMPARE(later.take(), InstanceLock::Outcome::Held);
    lock.release();
    QCOMPARE(state(temp->path()), before);
}

void TestInstanceLock::holderIsAProcessHoldingIt_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("holder"); ///< "this", "maker" or "none"
    QTest::addColumn<bool>("named");     ///< a refusal may name it: it is called as the program
    QTest::newRow("holder alone") << "alone" << "this" << true;
    // The toolkit forks its session bus launcher (none named: su -, ssh,
    // xvfb-run) after the lock is taken: that child was the last to attach
    // and detach it.
    QTest::newRow("a child of the holder, gone") << "child gone" << "this" << true;
    QTest::newRow("a child of the holder, still there") << "child staying" << "this" << true;
    QTest::newRow("made by a process called as the program") << "maker" << "maker" << true;
    // Its maker gone, only a child of that maker holds it: nothing says
    // which process is the holder's, so none is named.
    QTest::newRow("its maker gone, a child of it holding it") << "orphan" << "none" << false;
    QTest::newRow("made by a process called otherwise") << "stranger" << "maker" << false;
}

void TestInstanceLock::holderIsAProcessHoldingIt()
{
    QFETCH(QString, scene);
    QFETCH(QString, holder);
    QFETCH(bool, named);
    InstanceLock lock(kKey);
    Attachers others;
    const auto ownCommand = [] {
        QFile comm(QStringLiteral("/proc/self/comm"));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    };
    if (scene == QLatin1String("alone") || scene.startsWith(QLatin1String("child"))) {
        QCOMPARE(lock.take(), InstanceLock::Outcome::Taken);
        if (scene == QLatin1String("child gone"))
            QVERIFY(others.forkGone());
        if (scene == QLatin1String("child staying"))
            QVERIFY(others.forkStaying());
    } else {
        QFile file(lock.segmentFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray command = scene == QLatin1String("stranger") ? QByteArray("not-the-program") : ownCommand();
        QVERIFY(others.make(instancesupport::lockKey(lock.segmentFile()), command.constData(),
                            scene == QLatin1String("orphan")));
        QVERIFY(lock.heldByLiveInstance());
    }
    const qint64 expected = holder == QLatin1String("this") ? qint64(::getpid())
        : holder == QLatin1String("maker")                  ? qint64(others.maker())
                                                            : qint64(-1);
    QCOMPARE(lock.holderPid(), expected);
    QCOMPARE(expected > 0 && InstanceProcess::calledAsThisProgram(expected), named);
}

void TestInstanceLock::processStartOnTheWallClock()
{
    // Where a holder's map cannot be read, its maker counts only when it
    // began before the segment was made (on the wall clock, as the kernel
    // keeps that time): a process begun now reads as begun now, to the
    // second each clock is read in.
    Attachers others;
    const qint64 before = ::time(nullptr);
    QVERIFY(others.forkStaying());
    const qint64 began = InstanceProcess::startedAt(others.maker());
    const qint64 after = ::time(nullptr);
    QVERIFY2(began >= before - 2 && began <= after + 2,
             qPrintable(QStringLiteral("began %1, between %2 and %3").arg(began).arg(before).arg(after)));
    QVERIFY(InstanceProcess::startedAt(::getpid()) <= began);
}

void TestInstanceLock::heldInFolderTakesOnlyAnotherLock_data()
{
    QTest::addColumn<QString>("there"); ///< what lies in the other folder at the key file's name
    QTest::addColumn<bool>("held");
    QTest::newRow("the key file of a lock held there") << "lock" << true;
    QTest::newRow("the key file of a lock no longer held") << "stale" << false;
    QTest::newRow("nothing") << "nothing" << false;
    // Anyone may put these in a shared temp folder: they are this start's
    // own lock, no other instance.
    QTest::newRow("a link to this start's own key file") << "symlink" << false;
    QTest::newRow("a hard link to this start's own key file") << "hard link" << false;
}

void TestInstanceLock::heldInFolderTakesOnlyAnotherLock()
{
    QFETCH(QString, there);
    QFETCH(bool, held);
    InstanceLock own(kKey);
    QCOMPARE(own.take(), InstanceLock::Outcome::Taken);
    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString file = other.filePath(QFileInfo(own.segmentFile()).fileName());
    const QByteArray ownTemp = qgetenv("TMPDIR");
    std::unique_ptr<InstanceLock> thereLock;
    if (there == QLatin1String("lock") || there == QLatin1String("stale")) {
        qputenv("TMPDIR", QFile::encodeName(other.path()));
        thereLock = std::make_unique<InstanceLock>(kKey);
        qputenv("TMPDIR", ownTemp);
        QCOMPARE(thereLock->segmentFile(), file);
        QCOMPARE(thereLock->take(), InstanceLock::Outcome::Taken);
        if (there == QLatin1String("stale")) {
            // Its key file stays, its segment goes.
            const QByteArray kept = QFile::encodeName(file + QStringLiteral(".kept"));
            QCOMPARE(::link(QFile::encodeName(file).constData(), kept.constData()), 0);
            thereLock->release();
            QCOMPARE(::rename(kept.constData(), QFile::encodeName(file).constData()), 0);
        }
    } else if (there == QLatin1String("symlink")) {
        QVERIFY(QFile::link(own.segmentFile(), file));
    } else if (there == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(own.segmentFile()).constData(), QFile::encodeName(file).constData()), 0);
    }
    QCOMPARE(InstanceLock::heldInFolder(kKey, other.path()), held);
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
