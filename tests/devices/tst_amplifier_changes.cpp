// What the amplifier changes itself (from its front panel) on a running
// connection becomes the program's value whether or not a view of the
// channel is open: every later refresh of the views (standby, on line again,
// the end of a synchronisation, a firmware read, a connection made anew for
// a download), a tile made afterwards and a stored project show the
// amplifier's values, and nothing pushes the older ones back. An operator's
// change still on its way is not undone by a report that crosses it.

#include "support_channelrig.h"

#include "channel/delayslider.h"
#include "channel/torvanelchannelstrip.h"
#include "devices/stripwindows.h"
#include "files/systemfile.h"
#include "groups/groupchannel.h"
#include "groups/support_grouprig.h"
#include "groups/tilesendqueue.h"
#include "link/support_clientprobe.h"
#include "sim/protocol.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeWidget>

using namespace rig;

namespace {

constexpr int kId = 47;
constexpr int kChannel = 1;
constexpr int kWaitMs = 15000;

// Delay, polarity, gain and mute cells of the overview row of a channel.
QStringList overviewCells(MainWindow &w, int ch)
{
    QTreeWidgetItem *device = byName<QTreeWidget>(w, "overviewTreeWidget")->topLevelItem(0);
    const QTreeWidgetItem *row = device ? device->child(ch) : nullptr;
    if (!row)
        return {};
    return {row->text(10), row->text(6), row->text(7), row->text(8)};
}

float gainArgument(const SimAmp::Received &frame, int *channel)
{
    wire::ArgReader in(frame.args);
    *channel = in.readInt();
    return in.readFloat();
}

} // namespace

class TestAmplifierChanges : public QObject, private OneAmplifierProject
{
    Q_OBJECT

public:
    TestAmplifierChanges()
        : OneAmplifierProject(kId, kChannel)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void amplifierValuesOutliveEveryRefresh_data();
    void amplifierValuesOutliveEveryRefresh();
    void operatorChangeInFlightIsKept_data();
    void operatorChangeInFlightIsKept();

private:
    // A box (a library fetch that failed, say) is answered, not waited on.
    PromptRecorder prompts;
};

void TestAmplifierChanges::initTestCase()
{
    QVERIFY(initOnce());
}

void TestAmplifierChanges::init()
{
    REQUIRE_PRIVATE_NETNS();
}

void TestAmplifierChanges::cleanup()
{
    stop();
}

void TestAmplifierChanges::amplifierValuesOutliveEveryRefresh_data()
{
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<bool>("stripOpen");
    QTest::newRow("standby") << "standby" << false;
    // The connection's end and the dump and push of the new one.
    QTest::newRow("on line again") << "on line again" << false;
    QTest::newRow("firmware read") << "firmware read" << false;
    // The second goes out on a connection made anew, whose state is read again.
    QTest::newRow("two downloads") << "two downloads" << false;
    QTest::newRow("standby, its strip open") << "standby" << true;
    QTest::newRow("on line again, its strip open") << "on line again" << true;
}

