// The main window as constructed: form, menus, title, start state, timers,
// the local preset library, the firmware index download, and the embedded
// pictures. Every window is built inside the private network namespace,
// since construction starts discovery.

#include "app/mainwindow.h"
#include "support_shell.h"

#include "devices/dndtablewidget.h"
#include "devices/ipaddressinputdialog.h"
#include "groups/dndqtreewidget.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QSignalMapper>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>
#include <QtGui/QMovie>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMenu>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <memory>

namespace {

QString presetsDir()
{
    // Ends in a slash so that callers append a bare file name. The location is asked for at each
    // call and nothing is cached, so it follows the home folder that main() sets up before the
    // application object exists.
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/presets/");
}

// Puts a file in place for a window that is built afterwards. init() removes the whole data
// folder, so the folders above the file are made first; an existing file of that name is emptied
// before writing, and the file is closed when f goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Form objects are reached by their object names, as the program's parts do.
template<typename T>
T *child(QObject *window, const char *name)
{
    // The search covers all descendants, not just direct children. A missing object ends the whole
    // run through qFatal instead of failing one test, which is why callers use the result without
    // a null check.
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// Separators come out as "|" so that one list comparison checks their positions along with the
// entries. Hidden actions are listed too, since actions() does not filter by visibility.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return texts;
}

// Messages printed while the window is built (connectSlotsByName reports
// slots it cannot connect this way).
QStringList captured;
// While this handler is installed it replaces the default output, so messages land in the list and
// are not printed. Whoever installs it must put the previous handler back.
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    captured << msg;
}

} // namespace

// Each test builds its own window, and the constructor reads settings, preset files and the
// environment. A test must therefore put these in place before makeWindow(); a change made
// afterwards is seen only by the next window.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tabsInOrder();
    void menusAndEntries();
    void recentFilesFromSettings();
    void titleOfNewProject();
    void everyNamedSlotFindsItsObject();
    void formTables_data();
    void formTables();
    void formStartState();
    void offlineStartMode_data();
    void offlineStartMode();
    void timersAfterConstruction();
    void presetList_data();
    void presetList();
    void libraryVersion_data();
    void libraryVersion();
    void corruptEmptyPresetKeepsDefault();
    void firmwareIndexDefaultAddress();
    void firmwareIndexNotOverPlainHttp();
    void noModalWindowAtStartUp();
    void everyResourceLoads_data();
    void everyResourceLoads();
    void styleSheetPicturesLoad();

private:
    WindowPtr makeWindow();
    // Lives from init() to cleanup(), so it outlasts the windows that a test function holds in its
    // local variables.
    std::unique_ptr<PromptRecorder> prompts;
};

void TestMainWindow::initTestCase()
{
    // Stands here because Qt Test runs initTestCase() once before the first test, and a failure or
    // skip in it keeps the test functions from running.
    REQUIRE_PRIVATE_NETNS();
}

// Runs before each test function and again before each data row, so no row sees the settings,
// preset files or address left by the one before.
void TestMainWindow::init()
{
    // A new recorder starts its count afresh. cleanup() has already emptied the pointer; otherwise
    // reset() would build the new recorder while the old one was still alive.
    prompts.reset(new PromptRecorder);
    QSettings().clear();
    QDir(QStandardPaths::writableLocation(QStandardPaths::DataLocation)).removeRecursively();
    // Removed and not merely emptied: an empty value means that no index is fetched, while an
    // unset one lets the setting or the default address apply.
    qunsetenv("VARNOLITH_FIRMWARE_INDEX_URL");
}

void TestMainWindow::cleanup()
{
    prompts.reset();
}

// The window's discovery object goes with it, so no window keeps scanning.
WindowPtr TestMainWindow::makeWindow()
{
    return makeMainWindow();
}

