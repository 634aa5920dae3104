// A picture of the Devices tab with two simulated amplifiers in the project
// and a third one discovered. Runs only when VARNOLITH_DEVICES_SCREENSHOT
// names the PNG to write (for a look under a real X server, e.g.
//   scripts/netns.sh xvfb-run -a env QT_QPA_PLATFORM=xcb
//       VARNOLITH_DEVICES_SCREENSHOT=devices.png <build>/tests/devices/devices_tst_devices_screenshot).

#include "support_devicerig.h"

#include "support/netns.h"
#include "ui_mainwindow.h"

#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>

using namespace devrig;

class TestDevicesScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VARNOLITH_DEVICES_SCREENSHOT"))
            QSKIP("set VARNOLITH_DEVICES_SCREENSHOT to the PNG to write");
        initEnvironment();
        networkManager::setScanInterval(200);
    }
    void devicesTab();
};

void TestDevicesScreenshot::devicesTab()
{
    REQUIRE_PRIVATE_NETNS();
    auto a21 = startAmp(21);
    auto a22 = startAmp(22, QStringLiteral("KRV Torvanel 10"), true, 1);
    auto a23 = startAmp(23);
    QVERIFY(a21 && a22 && a23);
    Prompts prompts;
    WindowPtr w = makeWindow();
    w->resize(1600, 900);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->ui->tabWidget->setCurrentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(w->ui->connectedUnits->count(), 3, 10000);
    for (int i = 0; i < w->ui->connectedUnits->count(); ++i) {
        const QString text = w->ui->connectedUnits->item(i)->text();
        w->ui->connectedUnits->item(i)->setSelected(!text.startsWith(address(23)));
    }
    w->ui->addDeviceToProjectButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->projectDevices.value(21)->isOnline() && w->projectDevices.value(22)->isOnline(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w->projectDevices.value(21)->getSyncMode() == 0, 10000);
    QVERIFY(w->grab().save(qEnvironmentVariable("VARNOLITH_DEVICES_SCREENSHOT"), "PNG"));
}

QTEST_MAIN(TestDevicesScreenshot)
#include "tst_devices_screenshot.moc"
