// The Monitoring tab of a main window: the error list with its blinking
// marks, one monitor window per amplifier, and, end to end against
// simulated amplifiers, an amplifier's fault shown and acknowledged, its
// live values, and log files downloaded byte for byte or refused.
// Main windows open sockets, so everything runs in the private network
// namespace.

#include "devices/support_devicerig.h"
#include "support_monitorrig.h"

#include "support/netns.h"
#include "ui_mainwindow.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextBrowser>

using monrig::contents;
using monrig::pattern;

using namespace devrig;
using M = MonitorProbe;
namespace Cmd = simproto::Cmd;

namespace {

// The background a status cell must have while it reads OK. It is compared as an exact colour, so
// another shade of green in the window fails these tests.
const QColor kGood(0, 115, 0);
// An upper bound, not a delay: the waits return as soon as their condition holds, so a generous
// value costs time only when a test fails.
constexpr int kLongWaitMs = 10000;
const QString kError = QStringLiteral("ERROR check oplog");

// Looks the row up afresh on each call, because rows can move or go as amplifiers are added and
// removed. Gives null for an id without a row; the tests use the result unchecked, so they ask
// only for amplifiers still in the project.
QTableWidgetItem *statusCell(MainWindow &w, int id)
{
    const int row = rowOf(w.monitorDeviceTable, id);
    return row < 0 ? nullptr : w.monitorDeviceTable->item(row, 3);
}

// Finds the tab through its page rather than a fixed index, so reordering the tabs does not
// matter.
QColor tabColour(MainWindow &w)
{
    return w.ui->tabWidget->tabBar()->tabTextColor(w.ui->tabWidget->indexOf(w.ui->Monitoring));
}

// Clicks the device's row in the monitor table; returns its monitor.
deviceMonitor *openMonitor(MainWindow &w, int id)
{
    const int row = rowOf(w.monitorDeviceTable, id);
    if (row < 0)
        return nullptr;
    // Calls the click handler directly, so no visible table or mouse event is needed. The monitor
    // is then read from the window's map by id: a new one, the one already open, or null if none
    // was made.
    w.monitorDeviceTableWidget_itemClicked(w.monitorDeviceTable->item(row, 2));
    return w.monitorWindows.value(id, nullptr);
}

// A project of amplifiers that are never connected (off-line mode).
client *addPlanned(MainWindow &w, int id)
{
    // Triggered only while the window is not yet off line, so that a test can add several
    // amplifiers one after another without touching the mode again.
    if (!w.offlineMode)
        w.offlineAction->trigger();
    return w.addDeviceToProject(address(id), 1, QStringLiteral("KRV Torvanel 3"), 0);
}

// Connected and synchronised, the project taking the amplifier's values.
client *addConnected(MainWindow &w, Prompts &prompts, int id)
{
    prompts.defaultAnswer = prompt::customButton(0); // "device to Varnolith"
    client *c = w.addDeviceToProject(address(id), 1, QStringLiteral("KRV Torvanel 3"), 0);
    // A spy records only what is emitted after it is made, so it has to exist before the wait
    // below starts handling network events.
    QSignalSpy synced(c, &client::syncFromAmpDone);
    // The finished sync alone is not enough: the client must also be on line and out of standby
    // before a test may rely on it. A timeout gives null, which callers check with QVERIFY.
    if (!QTest::qWaitFor([&] { return !synced.isEmpty() && c->isOnline() && !c->isInStandby(); }, kLongWaitMs))
        return nullptr;
    // Drops the prompts of connecting, since the tests compare the whole list of texts and count
    // from zero. From here on message boxes are answered with Ok.
    prompts.requests.clear();
    prompts.defaultAnswer = QMessageBox::Ok;
    return c;
}

// Starts a simulated amplifier that reports the given front firmware, the value that decides
// whether log downloads are allowed. Returns null if it cannot start.
std::unique_ptr<SimAmp> startAmpWithFront(int id, const QString &front)
{
    SimAmp::Config config;
    config.address = address(id);
    config.frontFirmware = front;
    // Discovery is not needed, as the tests add their amplifiers by address. The short report
    // intervals below keep the waits for live values brief.
    config.udp = false;
    config.meterIntervalMs = 50;
    config.statusIntervalMs = 200;
    auto amp = std::make_unique<SimAmp>(config);
    return amp->start() ? std::move(amp) : nullptr;
}

// Chooses an entry of the file type box by calling the slot by name. Monitor and test share a
// thread, so the slot has run by the time this returns, and a caller may check its immediate
// effects without waiting. QVERIFY fails the test if the slot cannot be invoked, but it returns
// only from this helper.
void pick(deviceMonitor *m, const QString &item)
{
    QVERIFY(QMetaObject::invokeMethod(m, "on_fileTypeComboBox_activated", Q_ARG(QString, item)));
}

} // namespace

