// The single-instance lock in-process, in the test's own IPC namespace and
// temp folders: one holder at a time, a start that does not take it leaves
// every object as it found it, a killed instance's segment is cleared only
// when asked, and the holder leaves nothing at its end.

#include "app/instancelock.h"
#include "support_instance.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(InstanceLock::Outcome)
Q_DECLARE_METATYPE(InstanceLock::Failure)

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

} // namespace

class TestInstanceLock : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void oneHolderAtATime();
    void killedInstanceClearedOnlyWhenAsked();
    void semaphoreThatStaysLocked();
    void simultaneousStartsMakeOneHolder();
    void keyFileInTheWay_data();
    void keyFileInTheWay();

private:
    std::unique_ptr<QTemporaryDir> temp;
};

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
    const key_t semaphore = instancesupport::lockKey(first.guardFile());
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
    QVERIFY(::unlink(QFile::encodeName(first.guardFile()).constData()) == 0);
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
    for (const QString &file : {names.guardFile(), names.segmentFile()}) {
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
    }
    const int semaphore = ::semget(instancesupport::lockKey(names.guardFile()), 1, 0600 | IPC_CREAT);
    const int segment = ::shmget(instancesupport::lockKey(names.segmentFile()), 1, 0600 | IPC_CREAT);
    QVERIFY(semaphore >= 0 && segment >= 0);
    QCOMPARE(::semctl(semaphore, 0, SETVAL, 1), 0); // given back, as the kernel does for a killed holder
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

void TestInstanceLock::semaphoreThatStaysLocked()
{
    // A start stopped while it held the semaphore (or killed between making
    // it and giving it its value): a later one waits a while, then says so
    // and changes nothing.
    InstanceLock names(kKey);
    QFile made(names.guardFile());
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    const int semaphore = ::semget(instancesupport::lockKey(names.guardFile()), 1, 0600 | IPC_CREAT);
    QVERIFY(semaphore >= 0); // its value is 0
    const auto remove = qScopeGuard([semaphore] { ::semctl(semaphore, 0, IPC_RMID); });
    const QStringList before = state(temp->path());
    const int wait = InstanceLock::lockWaitMs;
    InstanceLock::lockWaitMs = 100;
    InstanceLock later(kKey);
    const InstanceLock::Outcome outcome = later.take();
    InstanceLock::lockWaitMs = wait;
    QCOMPARE(outcome, InstanceLock::Outcome::Refused);
    QCOMPARE(later.failure(), InstanceLock::Failure::StaysLocked);
    QCOMPARE(later.failedFile(), names.guardFile());
    QCOMPARE(state(temp->path()), before);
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
    locks.clear(); // the holder releases
    QCOMPARE(state(temp->path()), empty);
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
    const QString file = segmentFile ? lock.segmentFile() : lock.guardFile();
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

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
