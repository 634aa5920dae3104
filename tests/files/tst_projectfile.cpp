// Storing and recalling projects through the main window: Save, Save as and
// their names, title and recent files; a store that fails keeps the old file
// and the changed mark; refused files leave the project as it was; a recall
// restores every program value without sending; the start-up opening.

#include "support_projectrig.h"

#include "files/grouptreedocument.h"
#include "files/systemfile.h"
#include "groups/dndqtreewidget.h"
#include "groups/dndtreewidgetitem.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/mdimouseevents.h"
#include "link/channelkey.h"
#include "link/support_clientprobe.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QScrollBar>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

using namespace projectrig;

namespace {

// Used both for a wrong magic text and for files cut short, so the two tests agree on the exact
// wording.
const QString kWrongFormat = QStringLiteral("Unable to open file, wrong format!");

// Gives the file another version without touching the rest, which lets a test offer versions that
// the writer itself does not produce. With the default argument the bytes stay as toBytes() made
// them.
QByteArray projectBytes(const systemfile::Project &project, const QByteArray &version = "1.6")
{
    QByteArray bytes = systemfile::toBytes(project);
    QByteArray block;
    QDataStream b(&block, QIODevice::WriteOnly);
    b.writeBytes(version.constData(), uint(version.size()));
    // writeBytes() puts a 4-byte length before the text. The 13 characters of "Varnolith stm" thus
    // take 17 bytes, so the version starts at offset 17, and "1.6" takes 4 + 3 = 7. A version of
    // another length is fine: "0.04" makes 8 bytes and the rest of the file moves up by one.
    bytes.replace(17, 7, block); // the version block "1.6"
    return bytes;
}

// A file of one four-channel amplifier, 127.0.0.21, with this group tree.
void writeOneDeviceFile(const QString &path, const QList<grouptree::Item> &tree, int outputMode = 0)
{
    systemfile::Project project;
    systemfile::DeviceRecord d = fourChannelRecord(QStringLiteral("127.0.0.21"));
    d.outputMode = outputMode;
    project.devices << d;
    project.treeDocument = grouptree::write(tree);
    writeFile(path, projectBytes(project));
}

// Channels count from 0 here. The key is made for device 21, the one that writeOneDeviceFile()
// puts in the file, and is stored as decimal text.
grouptree::Item channelItem(int channel)
{
    grouptree::Item item;
    item.isGroup = false;
    item.channelName = QStringLiteral("ch %1").arg(channel);
    item.matchIndex = QString::number(channelKeyInt(channel, 21));
    return item;
}

// Limits the size of files this process writes, like a full disk would.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &oldLimit);
        // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
        // write() to fail with EFBIG, an error the store can report.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starts from the old limits so that the hard limit stays. Lowering that too could not be
        // undone by a process without privileges, and the destructor has to raise the soft limit
        // again.
        rlimit limit = oldLimit;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the signal handler comes back. The other way round, a write in
    // between could still end the process. Both settings hold for the whole process, so the object
    // should live just as long as the store under test.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);
    }

private:
    rlimit oldLimit {};
    void (*oldHandler)(int) = nullptr;
};

// Makes a folder read-only to this thread, root included, while it lives.
// Folder permissions bind no root, and every test runs as root of a user
// namespace: so the thread takes a mount namespace of its own and mounts the
// folder on itself read-only.
class ReadOnlyFolder
{
public:
    // Failure is reported through the failure member and not by an exception, so the caller must
    // look at it before relying on the folder. The new mount namespace stays with the thread after
    // the object is gone; the destructor takes back the mount alone.
    explicit ReadOnlyFolder(const QString &folder)
        : path(QFile::encodeName(folder))
    {
        const auto fail = [&](const QString &what) {
            // errno is saved first, because building the strings below may change it.
            const int error = errno;
            failure = what.arg(folder) + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error));
        };
        // Nothing mounted here may reach the namespace it came from.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail(QStringLiteral("no mount namespace of its own to make %1 read-only in"));
            return;
        }
        struct statvfs fs {};
        // Mounting the folder on itself makes it a mount point of its own, which is what the
        // read-only remount needs. The flags are read first, since the bind mount takes them over
        // from the file system the folder is on.
        if (statvfs(path.constData(), &fs) != 0 || mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
            fail(QStringLiteral("cannot mount %1 on itself"));
            return;
        }
        // Set before the remount is tried, so the destructor also undoes the bind mount when that
        // last step fails.
        mounted = true;
        // A mount namespace of a user namespace keeps the flags it inherited
        // locked: a remount that drops one is refused.
        unsigned long kept = 0;
        // statvfs() and mount() name the same properties with different constants, so each one is
        // translated. A temporary folder mounted nosuid and nodev, for example, gives kept =
        // MS_NOSUID | MS_NODEV.
        const std::pair<unsigned long, unsigned long> locked[] = {
            {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
            {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
        for (const auto &flag : locked) {
            if (fs.f_flag & flag.first)
                kept |= flag.second;
        }
        // MS_REMOUNT together with MS_BIND changes the flags of this one mount and leaves the file
        // system below it writable elsewhere.
        if (mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr) != 0)
            fail(QStringLiteral("cannot remount %1 read-only"));
    }
    ~ReadOnlyFolder()
    {
        // MNT_DETACH takes the mount away at once, even if a file inside is still open. A plain
        // unmount would fail as busy and leave the folder read-only.
        if (mounted)
            umount2(path.constData(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    // Empty when all went well. A test skips otherwise, since a writable folder would make its
    // result meaningless.
    QString failure; // why the folder could not be made read-only

private:
    QByteArray path;
    bool mounted = false;
};

// Windows and parked widgets of the group controller desktop.
int desktopItems(MainWindow &w)
{
    // A tile may have a window or be parked without one, depending on what has been seen. The sum
    // of both does not depend on that, so it can be compared between windows.
    return w.ui->groupControlMdiArea->subWindowList().size() + w.ui->groupControlMdiArea->parkedCount();
}

} // namespace

class TestProjectFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { windowrig::initEnvironment(); }
    void init()
    {
        REQUIRE_PRIVATE_NETNS();
        // Without this the recent files of one test would show up in the next, and checks such as
        // recentFiles().isEmpty() would depend on the order of the tests.
        QSettings().clear();
    }

    void saveAsNames_data();
    void saveAsNames();
    void saveAsksForANameOnce();
    void saveAsAsksAboutTheFinalName();
    void recentFilesKeepTen();
    void storeReadsPlacesOnAnyTab_data();
    void storeReadsPlacesOnAnyTab();
    void storedPlacesOfANeverShownDesktop_data();
    void storedPlacesOfANeverShownDesktop();
    void failedStoreKeepsOldFile_data();
    void failedStoreKeepsOldFile();
    void refusedFilesChangeNothing_data();
    void refusedFilesChangeNothing();
    void everyTruncationChangesNothing();
    void recallRestoresProgramValues();
    void olderFormatKeepsCreatedValues();
    void overviewSortedOnceWhenBuilt();
    void duplicateDeviceIdLoadsTheRest();
    void groupTreeStructureRoundTrip();
    void recallBuildsAfterTheCall();
    void progressGoesWithBuildAndTimer();
    void progressTextFitsTheScreen_data();
    void progressTextFitsTheScreen();
    void runningWindowMakesTheDevicesBeforeTheTree();
    void recallOnTheShownDesktopMakesWindowsForWhatIsSeen();
    void repeatedChannelPlacedOnce();
    void followerChannelLeftOut();
    void startupOpening();
    void openRefusedOrStopped();
    void saveQuestionBeforeOpen_data();
    void saveQuestionBeforeOpen();
    void escapeOnTheRealSaveQuestion();
};

void TestProjectFile::saveAsNames_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("rig") << "rig" << "rig.stm";
    // The ending is compared with case: ".STM" does not count as ".stm", so the proper one is
    // added after it.
    QTest::newRow("rig.STM") << "rig.STM" << "rig.STM.stm";
    QTest::newRow("rig.stm") << "rig.stm" << "rig.stm";
}