void TestMainWindow::tabsInOrder()
{
    auto w = makeWindow();
    QTabWidget *tabs = child<QTabWidget>(w.get(), "tabWidget");
    const QStringList names{"Devices", "Channels", "Overview", "Grouping", "Group Controllers", "Monitoring", "Service"};
    // The object names are the tab texts, except that "Group Controllers" has no space in its
    // page's name. Both lists must keep the same order and length, as one index serves both.
    const QStringList pages{"Devices", "Channels", "Overview", "Grouping", "GroupControllers", "Monitoring", "Service"};
    // Compared first because a failed comparison leaves the function, so the loop never indexes
    // past the end of the two lists.
    QCOMPARE(tabs->count(), names.size());
    for (int i = 0; i < tabs->count(); ++i) {
        QCOMPARE(tabs->tabText(i), names.at(i));
        QCOMPARE(tabs->widget(i)->objectName(), pages.at(i));
    }
    QCOMPARE(tabs->currentIndex(), 0);
}

void TestMainWindow::menusAndEntries()
{
    auto w = makeWindow();
    QStringList bar;
    for (QAction *a : child<QMenuBar>(w.get(), "menuBar")->actions())
        bar << a->text();
    QCOMPARE(bar, (QStringList{"System", "Network", "Mode", "Help"}));
    QVERIFY(!child<QMenuBar>(w.get(), "menuBar")->isNativeMenuBar());

    // System: separator, Open, Save as, Save, separator, ten recent files, separator, Exit.
    QStringList system = actionTexts(child<QMenu>(w.get(), "menuFile"));
    QCOMPARE(system.mid(0, 5), (QStringList{"|", "Open", "Save as", "Save", "|"}));
    // That makes 17 actions: the recent files take indexes 5 to 14, the separator is at 15 and
    // Exit at 16. The recent entries count even while there are no recent files, because they are
    // hidden and not removed.
    QCOMPARE(system.size(), 5 + 10 + 2);
    QCOMPARE(system.last(), QStringLiteral("Exit"));
    QCOMPARE(system.at(15), QStringLiteral("|"));

    const QList<QAction *> network = child<QMenu>(w.get(), "menuNetwork")->actions();
    QCOMPARE(network.size(), 5);
    QCOMPARE(network.at(0), child<QAction>(w.get(), "actionScan"));
    QCOMPARE(network.at(1)->menu(), w->nicMenu);
    QCOMPARE(w->nicMenu->title(), QStringLiteral("Select network interface"));
    QCOMPARE(network.at(2), w->offlineAction);
    QCOMPARE(network.at(3), w->offlineStartAction);
    QCOMPARE(w->offlineStartAction->text(), QStringLiteral("Start in offline mode"));
    QCOMPARE(network.at(4)->menu(), w->projectIpMenu);
    QCOMPARE(w->projectIpMenu->title(), QStringLiteral("IP addresses in project"));
    QCOMPARE(actionTexts(w->projectIpMenu), QStringList{"none"});

    // One checkable entry per host address, the first one ticked.
    const QList<QAction *> nics = w->nicMenu->actions();
    // Without this check the loop would pass on an empty menu and prove nothing.
    QVERIFY(!nics.isEmpty());
    for (int i = 0; i < nics.size(); ++i) {
        QVERIFY(nics.at(i)->isCheckable());
        QCOMPARE(nics.at(i)->isChecked(), i == 0);
    }

    QCOMPARE(actionTexts(child<QMenu>(w.get(), "menuMode")), (QStringList{"Setup", "Show"}));
    QVERIFY(child<QAction>(w.get(), "actionSetup")->isChecked());
    QVERIFY(!child<QAction>(w.get(), "actionShow")->isChecked());
    QCOMPARE(actionTexts(child<QMenu>(w.get(), "menuHelp")), (QStringList{"About", "Varnolith help", "Info"}));

    QCOMPARE(child<QAction>(w.get(), "actionScan")->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
    QCOMPARE(child<QAction>(w.get(), "actionManual")->shortcut(), QKeySequence(Qt::Key_F1));
    // Open and Save are compared with the standard keys of the platform, not with a fixed key
    // combination as for the scan and the manual.
    QCOMPARE(child<QAction>(w.get(), "actionRecall")->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(child<QAction>(w.get(), "actionSave")->shortcut(), QKeySequence(QKeySequence::Save));
}

// The first window has its own block so that it is gone before the list is stored. QAction
// visibility is a flag of the action itself, so it can be checked although the window is never
// shown.
void TestMainWindow::recentFilesFromSettings()
{
    {
        auto w = makeWindow();
        // No recent files: entries and separator hidden, Exit the last visible entry.
        for (QAction *a : w->recentFileActions)
            QVERIFY(!a->isVisible());
        QVERIFY(!w->recentFilesSeparator->isVisible());
    }
    QStringList files;
    // Twelve paths are two more than the ten entries in the menu, so the list has to be cut off
    // and the first ones kept.
    for (int i = 0; i < 12; ++i)
        files << QStringLiteral("/shows/tour/night%1.stm").arg(i);
    QSettings().setValue(QStringLiteral("recentFileList"), files);
    auto w = makeWindow();
    for (int i = 0; i < MainWindow::kRecentFileCount; ++i) {
        QVERIFY(w->recentFileActions[i]->isVisible());
        // The label counts from 1 and drops the folder and nothing else: index 0 gives "&1
        // night0.stm", index 9 gives "&10 night9.stm". The full path is kept in the action's data.
        QCOMPARE(w->recentFileActions[i]->text(), QStringLiteral("&%1 night%2.stm").arg(i + 1).arg(i));
        QCOMPARE(w->recentFileActions[i]->data().toString(), files.at(i));
    }
    QVERIFY(w->recentFilesSeparator->isVisible());
}

void TestMainWindow::titleOfNewProject()
{
    auto w = makeWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("Varnolith by Dorvik Audio - untitled"));
    QCOMPARE(w->projectFileName, QStringLiteral("untitled"));
    QVERIFY(!w->projectChanged);
    // Marking the project as changed has to refresh the title at once; no event loop runs between
    // this call and the comparison.
    w->currentProjectChanged();
    QCOMPARE(w->windowTitle(), QStringLiteral("Varnolith by Dorvik Audio - untitled*"));
}

void TestMainWindow::everyNamedSlotFindsItsObject()
{
    captured.clear();
    // The handler goes in just before construction and comes out right after it, so the list holds
    // messages from building the window and none from the checks below.
    QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    auto w = makeWindow();
    qInstallMessageHandler(previous);
    for (const QString &msg : qAsConst(captured))
        QVERIFY2(!msg.contains(QLatin1String("connectSlotsByName")), qPrintable(msg));

    // Each on_<object>_<signal> slot has its object and a signal of that name and arguments.
    const QMetaObject *meta = w->metaObject();
    int named = 0;
    // Starting at methodOffset() leaves out the methods inherited from the base classes, so the
    // count below covers the window's own slots.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod slot = meta->method(i);
        const QString name = QString::fromLatin1(slot.name());
        if (!name.startsWith(QLatin1String("on_")))
            continue;
        ++named;
        // The split is at the last underscore because an object name may contain underscores
        // itself. For a slot on_actionScan_triggered it is at index 13, which gives the object
        // "actionScan" and the signal "triggered".
        const int split = name.lastIndexOf(QLatin1Char('_'));
        const QString object = name.mid(3, split - 3);
        const QString signal = name.mid(split + 1);
        QObject *target = w->findChild<QObject *>(object);
        QVERIFY2(target, qPrintable(object));
        // The signature is put together from the slot's own parameter types. A slot taking fewer
        // arguments than its signal fails here, unless the signal has a default argument: moc then
        // lists the shorter form as well, such as clicked() beside clicked(bool).
        const QByteArray signature = signal.toLatin1() + '(' + slot.parameterTypes().join(',') + ')';
        const int index = target->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature));
        QVERIFY2(index >= 0, qPrintable(name));
    }
    // The exact number shows that the loop really found the slots. It has to be changed whenever a
    // slot with such a name is added or removed.
    QCOMPARE(named, 39);
}

