// The group tree end to end with two simulated amplifiers: a three-level
// tree built through the calls a drop makes, channels taking the group's gain
// or keeping their own, and one group step reaching every member on both
// amplifiers.

#include "support_grouprig.h"

#include "groups/groupchannel.h"
#include "groups/tilesendqueue.h"
#include "support/netns.h"
#include "support/promptrecorder.h"

using namespace grouprig;

namespace {
// Each wait is bounded by what it waits for, generous for a loaded
// sanitizer build, so that a regression fails the test instead of tripping
// the test runner's 300 s watchdog: one test's waits (five sends, two syncs,
// and a failing QTRY waits twice its bound again) stay below three minutes.
// A change's send reaching the amplifier: the tile's debounce and one write
// on loopback.
constexpr int kSendArrivesMs = 20000;
// An amplifier's report reaching the client on loopback.
constexpr int kReportArrivesMs = 15000;
} // namespace

class TestGroupsTreeEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initEnvironment(); }

    void groupGainReachesBothAmplifiers()
    {
        REQUIRE_PRIVATE_NETNS();
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::No);
        auto ampA = startAmp(51, 0, -10.0f);
        auto ampB = startAmp(52, 0, -10.0f);
        QVERIFY(ampA && ampB);
        WindowPtr w = makeWindow(true);
        client *a = addDevice(*w, 51);
        client *b = addDevice(*w, 52);
        QVERIFY(waitSynced(a));
        QVERIFY(waitSynced(b));
        QCOMPARE(a->getGain(0), -10.0f);

        dndTreeWidgetItem *top = addGroup(*w, QStringLiteral("Mains"));
        dndTreeWidgetItem *sub = addGroup(*w, QStringLiteral("Subs"), top);
        groupController *topGroup = top->getGroupController();
        QCOMPARE(topGroup->getGain(), -6.0f);

        // "sync ch. to group" checked: the channels take the group's gain.
        QVERIFY(w->syncChannelToGroup);
        join(*w, top, 0, 51);
        join(*w, top, 2, 52);
        // Unchecked: the channel keeps its own.
        w->on_syncToGroupCheckBox_clicked(false);
        join(*w, sub, 1, 52);
        QTRY_COMPARE_WITH_TIMEOUT(ampA->state().channels[0].gain, -6.0f, kSendArrivesMs);
        QTRY_COMPARE_WITH_TIMEOUT(ampB->state().channels[2].gain, -6.0f, kSendArrivesMs);
        QCOMPARE(ampB->state().channels[1].gain, -10.0f);

        QVERIFY(QMetaObject::invokeMethod(topGroup, "on_gainUpButton_pressed"));
        QCOMPARE(topGroup->getGain(), -5.5f);
        QTRY_COMPARE_WITH_TIMEOUT(ampA->state().channels[0].gain, -5.5f, kSendArrivesMs);
        QTRY_COMPARE_WITH_TIMEOUT(ampB->state().channels[2].gain, -5.5f, kSendArrivesMs);
        QTRY_COMPARE_WITH_TIMEOUT(ampB->state().channels[1].gain, -9.5f, kSendArrivesMs);
        QCOMPARE(ampA->state().channels[1].gain, -10.0f); // not a member
    }

    // A report that crosses a change still waiting for its send (the
    // amplifier's answer to the send before, on a loaded machine) is older
    // than that change: the send carries the group's or the operator's value.
    void reportDoesNotReplacePendingSend_data()
    {
        QTest::addColumn<bool>("gain");
        QTest::newRow("group gain step") << true;
        QTest::newRow("tile delay") << false;
    }

    void reportDoesNotReplacePendingSend()
    {
        REQUIRE_PRIVATE_NETNS();
        QFETCH(bool, gain);
        PromptRecorder prompts;
        prompts.setDefaultAnswer(QMessageBox::No);
        auto amp = startAmp(54, 0, -10.0f);
        QVERIFY(amp);
        WindowPtr w = makeWindow(true);
        client *c = addDevice(*w, 54);
        QVERIFY(waitSynced(c));
        dndTreeWidgetItem *group = addGroup(*w, QStringLiteral("Mains"));
        QVERIFY(w->syncChannelToGroup);
        groupChannel *tile = join(*w, group, 0, 54)->getChannelController();
        QVERIFY(tile);
        QTRY_COMPARE_WITH_TIMEOUT(amp->state().channels[0].gain, -6.0f, kSendArrivesMs);

        {
            // The sends wait for this clock: the report surely comes first.
            TileSendQueue::ManualClock clock;
            if (gain) {
                QVERIFY(QMetaObject::invokeMethod(group->getGroupController(), "on_gainUpButton_pressed"));
                QSignalSpy reports(c, &client::gainChanged);
                amp->setGainOnAmp(0, -6.0f); // as its answer to the join's send
                QVERIFY(reports.wait(kReportArrivesMs));
                clock.advance(groupChannel::gainSendMs);
            } else {
                tile->setAbsDelayValue(4800.0);
                emit c->delayChanged(2400.0, 0); // as the client hands on a report
                clock.advance(groupChannel::delaySendMs);
            }
        }
        if (gain)
            QTRY_COMPARE_WITH_TIMEOUT(amp->state().channels[0].gain, -5.5f, kSendArrivesMs);
        else
            QTRY_COMPARE_WITH_TIMEOUT(amp->state().channels[0].delay, 4800.0, kSendArrivesMs);
    }

    // The wiring reaches the client: the channel is marked grouped, the
    // group's channel table lists it, and leaving frees it.
    void membershipReachesTheClient()
    {
        REQUIRE_PRIVATE_NETNS();
        PromptRecorder prompts;
        auto amp = startAmp(53, 1);
        QVERIFY(amp);
        WindowPtr w = makeWindow(true);
        client *c = addDevice(*w, 53, 1);
        QVERIFY(waitSynced(c));
        dndTreeWidgetItem *g = addGroup(*w, QStringLiteral("Mains"));
        dndTreeWidgetItem *member = join(*w, g, 2, 53);
        QVERIFY(member->getChannelController());
        QCOMPARE(editorKeys(g->getGroupController()), QList<int>{channelKeyInt(2, 53)});
        QCOMPARE(listKeys(*w), QList<int>{channelKeyInt(0, 53)});
        const int row = listRow(*w, channelKeyInt(0, 53));
        QCOMPARE(w->groupingChannelList->item(row, 0)->text(), QStringLiteral("53"));

        w->groupTree->clearSelection();
        member->setSelected(true);
        w->on_removeCh_clicked();
        QCOMPARE(listKeys(*w), (QList<int>{channelKeyInt(0, 53), channelKeyInt(2, 53)}));
        // Put back on-line: a dark green device-id cell.
        QCOMPARE(w->groupingChannelList->item(1, 0)->background().color(), QColor(0, 115, 0));
    }
};

QTEST_MAIN(TestGroupsTreeEndToEnd)
#include "tst_groups_tree_endtoend.moc"