void TestProjectFile::saveAsNames()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    PromptRecorder prompts;
    FileDialogs dialogs;
    WindowPtr w = makeOfflineWindow();
    // Any tab but the first will do. The check at the end shows that a store leaves the operator
    // on the tab he was on.
    w->ui->tabWidget->setCurrentIndex(1);
    w->currentProjectChanged();

    // Answers are queued before the dialog is asked for, because the store runs through in a
    // single call. A dialog that finds no answer waiting counts as cancelled.
    dialogs.answers << dir.filePath(given);
    w->on_actionStore_triggered();

    const QString path = dir.filePath(stored);
    QCOMPARE(dialogs.requests.size(), 1);
    QCOMPARE(dialogs.requests.at(0).mode, filedialog::Mode::Save);
    QCOMPARE(dialogs.requests.at(0).caption, QStringLiteral("store current Varnolith system settings"));
    QCOMPARE(dialogs.requests.at(0).filter, QStringLiteral("Varnolith system file (*.stm);;All Files (*)"));
    QCOMPARE(contents(path).size(), 111); // the empty project
    QCOMPARE(w->windowTitle(), title(path));
    QVERIFY(!w->projectChanged);
    QCOMPARE(w->projectFileName, path);
    QCOMPARE(w->recentFileActions[0]->text(), QStringLiteral("&1 ") + stored);
    QCOMPARE(w->recentFileActions[0]->data().toString(), path);
    QCOMPARE(w->lastDirectory, dir.path());
    QCOMPARE(w->ui->tabWidget->currentIndex(), 1);
    QCOMPARE(prompts.count(), 0);
}

void TestProjectFile::saveAsksForANameOnce()
{
    QTemporaryDir dir;
    PromptRecorder prompts;
    FileDialogs dialogs;
    WindowPtr w = makeOfflineWindow();

    w->actionSaveTriggered(); // untitled: Save as, cancelled
    QCOMPARE(dialogs.requests.size(), 1);
    QCOMPARE(w->projectFileName, QStringLiteral("untitled"));
    QVERIFY(recentFiles().isEmpty());

    dialogs.answers << dir.filePath(QStringLiteral("show"));
    w->actionSaveTriggered();
    QCOMPARE(dialogs.requests.size(), 2);
    const QString path = dir.filePath(QStringLiteral("show.stm"));
    QCOMPARE(contents(path).size(), 111);

    QVERIFY(addDevice(*w, 21));
    w->currentProjectChanged();
    w->actionSaveTriggered(); // named now: no dialog
    QCOMPARE(dialogs.requests.size(), 2);
    // The same path is longer than the 111 bytes of the empty project, so the second save really
    // wrote the device and did not just clear the mark.
    QVERIFY(contents(path).size() > 111);
    QCOMPARE(w->windowTitle(), title(path));
}

void TestProjectFile::saveAsAsksAboutTheFinalName()
{
    // "rig" becomes "rig.stm": the replace question must name that file, and
    // the dialog itself must not ask about "rig".
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rig.stm"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old show");
    }
    PromptRecorder prompts;
    FileDialogs dialogs;
    WindowPtr w = makeOfflineWindow();
    w->currentProjectChanged();

    // After No nothing may have happened: the old bytes, the changed mark and the empty recent
    // list all stay. The same store is then repeated with Yes, which replaces the file.
    prompts.queueAnswer(QMessageBox::No);
    dialogs.answers << dir.filePath(QStringLiteral("rig"));
    w->on_actionStore_triggered();
    QVERIFY(!dialogs.requests.at(0).confirmOverwrite);
    QCOMPARE(prompts.count(), 1);
    QVERIFY(prompts.texts().at(0).contains(QDir::toNativeSeparators(path)));
    QCOMPARE(contents(path), QByteArray("old show"));
    QVERIFY(w->projectChanged);
    QVERIFY(recentFiles().isEmpty());

    prompts.queueAnswer(QMessageBox::Yes);
    dialogs.answers << dir.filePath(QStringLiteral("rig"));
    w->on_actionStore_triggered();
    QCOMPARE(prompts.count(), 2);
    QCOMPARE(contents(path).size(), 111);
    QVERIFY(!w->projectChanged);
}

void TestProjectFile::recentFilesKeepTen()
{
    QTemporaryDir dir;
    PromptRecorder prompts;
    FileDialogs dialogs;
    WindowPtr w = makeOfflineWindow();
    QStringList paths;
    // Eleven stores for ten places. Each path is put in front, so the list runs from night10 down
    // to night0, and night0 is the one that drops out.
    for (int i = 0; i < 11; ++i) {
        paths.prepend(dir.filePath(QStringLiteral("night%1.stm").arg(i)));
        dialogs.answers << paths.first();
        w->on_actionStore_triggered();
    }
    QCOMPARE(recentFiles(), paths.mid(0, 10));
    for (int i = 0; i < MainWindow::kRecentFileCount; ++i) {
        QVERIFY(w->recentFileActions[i]->isVisible());
        // The newest file comes first: entry 0 reads "&1 night10.stm" and entry 9 reads "&10
        // night1.stm".
        QCOMPARE(w->recentFileActions[i]->text(), QStringLiteral("&%1 night%2.stm").arg(i + 1).arg(10 - i));
    }

    // Recalling a listed file moves it to the front, once.
    w->recentFileActions[4]->trigger();
    QCOMPARE(w->projectFileName, paths.at(4));
    QCOMPARE(recentFiles().first(), paths.at(4));
    QCOMPARE(recentFiles().size(), 10);
    QCOMPARE(recentFiles().count(paths.at(4)), 1);
    QCOMPARE(prompts.count(), 0);
}

void TestProjectFile::storeReadsPlacesOnAnyTab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("scrolled");
    QTest::newRow("group controllers") << 4 << false;
    QTest::newRow("group controllers, scrolled") << 4 << true;
    QTest::newRow("devices, desktop shown before") << 0 << true;
    QTest::newRow("grouping") << 3 << false;
}

void TestProjectFile::storeReadsPlacesOnAnyTab()
{
    // The window places are read where the operator left them, whatever tab
    // is shown: the file is the one a store from the Grouping tab writes.
    QFETCH(int, tab);
    QFETCH(bool, scrolled);
    QTemporaryDir dir;
    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    w->resize(900, 700);
    w->show();
    QVERIFY(addDevice(*w, 21));
    QVERIFY(addDevice(*w, 22));
    mdiMouseEvents *desktop = w->ui->groupControlMdiArea;
    // Set here so that the desktop can scroll at all, which the scrolled rows need.
    desktop->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    desktop->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    dndQTreeWidget *tree = w->groupTree;
    const QString group = QStringLiteral("GROUP_ITEM");
    w->ui->tabWidget->setCurrentIndex(4);
    // The last argument tells the two kinds of item apart: "GROUP_ITEM" makes a group, while a
    // decimal channel key makes a channel.
    dndTreeWidgetItem *front = tree->createChildItem(nullptr, QStringLiteral("Front"), group);
    tree->createChildItem(front, QStringLiteral("21 ch1"), QString::number(channelKeyInt(0, 21)));
    tree->createChildItem(front, QStringLiteral("21 ch2"), QString::number(channelKeyInt(1, 21)));
    // Made while the desktop is hidden: placed when it is next shown.
    w->ui->tabWidget->setCurrentIndex(3);
    dndTreeWidgetItem *rear = tree->createChildItem(nullptr, QStringLiteral("Rear"), group);
    tree->createChildItem(rear, QStringLiteral("22 ch1"), QString::number(channelKeyInt(0, 22)));
    w->ui->tabWidget->setCurrentIndex(4);
    QCoreApplication::processEvents();
    const QList<QMdiSubWindow *> windows = desktop->subWindowList();
    // Two groups and three channels make at least five windows. Those at 1 and 2 are moved below.
    QVERIFY(windows.size() >= 5);
    windows.at(1)->move(1700, 1300); // beyond the desktop's view
    windows.at(2)->move(120, 460);
    QCoreApplication::processEvents();
    if (scrolled) {
        QVERIFY(desktop->horizontalScrollBar()->maximum() > 0);
        // Scrolling a QMdiArea moves its windows, so their raw positions are off by the scroll
        // offsets. The store has to take that out again, or the scrolled rows would write another
        // file than the one from the Grouping tab.
        desktop->horizontalScrollBar()->setValue(desktop->horizontalScrollBar()->maximum() / 2);
        desktop->verticalScrollBar()->setValue(desktop->verticalScrollBar()->maximum() / 3);
        QCoreApplication::processEvents();
    }
    w->ui->tabWidget->setCurrentIndex(tab);
    QCoreApplication::processEvents();

    const QString here = dir.filePath(QStringLiteral("here.stm"));
    QVERIFY(w->storeProject(here));
    QCOMPARE(w->ui->tabWidget->currentIndex(), tab);
    const QString onGrouping = dir.filePath(QStringLiteral("grouping.stm"));
    // This second store is the reference: the desktop is hidden now, and both files have to match
    // byte for byte.
    w->ui->tabWidget->setCurrentIndex(3);
    QVERIFY(w->storeProject(onGrouping));
    w->ui->tabWidget->setCurrentIndex(tab);
    QCOMPARE(contents(here), contents(onGrouping));
    QCOMPARE(prompts.count(), 0);
}

void TestProjectFile::storedPlacesOfANeverShownDesktop_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("stored at once") << false;
    QTest::newRow("stored after each joining paused") << true;
}