void TestMainWindow::formTables_data()
{
    // A plain string literal streamed into a row is stored as a QString, so the column must have
    // that type for QFETCH to match.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("heads");
    QTest::newRow("project devices") << "listDevicesInProject"
                                     << QStringList{"model", "power state", "IP address", "connection status",
                                                    "Varnolith name", "output mode", "sync mode", "pre-amp",
                                                    "power-up mode"};
    QTest::newRow("channels") << "tableWidget"
                              << QStringList{"device id", "Varnolith name", "output channel", "channel name", "group",
                                             "preset", "preset options", "input source", "input channel"};
    QTest::newRow("device firmware") << "serviceTableWidget"
                                     << QStringList{"model", "device id", "Varnolith name", "front", "DSP",
                                                    "preset library", "main controller"};
    QTest::newRow("available firmware") << "serviceFirmwareTableWidget"
                                        << QStringList{"model", "front", "DSP", "preset library", "main controller"};
}

void TestMainWindow::formTables()
{
    QFETCH(QString, table);
    QFETCH(QStringList, heads);
    auto w = makeWindow();
    // Looked up directly and not through child(), so a missing table fails its own row and the
    // other rows still run.
    auto *view = w->findChild<QTableWidget *>(table);
    QVERIFY(view);
    // The column count comes first, so the loop below asks for no header item beyond the last
    // column.
    QCOMPARE(view->columnCount(), heads.size());
    QCOMPARE(view->rowCount(), 0);
    for (int c = 0; c < heads.size(); ++c)
        QCOMPARE(view->horizontalHeaderItem(c)->text(), heads.at(c));
}

