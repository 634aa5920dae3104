// A picture of the Service tab after the version check: two simulated
// amplifiers, one with older front and DSP firmware. Runs only when
// VARNOLITH_FIRMWARE_SCREENSHOT names the PNG to write (for a look under a
// real X server, e.g.
//   scripts/netns.sh xvfb-run -a env QT_QPA_PLATFORM=xcb
//       VARNOLITH_FIRMWARE_SCREENSHOT=service.png <build>/tests/service/service_tst_firmware_screenshot).

#include "support_firmwarerig.h"

#include "sim/simamp.h"
#include "support/netns.h"

#include <QtCore/QTemporaryDir>

using namespace fwrig;

class TestFirmwareScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VARNOLITH_FIRMWARE_SCREENSHOT"))
            QSKIP("set VARNOLITH_FIRMWARE_SCREENSHOT to the PNG to write");
        initEnvironment();
    }
    void serviceTab();
};

void TestFirmwareScreenshot::serviceTab()
{
    REQUIRE_PRIVATE_NETNS();
    SimAmp::Config older;
    older.address = QStringLiteral("127.0.0.21");
    older.name = QStringLiteral("stage left");
    older.frontFirmware = QStringLiteral("v 1.33");
    older.dspFirmware = QStringLiteral("v 1.20");
    SimAmp::Config current = older;
    current.address = QStringLiteral("127.0.0.22");
    current.name = QStringLiteral("stage right");
    current.frontFirmware = QStringLiteral("v 1.40");
    current.dspFirmware = QStringLiteral("v 1.21");
    SimAmp a21(older), a22(current);
    QVERIFY(a21.start() && a22.start());

    PromptRecorder prompts;
    WindowPtr w = makeWindow();
    QTemporaryDir work;
    const QByteArray info = "model,KRV,Torvanel 3\nfirmware,front,1.40\nfirmware,DSP,1.20\nfirmware,DSP,1.21\n"
                            "firmware,presets,1.40\nfirmware,main controller,1.40\n";
    QCOMPARE(w->manageUpdatePackContent(writePack(work.path(), QStringLiteral("torvanel"), 14, info)), 0);
    for (const SimAmp *amp : {&a21, &a22}) {
        client *c = w->addDeviceToProject(amp->address(), 1, QStringLiteral("KRV Torvanel 3"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(c->isOnline() && c->getFrontFw() != QLatin1String("v 0.0"), 20000);
    }
    w->checkDeviceFirmwareVersions();
    w->resize(1600, 900);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->ui->tabWidget->setCurrentIndex(6);
    QVERIFY(w->grab().save(qEnvironmentVariable("VARNOLITH_FIRMWARE_SCREENSHOT"), "PNG"));
}

QTEST_MAIN(TestFirmwareScreenshot)
#include "tst_firmware_screenshot.moc"
