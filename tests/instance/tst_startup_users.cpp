// The built program started as users of the machine beside each other (the
// test runs as root and starts it as other users): each user's instance is
// that user's alone, another user's files, objects, folders and knocks in a
// shared temp folder never reach this user's instance nor make a second one,
// and every refusal names that user with what frees the start.

#include "instance/instanceuser.h"
#include "instance/singleapplication.h"
#include "support/netns.h"
#include "support_instance.h"
#include "support_program.h"
#include "support_startup.h"
#include "support_users.h"

#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every wait ends on what it waits for, or at this bound.
constexpr int kStartTimeoutMs = programsupport::kWaitMs;

using programsupport::Program;
using programsupport::Start;
using userssupport::releaseSegment;
using userssupport::startAs;
using userssupport::UsersFolder;

// Makes such a key file for its owner before the program runs. The kernel
// names the segment or semaphore by a number drawn from the file's inode,
// which a new file can share with an object that a killed program of another
// test left behind; another user's object would refuse the program. A file
// whose number is taken is kept aside, so that the next one gets another
// inode. Empty when all went well.
QString makeFreshKeyFile(const QString &file, uid_t owner)
{
    const QByteArray path = QFile::encodeName(file);
    const bool segment = QFileInfo(file).fileName().startsWith(QLatin1String("qipc_sharedmemory_"));
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0640);
        if (fd < 0 || ::fchown(fd, owner, owner) != 0 || ::close(fd) != 0)
            return QStringLiteral("cannot make %1").arg(file);
        const key_t key = ::ftok(path.constData(), 'Q');
        if (segment ? ::shmget(key, 0, 0) < 0 : ::semget(key, 0, 0) < 0)
            return QString();
        if (attempt == 100 || ::rename(path.constData(), path + ".taken" + QByteArray::number(attempt)) != 0)
            return QStringLiteral("no free key for %1").arg(file);
    }
}

// Makes a segment or semaphore under the key file as another user, as that
// user's program would; *id: its id, for its removal. Empty when all went
// well ("user": cannot switch users here).
QString holdAsUser(const QString &keyFile, bool semaphore, uid_t uid, int *id)
{
    const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    if (key == -1)
        return QStringLiteral("no key from %1").arg(keyFile);
    const QString made = instancesupport::makeAsUser(key, semaphore, uid, id);
    if (made.startsWith(QLatin1String("cannot")))
        return QStringLiteral("cannot hold %1 as user %2").arg(keyFile).arg(uid);
    return made;
}

// Removes what holdAsUser made (root may).
void removeHeld(int id, bool semaphore)
{
    if (id >= 0)
        semaphore ? ::semctl(id, 0, IPC_RMID) : ::shmctl(id, IPC_RMID, nullptr);
}

// What a refusal adds where another user's file, object or process is in
// the way: this user's own remedy.
const QString kOwnTempFolder = QStringLiteral("; until then, start it with TMPDIR naming a folder of this user's own "
                                              "(mkdir -p ~/tmp && chmod 700 ~/tmp && export TMPDIR=~/tmp)");

// Two users of the test's own: the one whose lock a test looks at, and
// another one.
constexpr uid_t kLockUser = 65532;
constexpr uid_t kOtherUser = 65533;

// A temp folder the two users share, and the key files of the lock user's
// semaphore and segment there.
struct TwoUsersFolder : UsersFolder
{
    TwoUsersFolder()
        : UsersFolder({kLockUser, kOtherUser}),
          lock(instancesupport::lockFile(shared, kLockUser, QStringLiteral("qipc_systemsem_"))),
          segment(instancesupport::lockFile(shared, kLockUser, QStringLiteral("qipc_sharedmemory_")))
    {
    }
    QString lock;
    QString segment;
};

} // namespace