// Windows made on the group-controller desktop before it was ever shown
// get their places when it is shown. The store writes those places, the
// ones a shown plain QMdiArea gives the same windows made in the same
// order, not 0,0 for all (a recall would pile them up there).
void TestProjectFile::storedPlacesOfANeverShownDesktop()
{
    QFETCH(bool, paused);
    QTemporaryDir dir;
    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    w->resize(900, 700);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(addDevice(*w, 21));
    QVERIFY(addDevice(*w, 22));
    mdiMouseEvents *desktop = w->ui->groupControlMdiArea;
    // Found by its object name, so renaming the timer breaks this test and not the build.
    auto *preparing = desktop->findChild<QTimer *>(QStringLiteral("prepareTimer"));
    QVERIFY(preparing);
    dndQTreeWidget *tree = w->groupTree;
    const QString group = QStringLiteral("GROUP_ITEM");
    w->ui->tabWidget->setCurrentIndex(3);
    QList<QWidget *> made; // the desktop's widgets in the order they were made
    // Keeps the widgets in the order they are made, a group before its channels. The stored file
    // is walked in the same order further down, so the two lists can be compared by index.
    auto addGroup = [&](const QString &name, int device, int channels) {
        dndTreeWidgetItem *g = tree->createChildItem(nullptr, name, group);
        made << g->getGroupController();
        for (int ch = 0; ch < channels; ++ch) {
            const QString key = QString::number(channelKeyInt(ch, device));
            made << tree->createChildItem(g, QStringLiteral("%1 ch%2").arg(device).arg(ch + 1), key)
                        ->getChannelController();
        }
    };
    // In the paused run each group's preparation is allowed to finish before the next group joins.
    // In the other run all of them are still waiting when the store comes. Both must give the same
    // places.
    auto pause = [&] {
        if (paused)
            QTRY_VERIFY(!preparing->isActive());
    };
    addGroup(QStringLiteral("Front"), 21, 4);
    pause();
    addGroup(QStringLiteral("Rear"), 22, 2);
    pause();
    // Groups without channels, made last.
    addGroup(QStringLiteral("Spare"), 0, 0);
    addGroup(QStringLiteral("Fills"), 0, 0);
    pause();
    // Front with 4 channels, Rear with 2, and two groups without any: 5 + 3 + 1 + 1 = 10.
    QCOMPARE(made.size(), 10);
    QVERIFY(!made.contains(nullptr));
    // No turn of the event loop before the store: at once is at once.
    w->ui->tabWidget->setCurrentIndex(0);
    QVERIFY(!desktop->isVisible());

    const QString path = dir.filePath(QStringLiteral("never shown.stm"));
    QVERIFY(w->storeProject(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    systemfile::Project project;
    int version = 0;
    QCOMPARE(systemfile::read(&file, &project, &version), systemfile::Status::Ok);
    grouptree::Document document;
    QVERIFY(grouptree::read(project.treeDocument, version, &document));
    QList<QPoint> stored; // tree order, the order they were made in here
    // One level of children is enough, because this test puts no group inside another.
    for (const grouptree::Item &g : qAsConst(document.items)) {
        stored << QPoint(g.x, g.y);
        for (const grouptree::Item &ch : g.children)
            stored << QPoint(ch.x, ch.y);
    }
    QCOMPARE(stored.size(), made.size());

    // Shown, the windows take those places.
    w->ui->tabWidget->setCurrentIndex(4);
    QVERIFY(desktop->isVisible());
    for (int i = 0; i < made.size(); ++i)
        QCOMPARE(mdiMouseEvents::placeOf(made.at(i)), stored.at(i));

    // A shown plain QMdiArea of the desktop's size, the same windows.
    QMdiArea plain;
    // Qt places windows by the size of the area, so the plain area has to match the desktop; this
    // is checked once more after it is shown.
    plain.resize(desktop->size());
    QList<QMdiSubWindow *> theirs;
    for (QWidget *widget : qAsConst(made)) {
        auto *window = new QMdiSubWindow;
        auto *inside = new QWidget;
        inside->setFixedSize(widget->size());
        window->setWidget(inside);
        // Without a frame the window is as large as its content, so the copies take as much room
        // as the desktop's own tiles and Qt finds the same places for them.
        plain.addSubWindow(window, Qt::FramelessWindowHint);
        window->setFixedSize(widget->size());
        window->show();
        theirs << window;
    }
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QCOMPARE(plain.size(), desktop->size());
    for (int i = 0; i < made.size(); ++i) {
        QCOMPARE(stored.at(i), theirs.at(i)->pos());
        // No place may occur twice, which rules out a pile at one spot even if both areas were to
        // agree on it.
        QCOMPARE(stored.count(stored.at(i)), 1);
    }
    QCOMPARE(prompts.count(), 0);
}

void TestProjectFile::failedStoreKeepsOldFile_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("read-only folder") << true;
    QTest::newRow("disk full while writing") << false;
}

void TestProjectFile::failedStoreKeepsOldFile()
{
    QFETCH(bool, readOnlyFolder);
    QTemporaryDir dir;
    PromptRecorder prompts;
    FileDialogs dialogs;
    WindowPtr w = makeOfflineWindow();
    const QString path = dir.filePath(QStringLiteral("rig.stm"));
    dialogs.answers << path;
    w->on_actionStore_triggered();
    const QByteArray old = contents(path);
    QCOMPARE(old.size(), 111);

    // Four devices make the project far larger than the file already on disk, so a store that
    // wrote in place would visibly damage the old one.
    for (int id = 21; id < 25; ++id)
        QVERIFY(addDevice(*w, id));
    w->currentProjectChanged();
    const QString changedTitle = w->windowTitle();

    if (readOnlyFolder) {
        // The block ends right after the save, so the folder is writable again when the checks
        // below run and when the temporary folder is removed.
        ReadOnlyFolder readOnly(dir.path());
        if (!readOnly.failure.isEmpty())
            QSKIP(qPrintable(readOnly.failure));
        // Proves that the folder really refuses new files. Otherwise a mount without effect would
        // let the save succeed and point the failure at the wrong place.
        QVERIFY(!QFile(dir.filePath(QStringLiteral("probe"))).open(QIODevice::WriteOnly));
        w->actionSaveTriggered();
    } else {
        // The limit lies between the 111 bytes of the old file and the size of the new one, so the
        // write starts well and fails on the way.
        FileSizeLimit limit(1000); // the project needs several kilobytes
        w->actionSaveTriggered();
    }

    QCOMPARE(prompts.count(), 1);
    QVERIFY(!prompts.requests().at(0).text.isEmpty());
    QCOMPARE(contents(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("rig.stm")}); // no leftovers
    QVERIFY(w->projectChanged);
    QCOMPARE(w->windowTitle(), changedTitle);
    QVERIFY(changedTitle.endsWith(QLatin1Char('*')));
    QCOMPARE(w->projectFileName, path);

    // Save as into a folder that does not exist: no title, no recent entry.
    dialogs.answers << dir.filePath(QStringLiteral("missing/rig2"));
    w->on_actionStore_triggered();
    QCOMPARE(prompts.count(), 2);
    QCOMPARE(prompts.requests().at(1).title, QStringLiteral("Unable to open file"));
    QCOMPARE(w->windowTitle(), changedTitle);
    QCOMPARE(w->projectFileName, path);
    QCOMPARE(recentFiles(), QStringList{path});
}

void TestProjectFile::refusedFilesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("listed");

    systemfile::Project project;
    project.treeDocument = grouptree::write({});
    // The rows with a readable magic text are listed among the recent files even when their
    // version is refused. Those that are not recognised as a project at all are not listed.
    QTest::newRow("1.7") << projectBytes(project, "1.7") << "File not compatible, please update Varnolith!" << true;
    QTest::newRow("x") << projectBytes(project, "x") << "File not compatible!" << true;
    QTest::newRow("0.04") << projectBytes(project, "0.04") << "File not compatible!" << true;
    QByteArray magic = projectBytes(project);
    // Replaces the 13 characters after the length and leaves the length alone, so the block still
    // parses and just the upper case differs.
    magic.replace(4, 13, "VARNOLITH STM");
    QTest::newRow("magic") << magic << kWrongFormat << false;
    QTest::newRow("empty file") << QByteArray() << kWrongFormat << false;
    // The empty message marks this row as the accepted one. Next to the refused "0.04" it shows
    // that the lower bound lies between the two.
    QTest::newRow("1.05") << projectBytes(project, "1.05") << QString() << true;
}