// Each test builds its own window and amplifiers: ids 21 to 25 are simulated and connected, 41 to
// 43 only planned. Simulator, prompts and dialog answers are declared before the window and so
// destroyed after it, which keeps them in place while the window closes.
class TestMonitoring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }
    // QtTest runs this before every test function; a skip or failure here keeps that function from
    // running.
    void init() { REQUIRE_PRIVATE_NETNS(); }
    void repeatedErrorsClearedByOneReset();
    void otherAmplifiersKeepBlinking();
    void oneMonitorPerDevice();
    void removalClosesMonitorAndClearsError();
    void faultEndToEnd();
    void logsDownloadByteExact();
    void oldFrontFirmwareIsRefused();
    void transferCutOffLeavesNoFile();
    void logBeyondTheCapIsAbandoned();
};

// Two errors from one amplifier must count as one episode. If the second were kept as an entry of
// its own, a single reset would leave the list filled and the timer running.
void TestMonitoring::repeatedErrorsClearedByOneReset()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *c = addPlanned(*w, 41);
    emit c->ampError();
    emit c->ampError();
    QVERIFY(w->ampErrorTimer->isActive());
    QCOMPARE(statusCell(*w, 41)->text(), QStringLiteral("OK")); // the first step comes a second later
    QTRY_COMPARE_WITH_TIMEOUT(statusCell(*w, 41)->text(), kError, kLongWaitMs);

    // The window handles the reset within the emit, so the checks that follow need no wait.
    emit c->resetAmpError();
    QCOMPARE(statusCell(*w, 41)->text(), QStringLiteral("OK"));
    QCOMPARE(statusCell(*w, 41)->background().color(), kGood);
    QVERIFY(!w->ampErrorTimer->isActive());
    QVERIFY(w->ampErrorClients.isEmpty());
    QCOMPARE(tabColour(*w), QColor(Qt::black));
}

// Steps the blink by calling signalAmpError itself instead of waiting for the timer. The test runs
// no event loop between steps, so the timer adds none of its own and the number of steps is exact.
void TestMonitoring::otherAmplifiersKeepBlinking()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *a = addPlanned(*w, 41);
    client *b = addPlanned(*w, 42);
    client *quiet = addPlanned(*w, 43);
    emit a->ampError();
    w->signalAmpError();
    // One that joins mid-episode is marked at the next step.
    emit b->ampError();
    w->signalAmpError();
    QCOMPARE(statusCell(*w, 42)->text(), kError);

    // Two steps show both halves of the blink, on the rows and on the tab.
    QSet<QRgb> rowColours, tabColours;
    // Collecting into sets makes the check independent of the phase it starts in: whichever colour
    // comes first, two steps must yield both.
    for (int step = 0; step < 2; ++step) {
        w->signalAmpError();
        rowColours << statusCell(*w, 41)->background().color().rgba();
        tabColours << tabColour(*w).rgba();
        // Amplifier 42 joined a step after 41, yet both rows must show the same half: the phase
        // belongs to the window, not to the amplifier.
        QCOMPARE(statusCell(*w, 41)->background(), statusCell(*w, 42)->background());
    }
    QCOMPARE(rowColours, (QSet<QRgb>{QColor(Qt::red).rgba(), QColor(Qt::transparent).rgba()}));
    QCOMPARE(tabColours, (QSet<QRgb>{QColor(Qt::red).rgba(), QColor(Qt::black).rgba()}));
    QCOMPARE(statusCell(*w, 43)->text(), QStringLiteral("OK"));
    QCOMPARE(statusCell(*w, 43)->background().color(), kGood);
    Q_UNUSED(quiet);

    // Clears only its own amplifier. The timer has to go on for 42, and the further step below
    // must not mark 41 again.
    emit a->resetAmpError();
    QCOMPARE(statusCell(*w, 41)->text(), QStringLiteral("OK"));
    QVERIFY(w->ampErrorTimer->isActive());
    w->signalAmpError();
    QCOMPARE(statusCell(*w, 42)->text(), kError);
    QCOMPARE(statusCell(*w, 41)->text(), QStringLiteral("OK"));
}

