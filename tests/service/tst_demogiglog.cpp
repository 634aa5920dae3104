// The demo's gig log path: a log stored from a simulated amplifier through its
// monitor window opens in the monitor's gig log viewer with the amplifier's
// earlier show and the current one.

#include "devices/support_devicerig.h"
#include "support_giglog.h"
#include "support_monitorrig.h"

#include "support/netns.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

using namespace devrig;

// One test walks the whole path: SimAmp serves the log, a real main window's client syncs and
// opens the monitor, the monitor stores the file, and its viewer reads it back. Each step needs
// the one before it.
class TestDemoGigLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }
    void init() { REQUIRE_PRIVATE_NETNS(); }
    void storedLogOpensInTheViewer();
};

void TestDemoGigLog::storedLogOpensInTheViewer()
{
    constexpr int kLongWaitMs = 20000;
    SimAmp::Config config;
    config.address = address(23);
    config.udp = false;
    SimAmp amp(config);
    QVERIFY(amp.start());
    Prompts prompts;
    FileDialogAnswer dialog;
    QTemporaryDir dir;
    WindowPtr w = makeWindow();

    // Connected, the project taking the amplifier's values.
    prompts.defaultAnswer = prompt::customButton(0);
    // The first custom button stands as the default answer here because connecting raises a
    // question about whose values to keep.
    client *c = w->addDeviceToProject(address(23), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QSignalSpy synced(c, &client::syncFromAmpDone);
    QVERIFY(QTest::qWaitFor([&] { return !synced.isEmpty() && c->isOnline(); }, kLongWaitMs));
    // Requests from connecting are dropped so that the exact comparison of the texts below sees
    // the download's box alone.
    prompts.requests.clear();
    prompts.defaultAnswer = QMessageBox::Ok;

    const int row = rowOf(w->monitorDeviceTable, 23);
    QVERIFY(row >= 0);
    // The click on the row opens the monitor, which the window files under 23, the last number of
    // the address. value() gives null when none was opened and inserts nothing.
    w->monitorDeviceTableWidget_itemClicked(w->monitorDeviceTable->item(row, 2));
    deviceMonitor *monitor = w->monitorWindows.value(23, nullptr);
    QVERIFY(monitor);

    // Queued before the download is asked for, as the store dialog takes its answer from here. The
    // name "show" ends up as gig_show.log.
    dialog.answers << dir.filePath(QStringLiteral("show"));
    QVERIFY(QMetaObject::invokeMethod(monitor, "on_fileTypeComboBox_activated", Q_ARG(QString, QStringLiteral("gig.log"))));
    QTRY_COMPARE_WITH_TIMEOUT(prompts.texts(), QStringList{QStringLiteral("File download complete")}, kLongWaitMs);
    const QString stored = dir.filePath(QStringLiteral("gig_show.log"));
    QVERIFY(QFile::exists(stored));

    QTest::mouseClick(monitor->findChild<QPushButton *>(QStringLiteral("inspectLogButton")), Qt::LeftButton);
    auto *viewer = monitor->findChild<logFileInspector *>();
    QVERIFY(viewer && viewer->isVisible());
    GigLogProbe::open(*viewer, stored);
    auto *starts = GigLogProbe::widget<QComboBox>(*viewer, "logStartPointComboBox");
    QCOMPARE(starts->count(), 2); // the earlier show and this start
    const GigLogSeries &series = GigLogProbe::series(*viewer);
    QCOMPARE(series.numOutputs, 4);
    // Index 3 is the last of the four outputs.
    QVERIFY(series.outputLevels[3].size() > 1000);
    QVERIFY(series.mainsVoltage.size() > 1000);
}

QTEST_MAIN(TestDemoGigLog)
#include "tst_demogiglog.moc"