class TestStartupUsers : public startupsupport::StartupTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void anotherUsersKnockRaisesNothing();
    void eachUserHasOwnInstance_data();
    void eachUserHasOwnInstance();
    void refusalNamesHeldLock_data();
    void refusalNamesHeldLock();
    void instanceFoundBesideForeignFiles_data();
    void instanceFoundBesideForeignFiles();
    void foreignObjectUnderOwnKeyFile_data();
    void foreignObjectUnderOwnKeyFile();
    void foreignLinkAtKeyFile_data();
    void foreignLinkAtKeyFile();
    void tempFolderOthersCanEmpty_data();
    void tempFolderOthersCanEmpty();
    void asideNamesNeverBlock_data();
    void asideNamesNeverBlock();

private:
    bool userEnvironment(const QTemporaryDir &base, const QString &shared, uid_t uid,
                         QProcessEnvironment *userEnv) const
    {
        return userssupport::userEnvironment(env, base, shared, uid, userEnv);
    }
};

void TestStartupUsers::initTestCase()
{
    requireProgram();
}

void TestStartupUsers::init()
{
    makeSandbox();
}

void TestStartupUsers::cleanup()
{
    releaseKilledInstances();
}

void TestStartupUsers::anotherUsersKnockRaisesNothing()
{
    // Anyone may connect at the abstract name where the instance listens
    // when its runtime folder takes no socket: another user's knocks are
    // closed and raise nothing; this user's start still does.
    QTemporaryDir base(QStringLiteral("/tmp/vr-XXXXXX"));
    QVERIFY(base.isValid());
    const QString runtime = base.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkdir(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::ExeOwner));
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QString address = serverAddresses().constLast();
    QVERIFY(address.startsWith(QLatin1Char('@')));
    auto first = startShown(true);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); // for the clean-up
    QVERIFY2(first->saw(QStringLiteral("varnolith: listening at ") + address), first->errors.constData());

    constexpr uid_t kOther = 65534;
    const QByteArray name = address.mid(1).toUtf8();
    for (int i = 0; i < 3; ++i) {
        const instancesupport::Knocked knocked = instancesupport::knockAsUser(name, kOther);
        if (knocked.error == QLatin1String("user"))
            QSKIP("cannot switch to another user here (not root, or root of a user namespace that maps no other user)");
        QVERIFY2(knocked.error.isEmpty(), qPrintable(knocked.error));
        QCOMPARE(knocked.bytes, 0);
    }
    // Each knock was closed, so the instance has dealt with it: this
    // user's start is the only one that raises the window.
    auto later = start(QStringList(), true);
    QVERIFY2(later->waitForEnd(), later->errors.constData());
    QCOMPARE(later->process.exitCode(), 0);
    QVERIFY(first->waitFor("varnolith: showUp"));
    QCOMPARE(first->count("varnolith: showUp"), 1);
}

void TestStartupUsers::eachUserHasOwnInstance_data()
{
    QTest::addColumn<bool>("throughDemo");
    QTest::newRow("started as the user") << false;
    // Through scripts/netns.sh, in a user namespace of each user's own where
    // every user is root, with one IPC for both (the demo makes none of its
    // own; this test's is its own, as every test's).
    QTest::newRow("started as the demo starts it") << true;
}

