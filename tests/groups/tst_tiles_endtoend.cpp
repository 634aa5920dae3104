// Channel tiles of two groups on the main window's desktop, over two
// simulated amplifiers (a 2-way + 2-way one and one of single channels): the
// bulk actions on a rubber-band selection reach both amplifiers, show mode
// asks before muting, the nine view buttons choose the tiles' pages, and the
// meters follow the amplifiers' live values.
//
// With VARNOLITH_GROUPS_SCREENSHOT_DIR set and a real screen (Xvfb, see
// scripts/screenshot-tiles.sh) it also saves a picture of the desktop.

#include "support_tiles.h"
#include "../link/support_clientwait.h"

#include "link/appstyle.h"
#include "app/mainwindow.h"
#include "channel/meter.h"
#include "groups/groupchannel.h"
#include "groups/groupcontroller.h"
#include "groups/grouptiles.h"
#include "groups/mdimouseevents.h"
#include "link/channelkey.h"
#include "sim/simamp.h"
#include "sim/simpresetlibrary.h"
#include "support/mainwindowrig.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <memory>

using windowrig::byName;

namespace {

constexpr int kWaitMs = 8000;
using WindowPtr = windowrig::WindowPtr<windowrig::DeferredDeletes::Flush>;

std::unique_ptr<SimAmp> startAmp(int id, int outputMode)
{
    SimAmp::Config config;
    config.address = QStringLiteral("127.0.0.%1").arg(id);
    config.name = QStringLiteral("Stage %1").arg(id);
    config.outputMode = outputMode;
    config.udp = false;
    auto amp = std::make_unique<SimAmp>(config);
    if (!amp->start())
        return nullptr;
    for (int ch = 0; ch < amp->state().outputs(); ++ch) {
        SimChannel &channel = amp->state().channels[ch];
        channel.mute = false;
        channel.gain = -10.0f + ch;
        channel.name = QStringLiteral("out %1").arg(ch + 1);
        channel.presetName = ch < 2 ? QStringLiteral("Top 12") : QStringLiteral("Sub 18");
    }
    return amp;
}

struct Desk
{
    std::unique_ptr<SimAmp> twoWay, singles;
    WindowPtr w;
    client *c1 = nullptr;
    client *c2 = nullptr;
    mdiMouseEvents *desktop = nullptr;
    groupController *front = nullptr;
    groupController *fills = nullptr;
    QList<groupChannel *> tiles;
    QList<mdiSubWinMouseEvents *> controllerWindows;

    bool start()
    {
        twoWay = startAmp(61, 1);
        singles = startAmp(62, 0);
        if (!twoWay || !singles)
            return false;
        // Taken in as just discovered: the project takes the amplifiers' values.
        w.reset(new MainWindow);
        // The library the amplifiers report as newer would be fetched on a
        // connection of its own: not what these tests count.
        w->presetLibraryTimer->setInterval(24 * 3600 * 1000);
        c1 = w->addDeviceToProject(twoWay->address(), 1, QStringLiteral("KRV Torvanel 3"), 1);
        c2 = w->addDeviceToProject(singles->address(), 1, QStringLiteral("KRV Torvanel 3"), 0);
        c1->setClientDiscovered();
        c2->setClientDiscovered();
        const bool synced = QTest::qWaitFor(
            [&] {
                return c1->isOnline() && c2->isOnline() && c1->getSyncMode() == 0 && c2->getSyncMode() == 0;
            },
            kWaitMs);
        if (!synced)
            return false;
        desktop = byName<mdiMouseEvents>(w.get(), "groupControlMdiArea");

        // Two groups: each holds a way pair of the first amplifier and a
        // single channel of the second.
        front = new groupController(nullptr, QStringLiteral("Front"));
        fills = new groupController(nullptr, QStringLiteral("Fills"));
        front->setBorderColor(105, 38, 140);
        fills->setBorderColor(162, 115, 42);
        controllerWindows << tiles::addWindow(desktop, front, QPoint(0, 0));
        controllerWindows << tiles::addWindow(desktop, fills, QPoint(front->width() + 10, 0));
        // The tiles join as the main window joins them, each keeping its
        // channel's own settings.
        w->on_syncToGroupCheckBox_clicked(false);
        const int row = front->height() + 20;
        join(front, c1, 0, QStringLiteral("Front"), QPoint(0, row));
        join(front, c2, 0, QStringLiteral("Front"), QPoint(150, row));
        join(fills, c1, 2, QStringLiteral("Fills"), QPoint(260, row));
        join(fills, c2, 1, QStringLiteral("Fills"), QPoint(410, row));
        return true;
    }

