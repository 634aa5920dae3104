// Screenshots of the Channels and Overview tabs with three simulated
// amplifiers and live overview meters, for a person to look at. Runs only
// when VARNOLITH_CHANNELS_SCREENSHOT_DIR names the folder for the pictures
// and a real screen is there (run it under xvfb-run with QT_QPA_PLATFORM=xcb
// inside scripts/netns.sh); in the normal test run it skips.

#include "support_channelrig.h"

#include "channel/meter.h"
#include "support/netns.h"

#include <QtCore/QDir>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

using namespace rig;

class TestChannelsScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void channelsAndOverview();

private:
    QString shotDir;
};

void TestChannelsScreenshot::initTestCase()
{
    shotDir = qEnvironmentVariable("VARNOLITH_CHANNELS_SCREENSHOT_DIR");
    if (shotDir.isEmpty())
        QSKIP("screenshots only on request (VARNOLITH_CHANNELS_SCREENSHOT_DIR)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("screenshots need a real screen (Xvfb)");
    initEnvironment();
    QVERIFY(writeEmptyPreset());
    QDir().mkpath(shotDir);
}

void TestChannelsScreenshot::channelsAndOverview()
{
    REQUIRE_PRIVATE_NETNS();
    PromptRecorder prompts;
    QList<std::shared_ptr<SimAmp>> amps;
    const QList<QPair<int, int>> setup{{31, 1}, {32, 0}, {33, 9}};
    for (const auto &entry : setup) {
        auto amp = startAmp(entry.first, entry.second);
        QVERIFY(amp);
        amps << amp;
    }
    WindowPtr w(new MainWindow);
    w->showMaximized();
    w->resize(1600, 900); // Xvfb has no window manager to maximise it
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    QList<client *> clients;
    for (const auto &entry : setup)
        clients << addDevice(*w, entry.first);
    for (client *c : clients)
        QVERIFY(waitSynced(c));

    // Some values to show.
    clients.at(0)->setChannelName(0, QStringLiteral("Main L"));
    clients.at(0)->setChannelName(2, QStringLiteral("Main R"));
    clients.at(0)->setGainValue(0, -3.5f);
    clients.at(0)->setMuteState(0, false);
    clients.at(0)->setMuteState(2, false);
    clients.at(1)->setPolarityReversedState(1, true);
    clients.at(1)->setDelay(1, 288.0);
    clients.at(1)->setInputSource(2, 1);
    clients.at(1)->setActiveInputs(2, 0, false);
    clients.at(1)->setActiveInputs(2, 2, true);
    for (client *c : clients)
        w->updateDeviceStatus(c);

    auto *tabs = byName<QTabWidget>(*w, "tabWidget");
    tabs->setCurrentIndex(1);
    w->on_tabWidget_tabBarClicked(1);
    auto *table = byName<QTableWidget>(*w, "tableWidget");
    selectRows(table, {0, 1});
    QTest::qWait(200);
    QVERIFY(w->grab().save(shotDir + QStringLiteral("/channels.png")));

    tabs->setCurrentIndex(2);
    w->on_tabWidget_tabBarClicked(2);
    auto *tree = byName<QTreeWidget>(*w, "overviewTreeWidget");
    Meter *meter = tree->itemWidget(tree->topLevelItem(0)->child(0), 5)->findChild<Meter *>();
    QVERIFY(meter);
    QVERIFY(QTest::qWaitFor([&] {
        const QImage image = meter->grab().toImage();
        return QColor(image.pixel(40, image.height() / 2)).green() > 200;
    }, 5000));
    QTest::qWait(300);
    QVERIFY(w->grab().save(shotDir + QStringLiteral("/overview.png")));
    // A second picture a moment later shows the meters moving with the show.
    QTest::qWait(700);
    QVERIFY(w->grab().save(shotDir + QStringLiteral("/overview-later.png")));
}

QTEST_MAIN(TestChannelsScreenshot)
#include "tst_channels_screenshot.moc"