void TestMonitoring::oneMonitorPerDevice()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    addPlanned(*w, 41);
    deviceMonitor *first = openMonitor(*w, 41);
    QVERIFY(first);
    QCOMPARE(w->monitorMdiArea->subWindowList().size(), 1);
    // The sub-window wraps the monitor itself and has no frame of its own, which is why closing
    // goes through the monitor's button.
    QMdiSubWindow *window = w->monitorMdiArea->subWindowList().first();
    QCOMPARE(window->widget(), first);
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->contextMenuPolicy(), Qt::CustomContextMenu);

    // A second click on an open monitor's row does nothing.
    QCOMPARE(openMonitor(*w, 41), first);
    QCOMPARE(w->monitorMdiArea->subWindowList().size(), 1);

    // Closed by its button: gone, and the next click makes a fresh one.
    QPointer<deviceMonitor> closed(first);
    // The map entry goes at once, but the objects are deleted only when events are handled, hence
    // the plain check first and the retried ones after it. The QPointer turns null on deletion;
    // comparing addresses would prove nothing, since a new monitor may get the old one's address.
    first->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
    QVERIFY(!w->monitorWindows.contains(41));
    QTRY_VERIFY(closed.isNull());
    QTRY_COMPARE(w->monitorMdiArea->subWindowList().size(), 0);
    deviceMonitor *second = openMonitor(*w, 41);
    QVERIFY(second);
    QCOMPARE(w->monitorMdiArea->subWindowList().size(), 1);

    // A key that names no project amplifier opens nothing.
    QTableWidgetItem stray;
    // The click handler takes the id from the item's UserRole data, so an item outside any table
    // can stand for an unknown amplifier. Hiding an unknown id must likewise leave the open
    // monitor alone.
    stray.setData(Qt::UserRole, 99);
    w->monitorDeviceTableWidget_itemClicked(&stray);
    QCOMPARE(w->monitorWindows.size(), 1);
    w->hideMonitorMdiWindow(99);
    QCOMPARE(w->monitorWindows.size(), 1);
}

// Removing an amplifier must undo all it left in the window. It was the only one in error, so the
// timer has to stop and the tab turn black too, with no reset ever sent.
void TestMonitoring::removalClosesMonitorAndClearsError()
{
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *c = addPlanned(*w, 41);
    QPointer<deviceMonitor> monitor(openMonitor(*w, 41));
    QVERIFY(monitor);
    emit c->ampError();
    w->signalAmpError();
    // The first step of an episode shows the red half, so one call is enough to colour the tab.
    QCOMPARE(tabColour(*w), QColor(Qt::red));

    // The client is not to be used after this call. Its monitor leaves the map at once and is
    // deleted later, so the last check retries.
    w->removeDeviceFromProject(c);
    QVERIFY(!w->monitorWindows.contains(41));
    QVERIFY(w->ampErrorClients.isEmpty());
    QVERIFY(!w->ampErrorTimer->isActive());
    QCOMPARE(tabColour(*w), QColor(Qt::black));
    QTRY_VERIFY(monitor.isNull());
}