    // The window shown on its groups page, as the operator sees the tiles.
    bool showGroupsPage()
    {
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return false;
        byName<QTabWidget>(w.get(), "tabWidget")->setCurrentIndex(4);
        return true;
    }

    void join(groupController *g, client *c, int ch, const QString &name, QPoint at)
    {
        groupChannel *tile = w->joinTileToGroup(g, c, channelKeyInt(ch, c->getMatchIndex()), name).tile;
        mdiMouseEvents::moveTo(tile, at);
        tiles << tile;
    }

    // The channels of the tiles, as (amplifier, channel).
    QList<QPair<SimAmp *, int>> channels() const
    {
        return {{twoWay.get(), 0}, {singles.get(), 0}, {twoWay.get(), 2}, {singles.get(), 1}};
    }

    int tileRow() const { return front->height() + 20; }
};

void mouse(QWidget *target, QEvent::Type type, QPoint pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, target->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The gain a tile holds (a reported gain is stored, and shown from the next send).
float tileGain(groupChannel *tile)
{
    float gain = 0;
    QMetaObject::invokeMethod(tile, "getGain", Qt::DirectConnection, Q_RETURN_ARG(float, gain));
    return gain;
}

void rubberBand(mdiMouseEvents *desktop, QPoint from, QPoint to)
{
    mouse(desktop->viewport(), QEvent::MouseButtonPress, from);
    mouse(desktop->viewport(), QEvent::MouseMove, to);
    mouse(desktop->viewport(), QEvent::MouseButtonRelease, to);
}

} // namespace

class tst_tilesEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        windowrig::initEnvironment();
        windowrig::useShortClientDelays();
        groupChannel::delaySendMs = 50;
    }

    void bulkActionsOnARubberBandSelection();
    void viewButtonsChooseThePages();
    void renewalUnseenByTheViews();
    void deviceToVarnolithAcrossRenewals_data();
    void deviceToVarnolithAcrossRenewals();
    void amplifierChangesAcrossRenewal_data();
    void amplifierChangesAcrossRenewal();
    void operatorChangeCrossesTheReading();
    void screenshot();
};

