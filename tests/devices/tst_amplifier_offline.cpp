// Being in step with an amplifier is what it confirmed, not what was
// written: what the operator sets while it cannot be reached reaches it once
// it is back, as the sync mode says. A channel whose preset the amplifier
// keeps to itself is followed, and what the operator changes on it is sent.
// What the program takes from the amplifier marks the project changed, and
// no view shows a value the program does not hold.

#include "support_channelrig.h"

#include "channel/delayslider.h"
#include "channel/torvanelchannelstrip.h"
#include "devices/stripwindows.h"
#include "groups/groupchannel.h"
#include "groups/support_grouprig.h"
#include "link/support_clientprobe.h"
#include "sim/protocol.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeWidget>

#include <cmath>
#include <limits>

using namespace rig;

namespace {

constexpr int kId = 48;
constexpr int kChannel = 1;
constexpr int kWaitMs = 15000;

QTreeWidgetItem *overviewRow(MainWindow &w, int ch)
{
    QTreeWidgetItem *device = byName<QTreeWidget>(w, "overviewTreeWidget")->topLevelItem(0);
    return device ? device->child(ch) : nullptr;
}

// The overview's gain and delay texts for a program value.
QString gainText(float gain)
{
    return QStringLiteral("  %1 dB  ").arg(QLocale().toString(double(gain), 'f', 1));
}

QString delayText(double samples)
{
    return QLocale().toString(samples / 96.0, 'f', 2) + QStringLiteral(" ms");
}

// Frames of a code the amplifier got for one channel.
int framesFor(const SimAmp &amp, qint32 code, int ch)
{
    int n = 0;
    for (const SimAmp::Received &r : amp.received()) {
        if (r.code == code && wire::ArgReader(r.args).readInt() == ch)
            ++n;
    }
    return n;
}

} // namespace

class TestAmplifierOffline : public QObject, private OneAmplifierProject
{
    Q_OBJECT

public:
    TestAmplifierOffline()
        : OneAmplifierProject(kId, kChannel)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offLineChangesReachTheAmplifier_data();
    void offLineChangesReachTheAmplifier();
    void channelLeftToAmplifierIsFollowed_data();
    void channelLeftToAmplifierIsFollowed();
    void viewsShowWhatTheProgramHolds_data();
    void viewsShowWhatTheProgramHolds();
    void takenValuesMarkTheProject_data();
    void takenValuesMarkTheProject();
    void groupedEqSwitchIsSetBack();

private:
    bool goOffLineAndBack(const std::function<void()> &offLine);

    std::unique_ptr<PromptRecorder> prompts;
};

void TestAmplifierOffline::initTestCase()
{
    QVERIFY(initOnce());
}

void TestAmplifierOffline::init()
{
    REQUIRE_PRIVATE_NETNS();
    prompts.reset(new PromptRecorder);
}

void TestAmplifierOffline::cleanup()
{
    stop();
    prompts.reset();
}

// The operator goes off line, does what `offLine` says, and on line again;
// true once the client has reconciled and the amplifier has the push's last
// command (or, in sync mode 1, has been asked).
bool TestAmplifierOffline::goOffLineAndBack(const std::function<void()> &offLine)
{
    w->offlineAction->trigger();
    if (!QTest::qWaitFor([&] { return !c->isOnline(); }, kWaitMs))
        return false;
    offLine();
    amp->clearReceived();
    QSignalSpy synced(c, &client::syncFromAmpDone);
    w->offlineAction->trigger();
    return synced.wait(kWaitMs) && QTest::qWaitFor([&] { return amp->countReceived(simproto::Cmd::StartupMode) > 0; }, kWaitMs);
}

void TestAmplifierOffline::offLineChangesReachTheAmplifier_data()
{
    QTest::addColumn<bool>("operatorOffLine");
    QTest::addColumn<int>("syncMode");
    // Mode 1 asks; the operator answers "Varnolith to device".
    QTest::newRow("operator off line, sync mode 0") << true << 0;
    QTest::newRow("operator off line, sync mode 1") << true << 1;
    QTest::newRow("amplifier away, sync mode 0") << false << 0;
    QTest::newRow("amplifier away, sync mode 1") << false << 1;
}

