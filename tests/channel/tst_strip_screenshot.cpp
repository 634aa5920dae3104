// A screenshot of an open channel strip with live meters from a simulated
// amplifier, for a person to look at. Runs only when
// VARNOLITH_STRIP_SCREENSHOT_DIR names the folder for the pictures and a real
// screen is there (run it under xvfb-run with QT_QPA_PLATFORM=xcb inside
// scripts/netns.sh); in the normal test run it skips.

#include "devices/support_channelrig.h"

#include "channel/torvanelchannelstrip.h"
#include "channel/meter.h"
#include "devices/stripwindows.h"
#include "support/netns.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QTabWidget>

using namespace rig;

class TestStripScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void strip();

private:
    QString shotDir;
};

void TestStripScreenshot::initTestCase()
{
    shotDir = qEnvironmentVariable("VARNOLITH_STRIP_SCREENSHOT_DIR");
    if (shotDir.isEmpty())
        QSKIP("screenshots only on request (VARNOLITH_STRIP_SCREENSHOT_DIR)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("screenshots need a real screen (Xvfb)");
    initEnvironment();
    QVERIFY(writeEmptyPreset());
    QDir().mkpath(shotDir);
}

void TestStripScreenshot::strip()
{
    REQUIRE_PRIVATE_NETNS();
    PromptRecorder prompts;
    auto amp = startAmp(41);
    QVERIFY(amp);
    WindowPtr w(new MainWindow);
    w->show();
    client *c = addDevice(*w, 41);
    QVERIFY(waitSynced(c));
    c->setChannelName(0, QStringLiteral("Main L"));
    c->setMuteState(0, false);
    c->setGainValue(0, -6.5f);
    c->setDelay(0, 2880);
    c->setDelayPower(0, true);

    w->openChannelStrip(c, 0);
    torvanelChannelStrip *strip = stripwindows::openStrips(w.get()).first();
    QVERIFY(QTest::qWaitForWindowExposed(strip));
    Meter *out = strip->findChild<Meter *>(QStringLiteral("outputMeter"));
    QVERIFY(QTest::qWaitFor([&] { return out->levelPixels() > 100; }, 5000));
    QTest::qWait(300);
    QVERIFY(strip->grab().save(shotDir + QStringLiteral("/strip-eq.png")));

    auto *tabs = strip->findChild<QTabWidget *>(QStringLiteral("controlTabWidget"));
    tabs->setCurrentIndex(1);
    QTest::qWait(200);
    QVERIFY(strip->grab().save(shotDir + QStringLiteral("/strip-delay.png")));

    w->showMode = true;
    emit w->inShowMode(true);
    strip->findChild<QPushButton *>(QStringLiteral("polarityButton"))->click();
    strip->findChild<QPushButton *>(QStringLiteral("muteButton"))->click();
    tabs->setCurrentIndex(2);
    QTest::qWait(200);
    QVERIFY(strip->grab().save(shotDir + QStringLiteral("/strip-fir.png")));
}

QTEST_MAIN(TestStripScreenshot)
#include "tst_strip_screenshot.moc"