void TestStartupUsers::eachUserHasOwnInstance()
{
    // Two users of one machine, each with a runtime folder of their own and
    // one temp folder for both, as /tmp is: each runs an instance, and each
    // one's later start raises their own window.
    QFETCH(bool, throughDemo);
    constexpr uid_t kUsers[] = {65534, 65533};
    const UsersFolder users({kUsers[0], kUsers[1]});
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    const QStringList launcher = throughDemo ? QStringList{QStringLiteral("bash"), users.netns} : QStringList();
    QList<QProcessEnvironment> envs;
    for (const uid_t uid : kUsers) {
        QProcessEnvironment userEnv;
        QVERIFY(userEnvironment(users.base, users.shared, uid, &userEnv));
        envs << userEnv;
        // Each user's own, on numbers no object left behind holds.
        for (const QString &notMade :
             {makeFreshKeyFile(instancesupport::lockFile(users.shared, uid, QStringLiteral("qipc_sharedmemory_")), uid),
              makeFreshKeyFile(instancesupport::lockFile(users.shared, uid, QStringLiteral("qipc_systemsem_")), uid)})
            QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    }
    // After the programs are gone, before their temp folder goes.
    const auto release = qScopeGuard([&] {
        for (const uid_t uid : kUsers)
            releaseSegment(users.shared, uid);
    });

    std::vector<std::unique_ptr<Program>> firsts;
    for (int i = 0; i < 2; ++i) {
        firsts.push_back(
            std::make_unique<Program>(envs.at(i), QStringList(), startAs(int(kUsers[i]), launcher, users.binary)));
        Program &first = *firsts.back();
        const bool shown = first.waitFor("varnolith: window shown");
        if (first.errors.contains("Cannot make the private network namespace"))
            QSKIP(qPrintable(QStringLiteral("other users cannot make a user namespace here: ")
                             + QString::fromLocal8Bit(first.errors).trimmed()));
        QVERIFY2(shown, first.errors.constData());
        QVERIFY(first.saw("varnolith: first instance"));
    }
    for (int i = 0; i < 2; ++i) {
        Program later(envs.at(i), QStringList(), startAs(int(kUsers[i]), launcher, users.binary));
        QVERIFY2(later.waitForEnd(), later.errors.constData());
        QCOMPARE(later.process.exitCode(), 0);
        QVERIFY2(later.saw("varnolith: second instance"), later.errors.constData());
        QVERIFY(firsts.at(size_t(i))->waitFor("varnolith: showUp"));
    }
    // Each knock reached only its own user's instance. Ended as the desktop
    // ends them, they take their segments, semaphores and key files along.
    for (const auto &first : firsts) {
        QCOMPARE(first->count("varnolith: showUp"), 1);
        QCOMPARE(first->process.state(), QProcess::Running);
        first->process.terminate();
        QVERIFY(first->process.waitForFinished(kStartTimeoutMs));
        QCOMPARE(first->process.exitCode(), 0);
    }
    if (throughDemo)
        return;

    // In a shared temp folder one user can still make another's key file and
    // hold a segment under it: that start ends at once and says so.
    const QString segmentFile = instancesupport::lockFile(users.shared, kUsers[1], QStringLiteral("qipc_sharedmemory_"));
    const QString notMade = makeFreshKeyFile(segmentFile, kUsers[0]);
    QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    const QByteArray keyPath = QFile::encodeName(segmentFile);
    const pid_t taker = ::fork();
    QVERIFY(taker >= 0);
    if (taker == 0) {
        // Only async-signal-safe calls and ftok from here on.
        const bool taken = ::setgroups(0, nullptr) == 0 && ::setgid(gid_t(kUsers[0])) == 0
            && ::setuid(kUsers[0]) == 0
            && ::shmget(::ftok(keyPath.constData(), 'Q'), 1, 0600 | IPC_CREAT | IPC_EXCL) >= 0;
        ::_exit(taken ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(taker, &status, 0), taker);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Program blocked(envs.at(1), QStringList(), startAs(int(kUsers[1]), QStringList(), users.binary));
    QVERIFY2(blocked.waitForEnd(), blocked.errors.constData());
    QCOMPARE(blocked.process.exitCode(), 1);
    QCOMPARE(blocked.lines(),
             QStringList({QStringLiteral("varnolith: the instance lock %1 is held by %2; this start cannot go on "
                                         "until that user or an administrator removes that file and its "
                                         "shared-memory segment (ipcrm -M %3)")
                                  .arg(segmentFile, instancesupport::userCalled(kUsers[0]),
                                       instancesupport::keyText(instancesupport::lockKey(segmentFile)))
                              + kOwnTempFolder,
                          QString()}));
}


void TestStartupUsers::refusalNamesHeldLock_data()
{
    QTest::addColumn<QString>("held"); ///< what another user holds, or what is missing
    QTest::newRow("lock") << "lock";
    QTest::newRow("segment") << "segment";
    QTest::newRow("lock and segment (both users one key)") << "lock and segment";
    QTest::newRow("read-only temp folder") << "read-only temp folder";
}

void TestStartupUsers::refusalNamesHeldLock()
{
    // The segment and the semaphore that guards it each have a key file in
    // the temp folder. Whichever another user holds, the start ends at once
    // and names that file; one that cannot be made is named with why.
    QFETCH(QString, held);
    const bool holdLock = held.startsWith(QLatin1String("lock"));
    const bool holdSegment = held.endsWith(QLatin1String("segment"));
    if (!holdLock && !holdSegment) {
        const QString tmp = env.value("TMPDIR");
        const QString lockFile = instancesupport::lockFile(tmp, uid_t(InstanceUser::userId()), QStringLiteral("qipc_systemsem_"));
        QVERIFY(QFile::setPermissions(tmp, QFile::ReadOwner | QFile::ExeOwner));
        const auto writable = qScopeGuard(
            [&] { QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        auto program = start(QStringList(), true);
        QVERIFY2(program->waitForEnd(), program->errors.constData());
        QCOMPARE(program->process.exitCode(), 1);
        QCOMPARE(program->ownLines(),
                 QStringList(QStringLiteral("varnolith: cannot make the instance lock %1 (%2: Permission denied); "
                                            "this start cannot go on: let this user write in %2 or set TMPDIR to "
                                            "a folder this user can write, and start again")
                                 .arg(lockFile, tmp)));
        return;
    }

    // The program runs as a user of its own, so that nobody's rights
    // override the other user's, in a shared temp folder as /tmp is. Its key
    // files are made ahead on numbers no object left behind holds; those it
    // does not hold are root's there, so the program cannot replace them.
    constexpr uid_t kUser = 65532;
    constexpr uid_t kOther = 65533;
    const UsersFolder users({kUser, kOther});
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    env.insert("TMPDIR", users.shared);
    env.remove("XDG_RUNTIME_DIR");
    const QString segmentFile = instancesupport::lockFile(users.shared, kUser, QStringLiteral("qipc_sharedmemory_"));
    const QString lockFile = instancesupport::lockFile(users.shared, kUser, QStringLiteral("qipc_systemsem_"));

    int lockId = -1;
    int segmentId = -1;
    const auto remove = qScopeGuard([&] {
        removeHeld(lockId, true);
        removeHeld(segmentId, false);
        releaseSegment(users.shared, kUser);
    });
    for (const bool semaphore : {true, false}) {
        const bool hold = semaphore ? holdLock : holdSegment;
        const QString file = semaphore ? lockFile : segmentFile;
        QString notHeld = makeFreshKeyFile(file, hold ? kOther : semaphore ? 0 : kUser);
        if (notHeld.isEmpty() && hold)
            notHeld = holdAsUser(file, semaphore, kOther, semaphore ? &lockId : &segmentId);
        QVERIFY2(notHeld.isEmpty(), qPrintable(notHeld));
    }

    // Who holds it, and what frees it.
    const QString holder = instancesupport::userCalled(kOther);
    const QString lockKey = instancesupport::keyText(instancesupport::lockKey(lockFile));
    const QString segmentKey = instancesupport::keyText(instancesupport::lockKey(segmentFile));
    QString expected = holdLock && holdSegment
        ? QStringLiteral("the instance locks %1 and %2 are held by %3; this start cannot go on until that user or an "
                         "administrator removes those files, the semaphore and the shared-memory segment "
                         "(ipcrm -S %4 -M %5)")
              .arg(lockFile, segmentFile, holder, lockKey, segmentKey)
        : QStringLiteral("the instance lock %1 is held by %2; this start cannot go on until that user or an "
                         "administrator removes that file and its %3 (ipcrm -%4 %5)")
              .arg(holdLock ? lockFile : segmentFile, holder,
                   holdLock ? QStringLiteral("semaphore") : QStringLiteral("shared-memory segment"),
                   holdLock ? QStringLiteral("S") : QStringLiteral("M"), holdLock ? lockKey : segmentKey);
    expected += kOwnTempFolder;
    Program program(env, QStringList(), startAs(int(kUser), QStringList(), users.binary));
    QVERIFY2(program.waitForEnd(), program.errors.constData());
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 1);
    QCOMPARE(program.ownLines(), QStringList(QStringLiteral("varnolith: ") + expected));
    // The semaphore it made for the attempt went with it.
    if (!holdLock)
        QVERIFY(!instancesupport::semaphoreExists(instancesupport::lockKey(lockFile)));
}

void TestStartupUsers::instanceFoundBesideForeignFiles_data()
{
    QTest::addColumn<bool>("semaphore"); ///< another user's file at the semaphore's key file too
    QTest::addColumn<bool>("abstract");  ///< the instance listens at the abstract name
    QTest::newRow("at the segment's key file") << false << false;
    QTest::newRow("at both key files") << true << false;
    QTest::newRow("at both, instance at the abstract name") << true << true;
}

void TestStartupUsers::instanceFoundBesideForeignFiles()
{
    // This user's instance runs; its key files were removed (rm, a temp
    // cleaner), and another user made plain files at their names, which
    // anyone can compute. A later start asks the instance first: it hands
    // over, with no refusal and no second instance, whatever lies there.
    QFETCH(bool, semaphore);
    QFETCH(bool, abstract);
    const TwoUsersFolder users;
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    QProcessEnvironment userEnv;
    QVERIFY(userEnvironment(users.base, users.shared, kLockUser, &userEnv));
    const QStringList before = instancesupport::ipcObjects();
    if (abstract) {
        // A runtime folder that is no folder takes no socket.
        const QString notAFolder = users.base.filePath(QStringLiteral("run-file"));
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        userEnv.insert("XDG_RUNTIME_DIR", notAFolder);
    }
    Program instance(userEnv, QStringList(), startAs(int(kLockUser), QStringList(), users.binary));
    QVERIFY2(instance.waitFor("varnolith: window shown"), instance.errors.constData());
    QCOMPARE(instance.lines().filter(QStringLiteral("varnolith: listening at @")).size(), abstract ? 1 : 0);
    QVERIFY(QFile::remove(users.segment));
    QVERIFY(QFile::remove(users.lock));
    for (const QString &file : semaphore ? QStringList{users.segment, users.lock} : QStringList{users.segment}) {
        const QString notMade = makeFreshKeyFile(file, kOtherUser);
        QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    }

    for (int knocks = 1; knocks <= 2; ++knocks) {
        Program later(userEnv, QStringList(), startAs(int(kLockUser), QStringList(), users.binary));
        QVERIFY2(later.waitForEnd(), later.errors.constData());
        QCOMPARE(later.process.exitCode(), 0);
        QCOMPARE(later.ownLines(), QStringList{QStringLiteral("varnolith: second instance")});
        QTRY_COMPARE_WITH_TIMEOUT(instance.count("varnolith: showUp"), knocks, kStartTimeoutMs);
    }
    QCOMPARE(instance.process.state(), QProcess::Running);
    QVERIFY2(instance.endCleanly(), instance.errors.constData());
    QCOMPARE(instancesupport::ipcObjects(), before);
    // The other user's files are that user's: left as they are.
    QCOMPARE(QFileInfo(users.segment).ownerId(), kOtherUser);
}

void TestStartupUsers::foreignObjectUnderOwnKeyFile_data()
{
    QTest::addColumn<bool>("semaphore"); ///< else the segment
    QTest::addColumn<int>("mode");
    QTest::newRow("semaphore") << true << 0600;
    // This user may use it, but it is not this user's: that user can hold
    // or remove it.
    QTest::newRow("semaphore open to all (0666)") << true << 0666;
    QTest::newRow("segment") << false << 0600;
}

void TestStartupUsers::foreignObjectUnderOwnKeyFile()
{
    // The kernel draws an object's number from its key file's inode, which a
    // new file can share with what another user's killed program left
    // behind. Such an object under this user's own key file holds nothing
    // of this lock: the start draws a new number and runs, a later start
    // raises it, and ended as the desktop ends it, it leaves nothing behind.
    // (Run as a user of its own: root may use anyone's objects.)
    QFETCH(bool, semaphore);
    QFETCH(int, mode);
    const TwoUsersFolder users;
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    const QString &lock = users.lock;
    const QString &segment = users.segment;
    const QString file = semaphore ? lock : segment;
    // On a number no object left behind holds, so that the other user's
    // can be made there.
    const QString notMade = makeFreshKeyFile(file, kLockUser);
    QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    const key_t taken = instancesupport::lockKey(file);
    int foreignId = -1;
    key_t keys[] = {-1, -1};
    const auto release = qScopeGuard([&] {
        instancesupport::removeById(foreignId, semaphore);
        for (const key_t key : keys)
            instancesupport::removeOwn(key, kLockUser);
    });
    const QString notHeld = instancesupport::makeAsUser(taken, semaphore, kOtherUser, &foreignId, mode);
    if (notHeld == QLatin1String("user"))
        QSKIP("cannot switch to another user here (not root, or root of a user namespace that maps no other user)");
    QVERIFY2(notHeld.isEmpty(), qPrintable(notHeld));
    QProcessEnvironment userEnv;
    QVERIFY(userEnvironment(users.base, users.shared, kLockUser, &userEnv));

    Program first(userEnv, QStringList(), startAs(int(kLockUser), QStringList(), users.binary));
    QVERIFY2(QTest::qWaitFor([&] { return first.saw("varnolith: window shown")
                                          || first.process.state() == QProcess::NotRunning; },
                             kStartTimeoutMs)
                 && first.saw("varnolith: window shown"),
             first.errors.constData());
    QVERIFY(first.saw("varnolith: instance lock keyed anew"));
    keys[0] = instancesupport::lockKey(lock);
    keys[1] = instancesupport::lockKey(segment);
    QVERIFY(keys[semaphore ? 0 : 1] != taken);

    Program later(userEnv, QStringList(), startAs(int(kLockUser), QStringList(), users.binary));
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QVERIFY2(later.process.exitCode() == 0 && later.saw("varnolith: second instance"), later.errors.constData());
    QTRY_COMPARE(first.count("varnolith: showUp"), 1);
    first.process.terminate();
    QVERIFY(first.process.waitForFinished(kStartTimeoutMs));
    QCOMPARE(first.process.exitCode(), 0);
    QVERIFY(!instancesupport::semaphoreExists(keys[0]));
    QVERIFY(!instancesupport::segmentExists(keys[1]));
    QVERIFY(!QFileInfo::exists(lock));
    QVERIFY(!QFileInfo::exists(segment));
    // The other user's object is still there: it is not this start's.
    QVERIFY(semaphore ? instancesupport::semaphoreExists(taken) : instancesupport::segmentExists(taken));
}

void TestStartupUsers::foreignLinkAtKeyFile_data()
{
    QTest::addColumn<bool>("semaphore"); ///< the semaphore's key file, else the segment's
    QTest::addColumn<bool>("link");      ///< else a plain file
    QTest::newRow("semaphore's key file") << true << true;
    QTest::newRow("segment's key file") << false << true;
    // Made before the start: that user could remove it, and with it this
    // user's lock, at any time.
    QTest::newRow("another user's file at the semaphore's key file") << true << false;
    QTest::newRow("another user's file at the segment's key file") << false << false;
}

void TestStartupUsers::foreignLinkAtKeyFile()
{
    // Another user's link, pointing nowhere, or file where a key file of this
    // user's lock goes (anyone can make one in a shared temp folder): the
    // start names the file, its owner and what frees it, and leaves nothing.
    QFETCH(bool, semaphore);
    QFETCH(bool, link);
    const TwoUsersFolder users;
    QVERIFY(!users.shared.isEmpty());
    if (!users.unreached.isEmpty())
        QSKIP(qPrintable(users.unreached));
    const QString &lock = users.lock;
    const QString &segment = users.segment;
    const QString foreign = semaphore ? lock : segment;
    if (link) {
        QCOMPARE(::symlink(QFile::encodeName(users.base.filePath(QStringLiteral("nowhere"))).constData(),
                           QFile::encodeName(foreign).constData()),
                 0);
        QCOMPARE(::lchown(QFile::encodeName(foreign).constData(), kOtherUser, kOtherUser), 0);
    } else {
        const QString notMade = makeFreshKeyFile(foreign, kOtherUser);
        QVERIFY2(notMade.isEmpty(), qPrintable(notMade));
    }
    QProcessEnvironment userEnv;
    QVERIFY(userEnvironment(users.base, users.shared, kLockUser, &userEnv));
    const QStringList before = instancesupport::ipcObjects();

    Program program(userEnv, QStringList(), startAs(int(kLockUser), QStringList(), users.binary));
    QVERIFY2(program.waitForEnd(), program.errors.constData());
    QCOMPARE(program.process.exitCode(), 1);
    QCOMPARE(program.ownLines(),
             QStringList(QStringLiteral("varnolith: the instance lock %1 is %3 of %2, not a file of this user's; "
                                        "this start cannot go on until that user or an administrator removes it "
                                        "(rm %1)")
                             .arg(foreign, instancesupport::userCalled(kOtherUser),
                                  link ? QStringLiteral("a link") : QStringLiteral("a file"))
                         + kOwnTempFolder));
    QCOMPARE(instancesupport::ipcObjects(), before);
    QVERIFY(link ? QFileInfo(foreign).isSymLink() : QFileInfo(foreign).isFile());
    QVERIFY(!QFileInfo::exists(semaphore ? segment : lock));
}

void TestStartupUsers::tempFolderOthersCanEmpty_data()
{
    QTest::addColumn<bool>("foreign"); ///< another user's, sticky; else this user's, open to all and not sticky
    QTest::newRow("another user's folder, mode 1777") << true;
    QTest::newRow("this user's folder, mode 0777") << false;
}

void TestStartupUsers::tempFolderOthersCanEmpty()
{
    // Another user could remove the lock's files there (and a later start
    // become a second instance), or take them: refused before anything is
    // made, with the fix.
    QFETCH(bool, foreign);
    const QString path = sandbox->filePath(QStringLiteral("shared tmp"));
    QVERIFY(QDir().mkdir(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), foreign ? 01777 : 0777), 0);
    if (foreign && ::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) != 0)
        QSKIP("cannot give a folder to another user here (not root, or root of a user namespace)");
    env.insert("TMPDIR", path);
    auto program = start(QStringList(), true);
    QVERIFY2(program->waitForEnd(), program->errors.constData());
    QCOMPARE(program->process.exitCode(), 1);
    const QString expected = foreign
        ? QStringLiteral("varnolith: the temp folder %1, named by TMPDIR, cannot hold the instance lock: it is %2's, "
                         "not this user's, so another user could remove or take its files; this start cannot go on: "
                         "set TMPDIR to a folder of this user's own (mkdir -p ~/tmp && chmod 700 ~/tmp && export "
                         "TMPDIR=~/tmp) or unset it (unset TMPDIR), and start again")
              .arg(path, instancesupport::userCalled(kOtherUser))
        : QStringLiteral("varnolith: the temp folder %1, named by TMPDIR, cannot hold the instance lock: other users "
                         "may write in it and it is not sticky (mode 0777), so another user could remove or take its "
                         "files; this start cannot go on: close it to other users (chmod 700 '%1') or unset TMPDIR "
                         "(unset TMPDIR), and start again")
              .arg(path);
    QCOMPARE(program->ownLines(), QStringList(expected));
    QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());

    // The remedy, pasted as printed before the start, lets it start: ~/tmp
    // (the sandbox's own temp folder) is there already, open to all, as a
    // user's may be.
    const QString home = env.value("HOME");
    QCOMPARE(::chmod(QFile::encodeName(home + "/tmp").constData(), 0777), 0);
    const QRegularExpression remedy(foreign ? QStringLiteral("\\((mkdir -p ~/tmp[^)]*)\\)")
                                            : QStringLiteral("\\((chmod 700 [^)]*)\\)"));
    const QString pasted = remedy.match(expected).captured(1);
    QVERIFY(!pasted.isEmpty());
    Start how;
    how.withoutFileRights = true;
    how.launcher = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), pasted + QStringLiteral(" && exec \"$0\"")};
    Program pastedStart(env, QStringList(), how);
    QVERIFY2(pastedStart.waitFor("varnolith: window shown"), pastedStart.errors.constData());
    QVERIFY2(pastedStart.endCleanly(), pastedStart.errors.constData());
}