void TestAmplifierOffline::offLineChangesReachTheAmplifier()
{
    // A gain, then an output mode (whose push runs into nothing): both reach
    // the amplifier once it is back.
    QFETCH(bool, operatorOffLine);
    QFETCH(int, syncMode);
    QVERIFY(start());
    c->setSyncMode(syncMode);

    if (operatorOffLine)
        w->offlineAction->trigger();
    else
        amp->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!c->isOnline(), kWaitMs);

    c->setGainValue(kChannel, -15.0f);
    auto *devices = byName<QTableWidget>(*w, "listDevicesInProject");
    selectRows(devices, rowsOfDevice(devices, kId));
    prompts->clear();
    w->on_devPropOuputSelectBox_activated(QStringLiteral("bridge + bridge"));
    QCOMPARE(prompts->count(), 1); // the output mode's question, answered Ok
    QCOMPARE(c->getOutputModus(), 6);

    amp->clearReceived();
    if (syncMode == 1)
        prompts->queueAnswer(QMessageBox::StandardButton(prompt::customButton(1)));
    QSignalSpy synced(c, &client::syncFromAmpDone);
    if (operatorOffLine)
        w->offlineAction->trigger();
    else
        QVERIFY(amp->start());
    QVERIFY(synced.wait(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(amp->countReceived(simproto::Cmd::StartupMode) > 0, kWaitMs);

    QCOMPARE(prompts->count(), syncMode == 1 ? 2 : 1);
    QCOMPARE(amp->state().channels[kChannel].gain, -15.0f);
    QCOMPARE(amp->state().outputMode, 6);
    QCOMPARE(c->getGain(kChannel), -15.0f);
    QVERIFY(ClientProbe::synced(*c));
}

void TestAmplifierOffline::channelLeftToAmplifierIsFollowed_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("operator's change off line") << "off line";
    QTest::newRow("amplifier's change in the dump") << "in the dump";
    QTest::newRow("project reopened") << "reopened";
}

void TestAmplifierOffline::channelLeftToAmplifierIsFollowed()
{
    QFETCH(QString, how);
    // The amplifier reports a preset the program does not know.
    amp = startAmp(kId);
    QVERIFY(amp);
    amp->state().channels[kChannel].presetIndex = -3;
    amp->state().channels[kChannel].presetName = QStringLiteral("Foreign");
    QVERIFY(start());
    QCOMPARE(c->getChannelPresetIndex(kChannel), int(client::kDeadPreset));
    QCOMPARE(c->getGain(kChannel), -9.0f);

    float gain = -15.0f;
    bool muted = false;
    if (how == QLatin1String("off line")) {
        QVERIFY(goOffLineAndBack([&] { c->setGainValue(kChannel, gain); }));
    } else if (how == QLatin1String("in the dump")) {
        gain = -25.5f;
        muted = true;
        // Changed as the amplifier is asked for its state anew.
        QObject hook;
        connect(amp.get(), &SimAmp::frameReceived, &hook, [&](qint32 code) {
            if (code != simproto::Cmd::RequestDump)
                return;
            amp->setGainOnAmp(kChannel, gain);
            amp->setMuteOnAmp(kChannel, muted);
        });
        QSignalSpy synced(c, &client::syncFromAmpDone);
        amp->dropConnection();
        QVERIFY(synced.wait(kWaitMs));
    } else {
        gain = -9.0f;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("show.stm"));
        QVERIFY(w->storeProject(path));
        // The amplifier moves while the project is closed.
        amp->state().channels[kChannel].gain = -3.5f;
        w->recallProject(path);
        QTRY_VERIFY_WITH_TIMEOUT(!w->projectLoading, kWaitMs);
        QCOMPARE(w->projectFileName, path);
        c = w->projectDevices.value(kId);
        QVERIFY(c);
        QTRY_VERIFY_WITH_TIMEOUT(c->isOnline() && ClientProbe::synced(*c), kWaitMs);
        QCOMPARE(c->getChannelPresetIndex(kChannel), int(client::kDeadPreset));
    }

    // Program, amplifier and the views agree.
    QTRY_COMPARE_WITH_TIMEOUT(amp->state().channels[kChannel].gain, gain, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(c->getGain(kChannel), gain, kWaitMs);
    QCOMPARE(amp->state().channels[kChannel].mute, muted);
    QCOMPARE(c->getMuteState(kChannel), muted);
    QTRY_COMPARE_WITH_TIMEOUT(overviewRow(*w, kChannel)->text(7), gainText(gain), kWaitMs);
    w->updateDeviceStatus(c);
    QCOMPARE(overviewRow(*w, kChannel)->text(7), gainText(gain));
    // Its preset and options stay the amplifier's.
    QCOMPARE(framesFor(*amp, simproto::Cmd::Preset, kChannel), 0);
    QCOMPARE(framesFor(*amp, simproto::Cmd::PresetOption, kChannel), 0);
    QCOMPARE(amp->state().channels[kChannel].presetName, QStringLiteral("Foreign"));
}