void TestMainWindow::formStartState()
{
    auto w = makeWindow();
    auto button = [&](const char *name) { return child<QPushButton>(w.get(), name); };
    auto combo = [&](const char *name) { return child<QComboBox>(w.get(), name); };

    // The overview's 14 columns, and the tables the constructor adds.
    auto *overview = child<QTreeWidget>(w.get(), "overviewTreeWidget");
    QCOMPARE(overview->columnCount(), 14);
    QCOMPARE(overview->headerItem()->text(13), QStringLiteral("temp"));
    QCOMPARE(w->groupingChannelList->columnCount(), 5);
    QCOMPARE(w->groupingChannelList->horizontalHeaderItem(4)->text(), QStringLiteral("preset"));
    QCOMPARE(w->monitorDeviceTable->columnCount(), 5);
    QCOMPARE(w->monitorDeviceTable->horizontalHeaderItem(4)->text(), QStringLiteral("mains Voltage"));
    // The tree sits in a widget that sits in the splitter, hence two steps up. indexOf() gives -1
    // for a widget that is not in the layout, so another level of nesting would fail the next
    // line.
    auto *splitter = w->groupTree->parentWidget()->parentWidget();
    QVERIFY(child<QGridLayout>(w.get(), "channelGroupLayout")->indexOf(splitter) >= 0);

    // View buttons: hidden at start, only "input" checked, polarity shows one letter.
    QVERIFY(!child<QFrame>(w.get(), "controlDisplayButtonFrame")->isVisibleTo(w.get()));
    QVERIFY(button("uiInputButton")->isChecked());
    for (const char *name : {"uiOutputButton", "uiPolarityButton", "uiEqButton", "uiFirButton", "uiDelayButton",
                             "uiImpButton", "uiTempButton", "uiInfoButton"}) {
        QVERIFY(button(name)->isCheckable());
        QVERIFY(!button(name)->isChecked());
    }
    QCOMPARE(button("uiPolarityButton")->text(), QString(QChar(0x00D8)));

    // Selectors and controls.
    QCOMPARE(combo("devPropOuputSelectBox")->count(), 1);
    QCOMPARE(combo("devPropOuputSelectBox")->itemText(0), QStringLiteral("select devices"));
    QCOMPARE(combo("preAmpComboBox")->currentText(), QStringLiteral("high headroom"));
    QCOMPARE(combo("editSyncModeComboBox")->currentText(), QStringLiteral("Varnolith to device"));
    QCOMPARE(combo("startupModeComboBox")->count(), 3);
    QCOMPARE(combo("comboBoxDeviceList")->currentText(), QStringLiteral("KRV Torvanel 3"));
    QCOMPARE(combo("sourceSelectBox")->count(), 2);
    QCOMPARE(combo("inputSelectBox")->itemText(0), QStringLiteral("1"));
    // An unset property gives an invalid variant, which converts to false, so true shows that the
    // property was really set.
    QCOMPARE(combo("presetselectBox")->property("isEqual").toBool(), true);
    auto *sequencerDelay = child<QDoubleSpinBox>(w.get(), "powerSequencerTimerSpinBox");
    QCOMPARE(sequencerDelay->value(), 0.5);
    QCOMPARE(sequencerDelay->suffix(), QStringLiteral("sec"));
    for (const char *name : {"powerSequencerOnButton", "powerSequencerOffButton"}) {
        QVERIFY(button(name)->isChecked());
        QVERIFY(!button(name)->isEnabled());
    }
    QVERIFY(child<QCheckBox>(w.get(), "syncToGroupCheckBox")->isChecked());
    QVERIFY(w->syncChannelToGroup);

    // Setup mode, the dark sheet on the window, the host address handed on.
    QVERIFY(!w->showMode);
    // The pictures are compared as images, so it is the pixels that count and not whether both
    // pixmaps come from the same object.
    QCOMPARE(w->modeIcon.toImage(), QPixmap(QStringLiteral(":/images/gear_small.png")).toImage());
    QVERIFY(w->styleSheet().contains(QLatin1String("background-color: rgb(0, 55, 51)")));
    // The dialog must get the address of the first network entry, which is the one ticked at
    // start.
    QCOMPARE(w->ipDialog->getHostAddress(), w->nicMenu->actions().first()->text());
}