void TestProjectFile::refusedFilesChangeNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(bool, listed);
    QTemporaryDir dir;
    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    QVERIFY(addDevice(*w, 21));
    // The name is set without a file behind it; the test needs a name and a changed mark that a
    // refused file could spoil.
    w->projectFileName = QStringLiteral("/shows/before.stm");
    w->currentProjectChanged();
    const QString titleBefore = w->windowTitle();

    const QString path = dir.filePath(QStringLiteral("other.stm"));
    writeFile(path, bytes);
    // Zero does not mean refused: an accepted project without groups gives the same result. The
    // row is therefore judged by the message, the devices and the title.
    QCOMPARE(recalled(*w, path), 0);
    QVERIFY(!w->projectLoading);
    QCOMPARE(w->lastDirectory, dir.path());
    QCOMPARE(recentFiles().contains(path), listed);
    if (message.isEmpty()) { // accepted
        // The accepted file holds no device, so device 21 of the open project must be gone.
        QVERIFY(w->projectDevices.isEmpty());
        QCOMPARE(w->windowTitle(), title(path));
        QCOMPARE(prompts.count(), 0);
        return;
    }
    QCOMPARE(prompts.texts(), QStringList{message});
    QCOMPARE(prompts.requests().at(0).title, QStringLiteral("Varnolith"));
    QCOMPARE(w->projectDevices.keys(), QList<int>{21});
    QCOMPARE(w->projectFileName, QStringLiteral("/shows/before.stm"));
    QCOMPARE(w->windowTitle(), titleBefore);
    QVERIFY(w->projectChanged);
}

void TestProjectFile::everyTruncationChangesNothing()
{
    QTemporaryDir dir;
    PromptRecorder prompts;
    FileDialogs dialogs;
    const QString full = dir.filePath(QStringLiteral("full.stm"));
    {
        // The source window is closed before the cutting starts; just its file is needed.
        WindowPtr source = makeOfflineWindow();
        QVERIFY(addDevice(*source, 21));
        source->groupTree->createChildItem(nullptr, QStringLiteral("Front"), QStringLiteral("GROUP_ITEM"));
        QVERIFY(source->storeProject(full));
    }
    const QByteArray bytes = contents(full);
    QVERIFY(bytes.size() > 1000);

    WindowPtr w = makeOfflineWindow();
    QVERIFY(addDevice(*w, 30));
    const QString cut = dir.filePath(QStringLiteral("cut.stm"));
    // Every length from 0 to one byte short of the whole file is tried in the same window. Device
    // 30 and the empty tree are checked each time, so the damage of one pass could not hide behind
    // the next.
    for (int size = 0; size < bytes.size(); ++size) {
        writeFile(cut, bytes.left(size));
        // Cleared for each pass, so the comparison below asks for exactly one message per file.
        prompts.clear();
        // Written as one condition instead of several QCOMPAREs, so that a failure names the
        // length at which the file was cut.
        if (recalled(*w, cut) != 0 || prompts.texts() != QStringList{kWrongFormat}
            || w->projectDevices.keys() != QList<int>{30} || w->groupTree->topLevelItemCount() != 0)
            QFAIL(qPrintable(QStringLiteral("a file cut to %1 of %2 bytes was not refused").arg(size).arg(bytes.size())));
    }
    QCOMPARE(w->windowTitle(), title(QStringLiteral("untitled")));
    // The uncut file is accepted by the same window, so the refusals before came from the cut and
    // not from something else in the file.
    QCOMPARE(recalled(*w, full), 1);
    QCOMPARE(w->projectDevices.keys(), QList<int>{21});
}

void TestProjectFile::recallRestoresProgramValues()
{
    QTemporaryDir dir;
    PromptRecorder prompts;
    const QString path = dir.filePath(QStringLiteral("show.stm"));
    WindowPtr source = makeOfflineWindow();
    // Device 22 is added before 21, and in output mode 2, so neither the order nor the mode can
    // come out right just by falling back on defaults.
    client *a = addDevice(*source, 22, 2);
    QVERIFY(addDevice(*source, 21));
    QVERIFY(source->storeProject(path));
    const QByteArray stored = contents(path);

    WindowPtr w = makeOfflineWindow();
    // These devices belong to the project being replaced. Three of them against the file's two
    // also shows that deviceCount is brought back to 2.
    for (int id : {31, 32, 33})
        QVERIFY(addDevice(*w, id));
    w->ui->tabWidget->setCurrentIndex(0);
    QCOMPARE(w->recallProject(path), 0); // no groups
    // The load timer runs from Open, while the project is built.
    QVERIFY(w->projectLoadProgress->isVisible());
    QVERIFY(w->projectLoadTimer->isActive());
    QCOMPARE(w->projectLoadTimer->interval(), 5000);
    // The recall returns before the project is built, so the values can be checked only after the
    // loading mark has gone.
    QVERIFY(QTest::qWaitFor([&] { return !w->projectLoading; }, 60000));
    QCOMPARE(prompts.count(), 0);
    QCOMPARE(w->projectDevices.keys(), QList<int>({21, 22}));
    QCOMPARE(w->deviceCount, 2);
    QCOMPARE(w->windowTitle(), title(path));
    QVERIFY(!w->projectChanged);
    QVERIFY(!w->projectLoading);
    QCOMPARE(w->ui->tabWidget->currentIndex(), 0);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // The whole text where it fits on the screen: progressTextFitsTheScreen.
    QVERIFY(w->projectLoadProgress->labelText().startsWith(QStringLiteral("loading project: /")));
    QVERIFY(w->projectLoadProgress->labelText().endsWith(QStringLiteral("/show.stm")));
    // Built: the window stays as long as the timer runs.
    QCOMPARE(w->projectLoadProgress->isVisible(), w->projectLoadTimer->isActive());
    // Shown by hand, because the timer may have closed it already and the kick below applies to an
    // open window.
    w->projectLoadProgress->show();
    w->projectLoadProgressKickTimer(3000); // a preset check of a connecting amplifier
    QCOMPARE(w->projectLoadTimer->interval(), 3000);
    w->projectLoadDone(); // what the timer runs when it fires
    QVERIFY(!w->projectLoadProgress->isVisible());
    w->projectLoadTimer->stop();
    // A late kick must not start the timer for a window that is closed.
    w->projectLoadProgressKickTimer(3000); // closed: nothing to keep open
    QVERIFY(!w->projectLoadTimer->isActive());

    client *c = w->projectDevices.value(22);
    QCOMPARE(c->getSyncMode(), 0);
    QCOMPARE(c->getOutputModus(), 2);
    QCOMPARE(c->getVarnolithName(), QStringLiteral("amp 22"));
    QCOMPARE(c->getNumChannelOutputs(), a->getNumChannelOutputs());
    QVERIFY(c->getPreAmpInLowNoise());
    QCOMPARE(c->getDeviceStartupMode(), 2);
    for (int ch = 0; ch < c->getNumChannelOutputs(); ++ch) {
        QCOMPARE(c->getChannelName(ch), a->getChannelName(ch));
        QCOMPARE(c->getGain(ch), a->getGain(ch));
        QCOMPARE(c->getMuteState(ch), a->getMuteState(ch));
        QCOMPARE(c->getDelayValue(ch), a->getDelayValue(ch));
        QCOMPARE(c->getDelayPowerState(ch), true);
        QCOMPARE(c->getPolarityReversedState(ch), a->getPolarityReversedState(ch));
        QCOMPARE(c->getInputSource(ch), a->getInputSource(ch));
        QCOMPARE(c->getActiveInputs(ch, ch), true);
        QCOMPARE(c->getUserEq(ch, 2)->getGain(), -3.0f);
        QVERIFY(!ClientProbe::solo(*c, ch));
    }
    QCOMPARE(c->getFirCoeffs(1), QList<float>({0.5f, 0.25f}));
    QCOMPARE(c->getFirCoeffsName(1), QStringLiteral("short.txt"));
    QCOMPARE(c->getChannelPresetName(2), QStringLiteral("KRV-12"));
    QCOMPARE(c->getChannelPresetIndex(2), 4);
    QCOMPARE(c->getChannelPresetOptionsString(2), QStringList{QStringLiteral("flown")});
    // The choices follow from the option texts when the values are pushed.
    QVERIFY(systemFileAccess::take(a).channels.at(2).optionChoices.contains(0));
    QVERIFY(systemFileAccess::take(c).channels.at(2).optionChoices.isEmpty());

    // Stored again at once, the file is the same; only the option choices
    // differ, which the reader drops.
    const QString again = dir.filePath(QStringLiteral("again.stm"));
    QVERIFY(w->storeProject(again));
    systemfile::Project first, second;
    QFile f1(path), f2(again);
    QVERIFY(f1.open(QIODevice::ReadOnly) && f2.open(QIODevice::ReadOnly));
    QCOMPARE(systemfile::read(&f1, &first), systemfile::Status::Ok);
    QCOMPARE(systemfile::read(&f2, &second), systemfile::Status::Ok);
    // The choices are dropped from the first file alone, because the second was stored by clients
    // that had none, as checked above.
    for (systemfile::DeviceRecord &d : first.devices) {
        for (systemfile::ChannelRecord &ch : d.channels)
            ch.optionChoices.clear();
    }
    // Both projects are written out again and compared as bytes, which covers every stored field
    // without listing them.
    QCOMPARE(projectBytes(second), projectBytes(first));
    QVERIFY(stored.size() > 111);
}