void tst_tilesEndToEnd::bulkActionsOnARubberBandSelection()
{
    REQUIRE_PRIVATE_NETNS();
    Desk d;
    QVERIFY(d.start());
    PromptRecorder prompts;
    d.w->show();
    // Each tile took over its channel's own settings.
    for (const auto &[amp, ch] : d.channels())
        QTRY_COMPARE_WITH_TIMEOUT(amp->state().channels.at(ch).gain, -10.0f + ch, kWaitMs);
    for (groupChannel *tile : d.tiles)
        tile->setDelayPower(true);

    // A band across the four tiles, then a controller added with Ctrl: the
    // actions pass over the controller.
    rubberBand(d.desktop, QPoint(600, d.tileRow() + 80), QPoint(5, d.tileRow() + 30));
    QCOMPARE(d.desktop->selectedWindows().size(), 4);
    for (groupChannel *tile : d.tiles)
        QVERIFY(tile->styleSheet().contains(QLatin1String("rgb(25,70,100)")));
    d.desktop->setCtrlKeyDown(true);
    mouse(d.controllerWindows.at(0), QEvent::MouseButtonPress, QPoint(20, 40));
    mouse(d.controllerWindows.at(0), QEvent::MouseButtonRelease, QPoint(20, 40));
    d.desktop->setCtrlKeyDown(false);
    QCOMPARE(d.desktop->selectedWindows().size(), 5);

    d.w->setGainUp();
    d.w->setGainUp();
    d.w->setPolRev();
    d.w->setDelayUp();
    d.w->setMuteOn();
    for (const auto &[amp, ch] : d.channels()) {
        const SimChannel &state = amp->state().channels.at(ch);
        QTRY_COMPARE_WITH_TIMEOUT(state.gain, -9.0f + ch, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(state.polarity, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(state.delay, 50.0, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(state.mute, kWaitMs);
    }
    // The other way of the 2-way output is not a tile of its own.
    QCOMPARE(d.twoWay->state().channels.at(1).gain, -9.0f);
    QVERIFY(!d.twoWay->state().channels.at(1).polarity);

    // In show mode unmuting asks first; Cancel sends nothing.
    byName<QAction>(d.w.get(), "actionShow")->trigger();
    prompts.clear();
    prompts.queueAnswer(QMessageBox::Cancel);
    QSignalSpy sent1(d.c1, &client::localMuteChanged);
    QSignalSpy sent2(d.c2, &client::localMuteChanged);
    d.w->setMuteOff();
    QCOMPARE(prompts.texts(), QStringList{QStringLiteral("Are you sure you want to unmute selected channels?")});
    QCOMPARE(sent1.size() + sent2.size(), 0);
    for (groupChannel *tile : d.tiles) {
        tile->buildPages();
        QVERIFY(tile->findChild<QPushButton *>(QStringLiteral("muteButton"))->isChecked());
    }

    prompts.queueAnswer(QMessageBox::Ok);
    d.w->setMuteOff();
    for (const auto &[amp, ch] : d.channels())
        QTRY_VERIFY_WITH_TIMEOUT(!amp->state().channels.at(ch).mute, kWaitMs);

    // Gain down stops at -60 dB and reports the stop to the group once.
    QSignalSpy stops(d.tiles.at(0), &groupChannel::gainReachedMin);
    for (int i = 0; i < 110; ++i)
        d.w->setGainDown();
    QTRY_COMPARE_WITH_TIMEOUT(d.twoWay->state().channels.at(0).gain, -60.0f, kWaitMs);
    QCOMPARE(stops.size(), 1);
    QCOMPARE(d.front->gainStopCountMin(), 2);
}

void tst_tilesEndToEnd::viewButtonsChooseThePages()
{
    REQUIRE_PRIVATE_NETNS();
    Desk d;
    QVERIFY(d.start());
    PromptRecorder prompts;
    QVERIFY(d.showGroupsPage());

    // What each page shows of a tile.
    const char *buttons[9] = {"uiInputButton", "uiOutputButton", "uiPolarityButton", "uiEqButton", "uiFirButton",
                              "uiDelayButton", "uiImpButton",    "uiTempButton",     "uiInfoButton"};
    const char *shown[9] = {"inputMeter1", "soloButton1", "polarityButton", "eqView", "firView",
                            "delayBox",    "impedanceLabel1", "temperatureMeter1", "channelsLabel"};
    groupChannel *twoWay = d.tiles.at(0);
    for (int page = 0; page < 9; ++page) {
        byName<QPushButton>(d.w.get(), buttons[page])->click();
        for (groupChannel *tile : d.tiles)
            QCOMPARE(tile->layoutType(), page);
        QWidget *part = twoWay->findChild<QWidget *>(QLatin1String(shown[page]));
        QVERIFY2(part && part->isVisible(), shown[page]);
    }
    QCOMPARE(twoWay->findChild<QLabel *>(QStringLiteral("channelsLabel"))->text(),
             QStringLiteral("ch:1+2 ") + d.c1->getChannelPresetName(0));
    QCOMPARE(twoWay->findChild<QLabel *>(QStringLiteral("ipLabel"))->text(), QStringLiteral("127.0.0.61"));

    // Live meters: the input page follows the amplifiers' meter stream.
    byName<QPushButton>(d.w.get(), "uiInputButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(twoWay->findChild<Meter *>(QStringLiteral("inputMeter1"))->holdPixels() > 0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(d.tiles.at(3)->findChild<Meter *>(QStringLiteral("inputMeter0"))->holdPixels() > 0,
                             kWaitMs);
}

// A connection made anew is the same connection to the views: an engaged
// solo stays engaged and nothing is sent for it, the live values keep what
// they show until the next report, and nobody sees the amplifier go on line.
void tst_tilesEndToEnd::renewalUnseenByTheViews()
{
    REQUIRE_PRIVATE_NETNS();
    // The way's preset is one the program knows: its solo can be engaged.
    const QString presets = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/presets");
    QVERIFY(QDir().mkpath(presets));
    QFile top(presets + QStringLiteral("/Top 12.pst"));
    QVERIFY(top.open(QIODevice::WriteOnly));
    top.write(simpresets::presetFileBytes(simpresets::makePreset(QStringLiteral("Top 12"))));
    top.close();
    const auto removeTop = qScopeGuard([&top] { top.remove(); });
    Desk d;
    QVERIFY(d.start());
    PromptRecorder prompts;
    QVERIFY(d.showGroupsPage());
    byName<QPushButton>(d.w.get(), "uiOutputButton")->click();
    groupChannel *twoWay = d.tiles.at(0);
    twoWay->buildPages();
    auto *solo = twoWay->findChild<QPushButton *>(QStringLiteral("soloButton1"));
    QVERIFY(solo);
    QTRY_VERIFY_WITH_TIMEOUT(solo->isEnabled(), kWaitMs);
    solo->click();
    QVERIFY(solo->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(d.c1->getMainsVoltage() > 0 && d.c1->getChannelTemp(0) > 0
                                 && d.c1->getChannelInputMeterMean(0) > 0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(d.twoWay->countReceived(simproto::Cmd::Solo) > 0, kWaitMs);
    QVERIFY(reachedAmp(*d.c1, *d.twoWay));
    const int solosSent = d.twoWay->countReceived(simproto::Cmd::Solo);

    QSignalSpy online(d.c1, &client::onlineStatusChange);
    QSignalSpy match(d.c1, &client::unitMatchStatus);
    QStringList zeroed;
    const auto look = [&] {
        if (d.c1->getMainsVoltage() <= 0 || d.c1->getChannelTemp(0) <= 0 || d.c1->getChannelInputMeterMean(0) <= 0)
            zeroed << QStringLiteral("mains %1, temperature %2, input meter %3")
                          .arg(d.c1->getMainsVoltage())
                          .arg(d.c1->getChannelTemp(0))
                          .arg(double(d.c1->getChannelInputMeterMean(0)));
    };
    connect(d.c1, &client::dspDataUpdate, this, look);
    connect(d.c1, &client::ampDataUpdate, this, look);
    const int reportsAsked = d.twoWay->countReceived(simproto::Cmd::StatusUpdatesOn);
    for (int i = 0; i < 3; ++i)
        QVERIFY(renewConnection(*d.c1, *d.twoWay));
    QCOMPARE(d.c1->connectionRenewals(), 3);
    // The new connections report the live values as the first one did.
    QCOMPARE(d.twoWay->countReceived(simproto::Cmd::StatusUpdatesOn), reportsAsked + 3);
    QVERIFY(d.c1->isOnline());
    QCOMPARE(online.count(), 0);
    QCOMPARE(match.count(), 0);
    QVERIFY(solo->isChecked());
    QVERIFY(reachedAmp(*d.c1, *d.twoWay));
    QCOMPARE(d.twoWay->countReceived(simproto::Cmd::Solo), solosSent);
    QCOMPARE(zeroed, QStringList());
    QCOMPARE(prompts.count(), 0);
}

void tst_tilesEndToEnd::deviceToVarnolithAcrossRenewals_data()
{
    QTest::addColumn<int>("renewals");
    QTest::addColumn<int>("heldFrames"); ///< gain frames written while each renewal runs
    QTest::newRow("an operator moving a gain across 20 renewals") << 20 << 1;
    // 14 bytes a frame: past the 1 MiB a renewal holds.
    QTest::newRow("more than 1 MiB held") << 1 << 80000;
}

// In sync mode "device to Varnolith" a connection made anew is no first
// connection: no question, no adoption of the amplifier's values over the
// operator's, and nothing pushed while nothing was lost; what could not be
// held reaches the amplifier with the operator's last value, and nothing
// else: a value the amplifier reported on a channel no view shows gets no
// frame.
void tst_tilesEndToEnd::deviceToVarnolithAcrossRenewals()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(int, renewals);
    QFETCH(int, heldFrames);
    // The new connection's own bound is not what is checked here: 80,000
    // changes in one burst can outlast it on a loaded sanitizer build.
    const int boundMs = client::renewalConnectMs;
    client::renewalConnectMs = 10 * 60 * 1000;
    const auto restoreBound = qScopeGuard([boundMs] { client::renewalConnectMs = boundMs; });
    constexpr int kRenewalWaitMs = 120000;
    Desk d;
    QVERIFY(d.start());
    PromptRecorder prompts;
    d.w->show();
    d.c1->setSyncMode(1);
    QVERIFY(reachedAmp(*d.c1, *d.twoWay, kRenewalWaitMs));
    const int eqFrames = d.twoWay->countReceived(simproto::Cmd::EqBandFreq)
        + d.twoWay->countReceived(simproto::Cmd::EqBandType) + d.twoWay->countReceived(simproto::Cmd::EqBandGain);
    const int dumps = d.twoWay->countReceived(simproto::Cmd::RequestDump);
    // The other way of the first 2-way output has no tile. Its preset is
    // made one the program knows, so that a push would reach it.
    Preset top;
    top.name = QStringLiteral("Top 12");
    d.c1->setChannelPreset(1, 3, top);
    QTRY_COMPARE_WITH_TIMEOUT(ClientProbe::remotePresetIndex(*d.c1, 1), 3, kWaitMs);
    d.twoWay->setGainOnAmp(1, -13.0f);
    QTRY_COMPARE_WITH_TIMEOUT(ClientProbe::remoteGain(*d.c1, 1), -13.0f, kWaitMs);
    const auto gainFramesOfChannel1 = [&] {
        int frames = 0;
        for (const SimAmp::Received &r : d.twoWay->receivedWithCode(simproto::Cmd::Gain)) {
            wire::ArgReader in(r.args);
            frames += in.readInt() == 1 ? 1 : 0;
        }
        return frames;
    };
    const int channel1Frames = gainFramesOfChannel1();
    // A difference the program does not take: a decision would ask.
    d.twoWay->setChannelNameOnAmp(1, QStringLiteral("Fill"));
    QTRY_COMPARE_WITH_TIMEOUT(ClientProbe::remoteChannelName(*d.c1, 1), QStringLiteral("Fill"), kWaitMs);
    QVERIFY(d.c1->getChannelName(1) != QStringLiteral("Fill"));

    float last = 0;
    const auto moveGain = [&](float to) {
        for (int i = heldFrames - 1; i >= 0; --i) {
            last = to - (i % 2 ? 0.5f : 0.0f);
            d.c1->setGainValue(0, last);
        }
    };
    QList<QMetaObject::Connection> hooks;
    for (int r = 0; r < renewals; ++r) {
        d.c1->setGainValue(0, -20.0f + r * 0.5f);
        // A change while the connection is being made anew.
        bool moved = false;
        hooks << connect(ClientProbe::socket(*d.c1), &QAbstractSocket::stateChanged, this,
                         [&, r](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::ConnectingState && !moved) {
                                 moved = true;
                                 moveGain(-7.0f - r * 0.25f);
                             }
                         });
        QVERIFY(renewConnection(*d.c1, *d.twoWay, kRenewalWaitMs));
        disconnect(hooks.takeLast());
        QVERIFY(moved);
        QTRY_COMPARE_WITH_TIMEOUT(d.twoWay->state().channels.at(0).gain, last, kRenewalWaitMs);
        QCOMPARE(d.c1->getGain(0), last);
        QCOMPARE(prompts.count(), 0);
    }
    QVERIFY(reachedAmp(*d.c1, *d.twoWay, kRenewalWaitMs));
    QCOMPARE(d.twoWay->state().channels.at(0).gain, last);
    QCOMPARE(d.c1->getGain(0), last);
    QCOMPARE(d.c1->getSyncMode(), 1);
    QCOMPARE(prompts.texts(), QStringList());
    QCOMPARE(d.twoWay->state().channels.at(1).gain, -13.0f);
    QCOMPARE(gainFramesOfChannel1(), channel1Frames);
    QCOMPARE(d.twoWay->state().channels.at(1).name, QStringLiteral("Fill"));
    // Each new connection asked the amplifier's state once, only to read it.
    QCOMPARE(d.twoWay->countReceived(simproto::Cmd::RequestDump), dumps + renewals);
    if (heldFrames == 1) {
        QCOMPARE(d.twoWay->countReceived(simproto::Cmd::EqBandFreq) + d.twoWay->countReceived(simproto::Cmd::EqBandType)
                     + d.twoWay->countReceived(simproto::Cmd::EqBandGain),
                 eqFrames);
    }
}

void tst_tilesEndToEnd::amplifierChangesAcrossRenewal_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("inFlight"); ///< else made while the new socket connects
    QTest::addColumn<int>("syncMode");
    for (const char *change : {"gain", "mute", "channel name", "preset", "standby"}) {
        QTest::addRow("%s, its report in flight on the old connection", change) << change << true << 0;
        QTest::addRow("%s while the new socket connects", change) << change << false << 0;
    }
    QTest::addRow("standby while the new socket connects, device to Varnolith") << "standby" << false << 1;
}

// What the amplifier changes on its own while the connection is made anew
// (its report sent on the old connection but never read, or made while no
// connection stands) reaches the program and the views as its report on a
// running connection would: no question, no push, and nobody sees the
// renewal. Standby entered so is standby: what leaving it later runs, runs.
void tst_tilesEndToEnd::amplifierChangesAcrossRenewal()
{
    REQUIRE_PRIVATE_NETNS();
    QFETCH(QString, change);
    QFETCH(bool, inFlight);
    QFETCH(int, syncMode);
    Desk d;
    QVERIFY(d.start());
    PromptRecorder prompts;
    QVERIFY(d.showGroupsPage());
    client &c = *d.c1;
    SimAmp &amp = *d.twoWay;
    c.setSyncMode(syncMode);
    groupChannel *tile = d.tiles.at(0); // channel 0 of the 2-way amplifier
    tile->buildPages();
    auto *muteButton = tile->findChild<QPushButton *>(QStringLiteral("muteButton"));
    QVERIFY(muteButton);
    QVERIFY(reachedAmp(c, amp));
    const bool muted = amp.state().channels.at(0).mute;
    QCOMPARE(muteButton->isChecked(), muted);

    QSignalSpy online(&c, &client::onlineStatusChange);
    QSignalSpy names(&c, &client::channelNameChanged);
    QSignalSpy presets(&c, &client::presetChange);
    QSignalSpy verified(&c, &client::verifyPreset);
    QSignalSpy standby(&c, &client::standbyChanged);
    QSignalSpy decided(&c, &client::syncFromAmpDone);
    const auto changeOnAmp = [&] {
        if (change == QLatin1String("gain"))
            amp.setGainOnAmp(0, -4.5f);
        else if (change == QLatin1String("mute"))
            amp.setMuteOnAmp(0, !muted);
        else if (change == QLatin1String("channel name"))
            amp.setChannelNameOnAmp(0, QStringLiteral("Stage left"));
        else if (change == QLatin1String("preset"))
            amp.setPresetOnAmp(2, 5, QStringLiteral("Wedge 15"));
        else
            amp.setStandby(true);
    };

    // A renewal made due; then the download that makes it, asked at once
    // after the amplifier has sent its report (the client has not read it
    // yet), or with the change made while the new socket connects.
    const QString path = QStringLiteral("/logs/renewal.log");
    amp.state().files.insert(path, QByteArray(64, 'r'));
    sendStrayChunk(amp);
    QTRY_VERIFY_WITH_TIMEOUT(c.renewalPending(), kWaitMs);
    QVERIFY(reachedAmp(c, amp));
    const int pushes = amp.countReceived(simproto::Cmd::DeviceName); // every push sends the name
    const int dumps = amp.countReceived(simproto::Cmd::RequestDump);
    bool changed = false;
    const auto hook = connect(ClientProbe::socket(c), &QAbstractSocket::stateChanged, this,
                              [&](QAbstractSocket::SocketState state) {
                                  if (!inFlight && !changed && state == QAbstractSocket::ConnectingState) {
                                      changed = true;
                                      changeOnAmp();
                                  }
                              });
    QObject receiver;
    bool answered = false;
    connect(&c, &client::fileReceived, &receiver, [&] { answered = true; });
    if (inFlight) {
        changed = true;
        changeOnAmp();
        amp.flushNow();
    }
    c.downLoadFileFor(&receiver, path);
    QTRY_VERIFY_WITH_TIMEOUT(answered && !ClientProbe::renewing(c), kWaitMs);
    disconnect(hook);
    QVERIFY(changed);
    QCOMPARE(amp.connectionCount(), 2);

    // Read again on the new connection, before the download's answer.
    QVERIFY(reachedAmp(c, amp));
    if (change == QLatin1String("gain")) {
        QCOMPARE(ClientProbe::remoteGain(c, 0), -4.5f);
        QCOMPARE(tileGain(tile), -4.5f);
        QCOMPARE(c.getGain(0), -4.5f);
    } else if (change == QLatin1String("mute")) {
        QCOMPARE(ClientProbe::remoteMute(c, 0), !muted);
        QCOMPARE(muteButton->isChecked(), !muted);
        QCOMPARE(c.getMuteState(0), !muted);
    } else if (change == QLatin1String("channel name")) {
        QCOMPARE(ClientProbe::remoteChannelName(c, 0), QStringLiteral("Stage left"));
        QCOMPARE(names.count(), 1);
        QCOMPARE(names.first().at(0).toString(), QStringLiteral("Stage left"));
    } else if (change == QLatin1String("preset")) {
        QCOMPARE(ClientProbe::remotePresetIndex(c, 2), 5);
        QCOMPARE(ClientProbe::remotePresetName(c, 2), QStringLiteral("Wedge 15"));
        QCOMPARE(presets.count(), 1);
        QCOMPARE(presets.first(), (QList<QVariant>{2, 5, QStringLiteral("Wedge 15")}));
        // Not the program's preset: the channel table marks it.
        QCOMPARE(verified.count(), 1);
        QCOMPARE(verified.first(), (QList<QVariant>{2, true}));
    } else {
        QVERIFY(c.isInStandby());
        QCOMPARE(standby.count(), 1);
        QCOMPARE(standby.first().at(0).toBool(), true);
    }
    // Only what changed was told: nothing else of the state read again.
    if (change != QLatin1String("channel name"))
        QCOMPARE(names.count(), 0);
    if (change != QLatin1String("preset"))
        QCOMPARE(presets.count(), 0);
    if (change != QLatin1String("standby"))
        QCOMPARE(standby.count(), 0);
    QCOMPARE(amp.countReceived(simproto::Cmd::RequestDump), dumps + 1);
    QCOMPARE(online.count(), 0);
    QCOMPARE(decided.count(), 0);
    QCOMPARE(amp.countReceived(simproto::Cmd::DeviceName), pushes);
    QCOMPARE(prompts.count(), 0);
    if (change != QLatin1String("standby"))
        return;

    // A change the amplifier in standby is not sent; leaving standby runs
    // the push (or, in "device to Varnolith", a new dump and its decision).
    // (The channels' presets are unknown to the program: the push sends the
    // amplifier's own settings only.)
    const bool lowNoise = !amp.state().preAmpLowNoise;
    c.setPreAmpInLowNoise(lowNoise);
    QVERIFY(reachedAmp(c, amp));
    QCOMPARE(amp.state().preAmpLowNoise, !lowNoise);
    amp.setStandby(false);
    QTRY_VERIFY_WITH_TIMEOUT(!c.isInStandby(), kWaitMs);
    if (syncMode == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(amp.state().preAmpLowNoise, lowNoise, kWaitMs);
        QCOMPARE(amp.countReceived(simproto::Cmd::DeviceName), pushes + 1);
        // Well past the reading's end: it ran no decision.
        QCOMPARE(decided.count(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(decided.count(), 1, kWaitMs);
        QCOMPARE(amp.countReceived(simproto::Cmd::RequestDump), dumps + 2);
    }
    QCOMPARE(online.count(), 0);
}

// The operator moves a tile's gain just as the new connection's state is
// read, while the amplifier had changed that gain itself during the
// renewal: the reading crosses the operator's change and does not set it
// back; the amplifier and the program end with the operator's value, and
// nothing of the reading is written to the amplifier.
void tst_tilesEndToEnd::operatorChangeCrossesTheReading()
{
    REQUIRE_PRIVATE_NETNS();
    Desk d;
    QVERIFY(d.start());
    PromptRecorder prompts;
    QVERIFY(d.showGroupsPage());
    client &c = *d.c1;
    SimAmp &amp = *d.twoWay;
    groupChannel *tile = d.tiles.at(0);
    QVERIFY(reachedAmp(c, amp));
    bool moved = false;
    connect(&amp, &SimAmp::frameReceived, this, [&](qint32 code) {
        if (code == simproto::Cmd::RequestDump && amp.connectionCount() == 2 && !moved) {
            moved = true;
            tile->setAbsGain(-2.0f);
        }
    });
    connect(ClientProbe::socket(c), &QAbstractSocket::stateChanged, this, [&](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ConnectingState)
            amp.setGainOnAmp(0, -4.5f);
    });
    amp.clearReceived();
    QSignalSpy reported(&c, &client::gainChanged);
    QVERIFY(renewConnection(c, amp, kWaitMs));
    QVERIFY(moved);
    QTRY_COMPARE_WITH_TIMEOUT(amp.state().channels.at(0).gain, -2.0f, kWaitMs);
    QVERIFY(reachedAmp(c, amp));
    QCOMPARE(amp.state().channels.at(0).gain, -2.0f);
    QCOMPARE(c.getGain(0), -2.0f);
    QCOMPARE(tileGain(tile), -2.0f);
    QList<float> sent;
    for (const SimAmp::Received &r : amp.receivedWithCode(simproto::Cmd::Gain)) {
        wire::ArgReader in(r.args);
        if (in.readInt() == 0)
            sent << in.readFloat();
    }
    QCOMPARE(sent, QList<float>{-2.0f});
    // The reading did tell the amplifier's own value, across the change.
    QVERIFY(reported.contains(QList<QVariant>{-4.5f, 0}));
    QCOMPARE(prompts.count(), 0);
}

void tst_tilesEndToEnd::screenshot()
{
    const QString dir = qEnvironmentVariable("VARNOLITH_GROUPS_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("screenshots only on request (scripts/screenshot-tiles.sh)");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("screenshots need a real screen (Xvfb)");
    REQUIRE_PRIVATE_NETNS();
    applyAppStyle();
    Desk d;
    QVERIFY(d.start());
    PromptRecorder prompts;
    // No window manager under Xvfb: fill the screen by hand.
    d.w->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    d.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.w.get()));
    auto *tabs = byName<QTabWidget>(d.w.get(), "tabWidget");
    tabs->setCurrentIndex(4);
    d.w->on_tabWidget_tabBarClicked(4);
    byName<QPushButton>(d.w.get(), "uiOutputButton")->click();
    rubberBand(d.desktop, QPoint(250, d.tileRow() + 80), QPoint(5, d.tileRow() + 30));
    d.tiles.at(2)->setGroupName(QStringLiteral("Fills"));
    QTRY_VERIFY_WITH_TIMEOUT(d.tiles.at(0)->findChild<Meter *>(QStringLiteral("outputMeter0"))->holdPixels() > 0,
                             kWaitMs);
    QTest::qWait(500); // a few refreshes, so the peaks have a history
    QDir().mkpath(dir);
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/group-tiles.png")));
}

QTEST_MAIN(tst_tilesEndToEnd)
#include "tst_tiles_endtoend.moc"