void TestMainWindow::offlineStartMode_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<bool>("offline");
    // An invalid variant stands for a setting that is not stored at all, which must act the same
    // as a stored false.
    QTest::newRow("missing") << QVariant() << false;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("true") << QVariant(true) << true;
}

void TestMainWindow::offlineStartMode()
{
    QFETCH(QVariant, setting);
    QFETCH(bool, offline);
    if (setting.isValid())
        QSettings().setValue(QStringLiteral("offlineStartMode"), setting);
    auto w = makeWindow();
    QCOMPARE(w->offlineMode, offline);
    // The text names what a click would do, not the present state, so it reads "Go online" while
    // the program is offline.
    QCOMPARE(w->offlineAction->text(), offline ? QStringLiteral("Go online") : QStringLiteral("Go offline"));
    QCOMPARE(w->offlineStartAction->isChecked(), offline);
    const QString icon = offline ? QStringLiteral(":/images/Network_Disconnected.png")
                                 : QStringLiteral(":/images/Network_Connected.png");
    QCOMPARE(w->lineStateIcon.toImage(), QPixmap(icon).toImage());
    QCOMPARE(child<QLabel>(w.get(), "offlineLabel")->pixmap(Qt::ReturnByValue).toImage(), QPixmap(icon).toImage());
    // The device table keeps its own offline flag, so the window has to pass the mode on during
    // construction.
    QCOMPARE(child<dndTableWidget>(w.get(), "listDevicesInProject")->isSystemOffline(), offline);
    QCOMPARE(child<QPushButton>(w.get(), "addDeviceToProjectButton")->isEnabled(), !offline);
    // The setting is only read here.
    QCOMPARE(QSettings().contains(QStringLiteral("offlineStartMode")), setting.isValid());
}