void TestProjectFile::olderFormatKeepsCreatedValues()
{
    // A "1.0" file carries no delay, polarity, FIR and device modes: the new
    // clients keep what they were created with.
    const QString model = QStringLiteral("KRV Torvanel 3");
    QTemporaryDir dir;
    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    QByteArray old;
    {
        QDataStream out(&old, QIODevice::WriteOnly);
        // The stream version decides how the types are encoded, so it has to be the reader's and
        // must be set before the first value goes out.
        out.setVersion(systemfile::kStreamVersion);
        out.writeBytes("Varnolith stm", 13);
        out.writeBytes("1.0", 3);
        // One device whose two channel counts are both 2, which the checks below find again as
        // inputs and outputs of the client.
        out << qint32(1) << model << QStringLiteral("127.0.0.21") << qint32(0) << qint32(2) << qint32(2);
        // The fields are written by hand in the order the old format has them. Leaving one out or
        // moving one would shift everything after it, and the reader would no longer find "old
        // amp" at the end.
        for (int ch = 0; ch < 2; ++ch) {
            out << QStringLiteral("old %1").arg(ch) << qint32(0) << true << false << float(-6) << false;
            for (int band = 0; band < 6; ++band)
                out << Biquad();
            out << Preset() << qint32(-1) << quint32(0) << QStringList();
        }
        out << QStringLiteral("old amp") << qint32(0);
    }
    const QString path = dir.filePath(QStringLiteral("old.stm"));
    writeFile(path, old);
    QCOMPARE(recalled(*w, path), 0);
    QCOMPARE(prompts.count(), 0);
    client *c = w->projectDevices.value(21);
    QVERIFY(c);
    QCOMPARE(c->getNumChannelOutputs(), 2); // from the file, not the model
    QCOMPARE(c->getNumChannelInputs(), 2);
    QCOMPARE(c->getChannelName(1), QStringLiteral("old 1"));
    QCOMPARE(c->getGain(0), -6.0f);
    QVERIFY(!c->getMuteState(0));
    QCOMPARE(c->getDelayValue(0), 0.0);
    QVERIFY(!c->getDelayPowerState(0));
    QVERIFY(!c->getPolarityReversedState(0));
    QCOMPARE(c->getFirCoeffsName(0), QStringLiteral("impulse_empty"));
    QVERIFY(!c->getPreAmpInLowNoise());
    QCOMPARE(c->getVarnolithName(), QStringLiteral("old amp"));
    // Rows follow the file's channel count.
    int rows = 0;
    // Counts the rows that have a cell in the first column, so rows without one do not matter.
    for (int r = 0; r < w->ui->tableWidget->rowCount(); ++r)
        rows += w->ui->tableWidget->item(r, 0) != nullptr;
    QCOMPARE(rows, 2);
    QCOMPARE(w->ui->overviewTreeWidget->topLevelItem(0)->childCount(), 2);
}

void TestProjectFile::overviewSortedOnceWhenBuilt()
{
    systemfile::Project project;
    // The order is chosen so that neither the file's order nor sorting as text gives the right
    // result: as text "3" would come after "22", while the overview has to show 3, 21, 22.
    for (int id : {22, 3, 21})
        project.devices << fourChannelRecord(QStringLiteral("127.0.0.%1").arg(id));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unsorted.stm"));
    writeFile(path, projectBytes(project));
    WindowPtr w = makeOfflineWindow();
    QTreeWidget *overview = w->ui->overviewTreeWidget;
    // Sorting makes the model emit layoutChanged(), so the spy counts the sorts. Sorting after
    // each of the three devices would give more than the one that is allowed at the end.
    QSignalSpy sorts(overview->model(), &QAbstractItemModel::layoutChanged);
    QCOMPARE(recalled(*w, path), 0);
    QStringList ids;
    for (int i = 0; i < overview->topLevelItemCount(); ++i)
        ids << overview->topLevelItem(i)->text(0).section(QLatin1Char(' '), 0, 0);
    QCOMPARE(ids, QStringList({"3", "21", "22"}));
    QCOMPARE(sorts.size(), 1);
}

void TestProjectFile::duplicateDeviceIdLoadsTheRest()
{
    systemfile::Project project;
    // The device number is the last part of the address, so the first two clash on 21 although
    // they lie in different networks. Each record is named after its address, which later shows
    // that the first one in the file was kept.
    for (const QString &address : {QStringLiteral("127.0.0.21"), QStringLiteral("10.0.0.21"),
                                   QStringLiteral("127.0.0.22")}) {
        systemfile::DeviceRecord d = fourChannelRecord(address);
        d.name = address;
        project.devices << d;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("twice.stm"));
    writeFile(path, projectBytes(project));
    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    QCOMPARE(recalled(*w, path), 0);
    QCOMPARE(prompts.count(), 1);
    QVERIFY(prompts.texts().at(0).contains(QStringLiteral("10.0.0.21")));
    QCOMPARE(w->projectDevices.keys(), QList<int>({21, 22}));
    QCOMPARE(w->projectDevices.value(21)->getVarnolithName(), QStringLiteral("127.0.0.21"));
    QCOMPARE(w->projectDevices.value(21)->getIpAdd(), QStringLiteral("127.0.0.21"));
}

void TestProjectFile::groupTreeStructureRoundTrip()
{
    QTemporaryDir dir;
    PromptRecorder prompts;
    const QString path = dir.filePath(QStringLiteral("groups.stm"));
    WindowPtr source = makeOfflineWindow();
    QVERIFY(addDevice(*source, 21));
    QVERIFY(addDevice(*source, 22));
    dndQTreeWidget *tree = source->groupTree;
    tree->createChildItem(nullptr, QStringLiteral("Front"), QStringLiteral("GROUP_ITEM"));
    auto *front = static_cast<dndTreeWidgetItem *>(tree->topLevelItem(0));
    tree->createChildItem(front, QStringLiteral("Left"), QStringLiteral("GROUP_ITEM"));
    auto *left = static_cast<dndTreeWidgetItem *>(front->child(0));
    tree->createChildItem(left, QStringLiteral("21 ch1"), QString::number(channelKeyInt(0, 21)));
    // Channel 9 is stored without complaint, because the tree does not check keys here; the recall
    // is where it has to be left out.
    tree->createChildItem(left, QStringLiteral("22 ch9"), QString::number(channelKeyInt(9, 22))); // not there
    tree->createChildItem(front, QStringLiteral("22 ch3"), QString::number(channelKeyInt(2, 22)));
    tree->createChildItem(nullptr, QStringLiteral("Rear"), QStringLiteral("GROUP_ITEM"));
    QVERIFY(source->storeProject(path));

    WindowPtr w = makeOfflineWindow();
    // Ticked before the recall to show that loading a tree leaves this setting on.
    w->ui->syncToGroupCheckBox->setChecked(true);
    QCOMPARE(recalled(*w, path), 1);
    QVERIFY(w->syncChannelToGroup);
    const QStringList shape = treeShape(w->groupTree);
    // Channels are labelled from the Grouping channel list; a channel the
    // device does not have is left out.
    QCOMPARE(shape, QStringList({QStringLiteral("Front|GROUP_ITEM"), QStringLiteral(" Left|GROUP_ITEM"),
                                 QStringLiteral("  21 \"amp 21\" ch1 \"ch 21.0\" preset: empty|")
                                     + QString::number(channelKeyInt(0, 21)),
                                 QStringLiteral(" 22 \"amp 22\" ch3 \"ch 22.2\" preset: KRV-12|")
                                     + QString::number(channelKeyInt(2, 22)),
                                 QStringLiteral("Rear|GROUP_ITEM")}));
    QVERIFY(w->groupTree->topLevelItem(0)->isExpanded());

    // A second recall replaces the tree instead of adding to it; the
    // Grouping list and the desktop end as they were.
    auto listed = [&w] {
        QStringList rows;
        for (int row = 0; row < w->groupingChannelList->rowCount(); ++row)
            rows << w->groupingChannelList->channelLabel(row);
        return rows;
    };
    const QStringList rows = listed();
    const int items = desktopItems(*w);
    // The same file goes into the window that already shows it. Leftover rows, groups or tiles
    // from the first round would make one of the three comparisons differ.
    QCOMPARE(recalled(*w, path), 1);
    QCOMPARE(treeShape(w->groupTree), shape);
    QCOMPARE(listed(), rows);
    QCOMPARE(desktopItems(*w), items);
}