void TestMonitoring::faultEndToEnd()
{
    auto amp = startAmpWithFront(21, QStringLiteral("v 1.40"));
    QVERIFY(amp);
    Prompts prompts;
    WindowPtr w = makeWindow();
    client *c = addConnected(*w, prompts, 21);
    QVERIFY(c);

    // Fan 1 stops: the row is marked and blinks.
    amp->state().statusBytes[10] = 0;
    amp->report(simproto::Msg::AmpStatus);
    QTRY_COMPARE_WITH_TIMEOUT(statusCell(*w, 21)->text(), kError, kLongWaitMs);
    // Waiting for red and then for transparent shows that the real timer drives the blink, which
    // the tests that step by hand do not cover.
    QTRY_COMPARE_WITH_TIMEOUT(statusCell(*w, 21)->background().color(), QColor(Qt::red), kLongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusCell(*w, 21)->background().color(), QColor(Qt::transparent), kLongWaitMs);

    deviceMonitor *monitor = openMonitor(*w, 21);
    QVERIFY(monitor);
    auto *log = monitor->findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    // The fault came before the monitor was opened, and the text is checked without a wait: a new
    // monitor must already list earlier errors.
    QVERIFY(log->toPlainText().contains(QStringLiteral(": Fan 1 error\n")));

    // Live values and lamps follow the amplifier's reports.
    QTRY_VERIFY_WITH_TIMEOUT(M::values(*monitor, 0).at(0) != QStringLiteral("V: 0 Volt")
                                 && M::values(*monitor, 0).at(0) != QStringLiteral("V: 0.0 Volt"),
                             kLongWaitMs);
    // The simulated show moves mains, fans and load a little around their resting values.
    const auto number = [](const QString &text, const QString &prefix, const QString &suffix) {
        // Text of another form gives -1, which fails each check below: it is 231 away from 230
        // Volt, below 900 for the fan and 9 away from 8 Ohm.
        if (!text.startsWith(prefix) || !text.endsWith(suffix))
            return -1.0;
        bool ok = false;
        // Cuts out what lies between the two: "mains: 231 Volt" has 15 characters, less 7 and 5
        // leaves 3, "231".
        const double value = text.mid(prefix.size(), text.size() - prefix.size() - suffix.size()).toDouble(&ok);
        return ok ? value : -1.0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(number(M::mains(*monitor), QStringLiteral("mains: "), QStringLiteral(" Volt")) - 230) <= 10,
                             kLongWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(number(M::fan(*monitor), QStringLiteral("fan speed: "), QString()) >= 900, kLongWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(number(M::values(*monitor, 0).at(3), QStringLiteral("R: "), QStringLiteral(" Ohm")) - 8.0) <= 1.0,
                             kLongWaitMs);
    // Compared as images, since QPixmap has no comparison by content.
    QTRY_VERIFY(M::powerLamp(*monitor, 0)->pixmap(Qt::ReturnByValue).toImage()
                == QPixmap(QStringLiteral(":/images/green-led-on_medium.png")).toImage());

    // The fan runs again; looking at the log acknowledges the error.
    amp->state().statusBytes[10] = 1;
    // A report the client always answers with a signal, sent after the change:
    // once it is in, no record with the fault is still on its way.
    QSignalSpy fence(c, &client::preAmpInLowNoise);
    amp->report(simproto::Msg::PreAmpLowNoise);
    QVERIFY(fence.wait(kLongWaitMs));
    // Taken after the fence and before the click, so that exactly one more reset can be asked for
    // below.
    const int resets = amp->state().ampErrorResets;
    auto *tabs = monitor->findChild<QTabWidget *>(QStringLiteral("monTabWidget"));
    // Emitting the signal stands for the user's click on the second tab. The window clears its
    // marks within the emit; the amplifier learns of it over the network, so only its counter is
    // waited for.
    emit tabs->tabBarClicked(1);
    QCOMPARE(statusCell(*w, 21)->text(), QStringLiteral("OK"));
    QCOMPARE(statusCell(*w, 21)->background().color(), kGood);
    QVERIFY(!w->ampErrorTimer->isActive());
    QCOMPARE(tabColour(*w), QColor(Qt::black));
    QTRY_COMPARE_WITH_TIMEOUT(amp->state().ampErrorResets, resets + 1, kLongWaitMs);
}

void TestMonitoring::logsDownloadByteExact()
{
    // The lowest front firmware that is accepted; oldFrontFirmwareIsRefused holds the other side
    // of the limit with 1.30.
    auto amp = startAmpWithFront(22, QStringLiteral("v 1.31"));
    QVERIFY(amp);
    // Neither size is a multiple of the 20000 byte chunks, so both logs end in a short one: 150000
    // leaves 10000 and 70001 leaves 10001. The different seeds would show one log stored in place
    // of the other.
    const QByteArray errorLog = pattern(150000, 1), gigLog = pattern(70001, 2);
    amp->state().files.insert(QStringLiteral("/logs/error.log"), errorLog);
    amp->state().files.insert(QStringLiteral("/logs/gig.log"), gigLog);
    amp->setDownloadChunkSize(20000);
    Prompts prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    WindowPtr w = makeWindow();
    QVERIFY(addConnected(*w, prompts, 22));
    deviceMonitor *monitor = openMonitor(*w, 22);
    QVERIFY(monitor);

    // One answer for each download, used in order. "mylog" gains the missing suffix, while
    // "show.log" keeps its own and gains the prefix gig_.
    dialog.answers << dir.filePath(QStringLiteral("mylog")) << dir.filePath(QStringLiteral("show.log"));
    pick(monitor, QStringLiteral("error.log"));
    QTRY_COMPARE_WITH_TIMEOUT(prompts.texts(), QStringList{QStringLiteral("File download complete")}, kLongWaitMs);
    QCOMPARE(contents(dir.filePath(QStringLiteral("mylog.log"))), errorLog);

    pick(monitor, QStringLiteral("gig.log"));
    QTRY_COMPARE_WITH_TIMEOUT(prompts.texts().size(), 2, kLongWaitMs);
    QCOMPARE(prompts.texts().last(), QStringLiteral("File download complete"));
    QCOMPARE(contents(dir.filePath(QStringLiteral("gig_show.log"))), gigLog);
    // Hidden files are counted too, so a temporary file left behind would show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // The archive is not there: nothing is stored.
    dialog.answers << dir.filePath(QStringLiteral("all"));
    pick(monitor, QStringLiteral("log archive"));
    QTRY_COMPARE_WITH_TIMEOUT(prompts.texts().size(), 3, kLongWaitMs);
    QCOMPARE(prompts.texts().last(), QStringLiteral("File does not exist on device!"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("all.tar"))));
}