void TestMainWindow::timersAfterConstruction()
{
    auto w = makeWindow();
    QVERIFY(w->uiRefreshTimer->isActive());
    QCOMPARE(w->uiRefreshTimer->interval(), 100);
    QVERIFY(!w->uiRefreshTimer->isSingleShot());

    QVERIFY(!w->presetLibraryTimer->isActive());
    QCOMPARE(w->presetLibraryTimer->interval(), 10000);
    QVERIFY(w->presetLibraryTimer->isSingleShot());
    // This timer belongs to the window, unlike the two checked below, which have no parent and so
    // are not deleted through Qt's parent-child ownership.
    QCOMPARE(w->presetLibraryTimer->parent(), w.get());

    QVERIFY(!w->ampErrorTimer->isActive());
    QCOMPARE(w->ampErrorTimer->interval(), 1000);
    QVERIFY(!w->ampErrorTimer->isSingleShot());

    for (QTimer *t : {w->powerSequencerTimer, w->projectLoadTimer}) {
        QVERIFY(!t->isActive());
        QVERIFY(t->isSingleShot());
        QVERIFY(!t->parent());
    }

    QCOMPARE(w->scanMovie->state(), QMovie::NotRunning);
    QCOMPARE(w->scanMovie->currentFrameNumber(), 0);
    // The speed is a percentage of the one stored in the animation, so 200 plays it twice as fast.
    QCOMPARE(w->scanMovie->speed(), 200);
    QCOMPARE(child<QLabel>(w.get(), "netScanLogoLabel")->movie(), w->scanMovie);
    // A QProgressDialog can show itself after a delay, without a call to show(), so being hidden
    // is checked as well as being modal.
    for (QProgressDialog *p : {w->powerSequencerProgress, w->firmwareProgress, w->projectLoadProgress}) {
        QVERIFY(p->isModal());
        QVERIFY(!p->isVisible());
    }
}

void TestMainWindow::presetList_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("none") << QStringList() << QStringList();
    // Capitals sort before small letters, so "Beta" and "Gamma.PST" precede "alpha". The file
    // filter ignores case but the removal of the suffix does not, so "Gamma.PST" is listed with
    // its suffix kept. The text file and the .epst file are left out.
    QTest::newRow("case-sensitive order")
        << QStringList{"Beta.pst", "alpha.pst", "Gamma.PST", "notes.txt", "EMPTY.epst"}
        << QStringList{"Beta", "Gamma.PST", "alpha"};
    QTest::newRow("every .pst removed") << QStringList{"alpha.pst.pst"} << QStringList{"alpha"};
}

void TestMainWindow::presetList()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, listed);
    // The list is read during construction, so the files must exist before the window. Their
    // content plays no part in the list, and one byte is enough.
    for (const QString &f : files)
        writeFile(presetsDir() + f, "x");
    auto w = makeWindow();
    QCOMPARE(*w->presetFileList, listed);
    QStringList items;
    for (int i = 0; i < child<QComboBox>(w.get(), "presetselectBox")->count(); ++i)
        items << child<QComboBox>(w.get(), "presetselectBox")->itemText(i);
    QCOMPARE(items, listed);
}

// Only the first line counts. It is split at the colons, empty parts are dropped, and exactly two
// parts must remain, the second a number that is multiplied by 100. So "::lib::1.4:" leaves "lib"
// and "1.4" and gives 140, while "a:1:33" leaves three parts and gives 0.
void TestMainWindow::libraryVersion_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("version");
    QTest::newRow("word colon number") << QByteArray("library:1.33\n") << 133;
    QTest::newRow("later lines ignored") << QByteArray("lib:1.33\nlib:9.99\n") << 133;
    QTest::newRow("no line end") << QByteArray("v:2.5") << 250;
    QTest::newRow("empty parts dropped") << QByteArray("::lib::1.4:") << 140;
    QTest::newRow("no colon") << QByteArray("1.33\n") << 0;
    QTest::newRow("three parts") << QByteArray("a:1:33\n") << 0;
    QTest::newRow("not a number") << QByteArray("lib:one\n") << 0;
    // This one does parse as a number, but a hundred times it does not fit an int, so it has to
    // end as 0 like the unreadable ones.
    QTest::newRow("huge number") << QByteArray("lib:1e300\n") << 0;
    QTest::newRow("empty file") << QByteArray() << 0;
}