void TestProjectFile::recallBuildsAfterTheCall()
{
    // The call reads and checks the file and returns; the open project is
    // removed and the file's built from the event loop after it. Meanwhile
    // the progress window stays, a second recall (a file handed over by
    // another instance) is refused instead of pulling the project away, and
    // a store first completes the build, so that it stores the whole project.
    grouptree::Item front;
    front.groupName = QStringLiteral("Front");
    front.children << channelItem(0) << channelItem(1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("first.stm"));
    const QString other = dir.filePath(QStringLiteral("other.stm"));
    const QString stored = dir.filePath(QStringLiteral("stored.stm"));
    writeOneDeviceFile(path, {front});
    writeOneDeviceFile(other, {});

    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    // The result already says that the file has groups, although neither device nor group exists
    // yet: it comes from the file as read, not from what has been built.
    QCOMPARE(w->recallProject(path), 1);
    QVERIFY(w->projectLoading);
    QVERIFY(w->projectDevices.isEmpty());
    QCOMPARE(w->groupTree->topLevelItemCount(), 0);
    QVERIFY(w->projectLoadProgress->isVisible());
    QCOMPARE(w->recallProject(other), 0);
    QVERIFY(w->projectLoading);
    // Both ways a user could close the window are tried, the Esc key and close(). Neither may
    // work, since the window is what holds the input back.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w->projectLoadProgress, &escape);
    QVERIFY(!w->projectLoadProgress->close());
    QVERIFY(w->projectLoadProgress->isVisible());

    QVERIFY(w->storeProject(stored));
    QVERIFY(!w->projectLoading);
    QCOMPARE(w->projectDevices.keys(), QList<int>{21});
    // The network menu's project addresses are made once, at the end.
    QStringList addresses;
    for (const QAction *action : w->projectIpMenu->actions())
        addresses << action->text();
    QCOMPARE(addresses, QStringList{w->projectDevices.value(21)->getIpAdd()});
    const QStringList shape = treeShape(w->groupTree);
    QCOMPARE(shape.size(), 3);
    QCOMPARE(w->projectFileName, stored);
    // A maximum of 0 makes the dialog show a busy bar instead of a share done.
    QCOMPARE(w->projectLoadProgress->maximum(), 0); // busy until the timer closes it
    QCOMPARE(prompts.count(), 0);
    // Neither the refused second file nor the name given to storeProject() directly gets into the
    // list.
    QCOMPARE(recentFiles(), QStringList{path});

    // Into a running window too: the open project goes in the build.
    QPointer<client> before = w->projectDevices.value(21);
    QCOMPARE(w->recallProject(stored), 1);
    QVERIFY(w->projectLoading);
    // Unlike the fresh window above, a running one still has its old device and tree right after
    // the call; they go during the build.
    QCOMPARE(w->projectDevices.value(21), before.data());
    QCOMPARE(treeShape(w->groupTree), shape);
    QTRY_VERIFY(!w->projectLoading);
    QTRY_VERIFY(before.isNull());
    QVERIFY(w->projectDevices.value(21));
    QCOMPARE(treeShape(w->groupTree), shape);

    // A window that goes while it builds leaves nothing behind.
    QCOMPARE(w->recallProject(path), 1);
    // Here the window is destroyed with the build still pending, so steps that wait in the event
    // loop must not run on a window that is gone.
    QVERIFY(w->projectLoading);
    w.reset();
}

void TestProjectFile::progressGoesWithBuildAndTimer()
{
    // The progress window holds the operator's input until the project is
    // built and the load timer, running from Open, has fired: whichever
    // comes last closes it.
    QTemporaryDir dir;
    PromptRecorder prompts;
    const QString path = dir.filePath(QStringLiteral("show.stm"));
    {
        WindowPtr source = makeOfflineWindow();
        for (int id : {21, 22, 23})
            QVERIFY(addDevice(*source, id));
        QVERIFY(source->storeProject(path));
    }
    WindowPtr w = makeOfflineWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    // The timer fires while the build runs: the build's end closes the window.
    w->recallProject(path);
    QVERIFY(w->projectLoading);
    QVERIFY(w->projectLoadTimer->isActive());
    // Stopping the timer and calling its slot by hand plays an early timeout, without having to
    // make a build that takes longer than 5 s.
    w->projectLoadTimer->stop();
    w->projectLoadDone();
    QVERIFY(w->projectLoadProgress->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !w->projectLoading; }, 60000));
    QVERIFY(!w->projectLoadProgress->isVisible());

    // The build ends first: the window stays until the timer fires.
    w->recallProject(path);
    QVERIFY(QTest::qWaitFor([&] { return !w->projectLoading; }, 60000));
    // On a slow machine the timer may have fired during the build, and the window is then closed
    // already. Just the other case has something to wait for.
    if (w->projectLoadTimer->isActive()) {
        QVERIFY(w->projectLoadProgress->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w->projectLoadProgress->isVisible(), 30000);
    }
    QVERIFY(!w->projectLoadProgress->isVisible());
    QCOMPARE(w->projectDevices.keys(), QList<int>({21, 22, 23}));
}

void TestProjectFile::progressTextFitsTheScreen_data()
{
    QTest::addColumn<bool>("longPath");
    QTest::newRow("a file in the current folder") << false;
    QTest::newRow("a path longer than the screen is wide") << true;
}

// The progress window shows "loading project: " and the path; a path too
// long for the screen loses its middle, never the window's ends.
void TestProjectFile::progressTextFitsTheScreen()
{
    QFETCH(bool, longPath);
    QTemporaryDir dir;
    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QString prefix = QStringLiteral("loading project: ");
    const QRect screen = w->screen()->availableGeometry();
    QString folder = dir.path();
    const QString name = QStringLiteral("main-hall-show.stm");
    // Measured with the font of the dialog's own label, since the width of the text on screen is
    // what decides about shortening.
    const QFontMetrics metrics(w->projectLoadProgress->findChild<QLabel *>()->font());
    // Grows the path one folder at a time until it has at least 181 characters and would fill the
    // screen twice over. Each addition starts with a slash, so every single name stays short
    // enough for the file system, and the folders are made on the way because the file has to
    // exist.
    while (longPath && (folder.size() < 181 || metrics.horizontalAdvance(prefix + folder) < 2 * screen.width())) {
        folder += QStringLiteral("/touring season 2019 festival stage B");
        QVERIFY(QDir().mkpath(folder));
    }
    const QString path = QDir(folder).filePath(name);
    writeOneDeviceFile(path, {});

    const QString cwd = QDir::currentPath();
    // Goes back even when a check below leaves the test early. The guard is declared after the
    // temporary folder and so runs before that folder is removed, while it could still be the
    // current one.
    auto restore = qScopeGuard([&] { QDir::setCurrent(cwd); });
    QVERIFY(QDir::setCurrent(folder));
    // The short case opens the file by its bare name from the current folder, and the text must
    // show it just as it was given, not as a full path.
    const QString opened = longPath ? path : name;
    QCOMPARE(w->recallProject(opened), 0);
    QProgressDialog *progress = w->projectLoadProgress;
    QVERIFY(progress->isVisible());
    const QString text = progress->labelText();
    if (!longPath) {
        QCOMPARE(text, prefix + name);
    } else {
        QVERIFY2(progress->frameGeometry().width() <= screen.width(),
                 qPrintable(QStringLiteral("%1 px wide").arg(progress->frameGeometry().width())));
        // At least the first 20 and the last 30 characters of the path must survive, which keeps
        // the file name readable; the ellipsis stands for what was taken out between them.
        QVERIFY2(text.startsWith(prefix + path.left(20)) && text.endsWith(path.right(30)) &&
                     text.contains(QChar(0x2026)),
                 qPrintable(text));
        // The label must have room for its whole text; otherwise the window could fit the screen
        // while the text is cut at its edge.
        QVERIFY(progress->findChild<QLabel *>()->sizeHint().width() <= progress->width());
    }
    // The build is finished before the window and the temporary folder go, so this test ends with
    // nothing pending.
    QVERIFY(QTest::qWaitFor([&] { return !w->projectLoading; }, 60000));
}