void TestMonitoring::oldFrontFirmwareIsRefused()
{
    auto amp = startAmpWithFront(23, QStringLiteral("v 1.30"));
    QVERIFY(amp);
    // The file is there, so that a refusal can only come from the firmware version.
    amp->state().files.insert(QStringLiteral("/logs/error.log"), "x");
    Prompts prompts;
    FileDialogAnswer dialog;
    WindowPtr w = makeWindow();
    client *c = addConnected(*w, prompts, 23);
    QVERIFY(c);
    // The version has to be known to the client before the pick, as the check uses it.
    QTRY_COMPARE_WITH_TIMEOUT(c->getFrontFw(), QStringLiteral("v 1.30"), kLongWaitMs);
    deviceMonitor *monitor = openMonitor(*w, 23);
    pick(monitor, QStringLiteral("error.log"));
    QCOMPARE(prompts.texts(),
             QStringList{QStringLiteral("Device front firmware does not support this feature!\n\n"
                                        "Feature is supported as of front firmware 1.31")});
    // Refused before anything starts: the user is asked for no file name and the amplifier gets no
    // request.
    QCOMPARE(dialog.requests.size(), 0);
    QCOMPARE(amp->countReceived(Cmd::Download), 0);
}

void TestMonitoring::transferCutOffLeavesNoFile()
{
    auto amp = startAmpWithFront(24, QStringLiteral("v 1.40"));
    QVERIFY(amp);
    amp->state().files.insert(QStringLiteral("/logs/error.log"), pattern(100000, 3));
    amp->setDownloadChunkSize(10000);
    Prompts prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    WindowPtr w = makeWindow();
    client *c = addConnected(*w, prompts, 24);
    QVERIFY(c);
    deviceMonitor *monitor = openMonitor(*w, 24);

    // Half the file arrives, then the connection ends.
    amp->setSplitWrites(4096, 20);
    int received = 0;
    connect(c, &client::fileReceived, amp.get(), [&](QString, QByteArray data, int) {
        received += data.size();
        // True for just one chunk, the one that crosses the half: with chunks of 10000 the fifth
        // makes 50000 from 40000, while the sixth starts at 50000 and no longer matches.
        if (received >= 50000 && received - data.size() < 50000)
            amp->dropConnection();
    });
    dialog.answers << dir.filePath(QStringLiteral("mylog"));
    pick(monitor, QStringLiteral("error.log"));
    QTRY_VERIFY_WITH_TIMEOUT(prompts.texts().contains(QStringLiteral("download interrupted")), kLongWaitMs);
    // Shows that the cut came in mid-transfer; otherwise the empty directory below would prove
    // nothing.
    QVERIFY(received < 100000);
    QVERIFY(!M::downloadRunning(*monitor));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestMonitoring::logBeyondTheCapIsAbandoned()
{
    auto amp = startAmpWithFront(25, QStringLiteral("v 1.40"));
    QVERIFY(amp);
    const QByteArray small = pattern(5000, 5);
    amp->state().files.insert(QStringLiteral("/logs/error.log"), pattern(30000, 4));
    amp->state().files.insert(QStringLiteral("/logs/gig.log"), small);
    amp->setDownloadChunkSize(10000);
    Prompts prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    WindowPtr w = makeWindow();
    client *c = addConnected(*w, prompts, 25);
    QVERIFY(c);
    deviceMonitor *monitor = openMonitor(*w, 25);
    QVERIFY(monitor);

    // The cap is static and outlives the window. The old value is captured before the new one is
    // set and put back on every way out, including a failed check, so other tests keep the usual
    // cap.
    const auto restore =
        qScopeGuard([saved = deviceMonitor::logDownloadCap()] { deviceMonitor::setLogDownloadCap(saved); });
    // Lies between the two logs: 30000 bytes are over it, 5000 under it.
    deviceMonitor::setLogDownloadCap(16384);
    dialog.answers << dir.filePath(QStringLiteral("big")) << dir.filePath(QStringLiteral("show"));
    pick(monitor, QStringLiteral("error.log"));
    QTRY_COMPARE_WITH_TIMEOUT(prompts.texts(), QStringList{QStringLiteral("download interrupted")}, kLongWaitMs);
    QVERIFY(!M::downloadRunning(*monitor));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The refused file's rest is counted off: a log under the cap asked for
    // at once is stored whole, unmixed with it.
    pick(monitor, QStringLiteral("gig.log"));
    // The second text must be a completion: leftover chunks of the first file taken for the gig
    // log would spoil its bytes or its size.
    QTRY_COMPARE_WITH_TIMEOUT(prompts.texts().size(), 2, kLongWaitMs);
    QCOMPARE(prompts.texts().last(), QStringLiteral("File download complete"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("gig_show.log")});
    QCOMPARE(contents(dir.filePath(QStringLiteral("gig_show.log"))), small);
}

// The class is declared in this source file, so the moc output has to be included here for its
// slots to be found.
QTEST_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