void TestStartupUsers::asideNamesNeverBlock_data()
{
    QTest::addColumn<bool>("foreign"); ///< another user's names, else this user's, left by killed starts
    QTest::newRow("another user's names") << true;
    QTest::newRow("this user's stale names") << false;
}

void TestStartupUsers::asideNamesNeverBlock()
{
    // A file at the name a start's key file could take on its way into
    // place (<segment key file>.new<pid>-1) for every PID up to 32,768,
    // as another user can make them in a shared temp folder, or as starts
    // of this user's killed on the way leave them: the start becomes the
    // instance, and a later one hands over to it.
    QFETCH(bool, foreign);
    const TwoUsersFolder users;
    QVERIFY(!users.shared.isEmpty());
    int uid = -1;
    QString segmentFile;
    if (foreign) {
        if (!users.unreached.isEmpty())
            QSKIP(qPrintable(users.unreached));
        QVERIFY(userEnvironment(users.base, users.shared, kLockUser, &env));
        uid = int(kLockUser);
        segmentFile = users.segment;
    } else {
        segmentFile = instancesupport::lockFile(env.value("TMPDIR"), uid_t(InstanceUser::userId()),
                                                QStringLiteral("qipc_sharedmemory_"));
    }
    const auto release = qScopeGuard([&] {
        if (foreign)
            releaseSegment(users.shared, kLockUser);
    });
    const QByteArray name = QFile::encodeName(segmentFile);
    for (int pid = 1; pid <= 32768; ++pid) {
        const QByteArray aside = name + ".new" + QByteArray::number(pid) + "-1";
        const int fd = ::open(aside.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY2(fd >= 0, aside.constData());
        const bool given = !foreign || ::fchown(fd, kOtherUser, kOtherUser) == 0;
        ::close(fd);
        QVERIFY(given);
    }

    Start how = startAs(uid, QStringList(), foreign ? users.binary : QString());
    how.withoutFileRights = !foreign;
    Program first(env, QStringList(), how);
    QVERIFY2(first.waitFor("varnolith: window shown"), first.errors.constData());
    QVERIFY(first.saw("varnolith: first instance"));
    Program later(env, QStringList(), how);
    QVERIFY2(later.waitForEnd(), later.errors.constData());
    QCOMPARE(later.process.exitCode(), 0);
    QVERIFY(first.waitFor("varnolith: showUp"));
    QVERIFY(first.endCleanly());
}

QTEST_GUILESS_MAIN(TestStartupUsers)
#include "tst_startup_users.moc"