void TestProjectFile::runningWindowMakesTheDevicesBeforeTheTree()
{
    // A recall into a running window makes the devices of the file once the
    // open project's devices are gone, while the open tree's groups are still
    // there; those groups and the new tree follow, and the window ends as a
    // fresh one would.
    QTemporaryDir dir;
    PromptRecorder prompts;
    const auto store = [](const QList<int> &ids, const QString &path) {
        WindowPtr w = makeOfflineWindow();
        for (int id : ids)
            QVERIFY(addDevice(*w, id));
        dndTreeWidgetItem *front =
            w->groupTree->createChildItem(nullptr, QStringLiteral("Front"), QStringLiteral("GROUP_ITEM"));
        for (int id : ids)
            w->groupTree->createChildItem(front, QStringLiteral("%1 ch1").arg(id), QString::number(channelKeyInt(0, id)));
        QVERIFY(w->storeProject(path));
    };
    const QString open = dir.filePath(QStringLiteral("open.stm"));
    const QString next = dir.filePath(QStringLiteral("next.stm"));
    // The two projects share devices 33 and 34. Their numbers are taken until the old clients have
    // gone, so the removal has to come before the new devices.
    store({31, 32, 33, 34}, open);
    store({33, 34, 35}, next);
    QStringList shape;
    int tiles = 0;
    {
        // A fresh window loads the second project first, and its tree and number of tiles serve as
        // the measure for the running one.
        WindowPtr fresh = makeOfflineWindow();
        QCOMPARE(recalled(*fresh, next), 1);
        shape = treeShape(fresh->groupTree);
        tiles = desktopItems(*fresh);
    }
    QCOMPARE(shape.size(), 4);

    WindowPtr w = makeOfflineWindow();
    QCOMPARE(recalled(*w, open), 1);
    QStringList events;
    // Notes each event with the last part of the address, and adds " tree" while the tree still
    // has a group. "-34 tree" means device 34 went while a tree was there.
    const auto note = [&](const QString &sign, const QString &address) {
        events << sign + address.section(QLatin1Char('.'), 3, 3)
                + (w->groupTree->topLevelItemCount() > 0 ? QStringLiteral(" tree") : QString());
    };
    connect(w.get(), &MainWindow::devRemovedFromProject, this, [&](const QString &a) { note(QStringLiteral("-"), a); });
    connect(w.get(), &MainWindow::devMovedToProject, this, [&](const QString &a) { note(QStringLiteral("+"), a); });
    QCOMPARE(recalled(*w, next), 1);
    // The old devices go from the highest number down, then the new ones come in the order of the
    // file. Every entry carries " tree", so the old groups were still there when device 35
    // arrived.
    QCOMPARE(events, (QStringList{"-34 tree", "-33 tree", "-32 tree", "-31 tree", "+33 tree", "+34 tree", "+35 tree"}));
    QCOMPARE(w->projectDevices.keys(), (QList<int>{33, 34, 35}));
    QCOMPARE(treeShape(w->groupTree), shape);
    QCOMPARE(desktopItems(*w), tiles);
    QCOMPARE(prompts.count(), 0);
}

// Counts the windows the desktop gets while it is watched.
class WindowsMade : public QObject
{
public:
    explicit WindowsMade(QMdiArea *area)
        : viewport(area->viewport())
    {
        // QMdiArea keeps its windows as children of the viewport, so that is where their arrival
        // can be seen, not on the area itself.
        viewport->installEventFilter(this);
    }
    int count() const { return made.size(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Objects that are no widgets, such as timers, are children too and do not count.
        if (watched == viewport && event->type() == QEvent::ChildAdded
            && static_cast<QChildEvent *>(event)->child()->isWidgetType())
            made.insert(static_cast<QChildEvent *>(event)->child());
        // The event is passed on: the desktop has to handle its new windows as if nobody were
        // watching.
        return false;
    }

private:
    QWidget *viewport;
    QSet<QObject *> made; // a window made in the viewport is added twice
};

void TestProjectFile::recallOnTheShownDesktopMakesWindowsForWhatIsSeen()
{
    // A recall with the group desktop on screen, into a fresh window and
    // into the running one, builds the tiles as on a hidden desktop: windows
    // only for what will be seen, every tile at its stored place once the
    // desktop is back.
    QTemporaryDir dir;
    PromptRecorder prompts;
    const QString path = dir.filePath(QStringLiteral("wide.stm"));
    systemfile::Project project;
    grouptree::Item wide;
    wide.groupName = QStringLiteral("Wide");
    // The first place belongs to the group's own controller. The channels follow in the order of
    // the tree, so this list can be compared by index with the widgets collected later.
    QList<QPoint> places {QPoint(0, 0)};
    for (int id = 21; id <= 26; ++id) {
        project.devices << fourChannelRecord(QStringLiteral("127.0.0.%1").arg(id));
        for (int ch = 0; ch < 4; ++ch) {
            grouptree::Item item;
            item.isGroup = false;
            item.channelName = QStringLiteral("ch %1.%2").arg(id).arg(ch);
            item.matchIndex = QString::number(channelKeyInt(ch, id));
            // Two tiles in view, the rest far out of any screen.
            const int n = wide.children.size();
            // The first two tiles land at x = 400 and 700, the third already at 8600 and the last
            // at 14900, while the window is 900 wide.
            item.x = (n < 2 ? 400 : 8000) + 300 * n;
            item.y = 20;
            places << QPoint(item.x, item.y);
            wide.children << item;
        }
    }
    project.treeDocument = grouptree::write({wide});
    writeFile(path, projectBytes(project));

    WindowPtr w = makeOfflineWindow();
    w->resize(900, 700);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->ui->tabWidget->setCurrentIndex(4);
    mdiMouseEvents *desktop = w->ui->groupControlMdiArea;
    QVERIFY(desktop->isVisible());
    // The second round loads the same file over the project of the first. Each round gets its own
    // counter, so windows made earlier are not added in.
    for (const char *into : {"fresh", "running"}) {
        WindowsMade made(desktop);
        QCOMPARE(recalled(*w, path), 1);
        QVERIFY2(desktop->isVisible(), into);
        auto *top = static_cast<dndTreeWidgetItem *>(w->groupTree->topLevelItem(0));
        QList<QWidget *> widgets {top->getGroupController()};
        for (int i = 0; i < top->childCount(); ++i)
            widgets << static_cast<dndTreeWidgetItem *>(top->child(i))->getChannelController();
        QCOMPARE(widgets.size(), places.size());
        int inSight = 0;
        const QRect view = desktop->viewport()->rect();
        for (int i = 0; i < widgets.size(); ++i) {
            // A tile that has no window yet must know its place as well, which is why the place is
            // asked for here and not read from a window.
            QCOMPARE(mdiMouseEvents::placeOf(widgets.at(i)), places.at(i));
            inSight += view.intersects(QRect(places.at(i), widgets.at(i)->size())) ? 1 : 0;
        }
        // Guards the test itself. Of the 25 widgets at least two and fewer than twelve must be in
        // sight, or the limit on windows below would say little.
        QVERIFY2(inSight > 1 && inSight < widgets.size() / 2, into);
        QVERIFY2(made.count() <= inSight, qPrintable(QStringLiteral("%1: %2 windows made, %3 in sight")
                                                        .arg(QLatin1String(into)).arg(made.count()).arg(inSight)));
    }
    QCOMPARE(prompts.count(), 0);
}

void TestProjectFile::repeatedChannelPlacedOnce()
{
    // A damaged document names one channel twice and in two groups: it gets
    // one place, the first, and one tile.
    const grouptree::Item channel = channelItem(1);
    grouptree::Item front;
    front.groupName = QStringLiteral("Front");
    front.children << channel << channel;
    grouptree::Item rear;
    rear.groupName = QStringLiteral("Rear");
    rear.children << channel;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("twice.stm"));
    writeOneDeviceFile(path, {front, rear});

    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    QCOMPARE(recalled(*w, path), 1);
    QCOMPARE(w->groupTree->topLevelItemCount(), 2);
    QCOMPARE(w->groupTree->topLevelItem(0)->childCount(), 1);
    QCOMPARE(w->groupTree->topLevelItem(1)->childCount(), 0);
    QCOMPARE(desktopItems(*w), 3); // two controllers, one tile
}

void TestProjectFile::followerChannelLeftOut()
{
    // In "2 way + 2 way" channels 2 and 4 follow 1 and 3: a document that
    // groups a follower gets only the leads, as a drop would.
    grouptree::Item front;
    front.groupName = QStringLiteral("Front");
    // Counted from 0 these are the channels 2, 3 and 4 of the comment above. In this mode 0 and 2
    // lead, so channel 2 alone is left, and its key is the one checked.
    front.children << channelItem(1) << channelItem(2) << channelItem(3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("follower.stm"));
    writeOneDeviceFile(path, {front}, 1);

    PromptRecorder prompts;
    WindowPtr w = makeOfflineWindow();
    QCOMPARE(recalled(*w, path), 1);
    QCOMPARE(w->projectDevices.value(21)->getOutputModus(), 1);
    const QTreeWidgetItem *group = w->groupTree->topLevelItem(0);
    QCOMPARE(group->childCount(), 1);
    QCOMPARE(group->child(0)->data(0, Qt::UserRole).toString(), QString::number(channelKeyInt(2, 21)));
    QCOMPARE(desktopItems(*w), 2); // the controller, one tile
}

