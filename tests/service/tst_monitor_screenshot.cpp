// Pictures of the Monitoring tab with a simulated amplifier's monitor window
// and of its live plot while it runs. Runs only when
// VARNOLITH_MONITOR_SCREENSHOT names the PNG to write (the plot goes beside
// it with "-plot" added), for a look under a real X server, e.g.
//   scripts/netns.sh xvfb-run -a env QT_QPA_PLATFORM=xcb
//       VARNOLITH_MONITOR_SCREENSHOT=monitor.png <build>/tests/service/service_tst_monitor_screenshot

#include "devices/support_devicerig.h"
#include "support_monitorrig.h"

#include "support/netns.h"
#include "ui_mainwindow.h"

#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

using namespace devrig;
using M = MonitorProbe;

class TestMonitorScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VARNOLITH_MONITOR_SCREENSHOT"))
            QSKIP("set VARNOLITH_MONITOR_SCREENSHOT to the PNG to write");
        initEnvironment();
    }
    void monitorWithLivePlot();
};

void TestMonitorScreenshot::monitorWithLivePlot()
{
    REQUIRE_PRIVATE_NETNS();
    SimAmp::Config config;
    config.address = address(21);
    config.name = QStringLiteral("stage left");
    config.udp = false;
    config.meterIntervalMs = 50;
    config.statusIntervalMs = 500;
    SimAmp amp(config);
    QVERIFY(amp.start());
    amp.state().statusBytes[11] = 0; // fan 2 stopped: something in the log
    Prompts prompts;
    prompts.defaultAnswer = prompt::customButton(0);
    WindowPtr w = makeWindow();
    w->resize(1600, 900);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    client *c = w->addDeviceToProject(address(21), 1, QStringLiteral("KRV Torvanel 3"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(c->isOnline() && !c->isInStandby(), 10000);
    w->ui->tabWidget->setCurrentWidget(w->ui->Monitoring);

    const int row = rowOf(w->monitorDeviceTable, 21);
    w->monitorDeviceTableWidget_itemClicked(w->monitorDeviceTable->item(row, 0));
    deviceMonitor *monitor = w->monitorWindows.value(21);
    QVERIFY(monitor);
    monitor->findChild<QPushButton *>(QStringLiteral("plot_0_0"))->click();
    plotter *plot = M::plotWindow(*monitor);
    QVERIFY(QTest::qWaitForWindowExposed(plot));
    QTRY_VERIFY_WITH_TIMEOUT(monrig::graphOf(plot)->data()->size() >= 40, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(M::values(*monitor, 0).at(3) == QStringLiteral("R: 8.0 Ohm"), 10000);

    const QString out = qEnvironmentVariable("VARNOLITH_MONITOR_SCREENSHOT");
    const QFileInfo info(out);
    QVERIFY(w->grab().save(out, "PNG"));
    QVERIFY(plot->grab().save(info.dir().filePath(info.completeBaseName() + QStringLiteral("-plot.png")), "PNG"));
}

QTEST_MAIN(TestMonitorScreenshot)
#include "tst_monitor_screenshot.moc"