void TestAmplifierOffline::viewsShowWhatTheProgramHolds_data()
{
    QTest::addColumn<bool>("isGain");
    QTest::addColumn<double>("reported");
    QTest::addColumn<double>("held"); ///< what the program holds after it
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("gain no number") << true << nan << -9.0;
    QTest::newRow("gain infinite") << true << inf << -9.0;
    QTest::newRow("gain minus infinite") << true << -inf << -9.0;
    QTest::newRow("gain +20 dB") << true << 20.0 << 6.0;
    QTest::newRow("delay 40000") << false << 40000.0 << 32767.0;
    QTest::newRow("delay no number") << false << nan << 96.0;
}

void TestAmplifierOffline::viewsShowWhatTheProgramHolds()
{
    QFETCH(bool, isGain);
    QFETCH(double, reported);
    QFETCH(double, held);
    // A strip open on one channel, a tile made for another (a grouped
    // channel has no strip); both get the same report.
    constexpr int kTiled = 2;
    amp = startAmp(kId);
    QVERIFY(amp);
    for (int ch : {kChannel, kTiled}) {
        amp->state().channels[ch].gain = -9.0f;
        amp->state().channels[ch].delay = 96.0;
    }
    QVERIFY(start());
    w->openChannelStrip(c, kChannel);
    torvanelChannelStrip *strip = stripwindows::openStrips(w.get()).value(0);
    QVERIFY(strip);
    w->on_syncToGroupCheckBox_clicked(false);
    dndTreeWidgetItem *group = grouprig::addGroup(*w, QStringLiteral("Mains"));
    QVERIFY(group);
    groupChannel *tile = grouprig::join(*w, group, kTiled, kId)->getChannelController();
    QVERIFY(tile);
    tile->buildPages();
    // Opening moved the strip's fader and delay off their rests: both go
    // out once, after their debounce; joining sends the tile's gain. All of
    // it has been answered before the report comes: the amplifier has it
    // all, and a report it sends after its answers has reached the program.
    QTRY_VERIFY_WITH_TIMEOUT(framesFor(*amp, simproto::Cmd::Gain, kChannel) > 0
                                 && framesFor(*amp, simproto::Cmd::Gain, kTiled) > 0
                                 && framesFor(*amp, simproto::Cmd::Delay, kChannel) > 0,
                             kWaitMs);
    QSignalSpy answered(c, &client::muteChanged);
    amp->report(simproto::Msg::Mute, kChannel);
    QVERIFY(answered.wait(kWaitMs));
    for (int ch : {kChannel, kTiled}) {
        QVERIFY(QTest::qWaitFor([&] { return ClientProbe::remoteGain(*c, ch) == c->getGain(ch); }, kWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return ClientProbe::remoteDelay(*c, ch) == c->getDelayValue(ch); }, kWaitMs));
    }
    QCOMPARE(c->getGain(kTiled), -9.0f);

    QSignalSpy reports(c, isGain ? SIGNAL(gainChanged(float,int)) : SIGNAL(delayChanged(double,int)));
    for (int ch : {kChannel, kTiled}) {
        if (isGain) {
            amp->state().channels[ch].gain = float(reported);
            amp->report(simproto::Msg::Gain, ch);
        } else {
            amp->state().channels[ch].delay = reported;
            amp->report(simproto::Msg::Delay, ch);
        }
    }
    // The two reports, and what the views' answers to them bring back.
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() >= 2, kWaitMs);

    for (int ch : {kChannel, kTiled}) {
        QTreeWidgetItem *row = overviewRow(*w, ch);
        if (isGain) {
            QCOMPARE(double(c->getGain(ch)), held);
            QCOMPARE(row->text(7), gainText(float(held)));
        } else {
            QCOMPARE(c->getDelayValue(ch), held);
            QCOMPARE(row->text(10), delayText(held));
        }
    }
    if (isGain) {
        QCOMPARE(strip->findChild<QSlider *>(QStringLiteral("verticalSlider"))->value(), int(held * 2));
        QCOMPARE(tile->findChild<QDoubleSpinBox *>(QStringLiteral("gainBox"))->value(), held);
    } else {
        QCOMPARE(strip->findChild<delaySlider *>(QStringLiteral("delayUnitSlider"))->value(), int(held));
        QCOMPARE(tile->findChild<QDoubleSpinBox *>(QStringLiteral("delayBox"))->value(), held);
    }
    // Whoever else listens hears the same.
    for (const QList<QVariant> &report : qAsConst(reports))
        QCOMPARE(report.at(0).toDouble(), held);
}

void TestAmplifierOffline::takenValuesMarkTheProject_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("marks");
    QTest::newRow("the amplifier's own gain") << "own gain" << true;
    QTest::newRow("its own change during a renewal") << "renewal, changed" << true;
    QTest::newRow("a renewal that changes nothing") << "renewal" << false;
    QTest::newRow("a dump that changes nothing") << "dump" << false;
}