void TestProjectFile::startupOpening()
{
    QTemporaryDir dir;
    PromptRecorder prompts;
    const QString withGroups = dir.filePath(QStringLiteral("groups.stm"));
    const QString plain = dir.filePath(QStringLiteral("plain.stm"));
    {
        WindowPtr source = makeOfflineWindow();
        QVERIFY(source->storeProject(plain));
        source->groupTree->createChildItem(nullptr, QStringLiteral("Front"), QStringLiteral("GROUP_ITEM"));
        QVERIFY(source->storeProject(withGroups));
    }

    // A relative name is taken against the folder the program started in.
    const QString cwd = QDir::currentPath();
    // The current folder is the temporary one while the window is made and the file opened, so
    // that "groups.stm" resolves there. The checks then ask for the full path, which still holds
    // after going back.
    QVERIFY(QDir::setCurrent(dir.path()));
    WindowPtr w = makeOfflineWindow();
    // The first entry stands for the program's own name and the file comes after it.
    w->openStartupFile({QStringLiteral("varnolith"), QStringLiteral("groups.stm")});
    QDir::setCurrent(cwd);
    QCOMPARE(w->projectFileName, withGroups);
    QCOMPARE(w->ui->tabWidget->currentIndex(), 3);

    // Without groups the tab stays and the desktop's file comes next.
    WindowPtr v = makeOfflineWindow();
    // Two files are offered at once. The one from the command line has no groups, so the opening
    // goes on, and the project with groups is what is open at the end.
    v->setMacOpenedFileName(withGroups);
    v->openStartupFile({QStringLiteral("varnolith"), plain});
    QCOMPARE(v->projectFileName, withGroups);
    QCOMPARE(v->ui->tabWidget->currentIndex(), 3);

    WindowPtr u = makeOfflineWindow();
    u->setMacOpenedFileName(plain);
    u->openStartupFile({QStringLiteral("varnolith")});
    QCOMPARE(u->projectFileName, plain);
    // Neither source brought a project with groups, so the window stays on its first tab.
    QCOMPARE(u->ui->tabWidget->currentIndex(), 0);
    QCOMPARE(prompts.count(), 0);
}

void TestProjectFile::openRefusedOrStopped()
{
    QTemporaryDir dir;
    PromptRecorder prompts;
    FileDialogs dialogs;
    WindowPtr w = makeOfflineWindow();

    w->showMode = true;
    w->on_actionRecall_triggered();
    // The recent entry is given a file that does not exist. In show mode that makes no difference,
    // because the refusal comes first.
    w->recentFileActions[0]->setData(dir.filePath(QStringLiteral("x.stm")));
    w->recentFileActions[0]->trigger();
    QCOMPARE(prompts.texts(), QStringList({QStringLiteral("Cannot open project in showmode"), QStringLiteral("Cannot open project in showmode")}));
    QVERIFY(dialogs.requests.isEmpty());
    w->showMode = false;

    // Yes to the save question, then Save as cancelled: the changes stay and
    // nothing is opened.
    prompts.clear();
    w->currentProjectChanged();
    // Yes leads to a save, and as the project has no name yet that asks for one. No dialog answer
    // is queued, so the Save as counts as cancelled and stops the opening.
    prompts.queueAnswer(QMessageBox::Yes);
    w->on_actionRecall_triggered();
    QCOMPARE(prompts.count(), 1);
    QCOMPARE(prompts.requests().at(0).buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(dialogs.requests.size(), 1);
    QCOMPARE(dialogs.requests.at(0).mode, filedialog::Mode::Save);
    QVERIFY(w->projectChanged);

    // No: the open dialog follows.
    prompts.queueAnswer(QMessageBox::No);
    w->on_actionRecall_triggered();
    QCOMPARE(dialogs.requests.size(), 2);
    QCOMPARE(dialogs.requests.at(1).mode, filedialog::Mode::Open);
    QCOMPARE(dialogs.requests.at(1).caption, QStringLiteral("recall Varnolith system settings"));
}

void TestProjectFile::saveQuestionBeforeOpen_data()
{
    QTest::addColumn<bool>("recent");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("opened");

    const int esc = int(PromptRecorder::kEscape);
    const int none = int(QMessageBox::NoButton); // the box closed without an answer
    // Four ways to end the question for each of the two commands. Yes and No both let the opening
    // go on and differ in the saving; the other two stop it and save nothing.
    for (bool recent : {false, true}) {
        const char *command = recent ? "recent file" : "Open";
        QTest::addRow("%s, Yes", command) << recent << int(QMessageBox::Yes) << true << true;
        QTest::addRow("%s, No", command) << recent << int(QMessageBox::No) << false << true;
        QTest::addRow("%s, Esc", command) << recent << esc << false << false;
        QTest::addRow("%s, closed", command) << recent << none << false << false;
    }
}

void TestProjectFile::saveQuestionBeforeOpen()
{
    QFETCH(bool, recent);
    QFETCH(int, answer);
    QFETCH(bool, saved);
    QFETCH(bool, opened);

    QTemporaryDir dir;
    PromptRecorder prompts;
    FileDialogs dialogs;
    const QString other = dir.filePath(QStringLiteral("other.stm"));
    {
        WindowPtr source = makeOfflineWindow();
        QVERIFY(addDevice(*source, 21));
        QVERIFY(source->storeProject(other));
    }

    WindowPtr w = makeOfflineWindow();
    const QString current = dir.filePath(QStringLiteral("current.stm"));
    // With a name set, Yes saves straight to this file without a Save as. Every dialog counted
    // below is therefore the one for opening.
    w->projectFileName = current;
    QVERIFY(addDevice(*w, 30));
    w->currentProjectChanged();

    prompts.queueAnswer(QMessageBox::StandardButton(answer));
    if (recent) {
        w->recentFileActions[0]->setData(other);
        w->recentFileActions[0]->trigger();
    } else {
        // Queued for the stopped rows as well, where it must stay unused.
        dialogs.answers << other;
        w->on_actionRecall_triggered();
    }
    // In the stopped rows no recall was started and this holds at once; in the others the build
    // has to finish before the devices can be checked.
    QTRY_VERIFY(!w->projectLoading);

    QCOMPARE(prompts.count(), 1);
    QCOMPARE(prompts.requests().at(0).text,
             QStringLiteral("Current project is changed\n\nDo you want to save your changes?"));
    QCOMPARE(prompts.requests().at(0).buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(QFile::exists(current), saved);
    // The open dialog is expected just for the Open command and just when the question let it
    // through; a recent file already knows its path.
    QCOMPARE(dialogs.requests.size(), !recent && opened ? 1 : 0);
    if (opened) {
        QCOMPARE(w->projectFileName, other);
        QVERIFY(w->projectDevices.contains(21));
        QVERIFY(!w->projectDevices.contains(30));
        QVERIFY(!w->projectChanged);
    } else {
        // Nothing decided, nothing done: the changes and their mark stay.
        QCOMPARE(w->projectFileName, current);
        QVERIFY(w->projectDevices.contains(30));
        QVERIFY(!w->projectDevices.contains(21));
        QVERIFY(w->projectChanged);
        QCOMPARE(w->windowTitle(), title(current) + QLatin1Char('*'));
    }
}

void TestProjectFile::escapeOnTheRealSaveQuestion()
{
    // The real box: Esc and its close button give no answer, not No.
    WindowPtr w = makeOfflineWindow();
    w->currentProjectChanged();
    for (bool byKey : {true, false}) {
        int closed = 0;
        QTimer poll;
        poll.setInterval(10);
        // maybeSaveProject() does not return while the box is open, so the box is closed from a
        // timer, which still fires in the event loop that the box runs.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopped before the box is closed, so that a further tick cannot act on a box that is
            // going away. The count then has to be exactly one.
            poll.stop();
            ++closed;
            if (byKey)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
        });
        poll.start();
        // 2 is the result for a question left without an answer, and it must be the same for the
        // Esc key and for the close button.
        QCOMPARE(w->maybeSaveProject(false), 2);
        QCOMPARE(closed, 1);
    }
    QVERIFY(w->projectChanged);
}

// WindowsMade above needs nothing from moc, since it has no signals or slots and just overrides
// eventFilter(). The included output serves the test class.
QTEST_MAIN(TestProjectFile)
#include "tst_projectfile.moc"