void TestAmplifierChanges::amplifierValuesOutliveEveryRefresh()
{
    QFETCH(QString, refresh);
    QFETCH(bool, stripOpen);
    QVERIFY(start());
    QStringList held{"0.00 ms", "  normal  ", "  -9.0 dB  ", "unmuted"};
    QTRY_COMPARE_WITH_TIMEOUT(overviewCells(*w, kChannel), held, kWaitMs);
    torvanelChannelStrip *strip = nullptr;
    if (stripOpen) {
        w->openChannelStrip(c, kChannel);
        strip = stripwindows::openStrips(w.get()).value(0);
        QVERIFY(strip);
        // Opening moved the fader off -60 dB: its gain goes out once.
        QTRY_COMPARE_WITH_TIMEOUT(amp->countReceived(simproto::Cmd::Gain), 1, kWaitMs);
    }

    // The overview row as each refresh leaves it, read after the window's
    // own handling of the client's signal.
    QStringList wrong;
    int refreshes = 0;
    QObject watch;
    const auto record = [&](const QString &what) {
        return [&, what] {
            ++refreshes;
            const QStringList shown = overviewCells(*w, kChannel);
            if (shown != held)
                wrong << what + QLatin1String(": ") + shown.join(QLatin1Char('|'));
        };
    };
    connect(c, &client::standbyChanged, &watch, record(QStringLiteral("standby")));
    connect(c, &client::onlineStatusChange, &watch, record(QStringLiteral("on line")));
    connect(c, &client::syncFromAmpDone, &watch, record(QStringLiteral("synchronised")));
    connect(c, &client::firmwareVersionsRead, &watch, record(QStringLiteral("firmware read")));

    amp->state().channels[kChannel].eqEnabled = false;
    amp->report(simproto::Msg::EqEnable, kChannel);
    amp->setGainOnAmp(kChannel, -3.5f);
    amp->setMuteOnAmp(kChannel, true);
    amp->setDelayOnAmp(kChannel, 192.0);
    amp->setPolarityOnAmp(kChannel, true);
    held = QStringList{"2.00 ms", "reversed", "  -3.5 dB  ", "  muted  "};
    QTRY_COMPARE_WITH_TIMEOUT(overviewCells(*w, kChannel), held, kWaitMs);
    float gain = -3.5f;

    amp->clearReceived();
    if (refresh == QLatin1String("standby")) {
        QSignalSpy standby(c, &client::standbyChanged);
        amp->setStandby(true);
        QVERIFY(standby.wait(kWaitMs));
        amp->setStandby(false);
        QVERIFY(standby.wait(kWaitMs));
    } else if (refresh == QLatin1String("on line again")) {
        QSignalSpy synced(c, &client::syncFromAmpDone);
        amp->dropConnection();
        QVERIFY(synced.wait(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(amp->countReceived(simproto::Cmd::StartupMode) > 0, kWaitMs); // the push's last command
    } else if (refresh == QLatin1String("firmware read")) {
        QSignalSpy firmware(c, &client::firmwareVersionsRead);
        QVERIFY(QMetaObject::invokeMethod(c, "getFirmwareVersions"));
        QVERIFY(firmware.wait(kWaitMs));
    } else {
        // A change the amplifier makes while the connection is made anew
        // is read in the state read again on the new one.
        QObject receiver;
        int answers = 0;
        connect(c, &client::fileReceived, &receiver, [&] { ++answers; });
        c->downLoadFileFor(&receiver, QStringLiteral("/logs/error.log"));
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, kWaitMs);
        gain = -4.0f;
        amp->state().channels[kChannel].gain = gain;
        c->downLoadFileFor(&receiver, QStringLiteral("/logs/error.log"));
        QTRY_VERIFY_WITH_TIMEOUT(answers == 2 && c->connectionRenewals() == 1 && !ClientProbe::renewing(*c)
                                     && ClientProbe::remoteGain(*c, kChannel) == gain && !ClientProbe::rereading(*c),
                                 kWaitMs);
        held[2] = QStringLiteral("  -4.0 dB  ");
        // The views are rewritten from the program as at the next refresh.
        w->updateDeviceStatus(c);
        ++refreshes;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String(", "))));
    QVERIFY(refreshes > 0);
    QCOMPARE(overviewCells(*w, kChannel), held);
    // Nothing the program sent took the amplifier's values back.
    const SimChannel &onAmp = amp->state().channels[kChannel];
    QCOMPARE(onAmp.gain, gain);
    QVERIFY(onAmp.mute && onAmp.polarity && !onAmp.eqEnabled);
    QCOMPARE(onAmp.delay, 192.0);
    if (strip) {
        QCOMPARE(strip->findChild<QSlider *>(QStringLiteral("verticalSlider"))->value(), -7);
        QVERIFY(strip->findChild<QPushButton *>(QStringLiteral("muteButton"))->isChecked());
        QVERIFY(strip->findChild<QPushButton *>(QStringLiteral("polarityButton"))->isChecked());
        QCOMPARE(strip->findChild<delaySlider *>(QStringLiteral("delayUnitSlider"))->value(), 192);
        QVERIFY(strip->findChild<QPushButton *>(QStringLiteral("bypassEqButton"))->isChecked());
    }
    // The channel table's cells of the channel are the amplifier's too.
    auto *channels = byName<QTableWidget>(*w, "tableWidget");
    const QList<int> rows = rowsOfDevice(channels, kId);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(channels->item(rows.at(kChannel), 3)->text(), onAmp.name);
    QCOMPARE(channels->item(rows.at(kChannel), 5)->text(), onAmp.presetName);

    // A tile made now keeps the channel's own values, and sends its gain.
    amp->clearReceived();
    w->on_syncToGroupCheckBox_clicked(false);
    dndTreeWidgetItem *group = grouprig::addGroup(*w, QStringLiteral("Mains"));
    QVERIFY(group);
    groupChannel *tile = grouprig::join(*w, group, kChannel, kId)->getChannelController();
    QVERIFY(tile);
    QTRY_VERIFY_WITH_TIMEOUT(!amp->receivedWithCode(simproto::Cmd::Gain).isEmpty(), kWaitMs);
    int ch = -1;
    QCOMPARE(gainArgument(amp->receivedWithCode(simproto::Cmd::Gain).last(), &ch), gain);
    QCOMPARE(ch, kChannel);
    tile->buildPages();
    QCOMPARE(tile->findChild<QDoubleSpinBox *>(QStringLiteral("gainBox"))->value(), double(gain));
    QVERIFY(tile->findChild<QPushButton *>(QStringLiteral("muteButton"))->isChecked());
    QVERIFY(tile->findChild<QPushButton *>(QStringLiteral("polarityButton"))->isChecked());
    QCOMPARE(tile->findChild<QDoubleSpinBox *>(QStringLiteral("delayBox"))->value(), 192.0);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("show.stm"));
    QVERIFY(w->storeProject(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    systemfile::Project project;
    QCOMPARE(systemfile::read(&file, &project), systemfile::Status::Ok);
    QCOMPARE(project.devices.size(), 1);
    const systemfile::ChannelRecord &stored = project.devices.first().channels.at(kChannel);
    QCOMPARE(stored.gain, gain);
    QVERIFY(stored.mute);
    QCOMPARE(stored.delay, 192.0);
    QVERIFY(stored.polarity);
    QVERIFY(!stored.bands[0].isEnabled());
}

void TestAmplifierChanges::operatorChangeInFlightIsKept_data()
{
    QTest::addColumn<bool>("debounced");
    // A tile's send waiting for its debounce when the report comes.
    QTest::newRow("send still to go") << true;
    // A set that went out, and a report the amplifier sent before it took it.
    QTest::newRow("set not yet answered") << false;
}

void TestAmplifierChanges::operatorChangeInFlightIsKept()
{
    QFETCH(bool, debounced);
    QVERIFY(start());
    QSignalSpy reports(c, &client::gainChanged);
    if (debounced) {
        w->on_syncToGroupCheckBox_clicked(false);
        dndTreeWidgetItem *group = grouprig::addGroup(*w, QStringLiteral("Mains"));
        groupChannel *tile = grouprig::join(*w, group, kChannel, kId)->getChannelController();
        QVERIFY(tile);
        QTRY_VERIFY_WITH_TIMEOUT(!amp->receivedWithCode(simproto::Cmd::Gain).isEmpty(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, kWaitMs); // its answer
        reports.clear();
        TileSendQueue::ManualClock clock;
        tile->setAbsGain(-5.5f);
        amp->setGainOnAmp(kChannel, -20.0f);
        QVERIFY(reports.wait(kWaitMs));
        clock.advance(groupChannel::gainSendMs);
    } else {
        // Every frame of the amplifier leaves late, its report before the
        // answer to the set.
        amp->setReplyDelayMs(200);
        amp->setGainOnAmp(kChannel, -20.0f);
        c->setGainValue(kChannel, -5.5f);
        QVERIFY(reports.wait(kWaitMs));
        QCOMPARE(reports.first().at(0).toFloat(), -20.0f);
    }
    QTRY_COMPARE_WITH_TIMEOUT(amp->state().channels[kChannel].gain, -5.5f, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ClientProbe::remoteGain(*c, kChannel), -5.5f, kWaitMs);
    QCOMPARE(c->getGain(kChannel), -5.5f);
    w->updateDeviceStatus(c);
    QCOMPARE(overviewCells(*w, kChannel).at(2), QStringLiteral("  -5.5 dB  "));
}

QTEST_MAIN(TestAmplifierChanges)
#include "tst_amplifier_changes.moc"