void TestMainWindow::libraryVersion()
{
    QFETCH(QByteArray, content);
    QFETCH(int, version);
    writeFile(presetsDir() + "libraryVersion", content);
    auto w = makeWindow();
    QCOMPARE(w->presetLibraryVersion, version);
    QVERIFY(!w->presetLibrarySource);
    QVERIFY(!w->presetDownloadActive);
}

void TestMainWindow::corruptEmptyPresetKeepsDefault()
{
    // A truncated record: the reader refuses it and the default stays.
    writeFile(presetsDir() + "EMPTY.epst", QByteArray::fromHex("00000003000000"));
    auto w = makeWindow();
    // Compared with a freshly made Preset and not with a fixed text, so the test still holds if
    // the default name changes.
    QCOMPARE(w->emptyPreset.name, Preset().name);
    QCOMPARE(w->presetLibraryVersion, 0); // no version file
}

void TestMainWindow::firmwareIndexDefaultAddress()
{
    auto w = makeWindow();
    // Queued, not started: the download starts from the event loop.
    QCOMPARE(w->downloadQueue.size(), 1);
    const QUrl url = w->downloadQueue.head();
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QVERIFY2(url.host().endsWith(QLatin1String(".example")), qPrintable(url.host()));
    QCOMPARE(url.path(), QStringLiteral("/firmware/torvanel/firmwareUpdateIndex.txt"));
    QCOMPARE(w->updatesDir, w->dataDir + QStringLiteral("/updates/"));
    QVERIFY(QDir(w->updatesDir).exists());
    // Emptied so that this window has nothing left to fetch while the second one is built and
    // checked.
    w->downloadQueue.clear();

    // The address is a setting.
    QSettings().setValue(QStringLiteral("firmwareIndexUrl"), QStringLiteral("https://mirror.example/i.txt"));
    // A second window is needed because the address is read during construction; the first one
    // would not notice the new setting.
    auto other = makeWindow();
    QCOMPARE(other->downloadQueue.head(), QUrl(QStringLiteral("https://mirror.example/i.txt")));
    other->downloadQueue.clear();
}

void TestMainWindow::firmwareIndexNotOverPlainHttp()
{
    QTcpServer server;
    // No port is given, so the system picks a free one. It is known only after listen(), which is
    // why the address is put together further down.
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QByteArray request;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [&request, peer] {
            request += peer->readAll();
            // The request may arrive in several pieces, so the reply waits for the blank line that
            // ends the HTTP headers.
            if (!request.contains("\r\n\r\n"))
                return;
            // The server gives a complete answer, its body of 6 bytes matching the stated length,
            // so that a download that did take place could succeed and leave the file looked for
            // below.
            peer->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nindex\n");
            peer->disconnectFromHost();
        });
    });
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL",
             QStringLiteral("http://127.0.0.1:%1/firmware/torvanel/firmwareUpdateIndex.txt")
                 .arg(server.serverPort())
                 .toLatin1());
    // Plain HTTP is refused: nothing is queued, nothing is asked for.
    auto w = makeWindow();
    QVERIFY(w->downloadQueue.isEmpty());
    // qWaitFor() runs the event loop and gives false only when the time is up, so a passing test
    // spends the full 500 ms here. The request text is checked besides the pending connections
    // because the handler above takes a connection off that list as soon as it arrives.
    QVERIFY(!QTest::qWaitFor([&] { return server.hasPendingConnections() || !request.isEmpty(); }, 500));
    QVERIFY(!QFile::exists(w->dataDir + QStringLiteral("/firmwareUpdateIndex.txt")));

    // An empty address queues nothing.
    qputenv("VARNOLITH_FIRMWARE_INDEX_URL", QByteArray());
    auto quiet = makeWindow();
    QVERIFY(quiet->downloadQueue.isEmpty());
}