void TestAmplifierOffline::takenValuesMarkTheProject()
{
    QFETCH(QString, change);
    QFETCH(bool, marks);
    QVERIFY(start());
    w->currentProjectSaved();
    const QString saved = w->windowTitle();

    if (change == QLatin1String("own gain")) {
        amp->setGainOnAmp(kChannel, -20.0f);
    } else if (change.startsWith(QLatin1String("renewal"))) {
        // The second download goes out on a connection made anew, whose
        // state is read again.
        QObject receiver;
        int answers = 0;
        connect(c, &client::fileReceived, &receiver, [&] { ++answers; });
        c->downLoadFileFor(&receiver, QStringLiteral("/logs/error.log"));
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, kWaitMs);
        if (change.endsWith(QLatin1String("changed")))
            amp->state().channels[kChannel].gain = -4.0f;
        c->downLoadFileFor(&receiver, QStringLiteral("/logs/error.log"));
        QTRY_VERIFY_WITH_TIMEOUT(answers == 2 && c->connectionRenewals() == 1 && !ClientProbe::renewing(*c)
                                     && !ClientProbe::rereading(*c),
                                 kWaitMs);
    } else {
        QSignalSpy synced(c, &client::syncFromAmpDone);
        amp->clearReceived();
        amp->dropConnection();
        QVERIFY(synced.wait(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(amp->countReceived(simproto::Cmd::StartupMode) > 0, kWaitMs);
    }

    if (marks) {
        QTRY_VERIFY_WITH_TIMEOUT(w->projectChanged, kWaitMs);
        QCOMPARE(w->windowTitle(), saved + QLatin1Char('*'));
        // Closing asks to save; Cancel keeps the window.
        prompts->clear();
        prompts->queueAnswer(QMessageBox::Cancel);
        QVERIFY(!w->close());
        QCOMPARE(prompts->count(), 1);
        QCOMPARE(prompts->requests().at(0).text,
                 QStringLiteral("Current project is changed\n\nDo you want to save your changes?"));
    } else {
        QVERIFY(!QTest::qWaitFor([&] { return w->projectChanged; }, 4 * client::settingsDelayMs));
        QCOMPARE(w->windowTitle(), saved);
    }
}

void TestAmplifierOffline::groupedEqSwitchIsSetBack()
{
    QVERIFY(start());
    w->on_syncToGroupCheckBox_clicked(false);
    dndTreeWidgetItem *group = grouprig::addGroup(*w, QStringLiteral("Mains"));
    QVERIFY(group);
    QVERIFY(grouprig::join(*w, group, kChannel, kId)->getChannelController());
    QVERIFY(c->getEqEnable(kChannel));
    // All joining sent has reached the amplifier: its answers come first.
    constexpr qint32 kMarker = 1001;
    ClientProbe::writeD0(*c, wire::emptyFrame(kMarker));
    QTRY_VERIFY_WITH_TIMEOUT(amp->countReceived(kMarker) > 0, kWaitMs);
    QVERIFY(amp->state().channels[kChannel].eqEnabled);
    amp->clearReceived();

    amp->state().channels[kChannel].eqEnabled = false;
    amp->report(simproto::Msg::EqEnable, kChannel);
    QTRY_VERIFY_WITH_TIMEOUT(amp->state().channels[kChannel].eqEnabled, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ClientProbe::remoteEq(*c, kChannel, 0).isEnabled(), kWaitMs);
    // Once for the one report, and said in the operation log.
    QCOMPARE(framesFor(*amp, simproto::Cmd::EqEnable, kChannel), 1);
    QVERIFY(c->getEqEnable(kChannel));
    const QVector<QString> log = c->getStatusMessages();
    QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QString &line) {
        return line.endsWith(QStringLiteral("EQ of channel 2 was switched off on the device: switched on again, "
                                            "as its group has it"));
    }));

    // Reports that come before the amplifier has taken the switch back
    // (a peer that reports without reading) send it once, not once each.
    amp->clearReceived();
    amp->state().channels[kChannel].eqEnabled = false;
    for (int i = 0; i < 5; ++i)
        amp->report(simproto::Msg::EqEnable, kChannel);
    QTRY_VERIFY_WITH_TIMEOUT(amp->state().channels[kChannel].eqEnabled, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ClientProbe::remoteEq(*c, kChannel, 0).isEnabled(), kWaitMs);
    ClientProbe::writeD0(*c, wire::emptyFrame(kMarker));
    QTRY_VERIFY_WITH_TIMEOUT(amp->countReceived(kMarker) > 0, kWaitMs);
    QCOMPARE(framesFor(*amp, simproto::Cmd::EqEnable, kChannel), 1);
    QVERIFY(c->getEqEnable(kChannel));
}

QTEST_MAIN(TestAmplifierOffline)
#include "tst_amplifier_offline.moc"