void TestMainWindow::noModalWindowAtStartUp()
{
    auto w = makeWindow();
    QVERIFY(!w->isVisible());
    QCOMPARE(prompts->count(), 0);
    QVERIFY(!QApplication::activeModalWidget());
    // The list includes hidden windows, so the dialogs made in the constructor are checked here
    // too, not only the main window.
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!top->isVisible(), qPrintable(top->metaObject()->className()));
    // Events of the start (discovery, the queued download) open nothing either.
    QTest::qWait(300);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(prompts->count(), 0);
}

void TestMainWindow::everyResourceLoads_data()
{
    QTest::addColumn<QString>("path");
    const char *images[] = {
        "Arrow-down-navmenu.png", "Arrow-up-navmenu.png", "Network_Connected.png", "Network_Disconnected.png",
        "branch-closed.png", "branch-end.png", "branch-line.png", "branch-more.png", "branch-open.png",
        "dorvik-background.png", "dorvik-logo-white-trans-small.png", "dorvik-logo-white-trans.png",
        "dorvik_logo.png", "fader_handle.png", "fader_handle_hor.png", "gear_small.png", "green-led-off_medium.png",
        "green-led-on_medium.png", "red-led-off_medium.png", "red-led-on_medium.png", "help_icon.png",
        "krv_fader_groove.png", "krv_fader_groove_90x210.png", "network-49.png", "network-connection-online-gr.png",
        "network-offline-icon-gr.png", "not-equal-to.png", "open.png", "play.png", "save.png", "sound-off.png",
        "sound.png", "splash.png", "spotlights.png", "stop.png",
        // named without suffix by the power buttons; the loader finds the .png
        "green-led-off_medium", "green-led-on_medium"};
    // Each picture is a row of its own, so a missing one is reported by name and the others are
    // still tried.
    for (const char *name : images)
        QTest::newRow(name) << QStringLiteral(":/images/") + QLatin1String(name);
    QTest::newRow("pulsed_radar.gif") << QStringLiteral(":/animation/pulsed_radar.gif");
    QTest::newRow("loading12x12.gif") << QStringLiteral(":/animation/loading12x12.gif");
}

void TestMainWindow::everyResourceLoads()
{
    QFETCH(QString, path);
    // A pixmap is null both when the resource is missing and when its format cannot be read, so
    // this covers the embedding and the image plugin.
    QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
    if (path.endsWith(QLatin1String(".gif"))) {
        QMovie movie(path);
        // A pixmap takes only the first picture of an animation, so the check above would also
        // pass for a still one. QMovie is needed to see that there are more frames.
        QVERIFY(movie.isValid());
        QVERIFY(movie.frameCount() > 1);
    }
}

void TestMainWindow::styleSheetPicturesLoad()
{
    auto w = makeWindow();
    // Matches only unquoted resource paths, those that begin with a colon: url(:/images/open.png)
    // gives ":/images/open.png". A path in quotes would not be found and so not be checked.
    QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
    auto it = url.globalMatch(w->styleSheet());
    int count = 0;
    while (it.hasNext()) {
        const QString path = it.next().captured(1);
        QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
        ++count;
    }
    // Guards against a pattern or a sheet that yields no matches, in which case the loop would
    // pass without loading a picture.
    QVERIFY(count >= 15);
    QCOMPARE(QPixmap(QStringLiteral(":/images/fader_handle.png")).size(), QSize(21, 44));
    QCOMPARE(QPixmap(QStringLiteral(":/images/krv_fader_groove_90x210.png")).size(), QSize(90, 210));
}

// Written out instead of using QTEST_MAIN, which would create the application before the home
// folder could be changed. The order matters: init() clears the settings and deletes the data
// folder, and these must already be the ones in the temporary folder. That folder is declared
// first, so it is removed last, after the test object and the application are gone.
int main(int argc, char **argv)
{
    // Settings and data go to a folder of this run only.
    QTemporaryDir sandbox;
    useSandboxHome(sandbox);
    QApplication app(argc, argv);
    TestMainWindow test;
    // The result is the exit code: 0 when no test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
